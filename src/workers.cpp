#include "workers.h"

#include "figure_detector.h"
#include "mupdf_checked.h"
#include "page_image.h"
#include "pdf_limits.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QRect>
#include <QRegularExpression>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#include <zimg.h>

#include <immintrin.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int MAX_PAGES = 10;
const int MAX_RENDER_SIDE = 1 << 20; // pixels
const int MAX_JPEG_SIDE = 65500;     // what Qt's JPEG writer takes

// Pages whose whole pixmap would take more bytes than this are rendered in
// bands, each a quarter of it at most.
std::atomic<size_t> band_budget{size_t(128) << 20};
std::atomic<int> banded_pages{0};

// Queued signals carry these by value; registering here spares every user
// of the jobs from doing it before the first connection.
void register_job_types()
{
    qRegisterMetaType<Box>("Box");
    qRegisterMetaType<BoxMap>("BoxMap");
}

int percent(int done, int total) { return int(double(done) / total * 100); }

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// ---------------------------------------------------------------- rows

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<unsigned char, AlignedFree>;

// zimg's SIMD paths want 32-byte (64 with AVX-512) aligned rows.
const size_t ALIGN = 64;

size_t align_up(size_t n) { return (n + ALIGN - 1) / ALIGN * ALIGN; }

AlignedBuffer aligned_alloc_or_throw(size_t size)
{
    void* p = std::aligned_alloc(ALIGN, align_up(size ? size : 1));
    if (!p)
        throw std::bad_alloc();
    return AlignedBuffer(static_cast<unsigned char*>(p));
}

std::string zimg_reason()
{
    char text[512] = {};
    zimg_get_last_error(text, sizeof text);
    return text;
}

// Rows of packed 8-bit RGB, handed out in chunks: prepare() is called for
// rows [first, end) before any of them is read, chunks in page order.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void prepare(int first, int end) = 0;
    virtual const unsigned char* row(int i) const = 0;
};

class PixmapRows : public RowSource {
public:
    PixmapRows(const unsigned char* samples, ptrdiff_t stride) : samples(samples), stride(stride) {}
    void prepare(int, int) override {}
    const unsigned char* row(int i) const override { return samples + ptrdiff_t(i) * stride; }

private:
    const unsigned char* samples;
    ptrdiff_t stride;
};

// ---------------------------------------------------------------- MuPDF

// MuPDF's errors, as fz_checked<PdfError> throws them.
struct PdfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};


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
    static const int OVERLAP = 16;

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

// One context and one document, both living on the job's thread: a
// document is bound to the context that opened it.
class PdfDocument {
public:
    explicit PdfDocument(const QString& path)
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
    ~PdfDocument()
    {
        if (doc)
            fz_drop_document(ctx, &doc->super);
        fz_drop_context(ctx);
    }
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    bool needs_password() const
    {
        int needs = 0;
        fz_context* c = ctx;
        fz_document* d = &doc->super;
        fz_checked<PdfError>(c, [&] { needs = fz_needs_password(c, d); });
        return needs != 0;
    }

    int page_count() const
    {
        int count = 0;
        fz_context* c = ctx;
        fz_document* d = &doc->super;
        fz_checked<PdfError>(c, [&] { count = fz_count_pages(c, d); });
        return count;
    }

    // Pixel size of page `index` at `scale`, as the renderer will make it.
    QSize pixel_size(int index, double scale) const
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

    // Empty when page `index` may be loaded; otherwise why not.
    std::string nesting_problem(int index) const { return check_page_nesting(ctx, doc, index); }

    // True when MuPDF had to rebuild the document's cross-reference table,
    // or the document has no page tree to count pages in.
    bool is_damaged() const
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

    // The whole page with its annotations, RGB without alpha, on white,
    // as fz_new_pixmap_from_page draws it, but under `cookie`.
    void render(int index, double scale, RenderedPage& out, fz_cookie* cookie) const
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

    // Page `index` as a display list, annotations included, to be drawn
    // in bands of `band_rows` rows.
    std::unique_ptr<PageBands> bands(int index, double scale, int band_rows, fz_cookie* cookie) const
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

private:
    fz_context* ctx = nullptr; // first: outlives the document
    pdf_document* doc = nullptr;
};

// ---------------------------------------------------------------- zimg

// Between the passes a level v is held as the 16-bit word v * 64 + 8192:
// six bits of fraction, and room for the filter's ringing up to 128
// levels beyond black and white, which an 8-bit or a plain 16-bit
// intermediate would clip (that loses up to a few dozen levels next to
// dark text once the second pass has added it up). The words stay below
// 32768, so the vertical pass can take them as signed.
const int WORD_SHIFT = 6;
const int WORD_OFFSET = 8192;
// Vertical weights in fixed point; each row's weights add up to exactly 1.
const int WEIGHT_BITS = 14;
// Sum of w * word plus this, shifted right by ROUND_SHIFT, is the rounded
// level: it takes away the offset and adds a half.
const int ROUND_SHIFT = WEIGHT_BITS + WORD_SHIFT;
const int32_t ROUND_BIAS = -(int32_t(WORD_OFFSET) << WEIGHT_BITS) + (int32_t(1) << (ROUND_SHIFT - 1));

