#include "figure_detector.h"
#include "mupdf_checked.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ------------------------------------------------------------ geometry

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Rect unite(const Rect& a, const Rect& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

double area(const Rect& b)
{
    return std::max(0.0, b.x1 - b.x0) * std::max(0.0, b.y1 - b.y0);
}

double inter(const Rect& a, const Rect& b)
{
    return std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0))
        * std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
}

double xoverlap(const Rect& a, const Rect& b)
{
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
}

double yoverlap(const Rect& a, const Rect& b)
{
    return std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
}

// Text direction, rounded to the four axes.
struct Dir {
    int x = 1, y = 0;
    bool operator==(const Dir& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Dir& o) const { return !(*this == o); }
    bool operator<(const Dir& o) const { return x != o.x ? x < o.x : y < o.y; }
};
const Dir RIGHT{1, 0}, UP{0, -1}, DOWN{0, 1}, LEFT{-1, 0};

// Frames in which text running in direction d reads left to right with its
// tops up, so that "above a caption" is always -y.
Rect to_frame(const Rect& b, Dir d)
{
    if (d == UP)
        return {-b.y1, b.x0, -b.y0, b.x1};
    if (d == DOWN)
        return {b.y0, -b.x1, b.y1, -b.x0};
    if (d == LEFT)
        return {-b.x1, -b.y1, -b.x0, -b.y0};
    return b;
}

Rect from_frame(const Rect& b, Dir d)
{
    if (d == UP)
        return {b.y0, -b.x1, b.y1, -b.x0};
    if (d == DOWN)
        return {-b.y1, b.x0, -b.y0, b.x1};
    if (d == LEFT)
        return {-b.x1, -b.y1, -b.x0, -b.y0};
    return b;
}

Dir dir_to_frame(Dir v, Dir d)
{
    if (d == UP)
        return {-v.y, v.x};
    if (d == DOWN)
        return {v.y, -v.x};
    if (d == LEFT)
        return {-v.x, -v.y};
    return v;
}

// ------------------------------------------------------------ page content

enum class Kind { Text, Image, Path };

struct Elem {
    Rect bbox;
    Kind kind = Kind::Path;
    double size = 0;
    double lead_size = 0; // of the first printed run: a footnote mark is small
    QString text;
    int block = -1;
    bool first = false; // starts a unit of text (a caption must)
    bool bold = false;
    bool mono = false; // set in a fixed-pitch font: a code listing's line
    Dir dir;
    bool body = false;
    bool frame = false; // a page-sized frame round a diagram
};

struct Graphic {
    Kind kind;
    Rect bbox;
    bool stroked = false;
};

// A device that keeps only where things are drawn: the bounds of each path,
// image and shading, cut to the clip in force. No path is copied.
struct BoundsDevice {
    fz_device super;
    std::vector<Graphic>* out;
    std::vector<Rect>* clips; // clip stack; the last is in force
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

void add_graphic(BoundsDevice* d, Kind kind, fz_rect r, bool stroked = false)
{
    if (d->ignore_depth > 0)
        return;
    Rect b = from_fz(r);
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
        return;
    if (!d->clips->empty()) {
        const Rect& c = d->clips->back();
        b = {std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)};
        if (b.x0 > b.x1 || b.y0 > b.y1)
            return; // clipped away
    }
    d->out->push_back({kind, b, stroked});
}

void push_clip(BoundsDevice* d, fz_rect r)
{
    Rect b = from_fz(r);
    if (!d->clips->empty()) {
        const Rect& c = d->clips->back();
        b = {std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)};
    }
    d->clips->push_back(b);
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
    add_graphic(bdev(dev), Kind::Path, fz_bound_path(ctx, path, nullptr, ctm));
}

void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state*,
                     fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    // Bounds without the line width: a rule stays as thin as it is drawn.
    add_graphic(bdev(dev), Kind::Path, fz_bound_path(ctx, path, nullptr, ctm), true);
}

void dev_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_path(ctx, path, nullptr, ctm));
    if (fz_device* t = bdev(dev)->text)
        fz_clip_path(ctx, t, path, even_odd, ctm, scissor);
}

void dev_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    push_clip(bdev(dev), fz_bound_path(ctx, path, stroke, ctm));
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

void dev_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha,
                    fz_color_params cp)
{
    add_graphic(bdev(dev), Kind::Image, fz_transform_rect(fz_unit_rect, ctm));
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
    // A pattern counts as one graphic over the area it fills.
    add_graphic(d, Kind::Path, area);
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

// ------------------------------------------------------------ text rules

const QRegularExpression& caption_re()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?<kind>fig(?:ure|ura|ur|\\.)?|table|tab\\.|abbildung|abb\\.|tabelle|tableau|tabla|"
                       "tabella|tabela|tabell|tabel|tabulka|taulukko|táblázat|таблица|tablo|cuadro|quadro|"
                       "afbeelding|rysunek|rys\\.|obrázek|obr\\.|kuva|ábra|рисунок|рис\\.|şekil|"
                       "scheme|chart|plate|exhibit|algorithm|alg\\.|listing|그림|표|图|圖|図|表)\\s*(?<num>(?:[A-Z]\\.?)?[0-9]+[0-9.\\-–]*[a-z]?|[IVXLC]+)(?<rest>.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption
            | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& heading_re()
{
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+(\\.[0-9]+)*|[A-Z]\\.[0-9.]*)\\s+\\S"));
    return re;
}

const QRegularExpression& delimiter_re()
{
    static const QRegularExpression re(QStringLiteral("^\\s*([:.|：\\-–—]|$)"));
    return re;
}

bool is_table_kind(const QString& k)
{
    // An algorithm's caption stands over it, between rules, as a table's does.
    static const QStringList kinds{"table", "tab.", "tabelle", "tableau", "tabla", "tabella", "tabela", "tabell",
                                   "tabel", "tabulka", "taulukko", "táblázat", "таблица", "tablo", "cuadro",
                                   "quadro", "algorithm", "alg.", "표", "表"};
    return kinds.contains(k);
}

bool is_cjk_kind(const QString& k)
{
    static const QStringList kinds{"그림", "표", "图", "圖", "図", "表"};
    return kinds.contains(k);
}

// ------------------------------------------------------------ the detector proper

struct Caption {
    int elem;
    bool table;
    bool ruled;
    Rect box;
};

struct PageContent {
    std::vector<Elem> elems;
    double W = 0, H = 0;
};

// Body text among the lines `hor` of a text area `W` wide: blocks at the body
// font size whose widest line is long for the text column. Returns the body
// size (0 when there is none).
double mark_body_in(std::vector<Elem>& elems, const std::vector<int>& hor, double W, double* colw_out)
{
    *colw_out = W;
    if (hor.empty())
        return 0;
    // A title or a watermark in letters many times the common size says
    // nothing of the column's width.
    std::map<double, double> by_size;
    for (int i : hor)
        by_size[std::round(elems[i].size * 2) / 2] += elems[i].text.size();
    double common = 0, most = -1;
    for (const auto& [k, v] : by_size)
        if (v > most) {
            most = v;
            common = k;
        }
    std::vector<double> widths;
    for (int i : hor)
        if (elems[i].size <= 3 * common)
            widths.push_back(elems[i].bbox.x1 - elems[i].bbox.x0);
    std::sort(widths.begin(), widths.end());
    if (widths.empty())
        return 0;
    const double wmax = widths.back();
    std::vector<double> cand;
    for (double w : widths)
        if (w >= 0.5 * wmax)
            cand.push_back(w);
    const double colw = cand[size_t(0.75 * double(cand.size() - 1))];
    *colw_out = colw;
    // Lines this short are labels (a diagram's, a slide's), not a text column.
    if (colw < 0.2 * W)
        return 0;
    std::map<double, double> hist;
    for (int i : hor) {
        const Elem& e = elems[i];
        if (e.bbox.x1 - e.bbox.x0 >= 0.6 * colw)
            hist[std::round(e.size * 2) / 2] += e.text.size();
    }
    if (hist.empty())
        return 0;
    double bs = 0, best = -1;
    for (const auto& [k, v] : hist)
        if (v > best) {
            best = v;
            bs = k;
        }
    std::map<int, std::vector<int>> blocks;
    for (int i : hor)
        blocks[elems[i].block].push_back(i);
    for (auto& [blk_id, blk] : blocks) {
        std::vector<int> at_body, wide;
        for (int i : blk)
            if (std::abs(elems[i].size - bs) <= 0.75)
                at_body.push_back(i);
        for (int i : at_body)
            if (elems[i].bbox.x1 - elems[i].bbox.x0 >= 0.6 * colw)
                wide.push_back(i);
        if (wide.empty())
            continue;
        if (blk.size() == 1 && elems[wide[0]].bbox.x1 - elems[wide[0]].bbox.x0 < 0.7 * colw)
            continue;
        for (int i : at_body)
            elems[i].body = true;
    }
    return bs;
}

