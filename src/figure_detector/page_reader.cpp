// Reading a page with MuPDF: one pass over its content through a device
// that keeps the bounds of what is drawn and hands the text on to MuPDF's
// text device, the decorations repeated on the pages round it, and the
// turn of a page whose text runs sideways.

#include "page_reader.h"

#include "pdf_limits.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace figures {

namespace {

// A clip in force, cut to those under it, and the number of the outermost
// clip under a third of the page's area among it and those under it, or -1:
// a picture placed in a page is drawn cut to its own box, and all of it
// shares that clip's number. A clip set again to the same box (as some
// writers do for each thing drawn) keeps its number.
struct Clip {
    Rect box;
    int figure;
};

// A device that keeps only where things are drawn: the bounds of each path,
// image and shading, cut to the clip in force. No path is copied.
struct BoundsDevice {
    fz_device super;
    std::vector<Graphic>* out;
    std::vector<Clip>* clips; // clip stack; the last is in force
    std::map<std::array<long, 4>, int>* clip_numbers;
    double page_area;
    // Each image's fingerprint, taken once a run however often the image is
    // drawn; the images are kept alive for the run so that none of them is
    // mistaken for a later one at the same address.
    std::unordered_map<fz_image*, long long>* fingerprints;
    int ignore_depth;         // inside a mask definition or a tile
    // The text device of the same run, when the text is wanted too: text,
    // images and every clip and group go on to it, so that one pass over the
    // page's content gives both.
    fz_device* text;
};

BoundsDevice* bdev(fz_device* dev)
{
    return reinterpret_cast<BoundsDevice*>(dev);
}

Rect from_fz(fz_rect r)
{
    return {r.x0, r.y0, r.x1, r.y1};
}

// A line's box as its glyphs stand. MuPDF boxes a glyph by its font's
// ascent and descent. A math font's are far beyond its letters (room for
// its tallest braces), so that one symbol from it would make a line of text
// taller, or several lines high. A glyph whose box is taller than one and a
// half times its size counts with the height of its size about its
// baseline, when its font is not the line's own or when the box is more
// than three times its size. A font rewritten without its ascent and
// descent may box its glyphs far lower than its letters stand: a glyph
// boxed lower than 0.8 of its size reaches at least that height about its
// baseline, so that the gaps between lines measure as other writers' do. A
// glyph whose size is small beside its advance is a Type 3 font's, whose
// box is handled where the line's size is worked out.
fz_rect line_box(const fz_stext_line* l)
{
    if (l->dir.x < 0.99f || std::abs(l->dir.y) > 0.01f)
        return l->bbox;
    std::vector<std::pair<fz_font*, int>> fonts;
    for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        if (QChar::isSpace(char32_t(ch->c)))
            continue;
        auto it = std::find_if(fonts.begin(), fonts.end(), [&](const auto& f) { return f.first == ch->font; });
        if (it == fonts.end())
            fonts.push_back({ch->font, 1});
        else
            ++it->second;
    }
    const fz_font* own = fonts.empty() ? nullptr
                                       : std::max_element(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) {
                                             return a.second < b.second;
                                         })->first;
    const auto tall = [own](const fz_stext_char* ch) {
        const double adv = ch->quad.ur.x - ch->quad.ul.x, h = ch->quad.ll.y - ch->quad.ul.y;
        return ch->size >= 0.5 * adv && (h > 3 * ch->size || (ch->font != own && h > 1.5 * ch->size));
    };
    const auto low = [](const fz_stext_char* ch) {
        const double adv = ch->quad.ur.x - ch->quad.ul.x, h = ch->quad.ll.y - ch->quad.ul.y;
        return ch->size >= 0.5 * adv && h < 0.8 * ch->size;
    };
    bool off = false;
    for (const fz_stext_char* ch = l->first_char; ch && !off; ch = ch->next)
        off = tall(ch) || low(ch);
    if (!off)
        return l->bbox;
    fz_rect r = l->bbox;
    r.y0 = INFINITY;
    r.y1 = -INFINITY;
    for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        float y0 = std::min(ch->quad.ul.y, ch->quad.ur.y), y1 = std::max(ch->quad.ll.y, ch->quad.lr.y);
        if (tall(ch)) {
            y0 = ch->origin.y - 0.8f * ch->size;
            y1 = ch->origin.y + 0.2f * ch->size;
        } else if (low(ch)) {
            y0 = std::min(y0, ch->origin.y - 0.8f * ch->size);
            y1 = std::max(y1, ch->origin.y + 0.2f * ch->size);
        }
        r.y0 = std::min(r.y0, y0);
        r.y1 = std::max(r.y1, y1);
    }
    return r;
}