// pshufb masks that gather plane c of 16 packed RGB pixels from the
// pixels' 16-byte block b, and scatter 16 levels of plane c into block b.
struct RgbMasks {
    alignas(16) int8_t split[3][3][16];
    alignas(16) int8_t merge[3][3][16];
    RgbMasks()
    {
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 3; ++b)
                for (int j = 0; j < 16; ++j) {
                    const int from = 3 * j + c; // byte of pixel j's channel c
                    split[c][b][j] = int8_t(from / 16 == b ? from % 16 : -1);
                    const int to = 16 * b + j; // output byte
                    merge[c][b][j] = int8_t(to % 3 == c ? to / 3 : -1);
                }
    }
};
const RgbMasks rgb_masks;

// __builtin_cpu_init: these may run before libgcc's own constructor.
const bool has_sse41 = [] { __builtin_cpu_init(); return __builtin_cpu_supports("sse4.1") != 0; }();
const bool has_avx2 = [] { __builtin_cpu_init(); return __builtin_cpu_supports("avx2") != 0; }();

inline uint16_t to_word(unsigned char v) { return uint16_t((v << WORD_SHIFT) + WORD_OFFSET); }

__attribute__((target("sse4.1")))
size_t split_rgb_sse41(const unsigned char* s, uint16_t* r, uint16_t* g, uint16_t* b, size_t n)
{
    const __m128i offset = _mm_set1_epi16(WORD_OFFSET);
    uint16_t* out[3] = {r, g, b};
    size_t x = 0;
    for (; x + 16 <= n; x += 16, s += 48) {
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
        for (int c = 0; c < 3; ++c) {
            const auto mask = [c](int b) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(rgb_masks.split[c][b]));
            };
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], mask(0)),
                                                        _mm_shuffle_epi8(in[1], mask(1))),
                                           _mm_shuffle_epi8(in[2], mask(2)));
            const __m128i lo = _mm_add_epi16(_mm_slli_epi16(_mm_cvtepu8_epi16(v), WORD_SHIFT), offset);
            const __m128i hi = _mm_add_epi16(_mm_slli_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(v, 8)), WORD_SHIFT), offset);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x + 8), hi);
        }
    }
    return x;
}

// Packed 8-bit RGB to three planes of words.
void split_rgb(const unsigned char* s, uint16_t* r, uint16_t* g, uint16_t* b, size_t n)
{
    const size_t done = has_sse41 ? split_rgb_sse41(s, r, g, b, n) : 0;
    s += done * 3;
    for (size_t x = done; x < n; ++x, s += 3) {
        r[x] = to_word(s[0]);
        g[x] = to_word(s[1]);
        b[x] = to_word(s[2]);
    }
}

__attribute__((target("sse4.1")))
size_t merge_rgb_sse41(const unsigned char* r, const unsigned char* g, const unsigned char* b, unsigned char* d, size_t n)
{
    size_t x = 0;
    for (; x + 16 <= n; x += 16, d += 48) {
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))};
        for (int o = 0; o < 3; ++o) {
            const auto mask = [o](int c) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(rgb_masks.merge[c][o]));
            };
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], mask(0)),
                                                        _mm_shuffle_epi8(in[1], mask(1))),
                                           _mm_shuffle_epi8(in[2], mask(2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * o), v);
        }
    }
    return x;
}

// Three planes of levels to packed 8-bit RGB.
void merge_rgb(const unsigned char* r, const unsigned char* g, const unsigned char* b, unsigned char* d, size_t n)
{
    const size_t done = has_sse41 ? merge_rgb_sse41(r, g, b, d, n) : 0;
    d += done * 3;
    for (size_t x = done; x < n; ++x, d += 3) {
        d[0] = r[x];
        d[1] = g[x];
        d[2] = b[x];
    }
}

inline unsigned char level_of(int32_t sum)
{
    return static_cast<unsigned char>(std::clamp((sum + ROUND_BIAS) >> ROUND_SHIFT, 0, 255));
}

// Levels of out[x] = sum of w[k] * rows[k][x], taps in pairs (an odd
// tap is paired with a zero weight); each pair's weights are packed low
// then high in one int32, as pmaddwd takes them. Integer arithmetic: the
// vector and the plain loop give the same levels.
__attribute__((target("avx2")))
size_t vertical_avx2(const uint16_t* const* rows, const int32_t* pairs, int count, unsigned char* out, size_t n)
{
    const __m256i bias = _mm256_set1_epi32(ROUND_BIAS);
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (int k = 0; k < count; ++k) {
            const __m256i w = _mm256_set1_epi32(pairs[k]);
            for (int h = 0; h < 2; ++h) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k] + x + 16 * h));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k + 1] + x + 16 * h));
                acc[2 * h] = _mm256_add_epi32(acc[2 * h], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
                acc[2 * h + 1] = _mm256_add_epi32(acc[2 * h + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
            }
        }
        __m256i words[2];
        for (int h = 0; h < 2; ++h) {
            // unpacklo/hi split each lane; packing them back restores the order.
            const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(acc[2 * h], bias), ROUND_SHIFT);
            const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(acc[2 * h + 1], bias), ROUND_SHIFT);
            words[h] = _mm256_packs_epi32(lo, hi);
        }
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words[0], words[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
    }
    return x;
}