// The text columns of a page: spans of x covered by lines at the commonest
// size, split by the gutters that none of them crosses. Listings, set in a
// fixed pitch, may run across a gutter and are left out.
std::vector<std::pair<double, double>> text_columns(const std::vector<Elem>& elems, const std::vector<int>& hor,
                                                    double W)
{
    std::map<double, double> by_size;
    for (int i : hor)
        if (!elems[i].mono)
            by_size[std::round(elems[i].size * 2) / 2] += elems[i].text.size();
    double common = 0, most = -1;
    for (const auto& [k, v] : by_size)
        if (v > most) {
            most = v;
            common = k;
        }
    std::vector<std::pair<double, double>> spans, cols;
    for (int i : hor)
        if (!elems[i].mono && std::abs(elems[i].size - common) <= 0.75)
            spans.push_back({elems[i].bbox.x0, elems[i].bbox.x1});
    std::sort(spans.begin(), spans.end());
    const double gutter = 0.008 * W;
    for (const auto& sp : spans)
        if (!cols.empty() && sp.first <= cols.back().second + gutter)
            cols.back().second = std::max(cols.back().second, sp.second);
        else
            cols.push_back(sp);
    std::vector<std::pair<double, double>> kept;
    for (const auto& col : cols) {
        int n = 0;
        for (const auto& sp : spans)
            n += sp.first >= col.first - 0.5 && sp.second <= col.second + 0.5;
        // A column holds a few lines and a fair share of the page's width.
        if (n >= 3 && col.second - col.first >= 0.1 * W)
            kept.push_back(col);
    }
    return kept;
}

// Body text: blocks at the body font size whose widest line is long for the
// text column. Pages of three or more columns are read column by column, so
// that a narrow column's lines are measured against their own column.
// Returns the body size (0 when there is none).
double mark_body(std::vector<Elem>& elems, const std::vector<int>& texts, double W, double* colw_out)
{
    std::vector<int> hor;
    for (int i : texts)
        if (elems[i].dir == RIGHT)
            hor.push_back(i);
    const std::vector<std::pair<double, double>> cols = text_columns(elems, hor, W);
    if (cols.size() < 3)
        return mark_body_in(elems, hor, W, colw_out);
    std::map<double, double> sizes;
    double widest = 0;
    for (const auto& [a, b] : cols) {
        std::vector<int> in;
        for (int i : hor) {
            const double cx = (elems[i].bbox.x0 + elems[i].bbox.x1) / 2;
            if (cx >= a && cx <= b)
                in.push_back(i);
        }
        double cw = 0;
        const double s = mark_body_in(elems, in, b - a, &cw);
        widest = std::max(widest, cw);
        if (s > 0)
            sizes[s] += double(in.size());
    }
    *colw_out = widest > 0 ? widest : W;
    double bs = 0, most = -1;
    for (const auto& [k, v] : sizes)
        if (v > most) {
            most = v;
            bs = k;
        }
    return bs;
}

struct CaptionLine {
    int elem;
    bool table;
    bool ruled; // an algorithm: only its rules say where it is
};

std::vector<CaptionLine> find_captions(const std::vector<Elem>& elems, const std::vector<int>& texts)
{
    std::vector<CaptionLine> caps;
    for (int i : texts) {
        const Elem& e = elems[i];
        if (!e.first)
            continue;
        const QRegularExpressionMatch m = caption_re().match(e.text);
        if (!m.hasMatch())
            continue;
        const QString kind = m.captured("kind").toLower();
        const bool cjk = is_cjk_kind(kind);
        // "Figure 3 shows ..." in running text is no caption: a caption has a
        // delimiter after its number or a bold label.
        // The number may have taken the delimiter already ("Fig. 3. Text").
        const bool delim = delimiter_re().match(m.captured("rest")).hasMatch() || m.captured("num").endsWith('.');
        if (!(delim || e.bold || cjk))
            continue;
        caps.push_back({i, is_table_kind(kind), kind.startsWith("alg")});
    }
    return caps;
}

// The caption's lines: its first line and the lines of its block that follow
// closely below at the same size.
Rect caption_extent(const std::vector<Elem>& elems, const std::vector<int>& texts, int cap,
                    std::vector<int>* members)
{
    const Elem& c = elems[cap];
    std::vector<int> blk;
    for (int i : texts)
        if (elems[i].block == c.block && elems[i].dir == c.dir)
            blk.push_back(i);
    std::stable_sort(blk.begin(), blk.end(), [&](int a, int b) {
        const Rect &ra = elems[a].bbox, &rb = elems[b].bbox;
        return ra.y0 != rb.y0 ? ra.y0 < rb.y0 : ra.x0 < rb.x0;
    });
    Rect box = c.bbox;
    members->push_back(cap);
    const double lh = c.bbox.y1 - c.bbox.y0;
    for (int i : blk) {
        const Elem& t = elems[i];
        if (i == cap || t.bbox.y0 < box.y1 - 0.3 * lh)
            continue; // same row (a caption beside it) or above
        if (t.first && caption_re().match(t.text).hasMatch())
            break;
        if (t.bbox.y0 - box.y1 > 0.6 * lh || std::abs(t.size - c.size) > 0.6)
            break;
        box = unite(box, t.bbox);
        members->push_back(i);
    }
    return box;
}

struct Framed {
    int elem;
    Rect b;
};