void add_graphic(BoundsDevice* d, Kind kind, fz_rect r, bool stroked = false, int parts = 1, double shape = 0,
                 long long picture = 0)
{
    if (d->ignore_depth > 0)
        return;
    Rect b = from_fz(r);
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
        return;
    int figure = -1;
    if (!d->clips->empty()) {
        const Rect& c = d->clips->back().box;
        b = {std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)};
        if (b.x0 > b.x1 || b.y0 > b.y1)
            return; // clipped away
        figure = d->clips->back().figure;
    }
    d->out->push_back({kind, b, stroked, parts, shape, picture, figure});
}

// What a path draws, on the page: the pieces it draws apart from each other
// (its subpaths: a grid or a diagram may be stroked as one path of many),
// and how large a shape it draws beside lines along the axes: its largest
// slanted line or curve, measured by the lesser side of its bounds. A
// rectangle with rounded corners draws lines along the axes, its curves
// small beside it.
struct PathShape {
    int parts = 0;
    double slant = 0; // the largest slanted line's or curve's lesser side
    fz_matrix ctm;
    fz_point at{0, 0}, start{0, 0};
    void line_to(fz_point p)
    {
        slant = std::max(slant, double(std::min(std::abs(p.x - at.x), std::abs(p.y - at.y))));
        at = p;
    }
};

PathShape path_shape(fz_context* ctx, const fz_path* path, fz_matrix ctm)
{
    static const fz_path_walker walker = {
        [](fz_context*, void* arg, float x, float y) {
            auto* s = static_cast<PathShape*>(arg);
            ++s->parts;
            s->at = s->start = fz_transform_point_xy(x, y, s->ctm);
        },
        [](fz_context*, void* arg, float x, float y) {
            auto* s = static_cast<PathShape*>(arg);
            s->line_to(fz_transform_point_xy(x, y, s->ctm));
        },
        [](fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
            auto* s = static_cast<PathShape*>(arg);
            const fz_point a = fz_transform_point_xy(x1, y1, s->ctm), b = fz_transform_point_xy(x2, y2, s->ctm),
                           c = fz_transform_point_xy(x3, y3, s->ctm);
            const double w = std::max({s->at.x, a.x, b.x, c.x}) - std::min({s->at.x, a.x, b.x, c.x});
            const double h = std::max({s->at.y, a.y, b.y, c.y}) - std::min({s->at.y, a.y, b.y, c.y});
            s->slant = std::max(s->slant, std::min(w, h));
            s->at = c;
        },
        [](fz_context*, void* arg) {
            auto* s = static_cast<PathShape*>(arg);
            s->line_to(s->start);
        },
        nullptr,
        nullptr,
        nullptr,
        [](fz_context*, void* arg, float x0, float y0, float, float) {
            auto* s = static_cast<PathShape*>(arg);
            ++s->parts;
            s->at = s->start = fz_transform_point_xy(x0, y0, s->ctm);
        },
    };
    PathShape s;
    s.ctm = ctm;
    fz_walk_path(ctx, path, &walker, &s);
    s.parts = std::max(s.parts, 1);
    return s;
}

// The span of a path's largest slanted line or curve, when it is a good part
// of the path's lesser side; else 0.
double shape_span(const PathShape& s, fz_rect r)
{
    const double side = std::min(r.x1 - r.x0, r.y1 - r.y0);
    return s.slant >= 0.25 * side ? s.slant : 0;
}

void push_clip(BoundsDevice* d, fz_rect r, bool path = false)
{
    Rect b = from_fz(r);
    int figure = -1;
    if (!d->clips->empty()) {
        const Rect& c = d->clips->back().box;
        b = {std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)};
        figure = d->clips->back().figure;
    }
    if (figure < 0 && path && b.x1 > b.x0 && b.y1 > b.y0 && area(b) < 0.3 * d->page_area) {
        const std::array<long, 4> key{std::lround(b.x0), std::lround(b.y0), std::lround(b.x1), std::lround(b.y1)};
        figure = d->clip_numbers->try_emplace(key, int(d->clip_numbers->size())).first->second;
    }
    d->clips->push_back({b, figure});
}

bool is_white(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params cp)
{
    if (!cs || !color)
        return false;
    float rgb[3] = {0, 0, 0};
    fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, cp);
    return rgb[0] > 0.97f && rgb[1] > 0.97f && rgb[2] > 0.97f;
}

void dev_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float, fz_color_params cp)
{
    // An all-white fill is paper, not content.
    if (is_white(ctx, cs, color, cp))
        return;
    const fz_rect r = fz_bound_path(ctx, path, nullptr, ctm);
    add_graphic(bdev(dev), Kind::Path, r, false, 1, shape_span(path_shape(ctx, path, ctm), r));
}

void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                     fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    // Bounds without the line width: a rule stays as thin as it is drawn.
    // A stroke several points wide paints a band (a bar, a block of
    // colour), and covers its width.
    // (Half its width each way: MuPDF's own stroke bounds allow for the
    // longest mitre, many widths out.)
    fz_rect r = fz_bound_path(ctx, path, nullptr, ctm);
    const PathShape shape = path_shape(ctx, path, ctm);
    const double span = shape_span(shape, r);
    const float width = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 0;
    if (width > 3)
        r = fz_expand_rect(r, width / 2);
    add_graphic(bdev(dev), Kind::Path, r, true, shape.parts, span);
}