void vertical_levels(const uint16_t* const* rows, const int32_t* pairs, int count, unsigned char* out, size_t n)
{
    const size_t done = has_avx2 ? vertical_avx2(rows, pairs, count, out, n) : 0;
    for (size_t x = done; x < n; ++x) {
        int32_t sum = 0;
        for (int k = 0; k < count; ++k) {
            const int32_t w0 = int16_t(pairs[k] & 0xFFFF), w1 = pairs[k] >> 16;
            sum += w0 * int32_t(rows[2 * k][x]) + w1 * int32_t(rows[2 * k + 1][x]);
        }
        out[x] = level_of(sum);
    }
}

// Three-lobe Lanczos resize of packed 8-bit RGB, horizontal pass first.
// zimg does the horizontal pass over chunks of rows; the vertical pass is
// ours and streams, consuming source rows in order. A single zimg graph
// shrinks vertically first, which for a big page means hundreds of
// full-width rows (190 MB in float for an A0 page at 1200 dpi), and it
// walks the page once per column tile: a page rendered in bands would
// have to be rendered a dozen times. Here a page is read once, top to
// bottom, and memory follows the output width.
class LanczosResizer {
public:
    // Source rows per horizontal pass; bands are made of whole chunks.
    static const int CHUNK = 32;

    ~LanczosResizer() { zimg_filter_graph_free(graph); }

    // Throws std::runtime_error with zimg's reason, std::bad_alloc, and
    // whatever the source throws.
    void resize(RowSource& src, int src_w, int src_h, QImage& dst)
    {
        prepare(src_w, src_h, dst.width(), dst.height());

        Io io;
        io.src = &src;
        io.last = src_h - 1;
        for (int p = 0; p < 3; ++p)
            io.in[p] = in_ring.get() + p * in_plane_size;
        io.in_stride = in_stride;
        io.in_mask = in_mask;

        zimg_image_buffer_const in;
        zimg_image_buffer out;
        in.version = ZIMG_API_VERSION;
        out.version = ZIMG_API_VERSION;
        for (int p = 0; p < 4; ++p) {
            in.plane[p] = {nullptr, 0, 0};
            out.plane[p] = {nullptr, 0, 0};
        }
        for (int p = 0; p < 3; ++p)
            in.plane[p] = {io.in[p], ptrdiff_t(in_stride), in_mask};

        int next = 0; // next output row
        for (int first = 0; first < src_h; first += CHUNK) {
            const int end = std::min(first + CHUNK, src_h);
            src.prepare(first, end);
            // The chunk lands in the ring as it is; chunks never wrap
            // because the ring is a whole number of them.
            const size_t slot = size_t(first % ring_rows);
            for (int p = 0; p < 3; ++p)
                out.plane[p] = {ring_row(p, slot), ptrdiff_t(ring_stride), ZIMG_BUFFER_MAX};
            io.first = first;
            if (zimg_filter_graph_process(graph, &in, &out, tmp.get(), unpack, &io, nullptr, nullptr)
                != ZIMG_ERROR_SUCCESS)
                throw std::runtime_error(zimg_reason());
            for (; next < dst_h && taps[size_t(next)].first + taps[size_t(next)].count <= end; ++next)
                vertical(next, dst);
        }
        if (next != dst_h)
            throw std::logic_error("vertical pass ended early");
    }

private:
    struct Io {
        RowSource* src;
        int first, last; // chunk's first source row; last row of the page
        unsigned char* in[3];
        size_t in_stride;
        unsigned in_mask;
    };

    struct Taps {
        int first, count; // consecutive source rows
        size_t pair;      // index of the first pair of weights
    };

    static size_t row_of(unsigned i, unsigned mask) { return mask == ZIMG_BUFFER_MAX ? i : (i & mask); }

    // Rows past the page's end (the last chunk is padded to a full one)
    // repeat its last row; their results are never read.
    static int unpack(void* user, unsigned i, unsigned left, unsigned right)
    {
        auto* io = static_cast<Io*>(user);
        const int source_row = std::min(io->first + int(i), io->last);
        const unsigned char* s = io->src->row(source_row) + size_t(left) * 3;
        const size_t row = row_of(i, io->in_mask) * io->in_stride;
        const auto plane = [&](int p) { return reinterpret_cast<uint16_t*>(io->in[p] + row) + left; };
        split_rgb(s, plane(0), plane(1), plane(2), right - left);
        return 0;
    }

    uint16_t* ring_row(int plane, size_t slot) const
    {
        return reinterpret_cast<uint16_t*>(ring.get() + size_t(plane) * ring_plane_size + slot * ring_stride);
    }

    void vertical(int y, QImage& dst)
    {
        const Taps& t = taps[size_t(y)];
        const int32_t* pairs = weight_pairs.data() + t.pair;
        const int count = (t.count + 1) / 2;
        const size_t n = size_t(dst_w);
        for (int p = 0; p < 3; ++p) {
            for (int k = 0; k < t.count; ++k)
                rows[size_t(k)] = ring_row(p, size_t((t.first + k) % ring_rows));
            if (t.count % 2)
                rows[size_t(t.count)] = rows[size_t(t.count) - 1]; // weight 0
            vertical_levels(rows.data(), pairs, count, levels.get() + size_t(p) * levels_stride, n);
        }
        const unsigned char* r = levels.get();
        merge_rgb(r, r + levels_stride, r + 2 * levels_stride, dst.scanLine(y), n);
    }

