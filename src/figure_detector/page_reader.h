#pragma once

// The document side of the figure detector: MuPDF reads a page into the
// page model, once for its graphics and its text together.

#include "figure_detector.h"
#include "page.h"
#include "pdf_document.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <array>
#include <map>
#include <set>
#include <vector>

namespace figures {

struct Graphic {
    Kind kind;
    Rect bbox;
    bool stroked = false;
    int parts = 1; // the pieces a stroked path draws apart from each other
    double shape = 0; // the span of its largest slanted line or curve, when large for the path
    long long picture = 0; // an image's fingerprint, to tell a logo shown again from a new picture
    int clip = -1; // the outermost clip under a third of the page in force, numbered on the page; -1 for none
};

// A graphic's place, rounded to points, and for an image its fingerprint,
// to tell it on other pages.
using GraphicKey = std::array<long long, 5>;

// Whether `font` is bold, by its own data or by its name.
bool is_bold_font(fz_context* ctx, fz_font* font);

// Whether `font` sets every glyph at one width (code), by its own data or
// by its name.
bool is_mono_font(fz_context* ctx, fz_font* font);

} // namespace figures

struct FigureDetector::Impl {
    std::unique_ptr<PdfDocument> pdf;
    // Borrowed from `pdf` while it is open.
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    QString error;
    int pages = 0;
    // Graphics of pages already read, for spotting decorations that repeat.
    std::map<int, std::vector<figures::Graphic>> graphics_cache;

    fz_rect page_bounds(int index);
    void run_page(int index, std::vector<figures::Graphic>* out, fz_stext_page** st);
    void remember(int index, std::vector<figures::Graphic> g);
    const std::vector<figures::Graphic>& graphics(int index);
    void collect_text(int index, std::vector<figures::Elem>* elems);
    std::set<figures::GraphicKey> template_keys(int index, const fz_rect& bounds);
    // The boxes of a page in points of the displayed page; its bounds go to
    // `bounds_out` when given. `labels_out`, when given, receives for each
    // box what it holds and its caption (figures::object_labels).
    std::vector<figures::Rect> detect_points(int index, fz_rect* bounds_out,
                                             std::vector<figures::ObjectLabel>* labels_out = nullptr);
};
