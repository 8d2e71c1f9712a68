#include "pdf_limits.h"

#include "mupdf_checked.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<int> budget_ms{60'000};

// What a resource holder (a page, form, pattern, Type 3 font, soft mask
// group or appearance stream) may call: the holders named in its resources.
void add_holders(fz_context* ctx, pdf_obj* resources, std::vector<pdf_obj*>& out)
{
    if (!pdf_is_dict(ctx, resources))
        return;
    for (pdf_obj* category : {PDF_NAME(XObject), PDF_NAME(Pattern), PDF_NAME(Font)}) {
        pdf_obj* dict = pdf_dict_get(ctx, resources, category);
        const int n = pdf_dict_len(ctx, dict);
        for (int i = 0; i < n; ++i) {
            pdf_obj* value = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, dict, i));
            if (pdf_is_dict(ctx, value))
                out.push_back(value);
        }
    }
    pdf_obj* states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
    const int n = pdf_dict_len(ctx, states);
    for (int i = 0; i < n; ++i) {
        pdf_obj* mask = pdf_dict_get(ctx, pdf_dict_get_val(ctx, states, i), PDF_NAME(SMask));
        pdf_obj* group = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, mask, PDF_NAME(G)));
        if (pdf_is_dict(ctx, group))
            out.push_back(group);
    }
}

void add_appearances(fz_context* ctx, pdf_obj* page, std::vector<pdf_obj*>& out)
{
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    const int n = pdf_array_len(ctx, annots);
    for (int i = 0; i < n; ++i) {
        pdf_obj* normal = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)),
                                       PDF_NAME(N));
        normal = pdf_resolve_indirect(ctx, normal);
        if (pdf_is_stream(ctx, normal)) {
            out.push_back(normal);
        } else {
            const int states = pdf_dict_len(ctx, normal);
            for (int k = 0; k < states; ++k) {
                pdf_obj* state = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, normal, k));
                if (pdf_is_dict(ctx, state))
                    out.push_back(state);
            }
        }
    }
}

} // namespace

int page_time_budget_ms() { return budget_ms; }

void set_page_time_budget_ms(int ms) { budget_ms = ms; }

std::string check_page_nesting(fz_context* ctx, pdf_document* doc, int index)
{
    pdf_obj* page = nullptr;
    try {
        pdf_obj** out = &page;
        fz_checked(ctx, [=] { *out = pdf_lookup_page_obj(ctx, doc, index); });
    } catch (const std::exception&) {
        return {};
    }

    // Depth first with a stack of our own, so that the check itself cannot
    // run out of stack. Each holder's height (the longest chain of holders
    // from it down) is measured once, so holders shared by many forms cost
    // nothing more. A holder reached again while it is on the stack
    // (resources shared by a page and its forms) is no deeper nesting: only
    // what a chain of calls could reach counts.
    struct Frame {
        pdf_obj* holder;
        std::vector<pdf_obj*> children;
        size_t next = 0;
        int height = 1;
    };
    const int ON_STACK = 0;
    std::unordered_map<pdf_obj*, int> height; // ON_STACK while being measured
    std::vector<Frame> frames;
    const std::string too_deep =
        "리소스가 " + std::to_string(MAX_RESOURCE_DEPTH) + "단계보다 깊게 중첩되어 있습니다";
    const auto enter = [&](pdf_obj* holder, pdf_obj* resources) {
        height[holder] = ON_STACK;
        frames.push_back(Frame{holder, {}});
        add_holders(ctx, resources, frames.back().children);
    };
    enter(page, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
    add_appearances(ctx, page, frames.back().children);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.children.size()) {
            const int done = top.height;
            height[top.holder] = done;
            frames.pop_back();
            if (!frames.empty())
                frames.back().height = std::max(frames.back().height, done + 1);
            continue;
        }
        pdf_obj* child = top.children[top.next++];
        const auto known = height.find(child);
        if (known != height.end()) {
            if (known->second == ON_STACK)
                continue;
            if (int(frames.size()) + known->second > MAX_RESOURCE_DEPTH)
                return too_deep;
            top.height = std::max(top.height, known->second + 1);
            continue;
        }
        if (int(frames.size()) >= MAX_RESOURCE_DEPTH)
            return too_deep;
        enter(child, pdf_dict_get(ctx, child, PDF_NAME(Resources)));
    }
    return {};
}

PageWatch::PageWatch(int budget)
{
    watchdog = std::thread([this, budget] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!wake.wait_for(lock, std::chrono::milliseconds(budget), [this] { return done; }))
            cookie_.abort = 1;
    });
}

PageWatch::~PageWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    watchdog.join();
}

std::string PageWatch::reason()
{
    return "쪽을 그리는 데 " + std::to_string(page_time_budget_ms() / 1000) + "초가 넘게 걸려 중단했습니다";
}
