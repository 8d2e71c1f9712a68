// Caption regions: from each caption, the figure or table it names, grown
// away from it in its column until an empty band, body text or another
// caption ends it.

#include "page.h"

#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace figures {

namespace {

const QRegularExpression& heading_re()
{
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+(\\.[0-9]+)*\\.?|[A-Z]\\.[0-9.]*)\\s+\\S"));
    return re;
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
    // A figure with nothing over it in its column up to the running head
    // (a float at the head of the page, or a page of floats): its panels
    // may stand apart by a wide blank.
    bool panels_apart = false;
    if (direction < 0) {
        double stop = lim0;
        for (const Rect& b : blockers)
            if (xoverlap(b, colr) > 0 && b.y1 <= cap.y0 + 1)
                stop = std::max(stop, b.y1);
        lo = stop;
        hi = cap.y0;
        panels_apart = text_line > 0 && stop == lim0;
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
        // Lines' boxes may overlap a little where their fonts' boxes reach
        // past the ink: a line may touch what stops the growth.
        const double slack = elems[f.elem].kind == Kind::Text ? std::max(1.0, 0.25 * (f.b.y1 - f.b.y0)) : 1.0;
        if (f.b.y0 >= lo - slack && f.b.y1 <= hi + slack)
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
        const bool text = is_text(f);
        if (box && gap > maxgap && !(panels_apart && !text && gap <= 2 * maxgap))
            break;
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
            // A blank line between the drawings and the text: a gap of
            // more than the body's line, or of its own, when it is set smaller.
            const double blank = std::min(text_line, std::max(0.75 * text_line, 1.2 * elems[f->elem].size));
            if ((beyond > 3 * text_line || (outside && gap > blank) || column_line) && !drawing_follows(k, reach))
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

// A table that goes on over the next page has no closing rule: rows of
// cells lined up with the rows before them run on from its last rule,
// `span`, down to the foot of the page, with nothing after them. Returns
// the foot of those rows, or of the span when there are none.
double rows_to_the_foot(const Rect& span, const std::vector<Elem>& elems, const std::vector<int>& texts,
                        const std::vector<int>& graphics, double lhb, double bot_band)
{
    std::vector<std::vector<Rect>> rows;
    std::vector<int> below;
    for (int i : texts)
        if (elems[i].bbox.y0 >= span.y1 - 1 && elems[i].bbox.y1 < bot_band)
            below.push_back(i);
    std::sort(below.begin(), below.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    for (int i : below) {
        const Rect& b = elems[i].bbox;
        if (b.x0 < span.x0 - 2 || b.x1 > span.x1 + 2)
            return span.y1; // something wider than the table follows it
        if (!rows.empty() && yoverlap(rows.back()[0], b) > 0.5 * (b.y1 - b.y0))
            rows.back().push_back(b);
        else
            rows.push_back({b});
    }
    if (rows.size() < 2)
        return span.y1;
    double foot = span.y1;
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<Rect>& row = rows[k];
        if (row.size() < 2 || row[0].y0 - foot > 1.5 * lhb)
            return span.y1;
        // Each cell starts, ends or is centred where one of the row before does.
        if (k > 0)
            for (const Rect& c : row) {
                const bool lined = std::any_of(rows[k - 1].begin(), rows[k - 1].end(), [&](const Rect& o) {
                    return std::abs(o.x0 - c.x0) <= 1 || std::abs(o.x1 - c.x1) <= 1
                           || std::abs(o.x0 + o.x1 - c.x0 - c.x1) <= 2;
                });
                if (!lined)
                    return span.y1;
            }
        for (const Rect& c : row)
            foot = std::max(foot, c.y1);
    }
    // Nothing drawn after the rows either: the table is cut by the page.
    for (int g : graphics)
        if (elems[g].bbox.y0 > foot && elems[g].bbox.y1 < bot_band)
            return span.y1;
    return foot;
}

// The lines between a table's rules: the rule next to its caption, above or
// below it, and the farthest rule of the same width that follows it on that
// side before any other caption. `side` and `ruled` receive the side taken
// and the span of its rules; `closing` is set to the far edge of those rules
// when another caption follows them: what lies beyond is that caption's float.
std::vector<int> table_rows(const Rect& cap, const std::vector<Elem>& elems, const std::vector<int>& texts,
                            const std::vector<int>& graphics, const std::vector<char>& cap_line,
                            const std::vector<char>& opening, double col0, double col1, double lhb,
                            double top_band, double bot_band, int* side, Rect* ruled, std::optional<double>* closing)
{
    *side = 0;
    closing->reset();
    double nearest = 1e300;
    bool nearest_cells = false;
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
        bool capped = false;
        for (int i : texts)
            if (cap_line[i] && xoverlap(elems[i].bbox, f) > 0) {
                const Rect& b = elems[i].bbox;
                if (direction > 0 && b.y0 > f.y1 && b.y0 < limit)
                    limit = b.y0;
                else if (direction < 0 && b.y1 < f.y0 && b.y1 > limit)
                    limit = b.y1;
                else
                    continue;
                capped = true;
            }
        Rect span = f;
        for (int g : rules) {
            const Rect& b = elems[g].bbox;
            const bool same = std::abs(b.x0 - f.x0) <= 3 && std::abs(b.x1 - f.x1) <= 3;
            const bool beyond = direction > 0 ? b.y0 >= f.y0 && b.y1 < limit : b.y1 <= f.y1 && b.y0 > limit;
            if (same && beyond && !opening[g])
                span = unite(span, b);
        }
        if (direction > 0 && span.y1 - span.y0 >= lhb && !capped)
            span.y1 = rows_to_the_foot(span, elems, texts, graphics, lhb, bot_band);
        if (span.y1 - span.y0 < lhb)
            continue;
        // Rules that another caption opens more closely on their far side
        // are that caption's table (two tables stacked, each under its
        // caption).
        bool theirs = false;
        for (int i : texts) {
            const Rect& b = elems[i].bbox;
            if (!cap_line[i] || inter(b, cap) > 0 || xoverlap(b, span) <= 0)
                continue;
            const double far_gap = direction > 0 ? b.y0 - span.y1 : span.y0 - b.y1;
            theirs = theirs || (far_gap >= -1 && far_gap < std::max(best, 0.5 * lhb));
        }
        if (theirs)
            continue;
        // The caption sits closer to its own table than to the next object,
        // and a table's rows hold cells side by side: between rules round
        // lines of one paragraph (a framed note) is no table.
        std::vector<int> inside;
        for (int i : texts) {
            const Rect& b = elems[i].bbox;
            if (b.x0 >= span.x0 - 2 && b.x1 <= span.x1 + 2 && b.y0 >= span.y0 - 1 && b.y1 <= span.y1 + 1)
                inside.push_back(i);
        }
        const bool cells = std::any_of(inside.begin(), inside.end(), [&](int i) {
            const Rect& a = elems[i].bbox;
            return std::any_of(inside.begin(), inside.end(), [&](int j) {
                const Rect& b = elems[j].bbox;
                return b.x0 >= a.x1 && yoverlap(a, b) > 0.5 * std::min(a.y1 - a.y0, b.y1 - b.y0);
            });
        });
        if ((cells && !nearest_cells) || (cells == nearest_cells && best < nearest)) {
            nearest = best;
            nearest_cells = cells;
            *side = direction;
            *ruled = span;
            if (capped && span.y1 - span.y0 >= 2 * lhb)
                *closing = direction > 0 ? span.y1 : span.y0;
            else
                closing->reset();
        }
        out.insert(out.end(), inside.begin(), inside.end());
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

// Whether what grew from a figure's caption is rules and nothing else.
bool only_rules(const Rect& box, const std::vector<Elem>& elems, const std::vector<Framed>& content)
{
    // Lines have no area: what lies inside the box, edges included.
    for (const Framed& f : content)
        if (lies_within(f.b, box, 1) && !is_rule(elems[f.elem]))
            return false;
    return true;
}

const QRegularExpression& note_re()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(notes?|sources?|remarks?|anmerkungs?|quelle|주|참고|출처|注|资料来源|來源)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Whether a line opens a note: "Note", "Source" and the like, but not as
// the first word of a sentence ("Note that the ...", "Note for the record").
bool says_note(const QString& text)
{
    const QRegularExpressionMatch m = note_re().match(text);
    if (!m.hasMatch())
        return false;
    int k = m.capturedEnd();
    if (k >= text.size() || !text[k].isSpace())
        return true;
    while (k < text.size() && text[k].isSpace())
        ++k;
    return k >= text.size() || !text[k].isLower();
}

// A table's notes run on under it: lines that start with "Note", "Source" or
// a footnote mark (a first span smaller than the text), and the lines of
// their paragraphs. They are part of the table, even at the body size. Under
// a table of a row of floats they keep to its share of the row, [x0, x1].
Rect with_table_notes(Rect region, const std::vector<Elem>& elems, const std::vector<int>& texts,
                      const std::vector<int>& graphics, const std::vector<char>& cap_line, double bs, double lhb,
                      double bot_band, double x0, double x1)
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
        // A line that says it is a note may stand further off, past the
        // white margin of an included picture.
        const bool said = e.first && says_note(e.text);
        if (e.bbox.y0 - region.y1 > (said && note_block < 0 ? 4 : 1.5) * lhb || e.bbox.x0 < x0 - 2
            || e.bbox.x1 > x1 + 2)
            break;
        // A short rule between: the page's footnotes begin under it.
        const bool footnotes = std::any_of(graphics.begin(), graphics.end(), [&](int g) {
            const Rect& b = elems[g].bbox;
            return is_rule(elems[g]) && b.y0 >= region.y1 - 0.5 && b.y1 <= e.bbox.y0 + 0.5
                && b.x1 - b.x0 < 0.5 * (region.x1 - region.x0) && xoverlap(b, e.bbox) > 0;
        });
        if (footnotes)
            break;
        const bool mark = said || (e.first && bs > 0 && e.lead_size < 0.8 * bs);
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

// Where the object of a caption may lie: across [col0, col1], from lim0
// down to lim1, in the caption's frame.
// Where the column of a caption meets that of a caption beside it, and the
// span of the two captions.
struct Split {
    double x, x0, x1;
};

struct Column {
    double col0, col1, lim0, lim1;
    bool narrow; // one column of two
    bool aside;  // beside the text, in a margin or a column of floats
    std::vector<Split> splits;
    double lhb; // a line of body text
};

// The gutter between two floats set side by side, whose captions' middles
// are at `a` and `b`, whose captions together span `caps` and leave the gap
// [gap0, gap1] between them: the middle of the widest stretch of x between
// the two that nothing drawn or written near them crosses (what runs across
// both, such as a rule over the row, does not count). The middle of the two
// when no such stretch is left.
double gutter_between(const Page& page, double a, double b, const Rect& caps, double gap0, double gap1, double lhb)
{
    const double lo = std::min(a, b), hi = std::max(a, b);
    const double y0 = caps.y0 - 15 * lhb, y1 = caps.y1 + 15 * lhb;
    std::vector<std::pair<double, double>> spans;
    for (const Elem& e : page.elems) {
        const Rect& r = e.bbox;
        if (r.y1 < y0 || r.y0 > y1 || r.x1 <= lo || r.x0 >= hi || e.body || (r.x0 <= lo && r.x1 >= hi))
            continue;
        // Nor does a line of text that runs from under one caption to
        // under the other.
        if (e.kind == Kind::Text && r.x0 <= gap0 && r.x1 >= gap1)
            continue;
        spans.push_back({r.x0, r.x1});
    }
    std::sort(spans.begin(), spans.end());
    double best = 0, at = (lo + hi) / 2, reach = lo;
    for (const auto& [x0, x1] : spans) {
        if (x0 - reach > best) {
            best = x0 - reach;
            at = (x0 + reach) / 2;
        }
        reach = std::max(reach, x1);
    }
    if (hi - reach > best)
        at = (hi + reach) / 2;
    return at;
}

// Whether nothing crosses the gap between captions `a` and `b`, which do not
// overlap across, over the band of height that the two span: they stand in
// floats side by side, though at different heights.
bool clear_between(const Page& page, const Rect& a, const Rect& b, double lhb)
{
    const double lo = std::min(a.x1, b.x1), hi = std::max(a.x0, b.x0);
    const double y0 = std::min(a.y0, b.y0), y1 = std::max(a.y1, b.y1);
    std::vector<std::pair<double, double>> spans;
    for (const Elem& e : page.elems) {
        const Rect& r = e.bbox;
        if (r.y1 > y0 && r.y0 < y1 && r.x1 > lo && r.x0 < hi)
            spans.push_back({r.x0, r.x1});
    }
    std::sort(spans.begin(), spans.end());
    double reach = lo;
    for (const auto& [x0, x1] : spans) {
        if (x0 - reach >= 0.5 * lhb)
            return true;
        reach = std::max(reach, x1);
    }
    return hi - reach >= 0.5 * lhb;
}

Column caption_column(const Page& page, const Caption& cap, Dir d, double lhb)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& graphics = page.graphics;
    const double W = page.W;
    const double top_band = page.top_band, bot_band = page.bot_band;
    const std::vector<Caption>& caps = page.caps;
    const double text_x0 = page.text_x0, text_x1 = page.text_x1, mid = page.mid;
    const bool two_col = page.two_col;
    const std::vector<std::pair<double, double>>& columns = page.columns;
    const Elem& c = elems[cap.elem];
    const Rect& cbox = cap.box;
    const auto fr = [d](const Rect& b) { return to_frame(b, d); };
    double col0, col1, lim0, lim1;
    bool narrow = false; // one column of two
    bool aside = false;
    std::vector<Split> splits;
    if (d != RIGHT) {
        col0 = lim0 = 1e300;
        col1 = lim1 = -1e300;
        for (const Elem& e : elems)
            if (e.bbox.y0 > top_band + 0.1 && e.bbox.y1 < bot_band - 0.1 && !e.running) {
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
        } else if (text_x1 > text_x0 && (cbox.x0 >= text_x1 + 2 || cbox.x1 <= text_x0 - 2)) {
            // Floats in a column of their own beside the text, or a caption
            // in the margin: the column reaches to the text's lines, code
            // and displays set out from it included.
            const bool right = cbox.x0 >= text_x1 + 2;
            double edge = right ? text_x1 : text_x0;
            for (int i : page.texts) {
                const Rect& b = elems[i].bbox;
                if (elems[i].dir != RIGHT || page.cap_line[i] || b.y0 <= top_band || b.y1 >= bot_band)
                    continue;
                if (right && b.x0 < text_x1)
                    edge = std::max(edge, b.x1);
                else if (!right && b.x1 > text_x0)
                    edge = std::min(edge, b.x0);
            }
            col0 = right ? edge + 1 : 0;
            col1 = right ? W : edge - 1;
            aside = true;
            if (right ? edge >= cbox.x0 : edge <= cbox.x1) { // a line runs on past the caption
                col0 = std::min(text_x0, cbox.x0) - 0.02 * W;
                col1 = std::max(text_x1, cbox.x1) + 0.02 * W;
                aside = false;
            }
        } else {
            col0 = std::min(text_x0, cbox.x0) - 0.02 * W;
            col1 = std::max(text_x1, cbox.x1) + 0.02 * W;
        }
        // Captions side by side share the column between them; they may
        // stand a line or two apart when one is set higher than the other,
        // or further when one float is taller or captioned on the other
        // side, as long as nothing crosses between the two.
        for (const Caption& o : caps) {
            if (o.elem == cap.elem || elems[o.elem].dir != c.dir || xoverlap(o.box, cbox) > 0)
                continue;
            const double dy = yoverlap(o.box, cbox);
            if (dy <= -15 * lhb || (dy <= -2 * lhb && !clear_between(page, cbox, o.box, lhb)))
                continue;
            const double ocx = (o.box.x0 + o.box.x1) / 2;
            const double m = gutter_between(page, ccx, ocx, unite(cbox, o.box), std::min(cbox.x1, o.box.x1),
                                            std::max(cbox.x0, o.box.x0), lhb);
            if (ocx > ccx)
                col1 = std::min(col1, m);
            else
                col0 = std::max(col0, m);
            splits.push_back({m, std::min(cbox.x0, o.box.x0), std::max(cbox.x1, o.box.x1)});
        }
    }
    return {col0, col1, lim0, lim1, narrow, aside, splits, lhb};
}

// The upright lines of text in the caption's column over it (direction -1)
// or under it (+1), other than captions, nearest first.
std::vector<int> lines_away_from(const Page& page, const Rect& cbox, const Column& col, int direction)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<int> near;
    for (int i : page.texts) {
        const Elem& e = elems[i];
        const double cx = (e.bbox.x0 + e.bbox.x1) / 2;
        if (e.dir != RIGHT || page.cap_line[i] || cx < col.col0 || cx > col.col1)
            continue;
        if (direction < 0 ? e.bbox.y1 <= cbox.y0 + 1 : e.bbox.y0 >= cbox.y1 - 1)
            near.push_back(i);
    }
    std::sort(near.begin(), near.end(), [&](int a, int b) {
        return direction < 0 ? elems[a].bbox.y1 > elems[b].bbox.y1 : elems[a].bbox.y0 < elems[b].bbox.y0;
    });
    return near;
}

// A code listing set against its caption is the object, though its lines
// may look like body text: marks its lines in `listing`, and tells on which
// sides of the caption it found one.
void mark_listings(const Page& page, const Caption& cap, const Column& col, double lhb, std::vector<char>& listing,
                   bool* above, bool* below)
{
    const std::vector<Elem>& elems = page.elems;
    const Rect& cbox = cap.box;
    bool listing_above = false, listing_below = false;
    for (int direction : {-1, 1}) {
        const std::vector<int> near = lines_away_from(page, cbox, col, direction);
        double reach = direction < 0 ? cbox.y0 : cbox.y1;
        std::vector<int> run, pending;
        for (int i : near) {
            const Rect& b = elems[i].bbox;
            const double gap = direction < 0 ? reach - b.y1 : b.y0 - reach;
            if (gap > 3 * lhb)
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
        // The caption stands over or under the listing, not off to its side
        // (code in the column beside a figure's caption).
        Rect span;
        for (int i : run)
            span = span.x1 > span.x0 ? unite(span, elems[i].bbox) : elems[i].bbox;
        if (run.size() >= 2 && xoverlap(span, cbox) >= 0.5 * std::min(span.x1 - span.x0, cbox.x1 - cbox.x0)) {
            for (int i : run)
                listing[i] = 1;
            (direction < 0 ? listing_above : listing_below) = true;
        }
    }
    *above = listing_above;
    *below = listing_below;
}

// Rows of cells set against the caption, though their lines may read as body
// text: a table without rules, or a figure of set text (type samples after
// their names). Each row holds two cells or more, apart by half a letter's
// height at least; the rows follow one another closely; and a column other
// than the first starts at one place in most of them. Marks their lines in
// `own`.
void mark_cell_rows(const Page& page, const Caption& cap, const Column& col, double lhb, std::vector<char>& own)
{
    const std::vector<Elem>& elems = page.elems;
    const Rect& cbox = cap.box;
    for (int direction : {-1, 1}) {
        const std::vector<int> near = lines_away_from(page, cbox, col, direction);
        // Rows, away from the caption.
        std::vector<std::vector<int>> rows;
        std::vector<Rect> boxes;
        for (int i : near) {
            const Rect& b = elems[i].bbox;
            if (!rows.empty() && yoverlap(boxes.back(), b) > 0.5 * std::min(b.y1 - b.y0, boxes.back().y1 - boxes.back().y0)) {
                rows.back().push_back(i);
                boxes.back() = unite(boxes.back(), b);
            } else {
                rows.push_back({i});
                boxes.push_back(b);
            }
        }
        // The run of rows of cells from the caption on, and where their
        // cells other than the first start.
        size_t n = 0;
        double reach = direction < 0 ? cbox.y0 : cbox.y1;
        std::vector<std::vector<double>> starts;
        for (; n < rows.size(); ++n) {
            const Rect& b = boxes[n];
            const double gap = direction < 0 ? reach - b.y1 : b.y0 - reach;
            if (gap > (n == 0 ? 2.5 * lhb : 0.8 * (b.y1 - b.y0)))
                break;
            std::vector<int> row = rows[n];
            std::sort(row.begin(), row.end(), [&](int a, int c) { return elems[a].bbox.x0 < elems[c].bbox.x0; });
            std::vector<double> cells;
            double right = elems[row[0]].bbox.x1;
            for (size_t k = 1; k < row.size(); ++k) {
                const Elem& e = elems[row[k]];
                if (e.bbox.x0 - right >= 0.5 * e.size)
                    cells.push_back(e.bbox.x0);
                right = std::max(right, e.bbox.x1);
            }
            if (cells.empty())
                break;
            starts.push_back(std::move(cells));
            reach = direction < 0 ? b.y0 : b.y1;
        }
        if (n < 3)
            continue;
        bool shared = false;
        for (double x : starts[0]) {
            size_t count = 0;
            for (const std::vector<double>& cells : starts)
                count += std::any_of(cells.begin(), cells.end(), [x](double c) { return std::abs(c - x) <= 1.5; });
            shared = shared || 3 * count >= 2 * n;
        }
        // The caption stands over or under the rows, not beside them.
        Rect span = boxes[0];
        for (size_t k = 1; k < n; ++k)
            span = unite(span, boxes[k]);
        if (!shared || xoverlap(span, cbox) < 0.5 * std::min(span.x1 - span.x0, cbox.x1 - cbox.x0))
            continue;
        for (size_t k = 0; k < n; ++k)
            for (int i : rows[k])
                own[i] = 1;
    }
}

// A rule that runs across floats set side by side (over or under their
// row; it may be drawn a few points thick) belongs to none of them, nor does
// a line of text that runs from one into the other.
bool across_row(const Elem& e, const Column& col, double W)
{
    const Rect& b = e.bbox;
    const bool flat = e.kind != Kind::Text && b.y1 - b.y0 <= std::min(4.0, 0.35 * col.lhb);
    for (const Split& sp : col.splits) {
        if (flat && b.x0 <= sp.x0 + 0.02 * W && b.x1 >= sp.x1 - 0.02 * W)
            return true;
        if (e.kind == Kind::Text && e.dir == RIGHT && b.x0 < sp.x - col.lhb && b.x1 > sp.x + col.lhb)
            return true;
    }
    return false;
}

// A rule that runs on across the other column bounds a float in one of
// them (the foot of a box across the page's head) and is no part of it.
bool across_columns(const Elem& e, const Column& col, double W)
{
    const Rect& b = e.bbox;
    return col.narrow && is_rule(e) && b.x1 > col.col0 && b.x0 < col.col1
           && (b.x0 < col.col0 - 0.05 * W || b.x1 > col.col1 + 0.05 * W);
}

// A rule just over another caption than `cap`, within half a line: it
// opens that caption's float (an algorithm set under the one before it).
bool opens_other_caption(const Page& page, const Elem& e, const Caption& cap, double lhb)
{
    if (!is_rule(e))
        return false;
    for (const Caption& o : page.caps) {
        const Rect& c = o.box;
        if (o.elem != cap.elem && xoverlap(c, e.bbox) > 0 && c.y0 >= e.bbox.y1 - 1 && c.y0 - e.bbox.y1 <= 0.5 * lhb)
            return true;
    }
    return false;
}

// The short rule at the left of the text column that the page's footnotes
// stand under, in smaller print, down to the foot of the page.
bool footnote_rule(const Page& page, const Elem& g)
{
    const Rect& b = g.bbox;
    if (!is_rule(g) || page.bs <= 0 || b.x1 - b.x0 > 0.4 * (page.text_x1 - page.text_x0)
        || std::abs(b.x0 - page.text_x0) > 0.02 * page.W)
        return false;
    int notes = 0;
    for (int t : page.texts) {
        const Elem& e = page.elems[t];
        if (e.bbox.y0 < b.y1 || e.bbox.y1 >= page.bot_band - 0.1)
            continue;
        if (e.size > page.bs - 0.5)
            return false;
        ++notes;
    }
    return notes > 0;
}

// A line of running text that leads in to what follows it ("... as
// follows:") or a sentence standing as a paragraph of its own: at the
// text's size, from the column's left edge, ending in a colon or a full
// stop, and inside nothing drawn. Short as it is, it is no label of the
// object under it. Where the text is set far smaller than the caption
// (`caption_size`), it is a drawing's notes, whose sentences are its own.
bool leads_in(const Page& page, int i, const Column& col, double caption_size)
{
    const Elem& e = page.elems[i];
    if (e.dir != RIGHT || !e.first || page.bs <= 0 || std::abs(e.size - page.bs) > 0.5 || page.cap_line[i]
        || std::abs(e.bbox.x0 - std::max(col.col0, page.text_x0)) > 1)
        return false;
    const QString t = e.text.trimmed();
    const bool colon = t.endsWith(':') || t.endsWith(QChar(0xFF1A));
    const bool stop = (t.endsWith('.') || t.endsWith(QChar(0x3002))) && e.size >= 0.7 * caption_size;
    if (t.size() < 12 || !(colon || stop))
        return false;
    return std::none_of(page.graphics.begin(), page.graphics.end(),
                        [&](int g) { return centre_inside(e.bbox, page.elems[g].bbox); });
}

// What ends the growth from a caption: other captions, section headings,
// body text, on a page of two columns a line across both, and the rule over
// the page's footnotes (`footnote`, by element).
std::vector<Rect> region_blockers(const Page& page, const Caption& cap, Dir d, const Column& col,
                                  const std::vector<char>& listing, const std::vector<char>& footnote)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const double W = page.W;
    const double bs = page.bs;
    const std::vector<char>& cap_line = page.cap_line;
    const Rect& cbox = cap.box;
    const double col0 = col.col0, col1 = col.col1;
    const bool narrow = col.narrow;
    const auto fr = [d](const Rect& b) { return to_frame(b, d); };
    std::vector<Rect> blockers;
    for (int i : texts) {
        const Elem& e = elems[i];
        // A heading's number may stand apart from its title, larger than
        // the text; a title in another script's font may come out a little
        // smaller than its number.
        static const QRegularExpression number_alone(QStringLiteral("^\\s*[0-9]+(\\.[0-9]+)*\\.?\\s*$"));
        bool numbered = heading_re().match(e.text).hasMatch();
        if (!numbered && bs > 0 && e.size > bs + 0.5 && number_alone.match(e.text).hasMatch())
            for (int j : texts) {
                const Elem& t = elems[j];
                numbered = numbered
                           || (j != i && t.dir == RIGHT && std::abs(t.size - e.size) <= std::max(0.5, 0.1 * e.size)
                               && t.bold == e.bold
                               && t.bbox.x0 >= e.bbox.x1 && t.bbox.x0 <= e.bbox.x1 + 3 * e.size
                               && yoverlap(t.bbox, e.bbox) > 0.5 * (e.bbox.y1 - e.bbox.y0) && !t.text.isEmpty()
                               && t.text.trimmed().front().isLetter());
            }
        // So does a heading without a number: bold, larger than the text,
        // from the text's left edge.
        const bool heading = e.bold && bs > 0 && e.size >= 1.15 * bs && e.dir == RIGHT
                             && std::abs(e.bbox.x0 - page.text_x0) <= 1;
        if (((numbered && (e.bold || e.size > bs + 0.5) && e.size >= bs - 0.1) || heading) && e.first && !cap_line[i]
            && !listing[i]) {
            blockers.push_back(fr(e.bbox));
            continue;
        }
        if (cap_line[i] && i != cap.elem && inter(e.bbox, cbox) == 0)
            blockers.push_back(fr(e.bbox));
        else if (narrow && e.dir == RIGHT && !cap_line[i] && e.bbox.x1 > col0 && e.bbox.x0 < col1
                 && (e.bbox.x0 < col0 - 0.01 * W || e.bbox.x1 > col1 + 0.01 * W))
            blockers.push_back(fr(e.bbox)); // a title or author line across both columns
        // Text set far smaller than the caption is no body text round the
        // float, though it is the page's commonest (the notes on a drawing
        // that fills the page).
        else if (e.body && e.dir == RIGHT && !cap_line[i] && !listing[i] && e.size >= 0.7 * elems[cap.elem].size)
            blockers.push_back(fr(e.bbox));
        else if (!listing[i] && leads_in(page, i, col, elems[cap.elem].size))
            blockers.push_back(fr(e.bbox));
    }
    for (int g : page.graphics)
        if (across_columns(elems[g], col, W) || across_row(elems[g], col, W)
            || (d == RIGHT && opens_other_caption(page, elems[g], cap, col.lhb))
            || (d == RIGHT && footnote[g]))
            blockers.push_back(fr(elems[g].bbox));
    return blockers;
}

// What an object may hold: all but captions, body text and the rules of a
// row of floats, between the running bands, in the caption's frame.
std::vector<Framed> region_content(const Page& page, const Caption& cap, Dir d, const Column& col,
                                   const std::vector<char>& listing, const std::vector<char>& footnote)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<char>& cap_line = page.cap_line;
    const double top_band = page.top_band, bot_band = page.bot_band;
    const auto fr = [d](const Rect& b) { return to_frame(b, d); };
    std::vector<Framed> content;
    for (int i = 0; i < int(elems.size()); ++i) {
        const Elem& e = elems[i];
        if (cap_line[i] || e.running || (e.kind == Kind::Text && e.body && e.dir == RIGHT && !listing[i])
            || across_row(e, col, page.W) || across_columns(e, col, page.W) || (d == RIGHT && opens_other_caption(page, e, cap, col.lhb))
            || (d == RIGHT && footnote[i]))
            continue;
        if (e.bbox.y0 > top_band + 0.1 && e.bbox.y1 < bot_band - 0.1)
            content.push_back({i, fr(e.bbox)});
    }
    return content;
}