// Grows from the caption up (direction -1) or down (+1) inside the column
// [col0, col1]. Returns the content box, and the number of graphics in it.
std::optional<Rect> grow(const Rect& cap, int direction, const std::vector<Elem>& elems,
                         const std::vector<Framed>& content, const std::vector<Rect>& blockers, double col0,
                         double col1, double lim0, double lim1, double maxgap, double text_line, int* n_graph)
{
    *n_graph = 0;
    const Rect colr{col0, 0, col1, 0};
    double lo, hi;
    if (direction < 0) {
        double stop = lim0;
        for (const Rect& b : blockers)
            if (xoverlap(b, colr) > 0 && b.y1 <= cap.y0 + 1)
                stop = std::max(stop, b.y1);
        lo = stop;
        hi = cap.y0;
    } else {
        double stop = lim1;
        for (const Rect& b : blockers)
            if (xoverlap(b, colr) > 0 && b.y0 >= cap.y1 - 1)
                stop = std::min(stop, b.y0);
        lo = cap.y1;
        hi = stop;
    }
    if (hi - lo < 4)
        return std::nullopt;
    std::vector<const Framed*> inside;
    for (const Framed& f : content) {
        const double cx = (f.b.x0 + f.b.x1) / 2;
        if (!(col0 - 2 <= cx && cx <= col1 + 2))
            continue;
        if (f.b.y0 >= lo - 1 && f.b.y1 <= hi + 1)
            inside.push_back(&f);
    }
    double reach;
    if (direction < 0) {
        std::stable_sort(inside.begin(), inside.end(), [](const Framed* a, const Framed* b) { return a->b.y1 > b->b.y1; });
        reach = cap.y0;
    } else {
        std::stable_sort(inside.begin(), inside.end(), [](const Framed* a, const Framed* b) { return a->b.y0 < b->b.y0; });
        reach = cap.y1;
    }
    // Walk away from the caption; a wide empty band ends the object, and so
    // does a run of text reaching far beyond the drawings with no drawing
    // after it (a first page's title and authors over a picture). A plot's
    // title and axis labels, or a row of sub-captions between drawings, do
    // not end it.
    const auto near_of = [direction](const Rect& b) { return direction < 0 ? b.y1 : b.y0; };
    const auto far_of = [direction](const Rect& b) { return direction < 0 ? b.y0 : b.y1; };
    const auto dist = [direction](double from, double to) { return direction < 0 ? from - to : to - from; };
    const auto is_text = [&](const Framed* f) { return elems[f->elem].kind == Kind::Text; };
    // Whether a drawing follows the text from `k` on, closely enough.
    const auto drawing_follows = [&](size_t k, double from) {
        for (; k < inside.size(); ++k) {
            if (dist(from, near_of(inside[k]->b)) > maxgap)
                return false;
            if (!is_text(inside[k]))
                return true;
            from = direction < 0 ? std::min(from, far_of(inside[k]->b)) : std::max(from, far_of(inside[k]->b));
        }
        return false;
    };
    std::optional<Rect> box;
    std::optional<double> drawn_reach;
    std::optional<Rect> drawn;
    for (size_t k = 0; k < inside.size(); ++k) {
        const Framed* f = inside[k];
        const double gap = dist(reach, near_of(f->b));
        if (box && gap > maxgap)
            break;
        const bool text = is_text(f);
        // Turned labels (a pie's, an axis's) are never a run of lines.
        if (text && text_line > 0 && drawn_reach && elems[f->elem].dir == RIGHT) {
            const double beyond = dist(*drawn_reach, far_of(f->b));
            const bool outside = dist(*drawn_reach, near_of(f->b)) >= -1;
            // A line of the text column beside the drawings: it stands out of
            // them on one side, off their centre.
            const Rect& b = f->b;
            const double dw = drawn->x1 - drawn->x0;
            const bool column_line = outside && std::abs(elems[f->elem].size - text_line / 1.2) <= 0.75
                                     && (b.x0 < drawn->x0 - text_line || b.x1 > drawn->x1 + text_line)
                                     && std::abs((b.x0 + b.x1) / 2 - (drawn->x0 + drawn->x1) / 2) > 0.1 * dw;
            if ((beyond > 3 * text_line || (outside && gap > text_line) || column_line) && !drawing_follows(k, reach))
                break;
        }
        box = box ? unite(*box, f->b) : f->b;
        reach = direction < 0 ? std::min(reach, f->b.y0) : std::max(reach, f->b.y1);
        if (!text) {
            ++*n_graph;
            drawn_reach = direction < 0 ? std::min(drawn_reach.value_or(1e300), f->b.y0)
                                        : std::max(drawn_reach.value_or(-1e300), f->b.y1);
            drawn = drawn ? unite(*drawn, f->b) : f->b;
        }
    }
    return box;
}

// A horizontal rule: a drawn line, or a picture one line thin.
bool is_rule(const Elem& e)
{
    return e.kind != Kind::Text && e.bbox.y1 - e.bbox.y0 < 2;
}

// The lines between a table's rules: the rule next to its caption, above or
// below it, and the farthest rule of the same width that follows it before
// any other caption.
std::vector<int> table_rows(const Rect& cap, const std::vector<Elem>& elems, const std::vector<int>& texts,
                            const std::vector<int>& graphics, const std::vector<char>& cap_line, double col0,
                            double col1, double lhb, double top_band, double bot_band, int* side)
{
    *side = 0;
    double nearest = 1e300;
    std::vector<int> rules;
    for (int g : graphics) {
        const Rect& b = elems[g].bbox;
        if (is_rule(elems[g]) && b.x1 - b.x0 >= 3 * lhb && b.x1 > col0 && b.x0 < col1
            && b.y0 > top_band && b.y1 < bot_band)
            rules.push_back(g);
    }
    std::vector<int> out;
    for (int direction : {1, -1}) {
        // The opening rule: the nearest one on that side.
        int first = -1;
        double best = 2 * lhb;
        for (int g : rules) {
            const Rect& b = elems[g].bbox;
            const double gap = direction > 0 ? b.y0 - cap.y1 : cap.y0 - b.y1;
            if (gap >= -1 && gap < best && xoverlap(b, cap) > 0) {
                best = gap;
                first = g;
            }
        }
        if (first < 0)
            continue;
        const Rect& f = elems[first].bbox;
        // Another caption on that side ends the search.
        double limit = direction > 0 ? bot_band : top_band;
        for (int i : texts)
            if (cap_line[i] && xoverlap(elems[i].bbox, f) > 0) {
                const Rect& b = elems[i].bbox;
                if (direction > 0 && b.y0 > f.y1)
                    limit = std::min(limit, b.y0);
                else if (direction < 0 && b.y1 < f.y0)
                    limit = std::max(limit, b.y1);
            }
        Rect span = f;
        for (int g : rules) {
            const Rect& b = elems[g].bbox;
            const bool same = std::abs(b.x0 - f.x0) <= 3 && std::abs(b.x1 - f.x1) <= 3;
            if (same && (direction > 0 ? b.y1 < limit : b.y0 > limit))
                span = unite(span, b);
        }
        if (span.y1 - span.y0 < lhb)
            continue;
        // The caption sits closer to its own table than to the next object.
        if (best < nearest) {
            nearest = best;
            *side = direction;
        }
        for (int i : texts) {
            const Rect& b = elems[i].bbox;
            if (b.x0 >= span.x0 - 2 && b.x1 <= span.x1 + 2 && b.y0 >= span.y0 - 1 && b.y1 <= span.y1 + 1)
                out.push_back(i);
        }
    }
    return out;
}

// Whether what grew from a table's caption holds any text or picture.
bool holds_cells(const Rect& box, const std::vector<Elem>& elems, const std::vector<Framed>& content)
{
    for (const Framed& f : content)
        if (elems[f.elem].kind != Kind::Path && inter(f.b, box) > 0.5 * std::max(area(f.b), 1e-6))
            return true;
    return false;
}

