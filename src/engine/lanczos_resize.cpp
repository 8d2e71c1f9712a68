#include "lanczos_resize.h"

#include <zimg.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string zimg_reason()
{
    char text[512] = {};
    zimg_get_last_error(text, sizeof text);
    return text;
}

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
} // namespace

class LanczosResizer::Impl {
public:
    // Source rows per horizontal pass; bands are made of whole chunks.
    static const int CHUNK = 32;

    ~Impl() { zimg_filter_graph_free(graph); }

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

LanczosResizer::LanczosResizer() : d(std::make_unique<Impl>()) {}

LanczosResizer::~LanczosResizer() = default;

void LanczosResizer::resize(RowSource& src, int src_w, int src_h, QImage& dst) { d->resize(src, src_w, src_h, dst); }
