/*
 * Each step holds the state before and after its edit and sets one of the two on the window,
 * rather than replaying a difference. QUndoStack calls redo() on push, then offers the new step to
 * the previous one through mergeWith() when their ids match. A merge that ends where it began
 * marks the step obsolete, and the stack drops it.
 */
#include "edit_commands.h"

#include "ui_components.h"

PageEditCommand::PageEditCommand(DornavyApp* window, QString page, DornavyApp::Entry before,
                                 DornavyApp::Entry after, int nudge_run)
    : window(window), page(std::move(page)), before(std::move(before)), after(std::move(after)),
      nudge_run(nudge_run)
{
}

bool PageEditCommand::mergeWith(const QUndoCommand* other)
{
    const auto* next = static_cast<const PageEditCommand*>(other);
    if (next->nudge_run != nudge_run || next->page != page)
        return false;
    after = next->after;
    if (after == before)
        setObsolete(true); // moved back to where the run began
    return true;
}

void PageEditCommand::undo() { window->set_page_entry(page, before); }

void PageEditCommand::redo() { window->set_page_entry(page, after); }

BoxMapCommand::BoxMapCommand(DornavyApp* window, BoxMap before, BoxMap after, bool awaiting_result)
    : window(window), before(std::move(before)), after(std::move(after)), awaiting_result(awaiting_result)
{
}

bool BoxMapCommand::mergeWith(const QUndoCommand* other)
{
    const auto* result = static_cast<const BoxMapCommand*>(other);
    // Only an emptying still waiting for its result takes one in; a second emptying stays a
    // separate step, with its own `before`.
    if (!awaiting_result || result->awaiting_result)
        return false;
    after = result->after;
    awaiting_result = false;
    if (after == before)
        setObsolete(true);
    return true;
}

void BoxMapCommand::undo() { window->set_box_map(before); }

void BoxMapCommand::redo() { window->set_box_map(after); }

StackingCommand::StackingCommand(DornavyApp* window, int position, double before, double after)
    : window(window), build(window->page_build), position(position), before(before), after(after)
{
}

void StackingCommand::undo() { apply(before); }

void StackingCommand::redo() { apply(after); }

void StackingCommand::apply(double z)
{
    // Once the page is rebuilt, the stored position could name a different item, so the z value is
    // not applied.
    if (window->page_build != build || position >= window->resizable_rect_items.size()) {
        setObsolete(true);
        return;
    }
    window->resizable_rect_items[position]->setZValue(z);
}