// Whether a picture, or a drawing other than a rule, stands next to the
// caption `cbox` in its column, within two lines of it across, as high as
// several lines and reaching from the caption's first line to its last.
bool picture_beside(const Page& page, const Rect& cbox, const Column& col, double lhb)
{
    for (int g : page.graphics) {
        const Elem& e = page.elems[g];
        const Rect& b = e.bbox;
        const double cx = (b.x0 + b.x1) / 2;
        // A caption beside the text may caption a picture in it.
        const bool in_column = col.aside || (cx >= col.col0 && cx <= col.col1);
        if (is_rule(e) || e.frame || !in_column || b.y1 - b.y0 < 3 * lhb || b.x1 - b.x0 < 3 * lhb)
            continue;
        const double gap = std::max(b.x0 - cbox.x1, cbox.x0 - b.x1);
        if (gap >= 0 && gap <= 2 * lhb && b.y0 <= cbox.y0 + 0.5 * lhb && b.y1 >= cbox.y1 - 0.5 * lhb)
            return true;
    }
    return false;
}

// A box drawn round the caption and more: a rectangle, or four lines that
// meet at its corners. The float it frames lies inside it. The smallest one
// with room for more than the caption.
std::optional<Rect> enclosing_frame(const Page& page, const Rect& cbox, double lhb)
{
    const std::vector<Elem>& elems = page.elems;
    std::optional<Rect> best;
    const auto consider = [&](const Rect& r) {
        const bool encloses = r.x0 <= cbox.x0 + 0.5 && r.x1 >= cbox.x1 - 0.5 && r.y0 <= cbox.y0 + 0.5
                              && r.y1 >= cbox.y1 - 0.5;
        if (encloses && r.y1 - r.y0 > cbox.y1 - cbox.y0 + 2 * lhb && r.y0 > page.top_band && r.y1 < page.bot_band
            && (!best || area(r) < area(*best)))
            best = r;
    };
    std::vector<int> hor, ver;
    for (int g : page.graphics) {
        const Elem& e = elems[g];
        const Rect& b = e.bbox;
        if (e.frame)
            continue;
        if (b.y1 - b.y0 < 2 && b.x1 - b.x0 >= 2)
            hor.push_back(g);
        else if (b.x1 - b.x0 < 2 && b.y1 - b.y0 >= 2)
            ver.push_back(g);
        else if (e.kind == Kind::Path)
            consider(b);
    }
    const auto near = [](double a, double b) { return std::abs(a - b) <= 3; };
    for (int t : hor) {
        const Rect& top = elems[t].bbox;
        if (top.y1 > cbox.y0 + 0.5 || top.x0 > cbox.x0 || top.x1 < cbox.x1)
            continue;
        for (int u : hor) {
            const Rect& bot = elems[u].bbox;
            if (bot.y0 < cbox.y1 - 0.5 || !near(bot.x0, top.x0) || !near(bot.x1, top.x1))
                continue;
            bool left = false, right = false;
            for (int v : ver) {
                const Rect& b = elems[v].bbox;
                if (!near(b.y0, top.y0) || !near(b.y1, bot.y1))
                    continue;
                left = left || near(b.x0, top.x0);
                right = right || near(b.x1, top.x1);
            }
            if (left && right)
                consider(unite(top, bot));
        }
    }
    return best;
}

} // namespace