void dev_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_path(ctx, path, nullptr, ctm), true);
    if (fz_device* t = bdev(dev)->text)
        fz_clip_path(ctx, t, path, even_odd, ctm, scissor);
}

void dev_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_path(ctx, path, stroke, ctm), true);
    if (fz_device* t = bdev(dev)->text)
        fz_clip_stroke_path(ctx, t, path, stroke, ctm, scissor);
}

void dev_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_text(ctx, text, nullptr, ctm));
    if (fz_device* t = bdev(dev)->text)
        fz_clip_text(ctx, t, text, ctm, scissor);
}

void dev_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_text(ctx, text, stroke, ctm));
    if (fz_device* t = bdev(dev)->text)
        fz_clip_stroke_text(ctx, t, text, stroke, ctm, scissor);
}

void dev_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float, fz_color_params)
{
    add_graphic(bdev(dev), Kind::Path, fz_bound_shade(ctx, shade, ctm));
}

// An image's fingerprint: its size and a hash of its stored data, the same
// for one image shown again (a logo on every page), apart for two pictures
// of one size.
long long fingerprint(fz_context* ctx, fz_image* img)
{
    unsigned long long h = 1469598103934665603ULL; // FNV-1a
    const auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ULL;
    };
    for (int v : {img->w, img->h, int(img->bpc)})
        for (int k = 0; k < 4; ++k)
            mix(static_cast<unsigned char>(v >> (8 * k)));
    if (const fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, img))
        if (cb->buffer) {
            // The first stretch tells pictures apart; hashing a large
            // image whole would cost a pass over it for nothing.
            const size_t n = std::min<size_t>(cb->buffer->len, 1 << 16);
            for (size_t k = 0; k < n; ++k)
                mix(cb->buffer->data[k]);
            for (int k = 0; k < 8; ++k)
                mix(static_cast<unsigned char>(cb->buffer->len >> (8 * k)));
        }
    return static_cast<long long>(h | 1); // never 0, which stands for "no picture"
}

void dev_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha,
                    fz_color_params cp)
{
    BoundsDevice* d = bdev(dev);
    long long picture = 0;
    if (d->ignore_depth == 0) {
        auto it = d->fingerprints->find(img);
        if (it == d->fingerprints->end())
            it = d->fingerprints->emplace(fz_keep_image(ctx, img), fingerprint(ctx, img)).first;
        picture = it->second;
    }
    add_graphic(d, Kind::Image, fz_transform_rect(fz_unit_rect, ctm), false, 1, 0, picture);
    if (fz_device* t = bdev(dev)->text)
        fz_fill_image(ctx, t, img, ctm, alpha, cp);
}

void dev_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                         const float* color, float alpha, fz_color_params cp)
{
    add_graphic(bdev(dev), Kind::Image, fz_transform_rect(fz_unit_rect, ctm));
    if (fz_device* t = bdev(dev)->text)
        fz_fill_image_mask(ctx, t, img, ctm, cs, color, alpha, cp);
}

void dev_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor)
{
    push_clip(bdev(dev), fz_transform_rect(fz_unit_rect, ctm));
    if (fz_device* t = bdev(dev)->text)
        fz_clip_image_mask(ctx, t, img, ctm, scissor);
}

void dev_pop_clip(fz_context* ctx, fz_device* dev)
{
    BoundsDevice* d = bdev(dev);
    if (!d->clips->empty())
        d->clips->pop_back();
    if (d->text)
        fz_pop_clip(ctx, d->text);
}

void dev_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                    const float* bc, fz_color_params cp)
{
    BoundsDevice* d = bdev(dev);
    // The mask acts as a clip until its pop_clip; what draws it is not content.
    push_clip(d, area);
    ++d->ignore_depth;
    if (d->text)
        fz_begin_mask(ctx, d->text, area, luminosity, cs, bc, cp);
}

void dev_end_mask(fz_context* ctx, fz_device* dev)
{
    BoundsDevice* d = bdev(dev);
    if (d->ignore_depth > 0)
        --d->ignore_depth;
    if (d->text)
        fz_end_mask(ctx, d->text);
}

void dev_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                     int blendmode, float alpha)
{
    if (fz_device* t = bdev(dev)->text)
        fz_begin_group(ctx, t, area, cs, isolated, knockout, blendmode, alpha);
}

void dev_end_group(fz_context* ctx, fz_device* dev)
{
    if (fz_device* t = bdev(dev)->text)
        fz_end_group(ctx, t);
}