    // Lanczos-3 weights for each output row, widened by the factor when
    // shrinking; taps beyond the edge fall on the edge row.
    void build_taps(int sh, int dh)
    {
        taps.assign(size_t(dh), Taps{});
        weight_pairs.clear();
        max_span = 0;
        const double scale = double(dh) / sh;
        const double f = std::min(1.0, scale);
        const double support = 3 / f;
        const auto kernel = [](double x) {
            x = std::fabs(x);
            if (x < 1e-12)
                return 1.0;
            if (x >= 3)
                return 0.0;
            const double px = M_PI * x;
            return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
        };
        std::vector<double> w;
        std::vector<int> fixed;
        for (int o = 0; o < dh; ++o) {
            const double centre = (o + 0.5) / scale - 0.5;
            const int lo = int(std::ceil(centre - support));
            const int hi = int(std::floor(centre + support));
            const int first = std::clamp(lo, 0, sh - 1);
            const int last = std::clamp(hi, 0, sh - 1);
            w.assign(size_t(last - first + 1), 0.0);
            double total = 0;
            for (int j = lo; j <= hi; ++j) {
                const double v = kernel((j - centre) * f);
                w[size_t(std::clamp(j, 0, sh - 1) - first)] += v;
                total += v;
            }
            // Rounded to fixed point, the rounding's remainder on the
            // biggest weight, so that flat areas stay exactly flat.
            fixed.assign(w.size() + w.size() % 2, 0);
            int sum = 0;
            size_t biggest = 0;
            for (size_t k = 0; k < w.size(); ++k) {
                fixed[k] = int(std::lround(w[k] / total * (1 << WEIGHT_BITS)));
                sum += fixed[k];
                if (w[k] > w[biggest])
                    biggest = k;
            }
            fixed[biggest] += (1 << WEIGHT_BITS) - sum;
            Taps& t = taps[size_t(o)];
            t.first = first;
            t.count = last - first + 1;
            t.pair = weight_pairs.size();
            for (size_t k = 0; k < fixed.size(); k += 2)
                weight_pairs.push_back(int32_t(uint32_t(uint16_t(int16_t(fixed[k])))
                                               | (uint32_t(uint16_t(int16_t(fixed[k + 1]))) << 16)));
            max_span = std::max(max_span, t.count);
        }
        rows.assign(size_t(max_span) + 1, nullptr);
    }

    static zimg_image_format format(int w, int h)
    {
        zimg_image_format f;
        zimg_image_format_default(&f, ZIMG_API_VERSION);
        f.width = unsigned(w);
        f.height = unsigned(h);
        f.pixel_type = ZIMG_PIXEL_WORD;
        f.color_family = ZIMG_COLOR_RGB;
        f.matrix_coefficients = ZIMG_MATRIX_RGB;
        f.depth = 16;
        f.pixel_range = ZIMG_RANGE_FULL;
        return f;
    }

    void prepare(int sw, int sh, int dw, int dh)
    {
        if (!graph || sw != src_w || dw != dst_w) {
            zimg_filter_graph_free(graph);
            graph = nullptr;
            src_w = dst_w = 0;
            const zimg_image_format src_format = format(sw, CHUNK);
            const zimg_image_format dst_format = format(dw, CHUNK);
            zimg_graph_builder_params params;
            zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
            params.resample_filter = ZIMG_RESIZE_LANCZOS;
            params.filter_param_a = 3;
            params.cpu_type = ZIMG_CPU_AUTO;
            graph = zimg_filter_graph_build(&src_format, &dst_format, &params);
            if (!graph)
                throw std::runtime_error(zimg_reason());

            size_t tmp_size = 0;
            unsigned in_lines = 0;
            if (zimg_filter_graph_get_tmp_size(graph, &tmp_size) != ZIMG_ERROR_SUCCESS
                || zimg_filter_graph_get_input_buffering(graph, &in_lines) != ZIMG_ERROR_SUCCESS)
                throw std::runtime_error(zimg_reason());
            in_mask = zimg_select_buffer_mask(in_lines);
            in_stride = align_up(size_t(sw) * sizeof(uint16_t));
            in_plane_size = in_stride * (in_mask == ZIMG_BUFFER_MAX ? size_t(CHUNK) : size_t(in_mask) + 1);
            tmp = aligned_alloc_or_throw(tmp_size);
            in_ring = aligned_alloc_or_throw(in_plane_size * 3);
            ring.reset(); // its rows are as wide as the output
        }
        if (taps.empty() || sh != src_h || dh != dst_h) {
            src_h = dst_h = 0;
            ring.reset();
            build_taps(sh, dh);
        }
        if (!ring) {
            // An output row is made in the chunk that brings its last
            // source row; its first one is then at most max_span - 1 rows
            // before that chunk.
            ring_rows = (max_span + CHUNK - 1 + CHUNK - 1) / CHUNK * CHUNK;
            ring_stride = align_up(size_t(dw) * sizeof(uint16_t));
            ring_plane_size = ring_stride * size_t(ring_rows);
            ring = aligned_alloc_or_throw(ring_plane_size * 3);
            levels_stride = align_up(size_t(dw));
            levels = aligned_alloc_or_throw(levels_stride * 3);
        }
        src_w = sw;
        src_h = sh;
        dst_w = dw;
        dst_h = dh;
    }