void grow_caption_regions(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const std::vector<int>& graphics = page.graphics;
    const double bs = page.bs;
    const double top_band = page.top_band, bot_band = page.bot_band;
    const std::vector<char>& cap_line = page.cap_line;
    std::vector<Rect> results;
    std::vector<Rect> beside; // captions with nothing above or below them
    std::vector<char> used(elems.size(), 0);
    std::vector<Rect> closed_tables;                          // tables ended by their last rule
    // Each upright result's caption, the side it grew to from it, and
    // whether it is a figure (not a table, nor closed by a table's rule).
    struct Grown {
        size_t result;
        Rect caption;
        int side;
        bool figure;
    };
    std::vector<Grown> grown;
    std::vector<char> footnote(elems.size(), 0);
    if (!page.caps.empty())
        for (int g : graphics)
            footnote[g] = footnote_rule(page, elems[g]);
    for (const Caption& cap : page.caps) {
        const Elem& c = elems[cap.elem];
        const Rect& cbox = cap.box;
        const Dir d = (c.dir == RIGHT || c.dir == UP || c.dir == DOWN) ? c.dir : RIGHT;
        const Rect fcap = to_frame(cbox, d);
        const double lhb = 1.2 * (bs > 0 ? bs : cbox.y1 - cbox.y0); // a line of body text
        Column col = caption_column(page, cap, d, lhb);
        // A float drawn in a box of its own ends at the box.
        const std::optional<Rect> frame = d == RIGHT ? enclosing_frame(page, cbox, lhb) : std::nullopt;
        if (frame) {
            col.col0 = std::max(col.col0, frame->x0 - 1);
            col.col1 = std::min(col.col1, frame->x1 + 1);
            col.lim0 = std::max(col.lim0, frame->y0 - 1);
            col.lim1 = std::min(col.lim1, frame->y1 + 1);
        }
        const double col0 = col.col0, col1 = col.col1;
        // Lines that look like body text but are the object's own: a
        // listing's, a ruled table's.
        std::vector<char> listing(elems.size(), 0);
        bool listing_above = false, listing_below = false;
        if (d == RIGHT) {
            mark_listings(page, cap, col, lhb, listing, &listing_above, &listing_below);
            mark_cell_rows(page, cap, col, lhb, listing);
        }
        // A table's rows may be set at the body size and run as wide as body
        // lines; between the rules that open and close it they are its cells.
        int ruled_side = 0;
        Rect ruled_span;
        std::optional<double> closing;
        if (cap.table && d == RIGHT) {
            // Rules that open another caption's float are not this table's.
            std::vector<char> opening(elems.size(), 0);
            for (int g : graphics)
                opening[g] = opens_other_caption(page, elems[g], cap, lhb);
            const std::vector<int> rows = table_rows(cbox, elems, texts, graphics, cap_line, opening, col0, col1, lhb,
                                                     top_band, bot_band, &ruled_side, &ruled_span, &closing);
            // Pseudocode without rules reads like body text: no telling
            // where it ends.
            if (cap.ruled && rows.empty())
                continue;
            for (int i : rows)
                listing[i] = 1;
        }
        std::vector<Rect> blockers = region_blockers(page, cap, d, col, listing, footnote);
        if (closing) // the table's last rule, with another float after it
            blockers.push_back(ruled_side > 0 ? Rect{col0, *closing + 0.5, col1, *closing + 0.5}
                                              : Rect{col0, *closing - 0.5, col1, *closing - 0.5});
        const std::vector<Framed> content = region_content(page, cap, d, col, listing, footnote);
        // A figure's caption under a rule as wide as itself, with nothing
        // drawn standing on the rule, heads its float (a ruled float
        // style): the figure is below it. A rule that a drawing stands on
        // is the drawing's own foot, and so is one that a frame's upright
        // side, a line with no width, comes down to.
        bool opened = false;
        if (!cap.table && d == RIGHT)
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (!is_rule(elems[g]) || b.y1 > cbox.y0 + 1 || b.y1 < cbox.y0 - lhb
                    || xoverlap(b, cbox) < 0.9 * (cbox.x1 - cbox.x0))
                    continue;
                bool carries = false;
                for (int o : graphics) {
                    const Rect& ob = elems[o].bbox;
                    carries = carries
                              || (o != g && !is_rule(elems[o]) && ob.y1 >= b.y0 - 0.5 * lhb && ob.y1 <= b.y1 + 1
                                  && ob.x0 <= b.x1 && ob.x1 >= b.x0);
                }
                opened = opened || !carries;
            }
        // A figure's caption set level with a picture or drawing beside it,
        // within the picture's height, captions that picture from the side
        // (a float wider than the text, its caption in the margin or next
        // to it): what lies over or under the caption is another object.
        if (!cap.table && d == RIGHT && picture_beside(page, cbox, col, lhb)) {
            beside.push_back(cbox);
            continue;
        }
        // A table's caption set close under a drawing that touches it (the
        // last row's ground or rule), with a line's gap at least down to
        // whatever follows it, is under its table, though tables are
        // captioned from above as a rule.
        bool closes_above = false;
        if (cap.table && ruled_side == 0 && d == RIGHT) {
            double touch = -1e9; // the foot of what touches the caption from above
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (!elems[g].running && b.y0 < cbox.y0 && b.y1 >= cbox.y0 - 0.25 * lhb
                    && b.y1 <= (cbox.y0 + cbox.y1) / 2 && b.x0 >= col0 - 1 && b.x1 <= col1 + 1)
                    touch = std::max(touch, b.y1);
            }
            double next = 1e9; // the top of what follows it
            for (const Framed& f : content)
                if (f.b.y0 >= fcap.y1 - 1 && f.b.x1 > col0 && f.b.x0 < col1)
                    next = std::min(next, f.b.y0);
            const double gap_above = cbox.y0 - touch, gap_below = next - fcap.y1;
            closes_above = touch > -1e9 && gap_below >= 0.5 * lhb && gap_below > gap_above + 0.4 * lhb;
        }
        const int first_side = ruled_side != 0 ? ruled_side : closes_above ? -1 : (cap.table || opened) ? 1 : -1;
        const int order[2] = {first_side, -first_side};
        std::optional<Rect> best, far_above, claimed;
        for (int direction : order) {
            int ng = 0;
            const std::optional<Rect> box = grow(fcap, direction, elems, content, blockers, col0, col1, col.lim0,
                                                 col.lim1, (cap.table ? 2.5 : 4.0) * lhb, cap.table ? 0 : lhb, &ng);
            if (!box)
                continue;
            const double gap = direction < 0 ? fcap.y0 - box->y1 : box->y0 - fcap.y1;
            const double lh = d == RIGHT ? cbox.y1 - cbox.y0 : cbox.x1 - cbox.x0;
            if (gap > 6 * std::max(lh, 8.0)) {
                // A drawing far over a figure's caption, with nothing at all
                // between the two (a picture pasted with the white of its
                // page round it), is still the one it names, when nothing
                // closer is.
                if (!cap.table && direction < 0 && ng > 0)
                    far_above = box;
                continue;
            }
            if (!cap.table && ng == 0 && direction > 0 && !listing_below)
                continue;
            if (cap.table && !holds_cells(*box, elems, content))
                continue; // a rule alone, such as the edge of a figure's frame
            if (!cap.table && only_rules(*box, elems, content))
                continue; // the rule that opens or closes a float
            if (direction < 0 && ng == 0 && listing_below && !listing_above)
                continue; // a listing's caption above it
            // What another caption's region took already, reaching on past
            // it to that caption (the listing over this caption, under its
            // own caption), is that one's, when there is anything on the
            // other side.
            if (d == RIGHT && std::any_of(results.begin(), results.end(), [&](const Rect& r) {
                    return inter(r, *box) >= 0.5 * area(*box) && (direction < 0 ? r.y0 < box->y0 - 1 : r.y1 > box->y1 + 1);
                })) {
                if (!claimed)
                    claimed = box;
                continue;
            }
            best = box;
            break;
        }
        if (!best)
            best = far_above;
        if (!best)
            best = claimed;
        if (!best) {
            if (d == RIGHT)
                beside.push_back(cbox);
            continue;
        }
        // An algorithm ends at its closing rule: a line of text after it
        // is the page's, even when it is not set as body text.
        if (cap.ruled && ruled_side > 0 && d == RIGHT)
            best->y1 = std::min(best->y1, ruled_span.y1);
        Rect region = unite(*best, fcap);
        // A figure drawn in a frame of its own with its caption set under
        // the frame is the whole frame, though its growth stopped short of
        // the frame's top (at a box of code drawn inside it).
        if (!cap.table && d == RIGHT && best->y1 <= fcap.y0 + 1) {
            const double cx = (cbox.x0 + cbox.x1) / 2;
            const Rect* drawn_frame = nullptr;
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (elems[g].kind != Kind::Path || b.x1 - b.x0 <= 2 || b.y1 - b.y0 <= 2 || b.y1 > cbox.y0 + 1
                    || b.y1 < cbox.y0 - 2 * lhb || b.x0 > cx || b.x1 < cx || b.y0 >= best->y0 - 1
                    || b.y0 <= top_band || b.y1 - b.y0 > 0.7 * page.H || inter(b, *best) < 0.8 * area(*best))
                    continue;
                // Not a panel of text: its lines, if any, fill little of it.
                double text_area = 0;
                for (int t : texts)
                    if (centre_inside(elems[t].bbox, b))
                        text_area += area(elems[t].bbox);
                if (text_area < 0.25 * area(b) && (!drawn_frame || area(b) < area(*drawn_frame)))
                    drawn_frame = &b;
            }
            if (drawn_frame)
                region = unite(region, *drawn_frame);
        }
        // Notes and sources under an object captioned above it are its own.
        if (d == RIGHT && best->y0 >= fcap.y1 - 1) {
            const bool in_row = !col.splits.empty();
            region = with_table_notes(region, elems, texts, graphics, cap_line, bs, lhb, bot_band, in_row ? col0 : -1e300,
                                      in_row ? col1 : 1e300);
        }
        if (cap.table && d == RIGHT && best->y0 >= fcap.y1 - 1) {
            // The rule that opens a ruled algorithm or table over its
            // caption: the nearest one (a rule further up may close the
            // float before).
            const Rect* opener = nullptr;
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (is_rule(elems[g]) && b.y1 <= cbox.y0 + 1 && b.y1 >= cbox.y0 - lhb
                    && b.y0 > top_band && xoverlap(b, region) >= 0.9 * (region.x1 - region.x0)
                    && b.x1 - b.x0 <= 1.1 * (region.x1 - region.x0) && (!opener || b.y1 > opener->y1))
                    opener = &b;
            }
            if (opener)
                region = unite(region, *opener);
        }
        // The box is the float's own when it closes round what grew.
        if (frame && region.x0 - frame->x0 <= 1.5 * lhb && frame->x1 - region.x1 <= 1.5 * lhb
            && region.y0 - frame->y0 <= 1.5 * lhb && frame->y1 - region.y1 <= 1.5 * lhb)
            region = unite(region, *frame);
        results.push_back(from_frame(region, d));
        if (d == RIGHT)
            grown.push_back(
                {results.size() - 1, cbox, best->y0 >= fcap.y1 - 1 ? 1 : -1, !closing && !cap.table});
        if (closing)
            closed_tables.push_back(results.back());
        // The box itself, or its edges, are the float's too.
        if (frame)
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                const bool edge = std::abs(b.x0 - frame->x0) <= 3 || std::abs(b.x1 - frame->x1) <= 3
                                  || std::abs(b.y0 - frame->y0) <= 3 || std::abs(b.y1 - frame->y1) <= 3;
                const bool part = is_rule(elems[g]) || b.x1 - b.x0 < 2 || area(b) >= 0.9 * area(*frame);
                if (lies_within(b, *frame, 1) && edge && part)
                    used[g] = 1;
            }
        // Lines have no area: what lies inside the region, edges included.
        for (const Framed& f : content)
            if (area(f.b) > 0 ? inter(f.b, region) > 0.5 * area(f.b) : lies_within(f.b, region, 1))
                used[f.elem] = 1;
    }
    // An object that grew away from its caption into one that grew towards
    // its own, further on, stops where that one starts: the two are floats
    // set one over the other, the second wider than the first's column.
    const std::vector<Rect> as_grown = results;
    for (const Grown& a : grown)
        for (const Grown& b : grown) {
            Rect& ra = results[a.result];
            const Rect& rb = as_grown[b.result];
            if (a.result == b.result || a.side == b.side || inter(ra, rb) <= 0
                || rb.x1 - rb.x0 < 1.5 * (ra.x1 - ra.x0))
                continue;
            if (a.side > 0 && b.caption.y0 > a.caption.y1 && rb.y0 > a.caption.y1)
                ra.y1 = std::min(ra.y1, rb.y0);
            else if (a.side < 0 && b.caption.y1 < a.caption.y0 && rb.y1 < a.caption.y0)
                ra.y0 = std::max(ra.y0, rb.y1);
        }
    // A figure that grew over a table closed by its last rule stops at that
    // rule: the two are floats set one over the other. With nothing of its
    // own left beside its caption, the figure is empty and no object.
    std::vector<size_t> empty;
    for (const auto& [k, cbox, side, figure] : grown)
        for (const Rect& t : closed_tables) {
            Rect& r = results[k];
            if (!figure || inter(t, r) < 0.5 * area(t))
                continue;
            const bool below = cbox.y0 >= t.y1 - 1, above = cbox.y1 <= t.y0 + 1;
            if (!below && !above)
                continue;
            Rect kept = cbox;
            for (int i = 0; i < int(elems.size()); ++i) {
                const Rect& b = elems[i].bbox;
                if (cap_line[i] || (elems[i].body && elems[i].kind == Kind::Text) || !lies_within(b, r, 1))
                    continue;
                const double middle = (b.y0 + b.y1) / 2; // the closing rule itself is the table's
                if (below ? b.y0 >= t.y1 - 0.5 && middle > t.y1 + 0.5 : b.y1 <= t.y0 + 0.5 && middle < t.y0 - 0.5)
                    kept = unite(kept, b);
            }
            r = kept;
            if (lies_within(kept, cbox, 0.5))
                empty.push_back(k);
        }
    std::sort(empty.begin(), empty.end());
    empty.erase(std::unique(empty.begin(), empty.end()), empty.end());
    for (auto k = empty.rbegin(); k != empty.rend(); ++k)
        results.erase(results.begin() + long(*k));
    page.results = std::move(results);
    page.beside = std::move(beside);
    page.used = std::move(used);
}

} // namespace figures