int dev_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                   fz_matrix ctm, int id)
{
    BoundsDevice* d = bdev(dev);
    // A pattern counts as one graphic over the area it fills, drawn in as
    // many pieces as it has cells there (a hatching, a tiling). The area
    // comes in the pattern's own space, as do its steps.
    int cells = 1;
    if (xstep > 1e-3 && ystep > 1e-3)
        cells = int(std::clamp(std::ceil(double(area.x1 - area.x0) / xstep) * std::ceil(double(area.y1 - area.y0) / ystep),
                               1.0, 1000.0));
    add_graphic(d, Kind::Path, fz_transform_rect(area, ctm), false, cells);
    ++d->ignore_depth;
    if (d->text)
        fz_begin_tile_id(ctx, d->text, area, view, xstep, ystep, ctm, id);
    return 0;
}

void dev_end_tile(fz_context* ctx, fz_device* dev)
{
    BoundsDevice* d = bdev(dev);
    if (d->ignore_depth > 0)
        --d->ignore_depth;
    if (d->text)
        fz_end_tile(ctx, d->text);
}

void dev_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp)
{
    if (fz_device* t = bdev(dev)->text)
        fz_fill_text(ctx, t, text, ctm, cs, color, alpha, cp);
}

void dev_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    if (fz_device* t = bdev(dev)->text)
        fz_stroke_text(ctx, t, text, stroke, ctm, cs, color, alpha, cp);
}

void dev_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    if (fz_device* t = bdev(dev)->text)
        fz_ignore_text(ctx, t, text, ctm);
}

// If most text runs vertically or upside down (content drawn turned on the
// page), turns the page so that it reads left to right. Returns the turn, to
// turn the boxes back.
struct Turn {
    Dir d = RIGHT;
    double ox = 0, oy = 0;
};

Turn normalise(std::vector<Elem>& elems, double* W, double* H)
{
    std::map<Dir, double> hist;
    for (const Elem& e : elems)
        if (e.kind == Kind::Text)
            hist[e.dir] += e.text.size();
    Turn t;
    if (hist.empty())
        return t;
    const Dir d0 = most_common(hist, RIGHT);
    if (!(d0 == UP || d0 == DOWN || d0 == LEFT))
        return t;
    const Rect corners = to_frame({0, 0, *W, *H}, d0);
    t = {d0, corners.x0, corners.y0};
    for (Elem& e : elems) {
        const Rect b = to_frame(e.bbox, d0);
        e.bbox = {b.x0 - t.ox, b.y0 - t.oy, b.x1 - t.ox, b.y1 - t.oy};
        e.dir = dir_to_frame(e.dir, d0);
    }
    *W = corners.x1 - t.ox;
    *H = corners.y1 - t.oy;
    return t;
}

// A font's family name in lower case, without the subset prefix
// ("ABCDEF+") that comes before it.
QString family_name(fz_context* ctx, fz_font* font)
{
    const QString name = QString::fromUtf8(fz_font_name(ctx, font)).toLower();
    return name.mid(name.indexOf('+') + 1);
}

// Whether at least a few smaller graphics lie inside `frame`.
bool holds_drawings(const std::vector<Graphic>& graphics, const Rect& frame)
{
    int n = 0;
    for (const Graphic& g : graphics)
        if (g.bbox.x0 >= frame.x0 && g.bbox.y0 >= frame.y0 && g.bbox.x1 <= frame.x1 && g.bbox.y1 <= frame.y1
            && area(g.bbox) < 0.5 * area(frame) && ++n >= 3)
            return true;
    return false;
}

// Whether the rule `b` runs along a caption among `lines`, within a line of
// it, away from the page's edges: a float's own rule (over a ruled
// algorithm, under a table's caption), though floats at the same place on
// the pages round it have it too.
bool rules_caption(const Rect& b, const std::vector<Elem>& lines, double H)
{
    if (b.y0 < 0.05 * H || b.y1 > 0.95 * H)
        return false;
    for (const Elem& e : lines) {
        const Rect& c = e.bbox;
        const double lh = c.y1 - c.y0;
        if (e.dir != RIGHT || xoverlap(c, b) <= 0 || !opens_caption(e))
            continue;
        const double below = c.y0 - b.y1, above = b.y0 - c.y1;
        if ((below >= -1 && below <= lh) || (above >= -1 && above <= lh))
            return true;
    }
    return false;
}

GraphicKey key_of(const Graphic& g)
{
    const Rect& b = g.bbox;
    return {std::lround(b.x0), std::lround(b.y0), std::lround(b.x1), std::lround(b.y1), g.picture};
}

} // namespace