    zimg_filter_graph* graph = nullptr; // horizontal pass over one chunk
    int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
    AlignedBuffer tmp, in_ring;
    size_t in_stride = 0, in_plane_size = 0;
    unsigned in_mask = 0;

    std::vector<Taps> taps;
    std::vector<int32_t> weight_pairs;
    std::vector<const uint16_t*> rows; // an output row's source rows in the ring
    int max_span = 0;
    AlignedBuffer ring, levels; // horizontally resized rows; one output row's levels
    int ring_rows = 0;
    size_t ring_stride = 0, ring_plane_size = 0, levels_stride = 0;
};

// ---------------------------------------------------------------- saving

// The writer format for a file extension (no dot, any case): "jpeg" for
// jpg/jpeg, otherwise the extension itself when Qt can write it; empty
// when nothing can.
QByteArray writer_format(const QString& extension)
{
    const QByteArray ext = extension.toLower().toLatin1();
    if (ext == "jpg" || ext == "jpeg")
        return "jpeg";
    if (!ext.isEmpty() && QImageWriter::supportedImageFormats().contains(ext))
        return ext;
    return {};
}

// Temporary files are named ".<final name>.<8 hex digits>.tmp" and held
// under an exclusive lock while they are written, so that a later run can
// tell a killed run's leftovers from a file being written right now.
const QRegularExpression& temp_name_re()
{
    static const QRegularExpression re(QStringLiteral("^\\..+\\.[0-9a-f]{8}\\.tmp$"));
    return re;
}

