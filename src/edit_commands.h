#pragma once

// The edits of the box map as steps on the window's undo stack. Each step's
// redo() makes its edit and undo() takes it back; an edit already made on
// the canvas (a corner drag, a restack) is made again by the first redo()
// without any visible change.

#include "main_window.h"

#include <QUndoCommand>

// One page's entry before and after a draw, delete, corner drag, paste,
// snap or arrow-key nudge. The nudges of one run (a held key) merge into one
// step: steps made with the same `nudge_run` (0 or more) on the same page.
class PageEditCommand : public QUndoCommand {
public:
    enum { NUDGE_ID = 2 };
    PageEditCommand(DornavyApp* window, QString page, DornavyApp::Entry before, DornavyApp::Entry after,
                    int nudge_run = -1);
    int id() const override { return nudge_run >= 0 ? NUDGE_ID : -1; }
    bool mergeWith(const QUndoCommand* other) override;
    void undo() override;
    void redo() override;

private:
    DornavyApp* window;
    QString page;
    DornavyApp::Entry before;
    DornavyApp::Entry after;
    int nudge_run;
};

// The whole box map before and after an analysis. The emptying on "다시 분석"
// is pushed at once, and the result arriving with nothing in between joins
// it, so one undo brings the boxes from before the analysis back.
class BoxMapCommand : public QUndoCommand {
public:
    enum { ID = 1 };
    BoxMapCommand(DornavyApp* window, BoxMap before, BoxMap after, bool awaiting_result);
    int id() const override { return ID; }
    bool mergeWith(const QUndoCommand* other) override;
    void undo() override;
    void redo() override;

private:
    DornavyApp* window;
    BoxMap before;
    BoxMap after;
    bool awaiting_result;
};

// A restack from a box item's context menu. Stacking lives in the items
// only, so the step holds while the page's items stay those it was made on;
// after that it is dropped from the stack when reached.
class StackingCommand : public QUndoCommand {
public:
    StackingCommand(DornavyApp* window, int position, double before, double after);
    void undo() override;
    void redo() override;

private:
    void apply(double z);

    DornavyApp* window;
    int build;
    int position;
    double before;
    double after;
};