// Whether `font` is a bold one. Some writers drop the weight that an
// embedded font's own data gives (Ghostscript rewriting Type 1 fonts), so
// the family names that say bold count too: TeX's bold extended faces,
// and the weight letter of the short names given to PostScript fonts.
bool is_bold_font(fz_context* ctx, fz_font* font)
{
    if (!font)
        return false;
    if (fz_font_is_bold(ctx, font))
        return true;
    static const QRegularExpression bold_name(
        QStringLiteral("bold|black|heavy|demi|^nimbusromno9l-medi|^(cmbx|cmssbx|cmb\\d|sfbx|sfsx|ecbx|ecsx|lmbx|txb)"
                       "|^p[a-z]{2}[bd]8[a-z]"));
    return bold_name.match(family_name(ctx, font)).hasMatch();
}

bool is_mono_font(fz_context* ctx, fz_font* font)
{
    if (!font)
        return false;
    if (fz_font_is_monospaced(ctx, font))
        return true;
    static const QRegularExpression mono_name(
        QStringLiteral("mono|nimbusmon|typewriter|courier|cursor|consola"
                       "|^(cmtt|sftt|rm-lmtt|lmtt|ectt|cmitt|txtt|txbtt|t1xtt|t1xbtt|pcr)"));
    return mono_name.match(family_name(ctx, font)).hasMatch();
}

} // namespace figures

using namespace figures;


// MuPDF walks a page's resources recursively as it loads it: a page nested
// beyond the bound is refused before that.
static void check_nesting(fz_context* ctx, fz_document* doc, int index)
{
    if (pdf_document* pdf = pdf_specifics(ctx, doc)) {
        const std::string problem = check_page_nesting(ctx, pdf, index);
        if (!problem.empty())
            throw std::runtime_error(problem);
    }
}

fz_rect FigureDetector::Impl::page_bounds(int index)
{
    check_nesting(ctx, doc, index);
    fz_rect r = fz_empty_rect;
    fz_page* page = nullptr;
    fz_context* c = ctx;
    std::optional<std::string> reason;
    fz_var(page);
    fz_try(c)
    {
        page = fz_load_page(c, doc, index);
        r = fz_bound_page(c, page);
    }
    fz_always(c) { fz_drop_page(c, page); }
    fz_catch(c) { reason = fz_caught_message(c); }
    if (reason)
        throw std::runtime_error(*reason);
    return r;
}


// One pass over the page's content: the bounds of its graphics, and its
// text layer when `st` is given.
void FigureDetector::Impl::run_page(int index, std::vector<Graphic>* out, fz_stext_page** st)
{
    check_nesting(ctx, doc, index);
    // A page built never to finish is cut off as the rasterizer cuts it off.
    PageWatch watch;
    fz_cookie* cookie = watch.cookie();
    std::vector<Clip> clips;
    std::map<std::array<long, 4>, int> clip_numbers;
    std::unordered_map<fz_image*, long long> fingerprints;
    fz_context* c = ctx;
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_device* text_dev = nullptr;
    fz_stext_page* text = nullptr;
    std::optional<std::string> reason;
    fz_var(page);
    fz_var(dev);
    fz_var(text_dev);
    fz_var(text);
    fz_try(c)
    {
        page = fz_load_page(c, doc, index);
        if (st) {
            fz_stext_options opts{};
            opts.flags = FZ_STEXT_PRESERVE_IMAGES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
            text = fz_new_stext_page(c, fz_bound_page(c, page));
            text_dev = fz_new_stext_device(c, text, &opts);
        }
        BoundsDevice* bd = reinterpret_cast<BoundsDevice*>(fz_new_device_of_size(c, sizeof(BoundsDevice)));
        dev = &bd->super;
        bd->out = out;
        bd->clips = &clips;
        bd->clip_numbers = &clip_numbers;
        const fz_rect pr = fz_bound_page(c, page);
        bd->page_area = double(pr.x1 - pr.x0) * (pr.y1 - pr.y0);
        bd->fingerprints = &fingerprints;
        bd->ignore_depth = 0;
        bd->text = text_dev;
        dev->fill_path = dev_fill_path;
        dev->stroke_path = dev_stroke_path;
        dev->clip_path = dev_clip_path;
        dev->clip_stroke_path = dev_clip_stroke_path;
        dev->fill_text = dev_fill_text;
        dev->stroke_text = dev_stroke_text;
        dev->clip_text = dev_clip_text;
        dev->clip_stroke_text = dev_clip_stroke_text;
        dev->ignore_text = dev_ignore_text;
        dev->fill_shade = dev_fill_shade;
        dev->fill_image = dev_fill_image;
        dev->fill_image_mask = dev_fill_image_mask;
        dev->clip_image_mask = dev_clip_image_mask;
        dev->pop_clip = dev_pop_clip;
        dev->begin_mask = dev_begin_mask;
        dev->end_mask = dev_end_mask;
        dev->begin_group = dev_begin_group;
        dev->end_group = dev_end_group;
        dev->begin_tile = dev_begin_tile;
        dev->end_tile = dev_end_tile;
        fz_run_page(c, page, dev, fz_identity, cookie);
        fz_close_device(c, dev);
        if (text_dev)
            fz_close_device(c, text_dev);
    }
    fz_always(c)
    {
        fz_drop_device(c, dev);
        fz_drop_device(c, text_dev);
        fz_drop_page(c, page);
        for (const auto& [image, print] : fingerprints)
            fz_drop_image(c, image);
    }
    fz_catch(c)
    {
        fz_drop_stext_page(c, text);
        text = nullptr;
        reason = fz_caught_message(c);
    }
    if (!reason && watch.expired()) {
        fz_drop_stext_page(c, text);
        reason = PageWatch::reason();
    }
    if (reason)
        throw std::runtime_error(*reason);
    if (st)
        *st = text;
}


