#pragma once

// The one owner of MuPDF in the program: a PDF opened one way, its pages
// counted, measured and drawn whole or in bands. Every MuPDF error comes out
// as a PdfError carrying MuPDF's own message.

#include "page_rows.h"
#include "pdf_limits.h"

#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

// MuPDF's errors, as fz_checked<PdfError> throws them.
struct PdfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A page drawn whole; owns its pixmap.
struct RenderedPage {
    fz_context* ctx = nullptr;
    fz_pixmap* pix = nullptr;
    RenderedPage() = default;
    RenderedPage(const RenderedPage&) = delete;
    RenderedPage& operator=(const RenderedPage&) = delete;
    ~RenderedPage() { if (pix) fz_drop_pixmap(ctx, pix); }
    int width() const { return fz_pixmap_width(ctx, pix); }
    int height() const { return fz_pixmap_height(ctx, pix); }
    const unsigned char* samples() const { return fz_pixmap_samples(ctx, pix); }
    ptrdiff_t stride() const { return fz_pixmap_stride(ctx, pix); }
};

// One context and one document, both living on one thread: a document is
// bound to the context that opened it.
class PdfDocument {
public:
    // Rows drawn above and below each band and thrown away (see bands()).
    static const int BAND_OVERLAP = 16;

    // Opens `path` as a PDF, whatever its name says; a file that is not
    // one is refused.
    explicit PdfDocument(const QString& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    bool needs_password() const;

    int page_count() const;

    // Pixel size of page `index` at `scale`, as the renderer will make it.
    QSize pixel_size(int index, double scale) const;

    // Empty when page `index` may be loaded; otherwise why not.
    std::string nesting_problem(int index) const { return check_page_nesting(ctx, doc, index); }

    // True when MuPDF had to rebuild the document's cross-reference table,
    // or the document has no page tree to count pages in.
    bool is_damaged() const;

    // The whole page with its annotations, RGB without alpha, on white,
    // as fz_new_pixmap_from_page draws it, but under `cookie`.
    void render(int index, double scale, RenderedPage& out, fz_cookie* cookie) const;

    // Page `index` as a display list, annotations included, to be drawn
    // in bands of `band_rows` rows.
    std::unique_ptr<RowSource> bands(int index, double scale, int band_rows, fz_cookie* cookie) const;

    // For readers of a page's contents (the figure detector): the context
    // and the document, valid as long as this object lives, on its thread.
    fz_context* context() const { return ctx; }
    pdf_document* document() const { return doc; }

private:
    fz_context* ctx = nullptr; // first: outlives the document
    pdf_document* doc = nullptr;
};