const QRegularExpression& note_re()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(notes?|sources?|remarks?|anmerkungs?|quelle|주|참고|출처|注|资料来源|來源)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// A table's notes run on under it: lines that start with "Note", "Source" or
// a footnote mark (a first span smaller than the text), and the lines of
// their paragraphs. They are part of the table, even at the body size.
Rect with_table_notes(Rect region, const std::vector<Elem>& elems, const std::vector<int>& texts,
                      const std::vector<char>& cap_line, double bs, double lhb, double bot_band)
{
    std::vector<int> below;
    for (int i : texts) {
        const Elem& e = elems[i];
        // Notes may run the width of the text column under a narrower table.
        if (e.dir == RIGHT && !cap_line[i] && e.bbox.y0 >= region.y1 - 1 && e.bbox.y1 < bot_band - 0.1
            && xoverlap(e.bbox, region) > 0)
            below.push_back(i);
    }
    std::sort(below.begin(), below.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    int note_block = -1;
    for (int i : below) {
        const Elem& e = elems[i];
        if (e.bbox.y0 - region.y1 > 1.5 * lhb)
            break;
        const bool mark = e.first && (note_re().match(e.text).hasMatch() || (bs > 0 && e.lead_size < 0.8 * bs));
        // Once notes have begun, smaller lines under them are their footnotes.
        const bool more = note_block >= 0 && (e.block == note_block || (bs > 0 && e.size < 0.9 * bs));
        if (!mark && !more)
            break;
        if (mark)
            note_block = e.block;
        region = unite(region, e.bbox);
    }
    return region;
}

// Groups boxes that lie within `gap` of each other. A grid keeps this linear in
// the number of graphics, so a plot of tens of thousands of paths stays fast;
// boxes that share a grid cell count as neighbours.
std::vector<std::vector<int>> cluster(const std::vector<Rect>& boxes, double gap, double W, double H)
{
    const int n = int(boxes.size());
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&parent](int i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    const double cell = std::max(gap, 1.0);
    const int gw = std::max(1, int(std::ceil(W / cell)) + 2), gh = std::max(1, int(std::ceil(H / cell)) + 2);
    std::unordered_map<long long, int> first_in_cell;
    for (int i = 0; i < n; ++i) {
        const Rect& b = boxes[i];
        const int cx0 = std::clamp(int(std::floor((b.x0 - gap / 2) / cell)) + 1, 0, gw - 1);
        const int cx1 = std::clamp(int(std::floor((b.x1 + gap / 2) / cell)) + 1, 0, gw - 1);
        const int cy0 = std::clamp(int(std::floor((b.y0 - gap / 2) / cell)) + 1, 0, gh - 1);
        const int cy1 = std::clamp(int(std::floor((b.y1 + gap / 2) / cell)) + 1, 0, gh - 1);
        for (int y = cy0; y <= cy1; ++y)
            for (int x = cx0; x <= cx1; ++x) {
                const long long key = (long long)y * gw + x;
                auto it = first_in_cell.find(key);
                if (it == first_in_cell.end())
                    first_in_cell.emplace(key, i);
                else
                    parent[find(i)] = find(it->second);
            }
    }
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
        groups[find(i)].push_back(i);
    std::vector<std::vector<int>> out;
    for (auto& [root, members] : groups)
        out.push_back(std::move(members));
    return out;
}

// A plot's title may be set at the body size and run nearly the column's
// width, yet it is one line alone, centred over the drawing just under it.
void unmark_titles(std::vector<Elem>& elems, const std::vector<int>& texts, const std::vector<int>& graphics,
                   double colw)
{
    std::map<int, int> lines_in_block;
    for (int i : texts)
        ++lines_in_block[elems[i].block];
    for (int i : texts) {
        Elem& e = elems[i];
        if (!e.body || e.dir != RIGHT || lines_in_block[e.block] != 1 || e.bbox.x1 - e.bbox.x0 > 0.9 * colw)
            continue;
        const double lh = e.bbox.y1 - e.bbox.y0;
        std::optional<Rect> under;
        for (int g : graphics) {
            const Rect& b = elems[g].bbox;
            if (b.y0 >= e.bbox.y1 - 1 && b.y0 <= e.bbox.y1 + 3 * lh && xoverlap(b, e.bbox) > 0)
                under = under ? unite(*under, b) : b;
        }
        if (!under)
            continue;
        const double w = under->x1 - under->x0;
        const double cx = (e.bbox.x0 + e.bbox.x1) / 2, ucx = (under->x0 + under->x1) / 2;
        if (std::abs(cx - ucx) <= 0.04 * w && e.bbox.x0 >= under->x0 - 0.1 * w && e.bbox.x1 <= under->x1 + 0.1 * w)
            e.body = false;
    }
}

// Where each line is a block of its own (common in CJK documents), a
// paragraph's short last line is body text too: it sits at the body size
// right under a body line, from the column's left edge.
void mark_last_lines(std::vector<Elem>& elems, const std::vector<int>& texts, double bs)
{
    if (bs <= 0)
        return;
    std::vector<int> hor;
    for (int i : texts)
        if (elems[i].dir == RIGHT)
            hor.push_back(i);
    std::sort(hor.begin(), hor.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    for (size_t k = 0; k < hor.size(); ++k) {
        Elem& e = elems[hor[k]];
        if (e.body || std::abs(e.size - bs) > 0.75)
            continue;
        const double lh = e.bbox.y1 - e.bbox.y0;
        for (size_t j = k; j-- > 0;) {
            const Elem& a = elems[hor[j]];
            if (a.bbox.y1 < e.bbox.y0 - 0.6 * lh)
                break;
            if (a.body && a.bbox.y1 <= e.bbox.y0 + 0.3 * lh && std::abs(a.bbox.x0 - e.bbox.x0) <= 1
                && e.bbox.x1 < a.bbox.x1) {
                e.body = true;
                break;
            }
        }
    }
}

struct Cluster {
    Rect box;
    std::vector<int> members;
};

// A manual's example sets its drawing beside its code, each on a ground of
// its own; a ground that holds text and no drawing is a text panel, and
// leaves the group.
Cluster without_text_grounds(const Cluster& cl, const std::vector<Elem>& elems, const std::vector<int>& texts)
{
    if (cl.members.size() < 2)
        return cl;
    const auto inside = [](const Rect& a, const Rect& b) {
        return a.x0 >= b.x0 - 0.5 && a.x1 <= b.x1 + 0.5 && a.y0 >= b.y0 - 0.5 && a.y1 <= b.y1 + 0.5;
    };
    std::vector<int> grounds;
    for (int m : cl.members) {
        const Rect& g = elems[m].bbox;
        if (elems[m].kind != Kind::Path || area(g) < 0.2 * area(cl.box))
            continue;
        bool drawn = false;
        for (int o : cl.members)
            drawn = drawn || (o != m && area(elems[o].bbox) < 0.5 * area(g) && inside(elems[o].bbox, g));
        if (drawn)
            continue;
        double ta = 0;
        for (int t : texts)
            if (inside(elems[t].bbox, g))
                ta += area(elems[t].bbox);
        if (ta > 0.2 * area(g))
            grounds.push_back(m);
    }
    if (grounds.empty() || grounds.size() == cl.members.size())
        return cl;
    Cluster out;
    for (int m : cl.members)
        if (std::find(grounds.begin(), grounds.end(), m) == grounds.end()) {
            out.box = out.members.empty() ? elems[m].bbox : unite(out.box, elems[m].bbox);
            out.members.push_back(m);
        }
    return out;
}

std::vector<Rect> detect_elems(std::vector<Elem>& elems, double W, double H)
{
    std::vector<int> texts, graphics;
    for (int i = 0; i < int(elems.size()); ++i)
        (elems[i].kind == Kind::Text ? texts : graphics).push_back(i);
    if (texts.empty() && graphics.empty())
        return {};
    if (texts.empty()) {
        // No text layer: a scanned page; the structure says nothing reliable.
        bool big = false;
        for (int g : graphics)
            big = big || area(elems[g].bbox) > 0.5 * W * H;
        if (big)
            return {};
    }
    double colw = W;
    const double bs = mark_body(elems, texts, W, &colw);
    unmark_titles(elems, texts, graphics, colw);
    mark_last_lines(elems, texts, bs);

    // Header and footer band: the topmost and bottommost short lines near the
    // page edge (running heads, page numbers).
    double top_band = 0, bot_band = H;
    std::vector<int> hor;
    for (int i : texts)
        if (elems[i].dir == RIGHT)
            hor.push_back(i);
    // Labels level with a drawing that runs far down the page (a plot at its
    // head) are no running head, nor those of one that runs far up a foot.
    hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) {
                  const Rect& b = elems[i].bbox;
                  const double lh = b.y1 - b.y0;
                  if (b.y0 > 0.12 * H && b.y1 < 0.88 * H)
                      return false;
                  for (int g : graphics) {
                      const Rect& r = elems[g].bbox;
                      const bool near = r.x0 <= b.x1 + lh && r.x1 >= b.x0 - lh && yoverlap(r, b) > 0;
                      if (near && (r.y1 > b.y1 + 3 * lh || r.y0 < b.y0 - 3 * lh) && r.y1 - r.y0 > 3 * lh)
                          return true;
                  }
                  return false;
              }), hor.end());
    // Text inside a diagram's page-sized frame is no running head or foot.
    for (int g : graphics)
        if (elems[g].frame) {
            const Rect& f = elems[g].bbox;
            hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) {
                          return inter(elems[i].bbox, f) >= 0.9 * area(elems[i].bbox);
                      }), hor.end());
        }
    if (!hor.empty()) {
        double top = 1e300, bot = -1e300;
        for (int i : hor) {
            top = std::min(top, elems[i].bbox.y0);
            bot = std::max(bot, elems[i].bbox.y1);
        }
        if (top < 0.10 * H) {
            double lh = 1e300;
            for (int i : hor)
                if (elems[i].bbox.y0 <= top + 1)
                    lh = std::min(lh, elems[i].bbox.y1 - elems[i].bbox.y0);
            for (int i : hor)
                if (elems[i].bbox.y0 <= top + 1.5 * lh && !elems[i].body)
                    top_band = std::max(top_band, elems[i].bbox.y1);
        }
        if (bot > 0.90 * H) {
            double lh = 1e300;
            for (int i : hor)
                if (elems[i].bbox.y1 >= bot - 1)
                    lh = std::min(lh, elems[i].bbox.y1 - elems[i].bbox.y0);
            for (int i : hor)
                if (elems[i].bbox.y1 >= bot - 1.5 * lh && !elems[i].body)
                    bot_band = std::min(bot_band, elems[i].bbox.y0);
        }
    }
    // Rules just under a running head belong to it.
    if (top_band > 0)
        for (int g : graphics) {
            const Rect& b = elems[g].bbox;
            if (b.y0 < top_band + 0.012 * H && is_rule(elems[g]))
                top_band = std::max(top_band, b.y1);
        }

    std::vector<char> cap_line(elems.size(), 0);
    std::vector<Caption> caps;
    for (const auto& [c, table, ruled] : find_captions(elems, texts)) {
        std::vector<int> members;
        const Rect box = caption_extent(elems, texts, c, &members);
        for (int m : members)
            cap_line[m] = 1;
        caps.push_back({c, table, ruled, box});
    }

    // Text columns of the page, from its body lines.
    std::vector<Rect> body_lines;
    for (int i : texts)
        if (elems[i].body && elems[i].dir == RIGHT)
            body_lines.push_back(elems[i].bbox);
    double text_x0 = 0, text_x1 = W;
    if (!body_lines.empty()) {
        text_x0 = 1e300;
        text_x1 = -1e300;
        for (const Rect& b : body_lines) {
            text_x0 = std::min(text_x0, b.x0);
            text_x1 = std::max(text_x1, b.x1);
        }
    }
    const double mid = (text_x0 + text_x1) / 2;
    int n_left = 0, n_right = 0;
    for (const Rect& b : body_lines) {
        n_left += b.x1 < mid + 0.02 * W;
        n_right += b.x0 > mid - 0.02 * W;
    }
    const bool two_col = n_left >= 3 && n_right >= 3 && n_left + n_right >= 0.8 * double(body_lines.size());
    // Three or more columns (a poster, a magazine): a caption's region stays
    // in the columns it lies across.
    std::vector<int> all_hor;
    for (int i : texts)
        if (elems[i].dir == RIGHT)
            all_hor.push_back(i);
    std::vector<std::pair<double, double>> columns = text_columns(elems, all_hor, W);
    if (columns.size() < 3)
        columns.clear();

    std::vector<Rect> results;
    std::vector<Rect> beside; // captions with nothing above or below them
    std::vector<char> used(elems.size(), 0);
    for (const Caption& cap : caps) {
        const Elem& c = elems[cap.elem];
        const Rect& cbox = cap.box;
        const Dir d = (c.dir == RIGHT || c.dir == UP || c.dir == DOWN) ? c.dir : RIGHT;
        const auto fr = [d](const Rect& b) { return to_frame(b, d); };
        const Rect fcap = fr(cbox);
        const double lhb = 1.2 * (bs > 0 ? bs : cbox.y1 - cbox.y0); // a line of body text
        double col0, col1, lim0, lim1;
        bool narrow = false; // one column of two
        if (d != RIGHT) {
            col0 = lim0 = 1e300;
            col1 = lim1 = -1e300;
            for (const Elem& e : elems)
                if (e.bbox.y0 > top_band + 0.1 && e.bbox.y1 < bot_band - 0.1) {
                    const Rect b = fr(e.bbox);
                    col0 = std::min(col0, b.x0);
                    col1 = std::max(col1, b.x1);
                    lim0 = std::min(lim0, b.y0);
                    lim1 = std::max(lim1, b.y1);
                }
            lim0 -= 1;
            lim1 += 1;
        } else {
            lim0 = top_band;
            lim1 = bot_band;
            const double ccx = (cbox.x0 + cbox.x1) / 2;
            if (!columns.empty()) {
                // The columns the caption lies across, and the gutters round them.
                col0 = cbox.x0;
                col1 = cbox.x1;
                for (size_t k = 0; k < columns.size(); ++k) {
                    const auto& [a, b] = columns[k];
                    if (b < cbox.x0 || a > cbox.x1)
                        continue;
                    col0 = std::min(col0, k == 0 ? a - 0.02 * W : (columns[k - 1].second + a) / 2);
                    col1 = std::max(col1, k + 1 == columns.size() ? b + 0.02 * W : (b + columns[k + 1].first) / 2);
                }
            } else if (two_col && cbox.x1 - cbox.x0 < 0.55 * (text_x1 - text_x0)
                       && (cbox.x1 < mid + 0.01 * W || cbox.x0 > mid - 0.01 * W)) {
                col0 = ccx < mid ? text_x0 - 2 : mid;
                col1 = ccx < mid ? mid : text_x1 + 2;
                // A table or figure wider than its column: its rules and
                // frames next to the caption run on across the gutter.
                const double reach = 2.5 * lhb;
                for (bool widened = true; widened;) {
                    widened = false;
                    for (int g : graphics) {
                        const Rect& b = elems[g].bbox;
                        const bool beside = b.y1 >= cbox.y0 - reach && b.y0 <= cbox.y1 + reach;
                        if (!beside || b.x1 <= col0 || b.x0 >= col1 || (b.x0 >= col0 - 2 && b.x1 <= col1 + 2))
                            continue;
                        col0 = std::min(col0, b.x0 - 2);
                        col1 = std::max(col1, b.x1 + 2);
                        widened = true;
                    }
                }
                narrow = true;
            } else {
                col0 = std::min(text_x0, cbox.x0) - 0.02 * W;
                col1 = std::max(text_x1, cbox.x1) + 0.02 * W;
            }
            // Captions side by side share the column between them.
            for (const Caption& o : caps) {
                if (o.elem == cap.elem || elems[o.elem].dir != c.dir || yoverlap(o.box, cbox) <= 0)
                    continue;
                const double ocx = (o.box.x0 + o.box.x1) / 2;
                const double m = (ocx + ccx) / 2;
                if (ocx > ccx)
                    col1 = std::min(col1, m);
                else
                    col0 = std::max(col0, m);
            }
        }
        // A code listing set against its caption is the object, though its
        // lines may look like body text.
        std::vector<char> listing(elems.size(), 0);
        bool listing_above = false, listing_below = false;
        if (d == RIGHT)
            for (int direction : {-1, 1}) {
                std::vector<int> near;
                for (int i : texts) {
                    const Elem& e = elems[i];
                    const double cx = (e.bbox.x0 + e.bbox.x1) / 2;
                    if (e.dir != RIGHT || cap_line[i] || cx < col0 || cx > col1)
                        continue;
                    if (direction < 0 ? e.bbox.y1 <= cbox.y0 + 1 : e.bbox.y0 >= cbox.y1 - 1)
                        near.push_back(i);
                }
                std::sort(near.begin(), near.end(), [&](int a, int b) {
                    return direction < 0 ? elems[a].bbox.y1 > elems[b].bbox.y1 : elems[a].bbox.y0 < elems[b].bbox.y0;
                });
                double reach = direction < 0 ? cbox.y0 : cbox.y1;
                std::vector<int> run, pending;
                for (int i : near) {
                    const Rect& b = elems[i].bbox;
                    const double gap = direction < 0 ? reach - b.y1 : b.y0 - reach;
                    if (gap > 2.5 * lhb)
                        break;
                    if (!elems[i].mono) {
                        // Comments or strings in another script's font, at
                        // the listing's indent, with more of it beyond.
                        if (run.empty() || pending.size() >= 2 || std::abs(b.x0 - elems[run[0]].bbox.x0) > 2)
                            break;
                        pending.push_back(i);
                    } else {
                        run.insert(run.end(), pending.begin(), pending.end());
                        pending.clear();
                        run.push_back(i);
                    }
                    reach = direction < 0 ? std::min(reach, b.y0) : std::max(reach, b.y1);
                }
                if (run.size() >= 2) {
                    for (int i : run)
                        listing[i] = 1;
                    (direction < 0 ? listing_above : listing_below) = true;
                }
            }
        // A table's rows may be set at the body size and run as wide as body
        // lines; between the rules that open and close it they are its cells.
        int ruled_side = 0;
        if (cap.table && d == RIGHT) {
            const std::vector<int> rows =
                table_rows(cbox, elems, texts, graphics, cap_line, col0, col1, lhb, top_band, bot_band, &ruled_side);
            // Pseudocode without rules reads like body text: no telling
            // where it ends.
            if (cap.ruled && rows.empty())
                continue;
            for (int i : rows)
                listing[i] = 1;
        }
        std::vector<Rect> blockers;
        for (int i : texts) {
            const Elem& e = elems[i];
            if (heading_re().match(e.text).hasMatch() && (e.bold || e.size > bs + 0.5) && e.size >= bs - 0.1
                && e.first && !cap_line[i] && !listing[i]) {
                blockers.push_back(fr(e.bbox));
                continue;
            }
            if (cap_line[i] && i != cap.elem && inter(e.bbox, cbox) == 0)
                blockers.push_back(fr(e.bbox));
            else if (narrow && e.dir == RIGHT && !cap_line[i] && e.bbox.x1 > col0 && e.bbox.x0 < col1
                     && (e.bbox.x0 < col0 - 0.01 * W || e.bbox.x1 > col1 + 0.01 * W))
                blockers.push_back(fr(e.bbox)); // a title or author line across both columns
            else if (e.body && e.dir == RIGHT && !cap_line[i] && !listing[i])
                blockers.push_back(fr(e.bbox));
        }
        std::vector<Framed> content;
        for (int i = 0; i < int(elems.size()); ++i) {
            const Elem& e = elems[i];
            if (cap_line[i] || (e.kind == Kind::Text && e.body && e.dir == RIGHT && !listing[i]))
                continue;
            if (e.bbox.y0 > top_band + 0.1 && e.bbox.y1 < bot_band - 0.1)
                content.push_back({i, fr(e.bbox)});
        }
        const int first_side = ruled_side != 0 ? ruled_side : cap.table ? 1 : -1;
        const int order[2] = {first_side, -first_side};
        std::optional<Rect> best;
        for (int direction : order) {
            int ng = 0;
            const std::optional<Rect> box = grow(fcap, direction, elems, content, blockers, col0, col1, lim0,
                                                 lim1, (cap.table ? 2.5 : 4.0) * lhb, cap.table ? 0 : lhb, &ng);
            if (!box)
                continue;
            const double gap = direction < 0 ? fcap.y0 - box->y1 : box->y0 - fcap.y1;
            const double lh = d == RIGHT ? cbox.y1 - cbox.y0 : cbox.x1 - cbox.x0;
            if (gap > 6 * std::max(lh, 8.0))
                continue;
            if (!cap.table && ng == 0 && direction > 0 && !listing_below)
                continue;
            if (cap.table && !holds_cells(*box, elems, content))
                continue; // a rule alone, such as the edge of a figure's frame
            if (direction < 0 && ng == 0 && listing_below && !listing_above)
                continue; // a listing's caption above it
            best = box;
            break;
        }
        if (!best) {
            if (d == RIGHT)
                beside.push_back(cbox);
            continue;
        }
        Rect region = unite(*best, fcap);
        if (cap.table && d == RIGHT && best->y0 >= fcap.y1 - 1) {
            region = with_table_notes(region, elems, texts, cap_line, bs, lhb, bot_band);
            // The rule that opens a ruled algorithm or table over its caption.
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (is_rule(elems[g]) && b.y1 <= cbox.y0 + 1 && b.y1 >= cbox.y0 - lhb
                    && b.y0 > top_band && xoverlap(b, region) >= 0.9 * (region.x1 - region.x0)
                    && b.x1 - b.x0 <= 1.1 * (region.x1 - region.x0))
                    region = unite(region, b);
            }
        }
        results.push_back(from_frame(region, d));
        for (const Framed& f : content)
            if (inter(f.b, region) > 0.5 * std::max(area(f.b), 1e-6))
                used[f.elem] = 1;
    }

    // Clusters of graphics without a caption.
    std::vector<int> free;
    for (int g : graphics) {
        if (used[g])
            continue;
        const Rect& b = elems[g].bbox;
        bool covered = false;
        for (const Rect& r : results)
            covered = covered || inter(b, r) >= 0.5 * std::max(area(b), 1e-6);
        if (covered || b.y0 <= top_band + 0.1 || b.y1 >= bot_band - 0.1)
            continue;
        // A frame or ground round body text is a panel of text, not a
        // figure; what is drawn inside it may still be one.
        int body_inside = 0;
        for (int t : texts) {
            const Rect& tb = elems[t].bbox;
            const double cx = (tb.x0 + tb.x1) / 2, cy = (tb.y0 + tb.y1) / 2;
            if (elems[t].body && cx > b.x0 && cx < b.x1 && cy > b.y0 && cy < b.y1 && ++body_inside >= 3)
                break;
        }
        if (body_inside < 3)
            free.push_back(g);
    }
    const double gapc = 0.012 * W;
    std::vector<Rect> free_boxes;
    for (int g : free)
        free_boxes.push_back(elems[g].bbox);
    std::vector<Cluster> clusters;
    for (const std::vector<int>& group : cluster(free_boxes, gapc, W, H)) {
        Cluster cl{free_boxes[group[0]], {}};
        for (int k : group) {
            cl.box = unite(cl.box, free_boxes[k]);
            cl.members.push_back(free[k]);
        }
        clusters.push_back(std::move(cl));
    }
    // Cluster boxes that have grown into each other join too.
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<Cluster> out;
        for (Cluster& c : clusters) {
            bool joined = false;
            for (Cluster& o : out) {
                const Rect &cb = c.box, &ob = o.box;
                if (cb.x0 <= ob.x1 + gapc && ob.x0 <= cb.x1 + gapc && cb.y0 <= ob.y1 + gapc
                    && ob.y0 <= cb.y1 + gapc) {
                    o.box = unite(ob, cb);
                    o.members.insert(o.members.end(), c.members.begin(), c.members.end());
                    merged = joined = true;
                    break;
                }
            }
            if (!joined)
                out.push_back(std::move(c));
        }
        clusters = std::move(out);
    }
    // Panels set close together may join round the body text between them;
    // such a group is taken apart again with a tighter gap, once.
    std::vector<std::pair<Cluster, bool>> work;
    for (Cluster& c : clusters)
        work.push_back({std::move(c), true});
    for (size_t wi = 0; wi < work.size(); ++wi) {
        const Cluster cl = without_text_grounds(work[wi].first, elems, texts);
        if (cl.members.empty())
            continue;
        const bool may_split = work[wi].second;
        const Rect& cb = cl.box;
        const double w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
        // A picture may be small (one that the text runs round); drawn
        // groups that small are marks and symbols.
        // So may a diagram of many strokes (a circuit, a small tree).
        bool picture = false;
        int strokes = 0;
        for (int m : cl.members) {
            picture = picture || elems[m].kind == Kind::Image;
            strokes += elems[m].kind == Kind::Path;
        }
        const bool big = w >= 0.15 * W && h >= 0.06 * H && w * h >= 0.03 * W * H;
        if (!big && (!(picture || strokes >= 8) || w < 0.07 * W || h < 0.04 * H))
            continue;
        std::vector<int> inside;
        bool has_body = false;
        for (int t : texts)
            if (inter(elems[t].bbox, cb) > 0.5 * area(elems[t].bbox)) {
                inside.push_back(t);
                has_body = has_body || elems[t].body;
            }
        // A rule that splits the text into columns makes a table without a
        // caption, not a framed text.
        // The rule may be drawn a row at a time.
        std::map<long, double> upright; // x -> drawn height
        for (int m : cl.members) {
            const Rect& r = elems[m].bbox;
            if (elems[m].kind == Kind::Path && r.x1 - r.x0 <= 2 && r.x0 >= cb.x0 + 0.1 * w && r.x1 <= cb.x1 - 0.1 * w)
                upright[std::lround(r.x0)] += r.y1 - r.y0;
        }
        bool columns = false;
        for (const auto& [x, height] : upright) {
            if (height < 0.5 * h)
                continue;
            bool left = false, right = false;
            for (int t : inside) {
                left = left || elems[t].bbox.x1 <= x + 1;
                right = right || elems[t].bbox.x0 >= x - 1;
            }
            columns = columns || (left && right);
        }
        if (has_body && !columns) {
            if (may_split && cl.members.size() > 1) {
                std::vector<Rect> mb;
                for (int m : cl.members)
                    mb.push_back(elems[m].bbox);
                for (const std::vector<int>& group : cluster(mb, gapc / 3, W, H)) {
                    Cluster sub{mb[group[0]], {}};
                    for (int k : group) {
                        sub.box = unite(sub.box, mb[k]);
                        sub.members.push_back(cl.members[k]);
                    }
                    work.push_back({std::move(sub), false});
                }
            }
            continue; // a framed text box, not a figure
        }
        bool has_image = false;
        int n_paths = 0;
        for (int m : cl.members) {
            has_image = has_image || elems[m].kind == Kind::Image;
            n_paths += elems[m].kind == Kind::Path;
        }
        if (!has_image && n_paths < 3)
            continue; // a lone frame or rule
        // A frame of text with a small logo in it is still a text panel.
        double picture_area = 0;
        for (int m : cl.members)
            if (elems[m].kind == Kind::Image)
                picture_area += area(elems[m].bbox);
        if ((!has_image || picture_area < 0.15 * w * h) && !inside.empty()) {
            // Text in a frame (a listing, a boxed paragraph): mostly text.
            double ta = 0;
            for (int t : inside)
                ta += area(elems[t].bbox);
            // A few framed words set in the text are no diagram, however
            // many strokes their frames take.
            // Many strokes make a diagram when they draw shapes, not when
            // they only rule the text off (an index, a list in a frame).
            int shapes = 0;
            for (int m : cl.members) {
                const Rect& r = elems[m].bbox;
                shapes += elems[m].kind == Kind::Path && r.x1 - r.x0 > 2 && r.y1 - r.y0 > 2;
            }
            if (ta > 0.35 * w * h && (n_paths < 8 || shapes < 4 || !big) && !columns)
                continue;
        }
        Rect box = cb;
        // Take in the small labels around it (axis labels, legends).
        for (int t : texts) {
            // Labels are small; a watermark's letters across it are no label.
            if (elems[t].body || cap_line[t] || (bs > 0 && elems[t].size > 2.5 * bs))
                continue;
            const Rect& tb = elems[t].bbox;
            // Half a line's height, across the line whichever way it runs.
            const double near = 0.5 * (elems[t].dir.x != 0 ? tb.y1 - tb.y0 : tb.x1 - tb.x0);
            // Measured from the drawing itself, so that labels do not chain
            // on into the text round it.
            if (tb.x0 >= cb.x0 - near * 6 && tb.x1 <= cb.x1 + near * 6 && tb.y0 >= cb.y0 - 2 * near
                && tb.y1 <= cb.y1 + 2 * near && tb.y0 > top_band + 0.1 && tb.y1 < bot_band - 0.1)
                box = unite(box, tb);
        }
        results.push_back(box);
    }

    // A caption set beside its figure, level with it, joins it.
    const double gap_beside = 3 * 1.2 * (bs > 0 ? bs : 10); // three body lines
    for (const Rect& c : beside) {
        Rect* nearest = nullptr;
        double best_gap = gap_beside;
        for (Rect& r : results) {
            const double gap = std::max(r.x0 - c.x1, c.x0 - r.x1);
            if (gap >= -1 && gap <= best_gap && yoverlap(r, c) >= 0.5 * (c.y1 - c.y0) && c.y0 >= r.y0 - 2) {
                best_gap = gap;
                nearest = &r;
            }
        }
        if (nearest)
            *nearest = unite(*nearest, c);
    }

    // Merge results that overlap.
    std::vector<Rect> rs;
    for (const Rect& r : results)
        if (r.x1 > r.x0 && r.y1 > r.y0)
            rs.push_back(r);
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<Rect> out;
        for (const Rect& r : rs) {
            bool joined = false;
            for (Rect& o : out)
                if (inter(r, o) > 0.3 * std::min(area(r), area(o))) {
                    o = unite(r, o);
                    merged = joined = true;
                    break;
                }
            if (!joined)
                out.push_back(r);
        }
        rs = std::move(out);
    }
    return rs;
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
    Dir d0 = RIGHT;
    double best = -1;
    for (const auto& [d, n] : hist)
        if (n > best) {
            best = n;
            d0 = d;
        }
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