void FigureDetector::Impl::remember(int index, std::vector<Graphic> g)
{
    // Keep the cache to the pages near the one asked for last.
    while (graphics_cache.size() > 8) {
        auto far = graphics_cache.begin();
        for (auto j = graphics_cache.begin(); j != graphics_cache.end(); ++j)
            if (std::abs(j->first - index) > std::abs(far->first - index))
                far = j;
        graphics_cache.erase(far);
    }
    graphics_cache[index] = std::move(g);
}


const std::vector<Graphic>& FigureDetector::Impl::graphics(int index)
{
    auto it = graphics_cache.find(index);
    if (it != graphics_cache.end())
        return it->second;
    std::vector<Graphic> out;
    run_page(index, &out, nullptr);
    remember(index, std::move(out));
    return graphics_cache[index];
}


void FigureDetector::Impl::collect_text(int index, std::vector<Elem>* elems)
{
    fz_context* c = ctx;
    fz_stext_page* st = nullptr;
    std::vector<Graphic> g;
    run_page(index, &g, &st);
    remember(index, std::move(g));
    // Text lines are read outside fz_try: they build Qt strings.
    struct StextHolder {
        fz_context* c;
        fz_stext_page* st;
        ~StextHolder() { fz_drop_stext_page(c, st); }
    } holder{c, st};

    int bi = -1;
    for (fz_stext_block* b = st->first_block; b; b = b->next) {
        ++bi;
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        std::optional<fz_rect> prev;
        bool last_guessed = false;
        int li = -1;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            ++li;
            QString txt;
            // Runs of one font and size; the line's size is that of its
            // longest run.
            struct Run {
                fz_font* font;
                float size;
                int len;
            };
            std::vector<Run> runs;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                txt.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch->c), 1));
                const bool blank = QChar::isSpace(char32_t(ch->c));
                if (runs.empty() || runs.back().font != ch->font || runs.back().size != ch->size)
                    runs.push_back({ch->font, ch->size, 0});
                runs.back().len += blank ? 0 : 1;
            }
            const fz_rect lb = line_box(l);
            // A line level with the one before starts a unit of its own when
            // it stands beyond that line's end, or starts before that line
            // does (a note set in the margin over the start of a caption).
            const bool starts = li == 0
                || (prev && std::min(prev->y1, lb.y1) - std::max(prev->y0, lb.y0) > 0.5 * (lb.y1 - lb.y0)
                    && (lb.x0 > prev->x1 || lb.x0 < prev->x0 - 1));
            prev = lb;
            if (txt.trimmed().isEmpty() || runs.empty())
                continue;
            Elem e;
            e.kind = Kind::Text;
            e.bbox = from_fz(lb);
            e.text = txt;
            e.block = bi;
            e.first = starts;
            const Run* best = nullptr;
            for (const Run& r : runs)
                if (r.len > 0 && (!best || r.len > best->len || (r.len == best->len && r.size > best->size)))
                    best = &r;
            e.size = best ? best->size : runs.front().size;
            e.lead_size = e.size;
            for (const Run& r : runs)
                if (r.len > 0) {
                    e.lead_size = r.size;
                    break;
                }
            // Type 3 fonts may scale their glyphs by their own matrix, so
            // that the size MuPDF reports is a small fraction of what is
            // drawn, and their lines' boxes come from a font box that may
            // be anything. The glyphs' advances still tell the size (a
            // letter is about half as wide as it is high), and the
            // baseline where the line stands.
            bool guessed = false;
            const bool across = std::abs(l->dir.x) >= std::abs(l->dir.y);
            const double extent = across ? lb.y1 - lb.y0 : lb.x1 - lb.x0;
            if (e.size < 0.25 * extent) {
                std::vector<double> advances;
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    if (!QChar::isSpace(char32_t(ch->c)))
                        advances.push_back(std::hypot(ch->quad.ur.x - ch->quad.ul.x, ch->quad.ur.y - ch->quad.ul.y));
                std::nth_element(advances.begin(), advances.begin() + advances.size() / 2, advances.end());
                const double adv = advances.empty() ? 0 : advances[advances.size() / 2];
                // A box many letters high is the font box's doing; else
                // the box is right and only the size is off.
                const bool box_wrong = extent > 8 * adv;
                const double size = box_wrong ? 2 * adv : extent / 1.2;
                if (size > 0) {
                    e.lead_size = e.lead_size / std::max(e.size, 1e-3) * size;
                    e.size = size;
                }
                if (size > 0 && box_wrong && across && l->dir.x > 0) {
                    const double base = l->first_char->origin.y;
                    e.bbox.y0 = base - 0.8 * size;
                    e.bbox.y1 = base + 0.2 * size;
                    guessed = true;
                }
            }
            fz_font* f0 = runs.front().font;
            e.bold = is_bold_font(c, f0);
            e.mono = best && is_mono_font(c, best->font);
            e.dir = {int(std::lround(l->dir.x)), int(std::lround(l->dir.y))};
            // With such sizes MuPDF breaks a line at every word; the
            // words of one baseline, a space or so apart, are one line.
            if (guessed && last_guessed && !elems->empty()) {
                Elem& p = elems->back();
                const double sz = std::max(p.size, e.size);
                const double base_p = p.bbox.y1 - 0.2 * p.size, base_e = e.bbox.y1 - 0.2 * e.size;
                const double gap = e.bbox.x0 - p.bbox.x1;
                if (p.block == e.block && p.dir == e.dir && std::abs(base_p - base_e) <= 0.25 * sz
                    && gap >= -0.1 * sz && gap <= 0.8 * sz) {
                    const double np = p.text.size(), ne = e.text.size();
                    p.size = (p.size * np + e.size * ne) / std::max(np + ne, 1.0);
                    p.bbox = unite(p.bbox, e.bbox);
                    p.text += (gap > 0.2 * sz ? QStringLiteral(" ") : QString()) + e.text;
                    continue;
                }
            }
            last_guessed = guessed;
            elems->push_back(std::move(e));
        }
    }
    // A listing's comments and strings may be set in another script's
    // font: a line between two fixed-pitch lines of its block is the
    // listing's too.
    std::map<int, std::pair<double, double>> mono_span; // block -> (top line's bottom, last line's top)
    for (const Elem& e : *elems)
        if (e.mono) {
            auto it = mono_span.try_emplace(e.block, e.bbox.y1, e.bbox.y0).first;
            it->second.first = std::min(it->second.first, e.bbox.y1);
            it->second.second = std::max(it->second.second, e.bbox.y0);
        }
    for (Elem& e : *elems) {
        const auto it = mono_span.find(e.block);
        if (!e.mono && it != mono_span.end())
            e.mono = it->second.first <= e.bbox.y0 + 1 && it->second.second >= e.bbox.y1 - 1;
    }
}


