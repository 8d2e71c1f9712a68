// A manual's worked examples: code on a tinted ground, the result it makes
// framed right under it, and often a title line centred over the code. The
// three are one object, however the steps before found the pieces; the code
// alone, with neither title nor result, is text.

#include "page.h"

#include <cmath>

namespace figures {

namespace {

// The grounds that hold text: grounds of one width laid edge to edge (a
// block tinted a line at a time), with the thin rules along their edges,
// that nothing but text lines is set on.
std::vector<Rect> text_grounds(const Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<int> by_top;
    for (int g : page.graphics)
        if (elems[g].kind == Kind::Path)
            by_top.push_back(g);
    std::sort(by_top.begin(), by_top.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    struct Stack {
        Rect box;
        std::vector<int> parts;
    };
    std::vector<Rect> boxes;
    for (int g : by_top)
        boxes.push_back(elems[g].bbox);
    std::vector<Stack> stacks;
    for (const std::vector<int>& members : stacks_edge_to_edge(boxes, 2)) {
        Stack st{boxes[members[0]], {}};
        for (int k : members) {
            st.box = unite(st.box, boxes[k]);
            st.parts.push_back(by_top[k]);
        }
        stacks.push_back(std::move(st));
    }
    const double lh = 1.2 * (page.bs > 0 ? page.bs : 10);
    std::vector<Rect> grounds;
    for (const Stack& s : stacks) {
        const Rect& b = s.box;
        // A bar across the whole page (a slide's title bar) is the page's
        // design, not a block set in the text.
        if (b.y1 - b.y0 < lh || b.x1 - b.x0 < 0.25 * page.W || b.x0 < 0.02 * page.W || b.x1 > 0.98 * page.W)
            continue;
        // A ground, not only rules: a part of it as tall as a line at least.
        const bool filled = std::any_of(s.parts.begin(), s.parts.end(), [&](int g) {
            return elems[g].bbox.y1 - elems[g].bbox.y0 >= 0.6 * lh;
        });
        bool drawn_on = false;
        for (int g : page.graphics)
            drawn_on = drawn_on
                       || (std::find(s.parts.begin(), s.parts.end(), g) == s.parts.end()
                           && inter(elems[g].bbox, b) > 0 && lies_within(elems[g].bbox, b, 1));
        // Code or a paragraph: a line to a row. Cells side by side make a
        // table on a ground, an object of its own.
        std::vector<int> lines;
        for (int t : page.texts)
            if (lies_within(elems[t].bbox, b, 2))
                lines.push_back(t);
        bool cells = false;
        for (int t : lines)
            for (int o : lines) {
                const Rect &tb = elems[t].bbox, &ob = elems[o].bbox;
                cells = cells
                        || (o != t && ob.x0 >= tb.x1 && yoverlap(tb, ob) > 0.5 * std::min(tb.y1 - tb.y0, ob.y1 - ob.y0));
            }
        // A board or music set in a font on a ground is drawn, not text.
        double line_area = 0;
        for (int t : lines)
            line_area += area(elems[t].bbox);
        const bool drawn_in_a_font = glyph_grid_area(elems, lines) > 0.5 * line_area;
        if (filled && !drawn_on && !lines.empty() && !cells && !drawn_in_a_font)
            grounds.push_back(b);
    }
    return grounds;
}

// Whether the box `r` is drawn round: one frame along its edges, or
// rules across its top and its foot.
bool framed(const Page& page, const Rect& r)
{
    bool top = false, foot = false;
    for (int g : page.graphics) {
        const Rect& b = page.elems[g].bbox;
        if (page.elems[g].kind != Kind::Path || std::abs(b.x0 - r.x0) > 3 || std::abs(b.x1 - r.x1) > 3)
            continue;
        if (std::abs(b.y0 - r.y0) <= 3 && std::abs(b.y1 - r.y1) <= 3)
            return true;
        top = top || (is_rule(page.elems[g]) && std::abs(b.y0 - r.y0) <= 3);
        foot = foot || (is_rule(page.elems[g]) && std::abs(b.y1 - r.y1) <= 3);
    }
    return top && foot;
}

bool has_caption_line(const Page& page, const Rect& r)
{
    for (int t : page.texts)
        if (page.cap_line[t] && lies_within(page.elems[t].bbox, r, 2))
            return true;
    return false;
}

} // namespace

void join_example_parts(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<Rect>& results = page.results;
    const double lh = 1.2 * (page.bs > 0 ? page.bs : 10);
    // Whether any text line lies in the band between `a` over it and `b`.
    const auto text_between = [&](const Rect& a, const Rect& b) {
        const Rect gap{std::min(a.x0, b.x0), a.y1 + 0.5, std::max(a.x1, b.x1), b.y0 - 0.5};
        return std::any_of(page.texts.begin(), page.texts.end(), [&](int t) {
            return gap.y1 > gap.y0 && inter(elems[t].bbox, gap) > 0.3 * area(elems[t].bbox);
        });
    };
    for (const Rect& g : text_grounds(page)) {
        Rect object = g;
        // The result: an object found already, framed as wide as the code,
        // close under it.
        int result = -1;
        for (int i = 0; i < int(results.size()); ++i) {
            const Rect& r = results[i];
            if (std::abs(r.x0 - g.x0) <= 2 && std::abs(r.x1 - g.x1) <= 2 && r.y0 >= g.y1 - 1
                && r.y0 <= g.y1 + 2.5 * lh && !text_between(g, r) && framed(page, r)
                && (result < 0 || r.y0 < results[result].y0))
                result = i;
        }
        if (result >= 0)
            object = unite(object, results[result]);
        // The title: one line of its own centred over the code, right on
        // top of it.
        int title = -1;
        for (int t : page.texts) {
            const Elem& e = elems[t];
            const Rect& b = e.bbox;
            const double gap = g.y0 - b.y1;
            if (e.body || e.dir != RIGHT || gap < -1 || gap > 1.5 * lh || b.x1 - b.x0 > 0.8 * (g.x1 - g.x0)
                || std::abs((b.x0 + b.x1) - (g.x0 + g.x1)) > 0.04 * page.W)
                continue;
            const bool alone = std::none_of(page.texts.begin(), page.texts.end(), [&](int o) {
                const Rect& ob = elems[o].bbox;
                return o != t && xoverlap(ob, g) > 0 && ob.y1 > b.y0 - 0.5 * lh && ob.y0 < g.y0 - 1
                       && !lies_within(ob, g, 2);
            });
            if (alone)
                title = t;
        }
        if (title >= 0)
            object = unite(object, elems[title].bbox);
        // Whatever was found of the code's ground alone goes: with a title or
        // a result it is the example's, without them it is text.
        std::vector<Rect> kept;
        for (int i = 0; i < int(results.size()); ++i)
            if (i != result && !(lies_within(results[i], g, 2) && !has_caption_line(page, results[i])))
                kept.push_back(results[i]);
        if (result >= 0 || title >= 0)
            kept.push_back(object);
        results = std::move(kept);
    }
}

} // namespace figures