bool is_mono_font(fz_context* ctx, fz_font* font)
{
    if (!font)
        return false;
    if (fz_font_is_monospaced(ctx, font))
        return true;
    const QString name = QString::fromUtf8(fz_font_name(ctx, font)).toLower();
    // Subset prefixes ("ABCDEF+") come before the family name.
    const QString family = name.mid(name.indexOf('+') + 1);
    return family.contains("mono") || family.contains("nimbusmon") || family.contains("typewriter") || family.contains("courier")
        || family.startsWith("cmtt") || family.startsWith("sftt") || family.startsWith("rm-lmtt")
        || family.startsWith("lmtt") || family.contains("consola") || family.contains("inconsolata");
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

using GraphicKey = std::array<long, 4>;

GraphicKey key_of(const Rect& b)
{
    return {std::lround(b.x0), std::lround(b.y0), std::lround(b.x1), std::lround(b.y1)};
}

} // namespace

// ------------------------------------------------------------ FigureDetector

namespace {

// Which boxes hold a table: those whose captions all name tables. A box
// without a caption is a figure, and so is one that took in the captions of
// both.
std::vector<bool> table_flags(const std::vector<Elem>& elems, const std::vector<Rect>& boxes)
{
    std::vector<int> texts;
    for (int i = 0; i < int(elems.size()); ++i)
        if (elems[i].kind == Kind::Text)
            texts.push_back(i);
    const std::vector<CaptionLine> caps = find_captions(elems, texts);
    std::vector<bool> out;
    for (const Rect& r : boxes) {
        int tables = 0, figures = 0;
        for (const CaptionLine& c : caps) {
            const Rect& b = elems[c.elem].bbox;
            if (inter(b, r) > 0.5 * std::max(area(b), 1e-6))
                ++(c.table ? tables : figures);
        }
        out.push_back(tables > 0 && figures == 0);
    }
    return out;
}

} // namespace