// Graphics at the same place on most nearby pages (logos, rules, side bars).
// A decoration is part of the page's frame: it reaches into the margins, or
// it repeats on pages before and after this one. A drawing in the page's
// middle met on the pages to one side only is content shown again (a slide
// built up over several pages, a figure kept on the next slide).
std::set<GraphicKey> FigureDetector::Impl::template_keys(int index, const fz_rect& bounds)
{
    std::vector<int> others;
    for (int i = index - 2; i <= index + 2; ++i)
        if (i >= 0 && i < pages && i != index)
            others.push_back(i);
    if (others.size() < 2)
        return {};
    const bool both_sides_exist = others.front() < index && others.back() > index;
    struct Seen {
        int n = 0;
        bool before = false, after = false;
    };
    std::map<GraphicKey, Seen> counts;
    for (int i : others) {
        std::set<GraphicKey> seen;
        try {
            for (const Graphic& g : graphics(i))
                seen.insert(key_of(g));
        } catch (const std::exception&) {
            continue; // a broken neighbour only weakens the comparison
        }
        for (const GraphicKey& k : seen) {
            Seen& s = counts[k];
            ++s.n;
            (i < index ? s.before : s.after) = true;
        }
    }
    const int need = std::max(2, int(0.6 * double(others.size()) + 0.5));
    const double mx = 0.05 * (bounds.x1 - bounds.x0), my = 0.05 * (bounds.y1 - bounds.y0);
    std::set<GraphicKey> keys;
    for (const auto& [k, s] : counts) {
        if (s.n < need)
            continue;
        const bool in_margin = k[0] < bounds.x0 + mx || k[1] < bounds.y0 + my || k[2] > bounds.x1 - mx
                               || k[3] > bounds.y1 - my;
        if (in_margin || !both_sides_exist || (s.before && s.after))
            keys.insert(k);
    }
    const double page_area = double(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0);
    // Many rules in the page's middle, drawn again at the same places on
    // the pages round it, over a good part of the page, are a table or a
    // form set alike on each page (one font's table after another), not the
    // page's decoration, which is a few pieces round its edges.
    {
        std::vector<GraphicKey> middle;
        Rect spread{1e300, 1e300, -1e300, -1e300};
        for (const GraphicKey& k : keys)
            if (k[0] >= bounds.x0 + mx && k[1] >= bounds.y0 + my && k[2] <= bounds.x1 - mx && k[3] <= bounds.y1 - my) {
                middle.push_back(k);
                spread = unite(spread, Rect{double(k[0]), double(k[1]), double(k[2]), double(k[3])});
            }
        if (middle.size() >= 20 && area(spread) >= 0.2 * page_area)
            for (const GraphicKey& k : middle)
                keys.erase(k);
    }
    // A frame or ground in the page's middle that holds drawings of this
    // page's own is the frame of a figure set in the same place again (a
    // plot of other data, a panel of other plots), not a decoration.
    const std::vector<Graphic> own = graphics(index);
    std::vector<Rect> fresh;
    for (const Graphic& g : own)
        if (!keys.count(key_of(g)))
            fresh.push_back(g.bbox);
    for (const Graphic& g : own) {
        const Rect& b = g.bbox;
        const GraphicKey k = key_of(g);
        if (area(b) < 0.005 * page_area || !keys.count(k) || b.x0 < bounds.x0 + mx || b.y0 < bounds.y0 + my
            || b.x1 > bounds.x1 - mx || b.y1 > bounds.y1 - my)
            continue;
        for (const Rect& f : fresh)
            if (lies_within(f, b, 1)) {
                keys.erase(k);
                break;
            }
    }
    // So is a ground set edge to edge under or over a ground of this page's
    // own no wider than itself: a table's row on its tint, under a head
    // whose cells are as wide as this page's words make them.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Graphic& g : own) {
            const Rect& b = g.bbox;
            const GraphicKey k = key_of(g);
            if (b.y1 - b.y0 < 3 || area(b) < 0.005 * page_area || !keys.count(k) || b.x0 < bounds.x0 + mx
                || b.y0 < bounds.y0 + my || b.x1 > bounds.x1 - mx || b.y1 > bounds.y1 - my)
                continue;
            const bool meets = std::any_of(fresh.begin(), fresh.end(), [&](const Rect& f) {
                return f.y1 - f.y0 >= 3 && f.x0 >= b.x0 - 1 && f.x1 <= b.x1 + 1
                       && (std::abs(f.y1 - b.y0) <= 1 || std::abs(f.y0 - b.y1) <= 1);
            });
            if (meets) {
                keys.erase(k);
                fresh.push_back(b);
                grew = true;
            }
        }
    }
    return keys;
}


