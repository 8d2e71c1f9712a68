#include "pdf_document.h"

#include "mupdf_checked.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace {

// A page too big to render whole, rendered a band of rows at a time from
// its display list with the whole page's transform. Each band is drawn
// with OVERLAP extra rows above and below and only its middle is used: the
// edges of the band's clip change how MuPDF rasterises paths that cross it
// (thick curves differed by up to 4 levels next to the seams with 8 rows,
// not at all with 16). Hairlines thinner than a pixel still differ by a
// few levels along their length: MuPDF steps them from where they enter
// the clip.
class PageBands : public RowSource {
public:
    static const int OVERLAP = PdfDocument::BAND_OVERLAP;

    // Takes the display list. `band_rows` is a whole number of the
    // resizer's chunks, so a chunk never spans two bands.
    PageBands(fz_context* ctx, fz_display_list* list, fz_matrix ctm, fz_irect bbox, int band_rows,
              fz_cookie* cookie)
        : ctx(ctx), list(list), cookie(cookie), ctm(ctm), bbox(bbox), band_rows(band_rows),
          width(bbox.x1 - bbox.x0), height(bbox.y1 - bbox.y0)
    {
        try {
            const int rows = std::min(height, band_rows + 2 * OVERLAP);
            buffer = aligned_alloc_or_throw(size_t(width) * 3 * size_t(rows));
        } catch (...) {
            fz_drop_display_list(ctx, list);
            throw;
        }
    }
    ~PageBands() override { fz_drop_display_list(ctx, list); }
    PageBands(const PageBands&) = delete;
    PageBands& operator=(const PageBands&) = delete;

    int bands_drawn() const { return drawn; }

    void prepare(int first, int end) override
    {
        if (first >= use_first && end <= use_end)
            return;
        const int band = first / band_rows * band_rows;
        use_first = use_end = 0;
        if (end > std::min(height, band + band_rows))
            throw std::logic_error("rows requested across a band edge");
        top = std::max(0, band - OVERLAP);
        const int bottom = std::min(height, band + band_rows + OVERLAP);
        draw(fz_irect{bbox.x0, bbox.y0 + top, bbox.x1, bbox.y0 + bottom});
        use_first = band;
        use_end = std::min(height, band + band_rows);
        ++drawn;
    }

    const unsigned char* row(int i) const override
    {
        return buffer.get() + size_t(i - top) * size_t(width) * 3;
    }

private:
    // The band's rows on white, clipped to `area`; the samples land in our
    // own buffer, so the pixmap header is dropped right away.
    void draw(fz_irect area)
    {
        fz_context* c = ctx;
        fz_display_list* l = list;
        fz_cookie* k = cookie;
        const fz_matrix m = ctm;
        unsigned char* data = buffer.get();
        fz_pixmap* pix = nullptr;
        fz_device* dev = nullptr;
        std::optional<std::string> reason;
        fz_var(pix);
        fz_var(dev);
        fz_try(c)
        {
            pix = fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c), area, nullptr, 0, data);
            fz_clear_pixmap_with_value(c, pix, 255);
            dev = fz_new_draw_device(c, fz_identity, pix);
            fz_run_display_list(c, l, dev, m, fz_rect_from_irect(area), k);
            fz_close_device(c, dev);
        }
        fz_always(c)
        {
            fz_drop_device(c, dev);
            fz_drop_pixmap(c, pix);
        }
        fz_catch(c) { reason = fz_caught_message(c); }
        if (reason)
            throw PdfError(*reason);
        if (k && k->abort)
            throw PdfError(PageWatch::reason());
    }

    fz_context* ctx;
    fz_display_list* list;
    fz_cookie* cookie;
    fz_matrix ctm;
    fz_irect bbox;
    int band_rows, width, height;
    AlignedBuffer buffer;
    int top = 0;                    // page row of the buffer's first row
    int use_first = 0, use_end = 0; // rows of the current band that may be read
    int drawn = 0;
};

} // namespace

