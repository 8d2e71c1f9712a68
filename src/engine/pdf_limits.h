#pragma once

// Bounds on the work that one PDF page may cause. A page can be built never
// to finish (forms that call the next form ten times, nine levels deep) or
// to recurse until the stack runs out (forms nested sixty thousand deep):
// every page is checked for nesting before MuPDF loads it, and every run of
// its contents carries a cookie that aborts it when its time is up.

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The deepest chain of resources within resources (forms in forms,
// patterns, soft masks, Type 3 glyphs, annotation appearances) that a page
// may hold. MuPDF itself gives up on drawing forms nested much deeper.
constexpr int MAX_RESOURCE_DEPTH = 100;

// The time one page may take to be drawn or read, in milliseconds: 60 s
// unless changed. The densest real pages seen (maps, large vector plots)
// take a few seconds at 300 ppi.
int page_time_budget_ms();
void set_page_time_budget_ms(int ms);

// An empty string when page `index` (0-based) may be loaded; otherwise the
// reason it may not. Never throws; MuPDF errors in the page tree are left
// for the page's loading to report.
std::string check_page_nesting(fz_context* ctx, pdf_document* doc, int index);

// A cookie that a watchdog thread aborts once the budget has passed.
class PageWatch {
public:
    explicit PageWatch(int budget_ms = page_time_budget_ms());
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    fz_cookie* cookie() { return &cookie_; }
    // True once the budget ran out (the run that used the cookie then
    // ended early and its output is incomplete).
    bool expired() const { return cookie_.abort != 0; }
    // The reason to report for an expired page.
    static std::string reason();

private:
    fz_cookie cookie_{};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watchdog;
};