std::vector<Rect> FigureDetector::Impl::detect_points(int index, fz_rect* bounds_out,
                                                      std::vector<figures::ObjectLabel>* labels_out)
{
    const fz_rect pb = page_bounds(index);
    if (bounds_out)
        *bounds_out = pb;
    double W = pb.x1 - pb.x0, H = pb.y1 - pb.y0;
    std::vector<Elem> elems;
    collect_text(index, &elems);
    for (Elem& e : elems)
        e.bbox = {e.bbox.x0 - pb.x0, e.bbox.y0 - pb.y0, e.bbox.x1 - pb.x0, e.bbox.y1 - pb.y0};
    const std::set<GraphicKey> tmpl = template_keys(index, pb);
    const std::vector<Graphic>& page_graphics = graphics(index);
    for (const Graphic& g : page_graphics) {
        Rect b{g.bbox.x0 - pb.x0, g.bbox.y0 - pb.y0, g.bbox.x1 - pb.x0, g.bbox.y1 - pb.y0};
        b = {std::max(0.0, b.x0), std::max(0.0, b.y0), std::min(W, b.x1), std::min(H, b.y1)};
        if (b.x1 <= b.x0 && b.y1 <= b.y0)
            continue;
        if (b.x1 < b.x0 || b.y1 < b.y0)
            continue; // off the page
        if (tmpl.count(key_of(g)) && !(b.y1 - b.y0 < 2 && rules_caption(b, elems, H)))
            continue;
        // A page-sized image or fill is a scan or the paper's colour; a
        // page-sized frame drawn round other drawings is a diagram's.
        const bool page_sized = area(b) > 0.8 * W * H;
        if (page_sized && !(g.stroked && holds_drawings(page_graphics, g.bbox)))
            continue;
        Elem e;
        e.frame = page_sized;
        e.kind = g.kind;
        e.parts = g.parts;
        e.shape = g.shape;
        e.clip = g.clip;
        e.bbox = b;
        elems.push_back(std::move(e));
    }
    const Turn turn = normalise(elems, &W, &H);
    Page page(std::move(elems), W, H);
    std::vector<Rect> res = find_objects(page);
    if (labels_out)
        *labels_out = object_labels(page, res);
    if (turn.d != RIGHT)
        for (Rect& r : res)
            r = from_frame({r.x0 + turn.ox, r.y0 + turn.oy, r.x1 + turn.ox, r.y1 + turn.oy}, turn.d);
    return res;
}