PdfDocument::PdfDocument(const QString& path)
{
    ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw PdfError("MuPDF context could not be created");
    fz_context* c = ctx;
    // MuPDF would print its errors and repair warnings on stderr; the
    // job reports the reason itself.
    fz_set_error_callback(c, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(c, [](void*, const char*) {}, nullptr);
    // Only the PDF handler: anything else is "not a PDF", not an
    // image that MuPDF happens to understand.
    const QByteArray name = QFile::encodeName(path);
    pdf_document** out = &doc;
    try {
        fz_checked<PdfError>(c, [c] { fz_register_document_handlers(c); });
        fz_checked<PdfError>(c, [c, out, &name] { *out = pdf_open_document(c, name.constData()); });
    } catch (...) {
        fz_drop_context(ctx);
        throw;
    }
}

PdfDocument::~PdfDocument()
{
    if (doc)
        fz_drop_document(ctx, &doc->super);
    fz_drop_context(ctx);
}

bool PdfDocument::needs_password() const
{
    int needs = 0;
    fz_context* c = ctx;
    fz_document* d = &doc->super;
    fz_checked<PdfError>(c, [&] { needs = fz_needs_password(c, d); });
    return needs != 0;
}

int PdfDocument::page_count() const
{
    int count = 0;
    fz_context* c = ctx;
    fz_document* d = &doc->super;
    fz_checked<PdfError>(c, [&] { count = fz_count_pages(c, d); });
    return count;
}

QSize PdfDocument::pixel_size(int index, double scale) const
{
    fz_irect box{};
    fz_context* c = ctx;
    fz_document* d = &doc->super;
    fz_page* page = nullptr;
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    std::optional<std::string> reason;
    fz_var(page);
    fz_try(c)
    {
        page = fz_load_page(c, d, index);
        box = fz_round_rect(fz_transform_rect(fz_bound_page(c, page), ctm));
    }
    fz_always(c) { fz_drop_page(c, page); }
    fz_catch(c) { reason = fz_caught_message(c); }
    if (reason)
        throw PdfError(*reason);
    return QSize(box.x1 - box.x0, box.y1 - box.y0);
}

bool PdfDocument::is_damaged() const
{
    int damaged = 0;
    fz_context* c = ctx;
    pdf_document* d = doc;
    fz_checked<PdfError>(c, [&] {
        damaged = pdf_was_repaired(c, d)
                  || !pdf_is_dict(c, pdf_dict_getp(c, pdf_trailer(c, d), "Root/Pages"));
    });
    return damaged != 0;
}

void PdfDocument::render(int index, double scale, RenderedPage& out, fz_cookie* cookie) const
{
    fz_context* c = ctx;
    fz_document* d = &doc->super;
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    std::optional<std::string> reason;
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(c)
    {
        page = fz_load_page(c, d, index);
        const fz_irect bbox = fz_round_rect(fz_transform_rect(fz_bound_page(c, page), ctm));
        pix = fz_new_pixmap_with_bbox(c, fz_device_rgb(c), bbox, nullptr, 0);
        fz_clear_pixmap_with_value(c, pix, 0xFF);
        dev = fz_new_draw_device(c, ctm, pix);
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_page(c, page);
    }
    fz_catch(c)
    {
        fz_drop_pixmap(c, pix);
        reason = fz_caught_message(c);
    }
    if (reason)
        throw PdfError(*reason);
    out.ctx = c;
    out.pix = pix;
    if (cookie && cookie->abort)
        throw PdfError(PageWatch::reason());
}

std::unique_ptr<RowSource> PdfDocument::bands(int index, double scale, int band_rows, fz_cookie* cookie) const
{
    fz_context* c = ctx;
    fz_document* d = &doc->super;
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_device* dev = nullptr;
    fz_irect box{};
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    std::optional<std::string> reason;
    fz_var(page);
    fz_var(list);
    fz_var(dev);
    fz_try(c)
    {
        page = fz_load_page(c, d, index);
        const fz_rect bounds = fz_bound_page(c, page);
        box = fz_round_rect(fz_transform_rect(bounds, ctm));
        list = fz_new_display_list(c, bounds);
        dev = fz_new_list_device(c, list);
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_page(c, page);
    }
    fz_catch(c)
    {
        fz_drop_display_list(c, list);
        reason = fz_caught_message(c);
    }
    if (reason)
        throw PdfError(*reason);
    if (cookie && cookie->abort) {
        fz_drop_display_list(c, list);
        throw PdfError(PageWatch::reason());
    }
    return std::make_unique<PageBands>(c, list, ctm, box, band_rows, cookie);
}