// Writes `image` to `path` through a temporary file in the same folder that
// is renamed over the name only when complete, so a failed write never
// leaves a truncated file behind. A symbolic link of that name is replaced,
// not followed. The file is not synced to disk (QSaveFile would, at a few
// milliseconds a file): the images can always be made again, and a crash
// leaves either the old file or the new one under the name. The image
// should carry its density already; setting it here would copy the pixels.
//
// The image is encoded in memory first: an encoder whose output fails
// midway (a full disk) reports only "Unknown error", while the file's own
// write names the system's reason.
bool write_image(const QImage& image, const QString& path, const QByteArray& format, int quality, int ppi,
                 QString* reason)
{
    const int dots_per_meter = qRound(ppi / 0.0254);
    QImage copy;
    const QImage* out = &image;
    if (image.dotsPerMeterX() != dots_per_meter || image.dotsPerMeterY() != dots_per_meter) {
        copy = image;
        copy.setDotsPerMeterX(dots_per_meter);
        copy.setDotsPerMeterY(dots_per_meter);
        out = &copy;
    }

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (format == "jpeg")
            writer.setQuality(quality);
        if (!writer.write(*out)) {
            *reason = writer.errorString();
            return false;
        }
    }

    const QFileInfo target(path);
    QFile file;
    for (int attempt = 0; !file.isOpen(); ++attempt) {
        file.setFileName(target.dir().filePath(QStringLiteral(".%1.%2.tmp")
                                                   .arg(target.fileName())
                                                   .arg(QRandomGenerator::global()->generate(), 8, 16,
                                                        QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && (file.exists() ? attempt >= 100 : true)) {
            *reason = file.errorString();
            return false;
        }
    }
    ::flock(file.handle(), LOCK_EX);
    // A file being replaced keeps its permissions, as with QSaveFile.
    if (target.isFile() && !target.isSymLink())
        file.setPermissions(target.permissions());
    // Written with write(2): Qt's file reports a short write on a full
    // disk as "Unknown error", while errno names the reason.
    bool written = true;
    for (qint64 done = 0; done < encoded.size();) {
        const ssize_t n = ::write(file.handle(), encoded.constData() + done, size_t(encoded.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            written = false;
            break;
        }
        done += n;
    }
    file.close();
    if (!written) {
        file.remove();
        return false;
    }
    // rename(2) replaces the name itself, a symbolic link included.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        file.remove();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- naming

// Splits a page file name at its last dot; leading dots belong to the base
// (".png" has no extension). The extension keeps its dot and case.
void split_name(const QString& name, QString* base, QString* extension)
{
    int first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) {
        *base = name;
        extension->clear();
    } else {
        *base = name.left(dot);
        *extension = name.mid(dot);
    }
}

} // namespace

int remove_stale_temp_files(const QString& dir_path)
{
    int removed = 0;
    QDirIterator it(dir_path, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (!temp_name_re().match(it.fileName()).hasMatch())
            continue;
        const QByteArray name = QFile::encodeName(it.filePath());
        // Never through a link, never anything but a regular file.
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A writer alive holds its lock; a killed one held it until it died.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlink(name.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

// ============================================================== PDFLoadThread

namespace {

// Rows per band for a page `width` pixels wide: a whole number of the
// resizer's chunks, at least one.
int band_rows(int width)
{
    const double row_bytes = double(width) * 3;
    const double rows = double(band_budget.load() / 4) / row_bytes - 2 * PageBands::OVERLAP;
    const int chunks = int(std::clamp(rows / LanczosResizer::CHUNK, 1.0, double(INT_MAX / LanczosResizer::CHUNK / 2)));
    return chunks * LanczosResizer::CHUNK;
}

} // namespace

void PDFLoadThread::set_band_budget_for_testing(size_t bytes) { band_budget = bytes; }

int PDFLoadThread::banded_pages_for_testing() { return banded_pages; }

PDFLoadThread::PDFLoadThread(QString pdf_path, QString output_dir, QString fmt, int width, int ppi,
                             int quality, QObject* parent)
    : QThread(parent), pdf_path(std::move(pdf_path)), output_dir(std::move(output_dir)),
      fmt(std::move(fmt)), width(width), ppi(ppi), quality(quality)
{
    register_job_types();
}

void PDFLoadThread::run()
{
    QStringList written;
    QString failure;
    bool left_early = false;
    const QString file = native(pdf_path);
    int page_no = 0; // 1-based page being worked on, 0 before the first
    const auto on_page = [&](const QString& reason) {
        return page_no > 0 ? tr("%1 %2쪽: %3").arg(file).arg(page_no).arg(reason)
                           : tr("%1: %2").arg(file, reason);
    };

    try {
        const QByteArray format = writer_format(fmt);
        if (format.isEmpty())
            throw std::runtime_error(tr("'%1' 형식으로는 이미지를 저장할 수 없습니다").arg(fmt).toStdString());
        if (width < 1)
            throw std::runtime_error(tr("출력 너비가 1보다 작습니다 (%1)").arg(width).toStdString());
        if (ppi <= 0)
            throw std::runtime_error(tr("해상도가 0 이하입니다 (%1)").arg(ppi).toStdString());

        std::unique_ptr<PdfDocument> opened;
        try {
            opened = std::make_unique<PdfDocument>(pdf_path);
        } catch (const PdfError& e) {
            throw std::runtime_error(tr("열 수 없습니다: %1").arg(QString::fromStdString(e.what())).toStdString());
        }
        PdfDocument& doc = *opened;
        if (doc.needs_password())
            throw std::runtime_error(tr("암호로 보호된 문서입니다").toStdString());
        const int count = doc.page_count();
        // A page tree whose /Count overflows makes MuPDF count below zero;
        // that is a damaged document, not an empty one.
        if (count < 0)
            throw std::runtime_error(tr("쪽 수를 읽을 수 없습니다 (%1)").arg(count).toStdString());
        // A document with no pages is no failure, unless it is damaged:
        // then its pages were lost, not absent.
        if (count == 0 && doc.is_damaged())
            throw std::runtime_error(tr("손상된 문서입니다: 읽을 수 있는 쪽이 없습니다").toStdString());
        const int total = qMin(count, MAX_PAGES);
        const double scale = ppi / 72.0;
        LanczosResizer resizer;
        // Every row of it is written for each page, so pages of one size
        // share it; the writer only reads it.
        QImage image;

        for (int i = 0; i < total; ++i) {
            if (isInterruptionRequested()) {
                left_early = true;
                break;
            }
            page_no = i + 1;
            // MuPDF walks a page's resources recursively as it loads it.
            const std::string nesting = doc.nesting_problem(i);
            if (!nesting.empty())
                throw std::runtime_error(nesting);
            const QSize size = doc.pixel_size(i, scale);
            if (size.width() <= 0 || size.height() <= 0)
                throw std::runtime_error(tr("렌더링한 크기가 0입니다 (%1 x %2)")
                                             .arg(size.width()).arg(size.height()).toStdString());
            // Beyond this MuPDF's float coordinates lose sub-pixel
            // precision, and a render would take days, banded or not.
            if (size.width() > MAX_RENDER_SIDE || size.height() > MAX_RENDER_SIDE)
                throw std::runtime_error(tr("렌더링할 크기가 너무 큽니다 (%1 x %2)")
                                             .arg(size.width()).arg(size.height()).toStdString());
            const double ratio = double(width) / size.width();
            const double scaled = size.height() * ratio;
            if (!(scaled >= 1) || scaled > INT_MAX)
                throw std::runtime_error(tr("크기 조정 후 높이가 %1입니다").arg(std::trunc(scaled)).toStdString());
            const int height = int(scaled);
            // The page image must be one that the analysis and the export
            // will read; finding out after a long render helps nobody.
            if (qint64(width) * height > MAX_PAGE_PIXELS)
                throw std::runtime_error(tr("쪽 이미지가 너무 큽니다 (%1 x %2 화소, 최대 %3 화소)")
                                             .arg(width).arg(height).arg(QLocale(QLocale::English).toString(MAX_PAGE_PIXELS))
                                             .toStdString());
            if (format == "jpeg" && (width > MAX_JPEG_SIDE || height > MAX_JPEG_SIDE))
                throw std::runtime_error(tr("JPEG 쪽 이미지는 한 변이 %1 화소를 넘을 수 없습니다 (%2 x %3)")
                                             .arg(MAX_JPEG_SIDE).arg(width).arg(height).toStdString());

            if (image.size() != QSize(width, height)) {
                image = QImage();
                image = QImage(width, height, QImage::Format_RGB888);
                if (image.isNull())
                    throw std::bad_alloc();
                const int dots_per_meter = qRound(ppi / 0.0254);
                image.setDotsPerMeterX(dots_per_meter);
                image.setDotsPerMeterY(dots_per_meter);
            }
            const auto cannot_render = [](const PdfError& e) {
                return std::runtime_error(tr("렌더링할 수 없습니다: %1").arg(QString::fromStdString(e.what())).toStdString());
            };
            const double whole_bytes = double(size.width()) * size.height() * 3;
            // A stop cuts the page's drawing short rather than waiting for it.
            PageWatch watch(page_time_budget_ms(), [this] { return isInterruptionRequested(); });
            if (whole_bytes <= double(band_budget.load())) {
                RenderedPage rendered;
                try {
                    doc.render(i, scale, rendered, watch.cookie());
                } catch (const PdfError& e) {
                    throw cannot_render(e);
                }
                if (rendered.width() != size.width() || rendered.height() != size.height())
                    throw std::runtime_error(tr("렌더링한 크기가 예상과 다릅니다").toStdString());
                PixmapRows rows(rendered.samples(), rendered.stride());
                resizer.resize(rows, size.width(), size.height(), image);
            } else {
                try {
                    const auto bands = doc.bands(i, scale, band_rows(size.width()), watch.cookie());
                    resizer.resize(*bands, size.width(), size.height(), image);
                } catch (const PdfError& e) {
                    throw cannot_render(e);
                }
                ++banded_pages;
            }

            const QString name = QStringLiteral("img_p%1.%2").arg(page_no, 3, 10, QLatin1Char('0')).arg(fmt);
            const QString path = QDir(output_dir).filePath(name);
            QString reason;
            if (!write_image(image, path, format, quality, ppi, &reason))
                throw std::runtime_error(tr("%1 파일을 저장할 수 없습니다: %2").arg(native(path), reason).toStdString());
            written << path;
            emit progress_changed(percent(i + 1, total));
            emit progress_counted(i + 1, total);
        }
    } catch (const std::bad_alloc&) {
        failure = on_page(tr("메모리가 부족합니다"));
    } catch (const std::exception& e) {
        failure = on_page(QString::fromStdString(e.what()));
    } catch (...) {
        failure = on_page(tr("알 수 없는 오류"));
    }
    // A page whose drawing a stop cut short fails as an expired one does;
    // it was asked for, so it is no failure.
    if (!failure.isEmpty() && isInterruptionRequested()) {
        failure.clear();
        left_early = true;
    }
    if (left_early)
        emit stopped();
    if (!failure.isEmpty())
        emit failed(failure);
    emit finished(written);
}

// ============================================================== AnalyzeThread

AnalyzeThread::AnalyzeThread(QStringList images, double precision, bool include_caption, QObject* parent)
    : QThread(parent), images(std::move(images)), precision(precision), include_caption(include_caption)
{
    register_job_types();
}

void AnalyzeThread::use_figure_detector(const QString& pdf_path, int ppi, int width)
{
    figures_pdf = pdf_path;
    figures_ppi = ppi;
    figures_width = width;
}

void AnalyzeThread::run()
{
    BoxMap coords;
    labels.clear();
    const int total = images.size();
    std::unique_ptr<FigureDetector> figures;
    if (!figures_pdf.isEmpty()) {
        figures = std::make_unique<FigureDetector>(figures_pdf);
        if (!figures->is_open())
            figures.reset();
    }
    static const QRegularExpression page_name(QStringLiteral("^img_p(\\d+)\\."),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList failures;
    int n_figures = 0, n_tables = 0, ink_pages = 0, ink_boxes = 0;
    bool left_early = false;
    for (int i = 0; i < total; ++i) {
        if (isInterruptionRequested()) {
            left_early = true;
            break;
        }
        QString failure;
        try {
            const QRegularExpressionMatch m = page_name.match(QFileInfo(images[i]).fileName());
            const int page = m.hasMatch() ? m.captured(1).toInt() - 1 : -1;
            QVector<Box> boxes;
            QVector<BoxLabel> page_labels;
            if (figures && page >= 0 && figures->page_has_text(page)) {
                PageFile file;
                if (read_page_file(images[i], &file, &failure)) {
                    for (const FigureDetector::KindedBox& k :
                         figures->detect_with_kinds(page, figures_ppi, file.size.width(), images[i])) {
                        boxes.push_back(k.box);
                        page_labels.push_back({k.kind, k.caption});
                        ++(k.kind == FigureDetector::ObjectKind::Table ? n_tables : n_figures);
                    }
                }
            } else {
                ink_pages += figures ? 1 : 0;
                boxes = detect_objects(images[i], precision, include_caption, &failure);
                ink_boxes += figures ? boxes.size() : 0;
                page_labels.resize(boxes.size());
            }
            if (!boxes.isEmpty()) {
                coords.insert(QFileInfo(images[i]).fileName(), boxes);
                labels.insert(QFileInfo(images[i]).fileName(), page_labels);
            }
        } catch (const std::bad_alloc&) {
            failure = tr("메모리가 부족합니다");
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
        if (!failure.isEmpty()) {
            failures << tr("%1: %2").arg(native(images[i]), failure);
            unreadable.insert(images[i], failure);
        }
        emit progress_changed(percent(i + 1, total));
        emit progress_counted(i + 1, total);
    }
    if (left_early)
        emit stopped();
    if (!failures.isEmpty())
        emit failed(failures);
    if (figures)
        emit kinds_counted(n_figures, n_tables, ink_pages, ink_boxes);
    emit finished(coords);
}

// ============================================================== CropThread

CropThread::CropThread(QStringList images, BoxMap coords, QString crop_dir, bool crop_white_margin,
                       double tol, int ppi, int quality, QObject* parent)
    : QThread(parent), images(std::move(images)), coords(std::move(coords)), crop_dir(std::move(crop_dir)),
      crop_white_margin(crop_white_margin), white_margin_tolerance(tol), ppi(ppi), quality(quality)
{
    register_job_types();
}

void CropThread::run()
{
    struct Task {
        QString path, name;
        Box box;
        int k, n;
    };

    QStringList failures;
    bool left_early = false;
    const auto fail = [&failures](const QString& line) {
        if (!failures.contains(line))
            failures << line;
    };

    try {
        if (!QDir().mkpath(crop_dir))
            fail(tr("%1: 폴더를 만들 수 없습니다").arg(native(crop_dir)));

        QVector<Task> tasks;
        for (const QString& path : images) {
            const QString name = QFileInfo(path).fileName();
            const auto entry = coords.constFind(name);
            if (entry == coords.constEnd())
                continue;
            const int n = entry->size();
            for (int k = 1; k <= n; ++k)
                tasks.push_back({path, name, (*entry)[k - 1], k, n});
        }

        QHash<QString, int> counters;
        const QDir dir(crop_dir);
        const int total = tasks.size();
        // The tasks come page by page: a page is read and decoded once for
        // all its boxes, not once per box.
        QString decoded_path;
        bool decoded = false;
        QImage page;
        QByteArray page_format;
        QString read_reason;
        for (int t = 0; t < total; ++t) {
            if (isInterruptionRequested()) {
                left_early = true;
                break;
            }
            const Task& task = tasks[t];
            try {
                QString base, extension;
                split_name(task.name, &base, &extension);
                const QString numbered = base + QLatin1Char('-') + QString::number(task.k);
                const QString first = task.n == 1 ? base + extension : numbered + extension;
                QString name = first;
                auto counter = counters.constFind(first);
                if (counter == counters.constEnd()) {
                    counters.insert(first, 1);
                } else {
                    // A derived name may itself be taken already (a third
                    // page of the same name, or page names that look
                    // derived): count on until it is new in this run.
                    int version = *counter + 1;
                    name = numbered + QLatin1Char('_') + QString::number(version) + extension;
                    while (counters.contains(name))
                        name = numbered + QLatin1Char('_') + QString::number(++version) + extension;
                    counters.insert(name, version);
                }

                // Read by content, whatever the extension says; only a
                // regular file holding a whole JPEG or PNG is decoded.
                if (!decoded || task.path != decoded_path) {
                    page = QImage();  // the previous page goes first
                    decoded = false;
                    read_reason.clear();
                    PageFile page_file;
                    if (read_page_file(task.path, &page_file, &read_reason))
                        page = decode_page_file(page_file, &read_reason);
                    page_format = page_file.format;
                    decoded_path = task.path;
                    decoded = true;
                }
                if (page.isNull()) {
                    fail(tr("%1: 이미지를 읽을 수 없습니다: %2").arg(task.name, read_reason));
                } else {
                    const Box& b = task.box;
                    QImage cut;
                    if (b[2] > b[0] && b[3] > b[1])
                        cut = page.copy(QRect(b[0], b[1], b[2] - b[0], b[3] - b[1]));
                    // After its last box the page is let go before the
                    // trimming and the writing, which need memory of their own.
                    if (t + 1 == total || tasks[t + 1].path != task.path) {
                        page = QImage();
                        decoded = false;
                    }
                    if (b[2] <= b[0] || b[3] <= b[1]) {
                        fail(tr("%1: 상자 %2의 크기가 0입니다").arg(name).arg(task.k));
                    } else if (cut.isNull()) {
                        fail(tr("%1: 메모리가 부족합니다").arg(name));
                    } else {
                        if (crop_white_margin)
                            cut = autocrop_white(cut, white_margin_tolerance);
                        cut.setDotsPerMeterX(qRound(ppi / 0.0254));
                        cut.setDotsPerMeterY(qRound(ppi / 0.0254));
                        // A name without an extension is written in the
                        // page's own format.
                        const QByteArray format = extension.size() > 1 ? writer_format(extension.mid(1))
                                                                       : writer_format(QString::fromLatin1(page_format));
                        QString reason;
                        const QString path = dir.filePath(name);
                        if (format.isEmpty())
                            fail(tr("%1: 이 형식으로는 저장할 수 없습니다").arg(name));
                        else if (!write_image(cut, path, format, quality, ppi, &reason))
                            fail(tr("%1: 저장할 수 없습니다: %2").arg(name, reason));
                        else
                            written_files << path;
                    }
                }
            } catch (const std::bad_alloc&) {
                fail(tr("%1: 메모리가 부족합니다").arg(task.name));
            } catch (const std::exception& e) {
                fail(tr("%1: %2").arg(task.name, QString::fromStdString(e.what())));
            }
            emit progress_changed(percent(t + 1, total));
            emit progress_counted(t + 1, total);
        }
    } catch (...) {
        fail(tr("%1: 내보내기가 중단되었습니다").arg(native(crop_dir)));
    }
    if (left_early)
        emit stopped();
    if (!failures.isEmpty())
        emit failed(failures);
    emit finished(QStringList(images));
}