struct FigureDetector::Impl {
    fz_context* ctx = nullptr; // first: outlives the document
    fz_document* doc = nullptr;
    QString error;
    int pages = 0;
    // Graphics of pages already read, for spotting decorations that repeat.
    std::map<int, std::vector<Graphic>> graphics_cache;

    ~Impl()
    {
        if (ctx) {
            if (doc)
                fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
    }

    fz_rect page_bounds(int index)
    {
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
    void run_page(int index, std::vector<Graphic>* out, fz_stext_page** st)
    {
        std::vector<Rect> clips;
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
            fz_run_page(c, page, dev, fz_identity, nullptr);
            fz_close_device(c, dev);
            if (text_dev)
                fz_close_device(c, text_dev);
        }
        fz_always(c)
        {
            fz_drop_device(c, dev);
            fz_drop_device(c, text_dev);
            fz_drop_page(c, page);
        }
        fz_catch(c)
        {
            fz_drop_stext_page(c, text);
            text = nullptr;
            reason = fz_caught_message(c);
        }
        if (reason)
            throw std::runtime_error(*reason);
        if (st)
            *st = text;
    }

    void remember(int index, std::vector<Graphic> g)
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

    const std::vector<Graphic>& graphics(int index)
    {
        auto it = graphics_cache.find(index);
        if (it != graphics_cache.end())
            return it->second;
        std::vector<Graphic> out;
        run_page(index, &out, nullptr);
        remember(index, std::move(out));
        return graphics_cache[index];
    }

    void collect_text(int index, std::vector<Elem>* elems)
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
                const fz_rect lb = l->bbox;
                const bool starts = li == 0
                    || (prev && std::min(prev->y1, lb.y1) - std::max(prev->y0, lb.y0) > 0.5 * (lb.y1 - lb.y0)
                        && lb.x0 > prev->x1);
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
                e.bold = f0 && (fz_font_is_bold(c, f0)
                                || QString::fromUtf8(fz_font_name(c, f0)).toLower().contains("bold"));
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
    std::set<GraphicKey> template_keys(int index)
    {
        std::vector<int> others;
        for (int i = index - 2; i <= index + 2; ++i)
            if (i >= 0 && i < pages && i != index)
                others.push_back(i);
        if (others.size() < 2)
            return {};
        std::map<GraphicKey, int> counts;
        for (int i : others) {
            std::set<GraphicKey> seen;
            try {
                for (const Graphic& g : graphics(i))
                    seen.insert(key_of(g.bbox));
            } catch (const std::exception&) {
                continue; // a broken neighbour only weakens the comparison
            }
            for (const GraphicKey& k : seen)
                ++counts[k];
        }
        const int need = std::max(2, int(0.6 * double(others.size()) + 0.5));
        std::set<GraphicKey> keys;
        for (const auto& [k, n] : counts)
            if (n >= need)
                keys.insert(k);
        return keys;
    }

    // `tables_out`, when given, receives for each box whether it holds a
    // table (table_flags).
    std::vector<Rect> detect_points(int index, fz_rect* bounds_out, std::vector<bool>* tables_out = nullptr)
    {
        const fz_rect pb = page_bounds(index);
        if (bounds_out)
            *bounds_out = pb;
        double W = pb.x1 - pb.x0, H = pb.y1 - pb.y0;
        std::vector<Elem> elems;
        collect_text(index, &elems);
        for (Elem& e : elems)
            e.bbox = {e.bbox.x0 - pb.x0, e.bbox.y0 - pb.y0, e.bbox.x1 - pb.x0, e.bbox.y1 - pb.y0};
        const std::set<GraphicKey> tmpl = template_keys(index);
        const std::vector<Graphic>& page_graphics = graphics(index);
        for (const Graphic& g : page_graphics) {
            Rect b{g.bbox.x0 - pb.x0, g.bbox.y0 - pb.y0, g.bbox.x1 - pb.x0, g.bbox.y1 - pb.y0};
            b = {std::max(0.0, b.x0), std::max(0.0, b.y0), std::min(W, b.x1), std::min(H, b.y1)};
            if (b.x1 <= b.x0 && b.y1 <= b.y0)
                continue;
            if (b.x1 < b.x0 || b.y1 < b.y0)
                continue; // off the page
            if (tmpl.count(key_of(g.bbox)))
                continue;
            // A page-sized image or fill is a scan or the paper's colour; a
            // page-sized frame drawn round other drawings is a diagram's.
            const bool page_sized = area(b) > 0.8 * W * H;
            if (page_sized && !(g.stroked && holds_drawings(page_graphics, g.bbox)))
                continue;
            Elem e;
            e.frame = page_sized;
            e.kind = g.kind;
            e.bbox = b;
            elems.push_back(std::move(e));
        }
        const Turn turn = normalise(elems, &W, &H);
        std::vector<Rect> res = detect_elems(elems, W, H);
        if (tables_out)
            *tables_out = table_flags(elems, res);
        if (turn.d != RIGHT)
            for (Rect& r : res)
                r = from_frame({r.x0 + turn.ox, r.y0 + turn.oy, r.x1 + turn.ox, r.y1 + turn.oy}, turn.d);
        return res;
    }
};

FigureDetector::FigureDetector(const QString& pdf_path) : d(std::make_unique<Impl>())
{
    d->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!d->ctx) {
        d->error = QStringLiteral("cannot create a MuPDF context");
        return;
    }
    fz_set_error_callback(d->ctx, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(d->ctx, [](void*, const char*) {}, nullptr);
    const QByteArray name = pdf_path.toUtf8();
    try {
        fz_context* c = d->ctx;
        fz_document** out = &d->doc;
        int* pages = &d->pages;
        fz_checked(c, [c] { fz_register_document_handlers(c); });
        fz_checked(c, [c, out, &name] { *out = fz_open_document(c, name.constData()); });
        fz_document* doc = d->doc;
        fz_checked(c, [c, doc, pages] { *pages = fz_count_pages(c, doc); });
    } catch (const std::exception& e) {
        d->error = QString::fromUtf8(e.what());
        if (d->doc) {
            fz_drop_document(d->ctx, d->doc);
            d->doc = nullptr;
        }
    }
}

FigureDetector::~FigureDetector() = default;

bool FigureDetector::is_open() const
{
    return d->doc != nullptr;
}

QString FigureDetector::error() const
{
    return d->error;
}

int FigureDetector::page_count() const
{
    return d->pages;
}

QVector<FigureDetector::PointBox> FigureDetector::detect_points(int page_index)
{
    QVector<PointBox> out;
    if (!d->doc || page_index < 0 || page_index >= d->pages)
        return out;
    try {
        for (const Rect& r : d->detect_points(page_index, nullptr))
            out.push_back({r.x0, r.y0, r.x1, r.y1});
    } catch (const std::exception&) {
        out.clear(); // a page MuPDF cannot read has nothing to offer
    }
    return out;
}

QVector<Box> FigureDetector::detect(int page_index, int ppi, int width, const QString& page_image_path)
{
    QVector<Box> out;
    for (const KindedBox& k : detect_with_kinds(page_index, ppi, width, page_image_path))
        out.push_back(k.box);
    return out;
}

QVector<FigureDetector::KindedBox> FigureDetector::detect_with_kinds(int page_index, int ppi, int width,
                                                                     const QString& page_image_path)
{
    QVector<KindedBox> out;
    if (!d->doc || page_index < 0 || page_index >= d->pages || ppi < 1 || width < 1)
        return out;
    std::vector<Rect> boxes;
    std::vector<bool> tables;
    fz_rect pb;
    try {
        boxes = d->detect_points(page_index, &pb, &tables);
    } catch (const std::exception&) {
        return out; // a page MuPDF cannot read has nothing to offer
    }
    if (boxes.empty())
        return out;

    // The page image is the page rendered at ppi/72 and scaled to `width`.
    const double zoom = ppi / 72.0;
    const fz_irect rendered = fz_round_rect(fz_transform_rect(pb, fz_scale(float(zoom), float(zoom))));
    const int rw = rendered.x1 - rendered.x0, rh = rendered.y1 - rendered.y0;
    if (rw < 1 || rh < 1)
        return out;
    const double ratio = double(width) / rw;
    const double s = zoom * ratio;
    const int hpx = int(rh * ratio);

    QImage img;
    if (!page_image_path.isEmpty()) {
        img.load(page_image_path);
        if (!img.isNull())
            img = img.convertToFormat(QImage::Format_RGB888);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Rect& b = boxes[i];
        const ObjectKind kind = tables[i] ? ObjectKind::Table : ObjectKind::Figure;
        int l = std::max(0, int(b.x0 * s));
        int t = std::max(0, int(b.y0 * s));
        int r = std::min(width, int(b.x1 * s + 0.999) + 1);
        int bt = std::min(hpx, int(b.y1 * s + 0.999) + 1);
        if (r <= l || bt <= t)
            continue;
        if (img.isNull()) {
            out.push_back({{l, t, r, bt}, kind});
            continue;
        }
        // Tighten to the ink, from a box grown a little first.
        const int pad = 6, thresh = 230;
        l = std::max(0, l - pad);
        t = std::max(0, t - pad);
        r = std::min(img.width(), r + pad);
        bt = std::min(img.height(), bt + pad);
        int minx = INT_MAX, miny = INT_MAX, maxx = -1, maxy = -1;
        for (int y = t; y < bt; ++y) {
            const uchar* row = img.constScanLine(y);
            for (int x = l; x < r; ++x) {
                const uchar* p = row + 3 * x;
                if (p[0] < thresh || p[1] < thresh || p[2] < thresh) {
                    minx = std::min(minx, x);
                    maxx = std::max(maxx, x);
                    miny = std::min(miny, y);
                    maxy = std::max(maxy, y);
                }
            }
        }
        if (maxx < 0)
            continue; // nothing drawn there after all
        out.push_back({{minx, miny, maxx + 1, maxy + 1}, kind});
    }
    return out;
}

bool FigureDetector::page_has_text(int page_index)
{
    if (!d->doc || page_index < 0 || page_index >= d->pages)
        return false;
    try {
        std::vector<Elem> lines;
        d->collect_text(page_index, &lines); // blank lines are left out
        return !lines.empty();
    } catch (const std::exception&) {
        return false; // a page MuPDF cannot read gives no text either
    }
}

QVector<Box> detect_figures(const QString& pdf_path, int page_index, int ppi, int width,
                            const QString& page_image_path)
{
    FigureDetector detector(pdf_path);
    return detector.detect(page_index, ppi, width, page_image_path);
}
