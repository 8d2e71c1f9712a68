// Figures without a caption: groups of graphics set close together that are
// large enough, or drawn enough, to be a figure and not a frame round text.

#include "page.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace figures {

namespace {

// Whether the line `e` is a short entry: a run of signs with a space or
// none (a glyph and its code, a row of a board set in a font).
bool short_entry(const Elem& e)
{
    return e.dir == RIGHT && e.text.trimmed().count(' ') <= 1;
}

// Items joined pair by pair into groups, each named by its root.
struct Groups {
    std::vector<int> parent;
    explicit Groups(int n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int root(int i)
    {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(int a, int b) { parent[root(a)] = root(b); }
};

// Groups boxes that lie within `gap` of each other. A grid keeps this linear in
// the number of graphics, so a plot of tens of thousands of paths stays fast;
// boxes that share a grid cell count as neighbours.
std::vector<std::vector<int>> cluster(const std::vector<Rect>& boxes, double gap, double W, double H)
{
    const int n = int(boxes.size());
    Groups near(n);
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
                    near.join(i, it->second);
            }
    }
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < n; ++i)
        groups[near.root(i)].push_back(i);
    std::vector<std::vector<int>> out;
    for (auto& [root, members] : groups)
        out.push_back(std::move(members));
    return out;
}

struct Cluster {
    Rect box;
    std::vector<int> members;
    std::optional<Rect> title_bar; // the bar holding its title, over it
    int panels = 1;                // the parts of one picture, set apart, joined in it
    std::vector<int> clips;        // its members' picture clips, sorted, each once
};

// A manual's example sets its drawing beside its code, each on a ground of
// its own; a ground that holds text and no drawing is a text panel, and
// leaves the group.
Cluster without_text_grounds(const Cluster& cl, const std::vector<Elem>& elems, const std::vector<int>& texts,
                             const std::vector<int>& table_rows)
{
    if (cl.members.size() < 2)
        return cl;
    std::vector<int> grounds;
    for (int m : cl.members) {
        const Rect& g = elems[m].bbox;
        if (elems[m].kind != Kind::Path || area(g) < 0.2 * area(cl.box) || table_rows[m])
            continue;
        bool drawn = false;
        for (int o : cl.members)
            drawn = drawn || (o != m && area(elems[o].bbox) < 0.5 * area(g) && lies_within(elems[o].bbox, g, 0.5));
        if (drawn)
            continue;
        double ta = 0;
        for (int t : texts)
            if (lies_within(elems[t].bbox, g, 0.5))
                ta += area(elems[t].bbox);
        if (ta > 0.2 * area(g))
            grounds.push_back(m);
    }
    if (grounds.empty() || grounds.size() == cl.members.size())
        return cl;
    Cluster out;
    out.title_bar = cl.title_bar;
    for (int m : cl.members)
        if (std::find(grounds.begin(), grounds.end(), m) == grounds.end()) {
            out.box = out.members.empty() ? elems[m].bbox : unite(out.box, elems[m].bbox);
            out.members.push_back(m);
        }
    return out;
}

// The bars on the page that hold a title: a ground one to three lines
// high and four times as wide, with a line of text inside it. A bar under
// a title in a fixed-pitch font may have been taken for a listing's line
// ground and so be in no group: all graphics count.
std::vector<int> title_bars(const Page& page, const std::vector<int>& table_rows)
{
    const std::vector<Elem>& elems = page.elems;
    const double bs = page.bs > 0 ? page.bs : 10;
    std::vector<int> bars;
    for (int g : page.graphics) {
        const Rect& b = elems[g].bbox;
        const double h = b.y1 - b.y0;
        if (elems[g].kind != Kind::Path || h < 0.8 * bs || h > 3 * bs || b.x1 - b.x0 < 4 * h || table_rows[g])
            continue;
        const bool titled = std::any_of(page.texts.begin(), page.texts.end(), [&](int t) {
            const Rect& tb = elems[t].bbox;
            return elems[t].dir == RIGHT && tb.y1 - tb.y0 >= 0.4 * h && lies_within(tb, b, 1);
        });
        if (titled)
            bars.push_back(g);
    }
    return bars;
}

// Blocks stacked close, each headed by a bar holding its title (a font's
// tables, one for each range of its glyphs), are one block each, though
// their gaps are no wider than those between their cells. A block above
// the first bar is one going on from the page before. The group `cl` cut
// at the tops of the bars `title_bars` found in it; as it is when fewer
// than two bars stand at its left edge one under another, or when
// something runs across a bar's top.
std::vector<Cluster> split_at_title_bars(const Page& page, const Cluster& cl, const std::vector<int>& title_bars)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<Rect> bars;
    std::vector<int> bar_ids;
    for (int g : title_bars) {
        const Rect& b = elems[g].bbox;
        if (b.x0 <= cl.box.x0 + 0.02 * page.W && inter(b, cl.box) >= 0.8 * area(b)) {
            bars.push_back(b);
            bar_ids.push_back(g);
        }
    }
    if (bars.size() < 2)
        return {cl};
    std::sort(bars.begin(), bars.end(), [](const Rect& a, const Rect& b) { return a.y0 < b.y0; });
    for (size_t k = 1; k < bars.size(); ++k)
        if (bars[k].y0 < bars[k - 1].y1)
            return {cl}; // side by side: a table's head, not a stack
    std::vector<Cluster> parts(bars.size() + 1);
    for (int m : cl.members) {
        const Rect& b = elems[m].bbox;
        for (const Rect& bar : bars)
            if (b.y0 < bar.y0 - 1 && b.y1 > bar.y0 + 1)
                return {cl};
        size_t k = 0;
        while (k < bars.size() && bars[k].y0 <= b.y0 + 1)
            ++k;
        Cluster& part = parts[k];
        part.box = part.members.empty() ? b : unite(part.box, b);
        part.members.push_back(m);
    }
    // Each bar heads something of its own; bars alone are a stack of
    // panels or a table's rows.
    for (size_t k = 1; k < parts.size(); ++k)
        if (std::all_of(parts[k].members.begin(), parts[k].members.end(), [&](int m) {
                return std::find(bar_ids.begin(), bar_ids.end(), m) != bar_ids.end();
            }))
            return {cl};
    for (size_t k = 1; k < parts.size(); ++k) {
        parts[k].title_bar = bars[k - 1];
        parts[k].box = unite(parts[k].box, bars[k - 1]);
    }
    parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Cluster& c) { return c.members.empty(); }),
                parts.end());
    return parts;
}

// Groups the boxes `boxes` of the elements `ids` that lie within `gap` of
// each other.
std::vector<Cluster> clusters_of(const std::vector<Rect>& boxes, const std::vector<int>& ids, double gap, double W,
                                 double H)
{
    std::vector<Cluster> clusters;
    for (const std::vector<int>& group : cluster(boxes, gap, W, H)) {
        Cluster cl{boxes[group[0]], {}};
        for (int k : group) {
            cl.box = unite(cl.box, boxes[k]);
            cl.members.push_back(ids[k]);
        }
        clusters.push_back(std::move(cl));
    }
    return clusters;
}

// The ground in `by_top` (the page's grounds by their top) that starts
// within a point of `top` and matches `fits`, or -1.
template <class Fits>
int ground_at(const std::vector<Elem>& elems, const std::multimap<long, int>& by_top, double top, const Fits& fits)
{
    for (long y = std::lround(top) - 1; y <= std::lround(top) + 1; ++y) {
        const auto [from, to] = by_top.equal_range(y);
        for (auto it = from; it != to; ++it)
            if (std::abs(elems[it->second].bbox.y0 - top) <= 1 && fits(elems[it->second].bbox, it->second))
                return it->second;
    }
    return -1;
}

// A table without a head may be set on bands alone: four grounds or more of
// one width, each starting where the last ends, each holding a row whose
// second cell starts where the others' do. The grounds from `first` down,
// or none; `by_top` holds the page's grounds by their top.
std::vector<int> banded_rows(const Page& page, int first, const std::multimap<long, int>& by_top,
                             std::vector<char>& tried)
{
    const std::vector<Elem>& elems = page.elems;
    const double bs = page.bs > 0 ? page.bs : 10;
    const Rect& f = elems[first].bbox;
    std::vector<int> stack{first};
    for (double foot = f.y1;;) {
        const int next = ground_at(elems, by_top, foot, [&](const Rect& b, int g) {
            return !tried[g] && std::abs(b.x0 - f.x0) <= 2 && std::abs(b.x1 - f.x1) <= 2;
        });
        if (next < 0)
            break;
        stack.push_back(next);
        foot = elems[next].bbox.y1;
    }
    if (stack.size() < 4)
        return {};
    // Where each row's second cell starts: its leftmost line that starts
    // well to the right of the row's first.
    std::map<long, int> starts;
    bool prose = false;
    for (int g : stack) {
        const Rect& b = elems[g].bbox;
        std::vector<int> lines;
        double x_first = b.x1, x_second = b.x1;
        bool mono = true;
        for (int t : page.texts)
            if (centre_inside(elems[t].bbox, b)) {
                lines.push_back(t);
                x_first = std::min(x_first, elems[t].bbox.x0);
                mono = mono && elems[t].mono;
            }
        for (int t : lines)
            if (elems[t].bbox.x0 > x_first + 2 * bs)
                x_second = std::min(x_second, elems[t].bbox.x0);
        if (lines.empty() || mono)
            prose = true; // an empty band, or code on bands
        if (x_second < b.x1)
            ++starts[std::lround(x_second / 2)];
    }
    int most = 0;
    for (const auto& [x, n] : starts)
        most = std::max(most, n + (starts.count(x + 1) ? starts.at(x + 1) : 0));
    if (prose || most < 0.75 * double(stack.size()))
        return {};
    for (int g : stack)
        tried[g] = 1;
    return stack;
}

// A table may be set on grounds alone: a head row of cells side by side,
// edge to edge, each holding text, and under it a ground for each row, edge
// to edge, as wide as the head. The head's cells and the rows' grounds,
// marked with their table's number from 1; a row's ground holds text, yet
// is no panel of text.
std::vector<int> tinted_table_rows(const Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const double bs = page.bs > 0 ? page.bs : 10;
    std::vector<int> rows(elems.size(), 0);
    int tables = 0;
    const auto holds_text = [&](const Rect& b) {
        return std::any_of(page.texts.begin(), page.texts.end(),
                           [&](int t) { return centre_inside(elems[t].bbox, b); });
    };
    // Grounds a line high or more by their top, rounded to the point: a
    // cell's neighbour and a row's next ground are looked up there. A head's
    // cells are a few lines high at most.
    std::multimap<long, int> by_top;
    for (int g : page.graphics) {
        const Rect& b = elems[g].bbox;
        if (elems[g].kind == Kind::Path && b.y1 - b.y0 >= 0.8 * bs && b.x1 - b.x0 > 2 * bs)
            by_top.insert({std::lround(b.y0), g});
    }
    const auto cell = [&](const Rect& b) { return b.y1 - b.y0 <= 6 * bs; };
    // A head is read from its leftmost cell.
    std::vector<int> firsts;
    for (const auto& [top, g] : by_top)
        firsts.push_back(g);
    std::stable_sort(firsts.begin(), firsts.end(), [&](int a, int b) {
        const long ta = std::lround(elems[a].bbox.y0), tb = std::lround(elems[b].bbox.y0);
        return ta != tb ? ta < tb : elems[a].bbox.x0 < elems[b].bbox.x0;
    });
    std::vector<char> tried(elems.size(), 0);
    for (int first : firsts) {
        const Rect& f = elems[first].bbox;
        if (tried[first] || !cell(f) || !holds_text(f))
            continue;
        // The head: cells of one height, each starting where the last ends.
        std::vector<int> head{first};
        Rect span = f;
        for (;;) {
            const int next = ground_at(elems, by_top, span.y0, [&](const Rect& b, int) {
                return std::abs(b.x0 - span.x1) <= 1 && std::abs(b.y1 - span.y1) <= 1 && cell(b) && holds_text(b);
            });
            if (next < 0 || tried[next] || std::find(head.begin(), head.end(), next) != head.end())
                break;
            head.push_back(next);
            span = unite(span, elems[next].bbox);
        }
        for (int c : head)
            tried[c] = 1;
        if (head.size() < 2) {
            const std::vector<int> rows_of = banded_rows(page, first, by_top, tried);
            if (rows_of.empty())
                continue;
            ++tables;
            for (int g : rows_of)
                rows[g] = tables;
            continue;
        }
        // The rows under it, each ground starting where the last one ends,
        // or banded: a row or two of text on the paper between grounds.
        const double row_h = span.y1 - span.y0;
        std::vector<int> under;
        for (double foot = span.y1;;) {
            const auto fits = [&](const Rect& b) {
                return std::abs(b.x0 - span.x0) <= 2 && std::abs(b.x1 - span.x1) <= 2;
            };
            int next = ground_at(elems, by_top, foot, [&](const Rect& b, int) { return fits(b); });
            if (next < 0) {
                const auto from = by_top.upper_bound(std::lround(foot + 1));
                const auto to = by_top.upper_bound(std::lround(foot + 3 * row_h));
                // The first ground after the foot, when it is the row's.
                if (from != to && fits(elems[from->second].bbox)
                    && holds_text({span.x0, foot, span.x1, elems[from->second].bbox.y0}))
                    next = from->second;
            }
            if (next < 0 || tried[next])
                break;
            tried[next] = 1;
            under.push_back(next);
            foot = elems[next].bbox.y1;
        }
        if (under.empty())
            continue;
        ++tables;
        for (int c : head)
            rows[c] = tables;
        for (int g : under)
            rows[g] = tables;
    }
    return rows;
}

// The graphics that no caption's region took, between the running bands,
// other than frames round body text; `table_rows` are a table's grounds.
std::vector<int> uncaptioned_graphics(const Page& page, const std::vector<int>& table_rows)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const double top_band = page.top_band, bot_band = page.bot_band;
    const std::vector<char>& used = page.used;
    const std::vector<Rect>& results = page.results;
    // A listing may be tinted a line at a time: a ground about a line high
    // under a line of code is that line's, not a drawing, and so are the
    // grounds of its blank lines, stacked edge to edge with those.
    std::vector<char> line_ground(elems.size(), 0);
    std::map<std::pair<long, long>, std::vector<int>> strips; // by their span of x, top down
    for (int g : page.graphics) {
        const Rect& b = elems[g].bbox;
        if (elems[g].kind != Kind::Path || b.y1 - b.y0 < 2 || b.y1 - b.y0 > 0.05 * page.H || b.x1 - b.x0 < 0.1 * page.W)
            continue;
        strips[{std::lround(b.x0), std::lround(b.x1)}].push_back(g);
        line_ground[g] = std::any_of(texts.begin(), texts.end(), [&](int t) {
            const Rect& tb = elems[t].bbox;
            return elems[t].mono && yoverlap(tb, b) >= 0.6 * (b.y1 - b.y0) && xoverlap(tb, b) > 0
                   && tb.y1 - tb.y0 >= 0.6 * (b.y1 - b.y0);
        });
    }
    for (auto& [span, run] : strips) {
        std::sort(run.begin(), run.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
        const auto spread = [&](int from, int to) {
            const Rect &f = elems[from].bbox, &t = elems[to].bbox;
            if (line_ground[from] && !line_ground[to] && t.y1 - t.y0 <= 1.5 * (f.y1 - f.y0)
                && (std::abs(f.y1 - t.y0) <= 1 || std::abs(t.y1 - f.y0) <= 1))
                line_ground[to] = 1;
        };
        for (size_t k = 1; k < run.size(); ++k)
            spread(run[k - 1], run[k]);
        for (size_t k = run.size() - 1; k-- > 0;)
            spread(run[k + 1], run[k]);
    }
    // The rules or margins that border such a ground, drawn a line at a time
    // too: an upright at either end of a line's ground, as tall as it, and a
    // rule along its top or its foot, as long as it; each at most half a
    // line thick.
    std::vector<int> line_grounds;
    for (int g : page.graphics)
        if (line_ground[g])
            line_grounds.push_back(g);
    for (int g : page.graphics) {
        const Rect& b = elems[g].bbox;
        if (line_ground[g] || elems[g].kind != Kind::Path)
            continue;
        for (int l : line_grounds) {
            const Rect& lb = elems[l].bbox;
            const double reach = 0.6 * (lb.y1 - lb.y0), thin = std::max(2.0, 0.5 * (lb.y1 - lb.y0));
            const bool upright = b.x1 - b.x0 <= thin && std::abs(b.y0 - lb.y0) <= 1 && std::abs(b.y1 - lb.y1) <= 1
                                 && (std::abs(b.x1 - lb.x0) <= reach || std::abs(b.x0 - lb.x1) <= reach);
            const bool along = b.y1 - b.y0 <= thin && std::abs(b.x0 - lb.x0) <= reach && std::abs(b.x1 - lb.x1) <= reach
                               && (std::abs(b.y1 - lb.y0) <= reach || std::abs(b.y0 - lb.y1) <= reach);
            if (upright || along) {
                line_ground[g] = 1;
                break;
            }
        }
    }
    std::vector<int> free;
    for (int g : page.graphics) {
        if (used[g] || elems[g].running)
            continue;
        const Rect& b = elems[g].bbox;
        bool covered = false;
        for (const Rect& r : results)
            covered = covered || inter(b, r) >= 0.5 * std::max(area(b), 1e-6);
        // A drawing printed larger than the page runs off its foot under
        // the text; where no running line stands there, it is the body's
        // all the same. (A slide's ornaments run off its edges with no text
        // over them.)
        const bool off_foot = bot_band >= page.H - 0.1 && b.y1 >= page.H - 0.1 && b.y0 <= 0.9 * page.H
                              && std::any_of(texts.begin(), texts.end(), [&](int t) {
                                     return elems[t].body && elems[t].bbox.y1 <= b.y0;
                                 });
        if (covered || b.y0 <= top_band + 0.1 || (b.y1 >= bot_band - 0.1 && !off_foot))
            continue;
        if (line_ground[g])
            continue;
        // A rule no longer than a line of text, along its foot or across
        // it, is the line's: an underline, a fraction's bar, a root's. Labels
        // set wide apart along a drawn line make no such line of text.
        if (is_rule(elems[g]) && std::any_of(texts.begin(), texts.end(), [&](int t) {
                const Elem& e = elems[t];
                const Rect& tb = e.bbox;
                return e.dir == RIGHT && b.x0 >= tb.x0 - 1 && b.x1 <= tb.x1 + 1 && b.y0 >= tb.y0 - 1
                       && b.y1 <= tb.y1 + 1 && tb.x1 - tb.x0 <= e.text.size() * e.size;
            }))
            continue;
        if (table_rows[g]) {
            free.push_back(g);
            continue;
        }
        // A thin strip of picture with a line of large text on it is the
        // ground of a heading (a slide's shaded title band), not a picture.
        if (elems[g].kind == Kind::Image && b.x1 - b.x0 >= 6 * (b.y1 - b.y0)
            && std::any_of(texts.begin(), texts.end(), [&](int t) {
                   const Rect& tb = elems[t].bbox;
                   return tb.y1 - tb.y0 >= 0.5 * (b.y1 - b.y0) && lies_within(tb, b, 2);
               }))
            continue;
        // A frame or ground round body text is a panel of text, not a
        // figure; what is drawn inside it may still be one.
        // So is a ground holding code and nothing else: a block of code set
        // in the running text, however few its lines.
        int body_inside = 0, code_inside = 0, other_inside = 0;
        for (int t : texts) {
            if (!centre_inside(elems[t].bbox, b))
                continue;
            body_inside += elems[t].body;
            (elems[t].mono ? code_inside : other_inside) += 1;
        }
        const bool code_ground = elems[g].kind == Kind::Path && code_inside > 0 && other_inside == 0
                                 && b.x1 - b.x0 >= 0.5 * (page.text_x1 - page.text_x0)
                                 && std::none_of(page.graphics.begin(), page.graphics.end(), [&](int o) {
                                        return o != g && lies_within(elems[o].bbox, b, 0.5)
                                               && area(elems[o].bbox) < area(b);
                                    });
        if (body_inside < 3 && !code_ground)
            free.push_back(g);
    }
    return free;
}

// A row of boxes drawn edge to edge, each holding a word or a number (a
// register's or a packet's fields, a strip of labelled cells): rules along
// its top and its foot, and uprights the row's height that split it into
// three cells or more with text in them. Low as it is, it is a figure. A
// row set inside a line of running text (keys pressed in turn) is not.
bool ruled_row_of_cells(const Page& page, const Rect& cb, const std::vector<int>& members,
                        const std::vector<int>& inside)
{
    const std::vector<Elem>& elems = page.elems;
    const double h = cb.y1 - cb.y0, bs = page.bs > 0 ? page.bs : 10;
    if (h < 1.2 * bs || h > 4 * bs || inside.size() < 3)
        return false;
    std::vector<double> uprights;
    bool top = false, foot = false;
    for (int m : members) {
        const Rect& r = elems[m].bbox;
        if (elems[m].kind != Kind::Path)
            continue;
        if (r.x1 - r.x0 <= 2 && r.y1 - r.y0 >= 0.9 * h)
            uprights.push_back((r.x0 + r.x1) / 2);
        if (r.y1 - r.y0 <= 2) {
            top = top || std::abs(r.y0 - cb.y0) <= 1;
            foot = foot || std::abs(r.y1 - cb.y1) <= 1;
        }
    }
    if (!top || !foot || uprights.size() < 4)
        return false;
    std::sort(uprights.begin(), uprights.end());
    int cells = 0;
    for (size_t k = 1; k < uprights.size(); ++k) {
        if (uprights[k] - uprights[k - 1] < 2)
            continue; // one upright drawn twice, by both its cells
        cells += std::any_of(inside.begin(), inside.end(), [&](int t) {
            const Rect& b = elems[t].bbox;
            const double cx = (b.x0 + b.x1) / 2;
            return cx > uprights[k - 1] && cx < uprights[k];
        });
    }
    if (cells < 3)
        return false;
    return std::none_of(page.texts.begin(), page.texts.end(), [&](int t) {
        const Rect& b = elems[t].bbox;
        return elems[t].body && yoverlap(b, cb) > 0.5 * (b.y1 - b.y0) && (b.x1 <= cb.x0 + 1 || b.x0 >= cb.x1 - 1);
    });
}

// Whether the lines `lines` are short entries (a word, a glyph, a code)
// standing in three rows and three columns or more, each with three
// entries or more: a table's cells, not a paragraph. `bs` is the body size.
bool in_rows_and_columns(const std::vector<Elem>& elems, const std::vector<int>& lines, double bs)
{
    if (lines.size() < 9)
        return false;
    std::vector<double> xs, ys;
    for (int t : lines) {
        const Elem& e = elems[t];
        if (!short_entry(e))
            continue;
        xs.push_back((e.bbox.x0 + e.bbox.x1) / 2);
        ys.push_back((e.bbox.y0 + e.bbox.y1) / 2);
    }
    if (xs.size() < 0.8 * lines.size())
        return false;
    // How many runs of centres, each within half the body size of the
    // next, hold three entries or more.
    const auto full_runs = [bs](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        int runs = 0;
        size_t from = 0;
        for (size_t k = 1; k <= v.size(); ++k)
            if (k == v.size() || v[k] - v[k - 1] > 0.5 * bs) {
                runs += k - from >= 3;
                from = k;
            }
        return runs;
    };
    return full_runs(xs) >= 3 && full_runs(ys) >= 3;
}

// Whether a small mark is drawn next to the line `tb`, level with it (a
// legend's swatch or line sample).
bool has_mark(const Page& page, const Rect& tb, double near)
{
    for (int g : page.graphics) {
        const Rect& b = page.elems[g].bbox;
        // A table's column rule beside a cell is no mark.
        const bool small =
            b.x1 - b.x0 <= 6 * near && b.y1 - b.y0 <= 3 * near && (b.x1 - b.x0 > 1 || b.y1 - b.y0 < near);
        const bool beside = (b.x1 <= tb.x0 + 1 && b.x1 >= tb.x0 - 3 * near)
                            || (b.x0 >= tb.x1 - 1 && b.x0 <= tb.x1 + 3 * near);
        if (small && beside && yoverlap(b, tb) > 0)
            return true;
    }
    return false;
}

// The line of text that `t` is a piece of: the pieces level with it that
// follow one another no further apart than a space.
Rect line_through(const Page& page, int t)
{
    const std::vector<Elem>& elems = page.elems;
    const Rect& tb = elems[t].bbox;
    const double h = tb.y1 - tb.y0;
    std::vector<Rect> level;
    for (int o : page.texts) {
        const Rect& ob = elems[o].bbox;
        if (elems[o].dir == RIGHT && yoverlap(ob, tb) >= 0.5 * std::min(h, ob.y1 - ob.y0))
            level.push_back(ob);
    }
    Rect row = tb;
    const auto joins = [&](const Rect& r) { return r.x0 <= row.x1 + 0.5 * h && r.x1 >= row.x0 - 0.5 * h; };
    // Rightwards by where the pieces start, then leftwards by where they end.
    std::sort(level.begin(), level.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
    for (const Rect& r : level)
        if (joins(r))
            row = unite(row, r);
    std::sort(level.begin(), level.end(), [](const Rect& a, const Rect& b) { return a.x1 > b.x1; });
    for (const Rect& r : level)
        if (joins(r))
            row = unite(row, r);
    return row;
}

// A section heading: a number, then its title.
const QRegularExpression& numbered_heading()
{
    static const QRegularExpression re(QStringLiteral("^\\s*[0-9]+(\\.[0-9]+)*\\.?\\s+\\S"));
    return re;
}

// The drawing `cb` with the small labels around it (axis labels, legends),
// measured from the drawing itself, so that labels do not chain on into the
// text round it. Under the drawing, rows of labels as large as the text may
// follow one another (names under the parts of a diagram); a credit line in
// small print under a photo is not the photo's, though a drawing's labels
// under it may be small (an axis's ticks and its name).
Rect with_labels(const Page& page, const Rect& cb, bool picture)
{
    const std::vector<Elem>& elems = page.elems;
    const double bs = page.bs;
    const double top_band = page.top_band, bot_band = page.bot_band;
    const std::vector<char>& cap_line = page.cap_line;
    const double w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
    Rect box = cb;
    std::vector<int> under, over;
    static const QRegularExpression number(QStringLiteral("^\\s*[-\\x{2212}+]?[0-9]+([.,][0-9]+)*\\s*%?\\s*$"));
    // A plot's title: short, and centred over it.
    const auto centred = [&](const Rect& tb) {
        return tb.x1 - tb.x0 <= 0.7 * w && std::abs((tb.x0 + tb.x1) - (cb.x0 + cb.x1)) <= 0.2 * w;
    };
    for (int t : page.texts) {
        // Labels are small; a watermark's letters across it are no label.
        if (elems[t].body || elems[t].running || cap_line[t] || (bs > 0 && elems[t].size > 2.5 * bs))
            continue;
        const Rect& tb = elems[t].bbox;
        // Half a line's height, across the line whichever way it runs.
        const bool upright = elems[t].dir.x != 0;
        const double near = 0.5 * (upright ? tb.y1 - tb.y0 : tb.x1 - tb.x0);
        if (tb.y0 <= top_band + 0.1 || tb.y1 >= bot_band - 0.1)
            continue;
        // A legend's entries beside the drawing start close to its side,
        // though they may run on further than labels round it reach; they
        // are short, smaller than the text, and each has its mark next to it.
        const bool level = tb.y0 >= cb.y0 - 2 * near && tb.y1 <= cb.y1 + 2 * near;
        const bool legend = upright && level && !page.used[t] && tb.x1 - tb.x0 <= 0.5 * w
                            && (bs <= 0 || elems[t].size < bs)
                            && ((tb.x0 >= cb.x1 - near && tb.x0 <= cb.x1 + 6 * near)
                                || (tb.x1 <= cb.x0 + near && tb.x1 >= cb.x0 - 6 * near))
                            && has_mark(page, tb, near);
        // Turned labels hang from the drawing's lower edge, or stand on its
        // upper one (the ticks of an axis along it), however long they are.
        const bool hung = !upright && !page.used[t] && tb.x0 >= cb.x0 - 6 * near
                          && tb.x1 <= cb.x1 + 6 * near && tb.y1 - tb.y0 <= 0.5 * std::max(w, h)
                          && ((tb.y0 >= cb.y0 && tb.y0 <= cb.y1 + 2 * near)
                              || (tb.y1 <= cb.y1 && tb.y1 >= cb.y0 - 2 * near));
        if (legend || hung) {
            box = unite(box, tb);
            continue;
        }
        if (tb.x0 < cb.x0 - near * 6 || tb.x1 > cb.x1 + near * 6)
            continue;
        // Small print set right on the drawing's edge, over or under it
        // (the bit numbers over a register's fields), labels it too; under a
        // photo it is a credit line.
        const bool on_edge = !picture && bs > 0 && elems[t].size < 0.75 * bs && tb.y1 >= cb.y0 - near
                             && tb.y0 <= cb.y1 + near;
        if ((tb.y0 >= cb.y0 - 2 * near && tb.y1 <= cb.y1 + 2 * near) || on_edge)
            box = unite(box, tb);
        else if (tb.y0 >= cb.y1 - near && tb.y1 <= cb.y1 + 12 * near && elems[t].dir == RIGHT && !elems[t].bold
                 && (bs <= 0 || !picture || elems[t].size >= 0.75 * bs))
            under.push_back(t);
        // Over it, a line in print near the text's, or a title in small
        // bold print (a plot's, in the print of its labels).
        else if (tb.y1 <= cb.y0 + near && tb.y0 >= cb.y0 - 12 * near && elems[t].dir == RIGHT
                 && (bs <= 0 || elems[t].size >= 0.75 * bs || elems[t].bold)
                 && !numbered_heading().match(elems[t].text).hasMatch())
            over.push_back(t);
    }
    // Over it, a heading of its own set close above (a problem's number,
    // author and source over a board), line under line.
    std::sort(over.begin(), over.end(), [&](int a, int b) { return elems[a].bbox.y1 > elems[b].bbox.y1; });
    const double top = box.y0;
    for (int t : over) {
        const Rect& tb = elems[t].bbox;
        const double line = bs > 0 ? std::min(tb.y1 - tb.y0, 1.2 * bs) : tb.y1 - tb.y0;
        if (tb.y1 < box.y0 - 0.5 * line)
            break;
        if (tb.x0 < cb.x0 - 2 || tb.x1 > cb.x1 + 2)
            continue;
        box = unite(box, tb);
    }
    // Only a heading of more than a line counts; one line over a drawing
    // may as well be the text's, and so are lines as wide as the drawing
    // (a paragraph that introduces it).
    const auto joined = [&](int t) { return elems[t].bbox.y0 >= box.y0 - 0.5 && elems[t].bbox.y1 <= top + 0.5; };
    if (box.y0 < top
        && (std::count_if(over.begin(), over.end(), joined) < 2 || std::any_of(over.begin(), over.end(), [&](int t) {
                return joined(t) && elems[t].bbox.x1 - elems[t].bbox.x0 >= 0.8 * w;
            })))
        box.y0 = top;
    // But a plot's title is one: the nearest line over it, short, bold or
    // in the print of the plot's own labels (three of them at its size,
    // which is not the text's; a phrase, not a point's letter), centred on
    // it, within two lines of it, with half a line clear over it (not a
    // row's head set close under a table's rule).
    const auto in_plot_print = [&](const Elem& e) {
        if (bs <= 0 || std::abs(e.size - bs) <= 0.5 || e.bbox.x1 - e.bbox.x0 < 3 * e.size)
            return false;
        return std::count_if(page.texts.begin(), page.texts.end(), [&](int t) {
                   return std::abs(elems[t].size - e.size) <= 0.1 && lies_within(elems[t].bbox, box, 0.5);
               }) >= 3;
    };
    // So is a plot's key under its title (a lattice plot's): three short
    // lines or more stacked over the drawing, two of them in small print,
    // none of them code, the lowest within two lines of it, each within a
    // line of the one under it, and over them a bold title centred on it.
    {
        std::vector<int> stacked;
        for (int t : page.texts) {
            const Elem& e = elems[t];
            const Rect& tb = e.bbox;
            if (e.dir == RIGHT && !e.body && !e.running && !cap_line[t] && tb.y1 <= box.y0 + 1
                && tb.y0 >= box.y0 - 0.2 * page.H && xoverlap(tb, cb) > 0)
                stacked.push_back(t);
        }
        std::sort(stacked.begin(), stacked.end(), [&](int a, int b) { return elems[a].bbox.y1 > elems[b].bbox.y1; });
        Rect stack = box;
        int lines = 0, small = 0;
        bool key = true, titled = false;
        for (int t : stacked) {
            const Elem& e = elems[t];
            const Rect& tb = e.bbox;
            const double line = bs > 0 ? std::max(tb.y1 - tb.y0, bs) : tb.y1 - tb.y0;
            if (tb.y1 < stack.y0 - (lines == 0 ? 2 : 1) * line)
                break;
            if (e.mono || page.used[t] || numbered_heading().match(e.text).hasMatch()) {
                key = false;
                break;
            }
            // The plot's title, bold and centred on it, ends the stack.
            if (e.bold) {
                const double bw = box.x1 - box.x0;
                titled = lines > 0 && std::abs((tb.x0 + tb.x1) - (box.x0 + box.x1)) <= 0.2 * bw
                         && tb.x1 - tb.x0 <= bw;
                if (titled)
                    stack = unite(stack, tb);
                break;
            }
            if (tb.x0 < cb.x0 - 2 || tb.x1 > cb.x1 + 2 || tb.x1 - tb.x0 > 0.7 * w) {
                key = false;
                break;
            }
            stack = unite(stack, tb);
            ++lines;
            small += bs > 0 && e.size < bs - 0.75;
        }
        if (key && titled && lines >= 3 && small >= 2)
            box = stack;
    }
    if (box.y0 == top && !over.empty()) {
        const Elem& e = elems[over.front()];
        const Rect& tb = e.bbox;
        const double line = bs > 0 ? std::min(tb.y1 - tb.y0, 1.2 * bs) : tb.y1 - tb.y0;
        double clear = 1e300;
        for (size_t i = 0; i < elems.size(); ++i) {
            const Rect& o = elems[i].bbox;
            if (int(i) != over.front() && xoverlap(o, tb) > 0 && o.y1 <= tb.y0 + 1)
                clear = std::min(clear, tb.y0 - o.y1);
        }
        if ((e.bold || in_plot_print(e)) && centred(tb) && tb.y1 >= top - 2 * line && clear >= 0.5 * line)
            box = unite(box, tb);
    }
    // An axis along its top sets its numbers over it: three of them or
    // more in a row, no further up than an axis's numbers under a foot,
    // each over a tick standing on its upper edge, or, without ticks, a row
    // of numbers alone spread over half its width or more.
    if (!over.empty()) {
        std::vector<double> top_ticks;
        for (int g : page.graphics) {
            const Rect& b = elems[g].bbox;
            if (elems[g].kind == Kind::Path && b.x1 - b.x0 <= 1 && b.y1 - b.y0 <= 0.03 * page.H
                && b.y0 <= cb.y0 + 1 && b.y1 >= cb.y0 - 1)
                top_ticks.push_back((b.x0 + b.x1) / 2);
        }
        std::sort(top_ticks.begin(), top_ticks.end());
        std::vector<int> numbers;
        std::vector<char> ticked;
        for (int t : over) {
            if (!number.match(elems[t].text).hasMatch())
                continue;
            const Rect& tb = elems[t].bbox;
            const double cx = (tb.x0 + tb.x1) / 2, half = std::max(tb.x1 - tb.x0, tb.y1 - tb.y0);
            const auto it = std::lower_bound(top_ticks.begin(), top_ticks.end(), cx - half);
            numbers.push_back(t);
            ticked.push_back(it != top_ticks.end() && *it <= cx + half);
        }
        const double edge = box.y0;
        for (size_t k = 0; k < numbers.size(); ++k) {
            const Rect& tb = elems[numbers[k]].bbox;
            const double h = tb.y1 - tb.y0;
            const auto level = [&](int o) { return yoverlap(elems[o].bbox, tb) > 0.5 * h; };
            int in_row = 0, ticked_in_row = 0;
            double x0 = tb.x0, x1 = tb.x1;
            for (size_t o = 0; o < numbers.size(); ++o)
                if (level(numbers[o])) {
                    ++in_row;
                    ticked_in_row += ticked[o];
                    x0 = std::min(x0, elems[numbers[o]].bbox.x0);
                    x1 = std::max(x1, elems[numbers[o]].bbox.x1);
                }
            const bool alone = in_row == std::count_if(over.begin(), over.end(), level);
            const bool axis = ticked_in_row >= 3 || (in_row >= 3 && alone && x1 - x0 >= 0.5 * w && x0 >= cb.x0 - 1
                                                     && x1 <= cb.x1 + 1);
            if (axis && tb.y1 >= edge - 1.6 * h)
                box = unite(box, tb);
        }
    }
    // A line under it that reads on out of its reach, in pieces (words
    // between formulas), is a line of the text.
    under.erase(std::remove_if(under.begin(), under.end(),
                               [&](int t) {
                                   const double near = 0.5 * (elems[t].bbox.y1 - elems[t].bbox.y0);
                                   const Rect row = line_through(page, t);
                                   return row.x0 < cb.x0 - near * 6 || row.x1 > cb.x1 + near * 6;
                               }),
                under.end());
    std::sort(under.begin(), under.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    // An axis along the foot may set its numbers further down, each under
    // its tick, and its name under them.
    // Ticks: short upright strokes, at its foot (`ticks`, by their x) or
    // anywhere within it (`marks`). Only lines under it have use for them.
    std::vector<double> ticks, foot_ticks;
    std::vector<Rect> marks;
    for (size_t k = 0; k < page.graphics.size() && !under.empty(); ++k) {
        const int g = page.graphics[k];
        const Rect& b = elems[g].bbox;
        if (elems[g].kind != Kind::Path || b.x1 - b.x0 > 1 || b.y1 - b.y0 > 0.03 * page.H)
            continue;
        if (b.y1 >= cb.y1 - 1 && b.y0 >= cb.y0)
            ticks.push_back((b.x0 + b.x1) / 2);
        if (b.y1 >= cb.y1 - 1 && b.y1 <= cb.y1 + 1 && b.y0 >= cb.y0)
            foot_ticks.push_back((b.x0 + b.x1) / 2);
        if (lies_within(b, cb, 1))
            marks.push_back(b);
    }
    std::sort(ticks.begin(), ticks.end());
    std::sort(foot_ticks.begin(), foot_ticks.end());
    // What stands under a tick names it: a number, or a short word (a
    // category along a bar plot's axis) centred under a tick at the foot.
    std::vector<char> tick_number(under.size(), 0), tick_name(under.size(), 0);
    for (size_t k = 0; k < under.size(); ++k) {
        const Rect& tb = elems[under[k]].bbox;
        const double cx = (tb.x0 + tb.x1) / 2, half = std::max(tb.x1 - tb.x0, tb.y1 - tb.y0);
        const auto it = std::lower_bound(ticks.begin(), ticks.end(), cx - half);
        tick_number[k] = it != ticks.end() && *it <= cx + half && number.match(elems[under[k]].text).hasMatch();
        const double off = std::max(2.0, 0.2 * (tb.x1 - tb.x0));
        const auto foot = std::lower_bound(foot_ticks.begin(), foot_ticks.end(), cx - off);
        tick_name[k] = foot != foot_ticks.end() && *foot <= cx + off && tb.x1 - tb.x0 <= 0.3 * w;
    }
    // The numbers may stand within the drawing's reach already, each under
    // a tick that ends above the drawing's foot.
    bool axis_numbers = false;
    if (!under.empty()) {
        std::vector<Rect> at_foot;
        for (int t : page.texts) {
            const Rect& tb = elems[t].bbox;
            const double th = tb.y1 - tb.y0, cx = (tb.x0 + tb.x1) / 2, half = std::max(tb.x1 - tb.x0, th);
            if (elems[t].dir != RIGHT || !lies_within(tb, box, 0.5) || tb.y1 < box.y1 - 0.5
                || !number.match(elems[t].text).hasMatch())
                continue;
            if (std::any_of(marks.begin(), marks.end(), [&](const Rect& m) {
                    return std::abs((m.x0 + m.x1) / 2 - cx) <= half && m.y1 <= tb.y0 + 1 && m.y1 >= tb.y0 - th;
                }))
                at_foot.push_back(tb);
        }
        for (const Rect& a : at_foot)
            axis_numbers = axis_numbers || std::count_if(at_foot.begin(), at_foot.end(), [&](const Rect& b) {
                               return yoverlap(a, b) > 0.5 * (a.y1 - a.y0);
                           }) >= 3;
    }
    for (size_t k = 0; k < under.size(); ++k) {
        const Rect& tb = elems[under[k]].bbox;
        const double h = tb.y1 - tb.y0;
        int in_row = 0, names_in_row = 0;
        for (size_t o = 0; o < under.size(); ++o)
            if (yoverlap(elems[under[o]].bbox, tb) > 0.5 * h) {
                in_row += tick_number[k] && tick_number[o];
                names_in_row += tick_name[k] && tick_name[o];
            }
        const bool numbers_row = in_row >= 3 || names_in_row >= 2;
        const bool axis_name = axis_numbers && tb.x1 - tb.x0 <= 0.25 * w
                               && std::abs((tb.x0 + tb.x1) - (cb.x0 + cb.x1)) <= 0.3 * w;
        if (tb.y0 > box.y1 + (numbers_row || axis_name ? 1.6 : 0.5) * h)
            break;
        // Only an axis's name, under its numbers, stands that far down.
        if (tb.y1 > cb.y1 + 4 * h && !axis_name)
            continue;
        axis_numbers = axis_numbers || numbers_row;
        box = unite(box, tb);
    }
    // Beside it, an axis's name turned along the numbers of its ticks, no
    // further from them than twice its own thickness on the left, where
    // axes are named; on the right, where the name of the next plot's axis
    // may stand, one and a half times.
    for (int t : page.texts) {
        const Elem& e = elems[t];
        const Rect& tb = e.bbox;
        if (e.dir.x != 0 || e.body || e.running || cap_line[t] || page.used[t] || tb.y0 < box.y0 || tb.y1 > box.y1)
            continue;
        // Longer than half the box, it is centred on the drawing.
        if (tb.y1 - tb.y0 > 0.5 * (box.y1 - box.y0) && std::abs((tb.y0 + tb.y1) - (cb.y0 + cb.y1)) > 0.2 * h)
            continue;
        const double thick = tb.x1 - tb.x0;
        if ((tb.x1 <= box.x0 && tb.x1 >= box.x0 - 2 * thick) || (tb.x0 >= box.x1 && tb.x0 <= box.x1 + 1.5 * thick))
            box = unite(box, tb);
    }
    return box;
}

// Large enough to be a figure by its size alone.
bool large_enough(const Rect& b, double W, double H)
{
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    return w >= 0.15 * W && h >= 0.06 * H && w * h >= 0.03 * W * H;
}

// A drawing without a caption, with its labels; `whole` when it makes a
// figure by itself, else a piece that may only count among others.
struct Item {
    Rect box;
    bool whole = false;
    bool picture = false; // a picture makes most of it: a photo or a screenshot is an object of its own
    bool solid = false;   // holds a drawing whole by itself
    int count = 1;        // the like figures joined in it
    int panels = 1;       // the parts of one picture, set apart, in it
};

// Drawings set in a row or a column, or in a grid of both (panels of plots,
// samples of a pattern side by side), close for their size and with no text
// between them, are one figure. Pieces too small to count alone join the
// drawing next to them, level with it or in line under it, when the gap is
// small beside the larger of the two, and count when the group is large. Two
// figures each whole by itself stay two, unless they are of a series of
// three or more alike (a row of samples, a grid of plots).
void join_rows_and_grids(const Page& page, std::vector<Item>& items)
{
    const std::vector<Elem>& elems = page.elems;
    const auto near = [&](const Item& a, const Item& b, double reach = 0.3) {
        if (a.picture || b.picture)
            return false;
        const Rect &ra = a.box, &rb = b.box;
        const double wa = ra.x1 - ra.x0, ha = ra.y1 - ra.y0, wb = rb.x1 - rb.x0, hb = rb.y1 - rb.y0;
        const bool row = yoverlap(ra, rb) >= 0.5 * std::min(ha, hb);
        const bool column = xoverlap(ra, rb) >= 0.5 * std::min(wa, wb);
        if (!row && !column)
            return false;
        const double gap = std::max(-xoverlap(ra, rb), -yoverlap(ra, rb));
        if (gap > reach * std::max({wa, ha, wb, hb}))
            return false;
        const Rect u = unite(ra, rb);
        // The gap between the two, as wide as both where they stand side
        // by side, as high as both where they stand one over the other.
        const Rect gap_box = row ? Rect{std::min(ra.x1, rb.x1), u.y0, std::max(ra.x0, rb.x0), u.y1}
                                 : Rect{u.x0, std::min(ra.y1, rb.y1), u.x1, std::max(ra.y0, rb.y0)};
        for (int t : page.texts) {
            // A number or a letter left over between them (a sample's) is
            // the grid's own label; a word or a line of words is not.
            if (!elems[t].body && !page.cap_line[t] && elems[t].text.simplified().size() <= 4)
                continue;
            const Rect& tb = elems[t].bbox;
            const double cx = (tb.x0 + tb.x1) / 2, cy = (tb.y0 + tb.y1) / 2;
            const auto in = [&](const Rect& r) { return cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1; };
            if (in(u) && !in(ra) && !in(rb))
                return false;
            // Body text running across the gap, though wider than both.
            const bool across = row ? cx > gap_box.x0 && cx < gap_box.x1 : cy > gap_box.y0 && cy < gap_box.y1;
            if (elems[t].body && across && inter(tb, gap_box) > 0)
                return false;
        }
        // A captioned object between or across them keeps them apart.
        return std::none_of(page.results.begin(), page.results.end(),
                            [&](const Rect& r) { return inter(r, u) > 0.1 * std::min(area(r), area(u)); });
    };
    const auto alike = [](const Rect& a, const Rect& b) {
        const double wa = a.x1 - a.x0, ha = a.y1 - a.y0, wb = b.x1 - b.x0, hb = b.y1 - b.y0;
        return std::abs(wa - wb) <= 0.15 * std::max(wa, wb) && std::abs(ha - hb) <= 0.15 * std::max(ha, hb);
    };
    // Series of like figures: a pair joins when the two have three or more
    // like neighbours between them, so that a lone pair stays apart; two
    // like series join as well (the halves of a grid under two headings).
    for (bool joined = true; joined;) {
        joined = false;
        const int n = int(items.size());
        std::vector<std::pair<int, int>> pairs;
        std::vector<int> like(n, 0);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (items[i].whole && items[j].whole && alike(items[i].box, items[j].box)
                    && near(items[i], items[j], 0.6)) {
                    pairs.push_back({i, j});
                    ++like[i];
                    ++like[j];
                }
        Groups groups(n);
        for (const auto& [i, j] : pairs)
            if (like[i] + like[j] >= 3 || (items[i].count > 1 && items[j].count > 1)) {
                groups.join(i, j);
                joined = true;
            }
        std::vector<Item> series;
        std::map<int, size_t> series_of;
        for (int i = 0; i < n; ++i) {
            auto [it, fresh] = series_of.try_emplace(groups.root(i), series.size());
            if (fresh) {
                series.push_back(items[i]);
            } else {
                Item& s = series[it->second];
                s.box = unite(s.box, items[i].box);
                s.count += items[i].count;
            }
        }
        items = std::move(series);
    }
    // A piece near two drawings goes with the nearer (a title bar between
    // two tables, close over the second's head).
    const auto apart = [](const Rect& a, const Rect& b) { return std::max(-xoverlap(a, b), -yoverlap(a, b)); };
    for (size_t p = 0; p < items.size();) {
        int nearest = -1, drawings = 0;
        for (size_t s = 0; s < items.size() && !items[p].solid; ++s)
            if (s != p && items[s].solid && near(items[p], items[s])) {
                ++drawings;
                if (nearest < 0 || apart(items[p].box, items[s].box) < apart(items[p].box, items[nearest].box))
                    nearest = int(s);
            }
        if (drawings < 2) {
            ++p;
            continue;
        }
        Item& kept = items[nearest];
        kept.box = unite(kept.box, items[p].box);
        kept.whole = kept.whole || items[p].whole || large_enough(kept.box, page.W, page.H);
        items.erase(items.begin() + long(p));
    }
    // Pieces join what lies next to them; a group of pieces stays a piece
    // to join by, however large it grows. Drawings side by side whose
    // labels reach into each other are one (the panels of a plot in a row,
    // one's axis name beside the other's numbers).
    const auto panels = [](const Item& a, const Item& b) {
        return !a.picture && !b.picture && inter(a.box, b.box) > 0
               && yoverlap(a.box, b.box) >= 0.8 * std::min(a.box.y1 - a.box.y0, b.box.y1 - b.box.y0);
    };
    // A small drawing set beside a large one, within its height or its
    // width, is its key or its mark (a map's north arrow), whole though it
    // is by itself.
    const auto small_beside = [](const Item& a, const Item& b) {
        const Rect& s = area(a.box) <= area(b.box) ? a.box : b.box;
        const Rect& l = area(a.box) <= area(b.box) ? b.box : a.box;
        return area(s) <= 0.05 * area(l)
               && ((s.y0 >= l.y0 && s.y1 <= l.y1) || (s.x0 >= l.x0 && s.x1 <= l.x1));
    };
    merge_until_stable(
        items,
        [&](const Item& a, const Item& b) {
            return ((!(a.solid && b.solid) || small_beside(a, b)) && near(a, b)) || panels(a, b);
        },
        [&](Item& kept, const Item& item) {
            kept.box = unite(kept.box, item.box);
            kept.solid = kept.solid || item.solid;
            kept.whole = kept.whole || item.whole || large_enough(kept.box, page.W, page.H);
        });
    // The title centred over a drawing of panels: the one line right over
    // it, short, no body text, in print at least `least_size` times the
    // text's, with nothing drawn between; -1 when there is none.
    const auto title_over = [&](const Rect& b, double least_size) {
        const double w = b.x1 - b.x0;
        int title = -1;
        for (int t : page.texts) {
            const Elem& e = elems[t];
            const Rect& tb = e.bbox;
            if (e.dir != RIGHT || tb.y1 > b.y0 + 0.5 || (title >= 0 && tb.y1 <= elems[title].bbox.y1)
                || xoverlap(tb, b) <= 0)
                continue;
            title = t;
        }
        if (title < 0 || page.bs <= 0)
            return -1;
        const Elem& e = elems[title];
        const Rect& tb = e.bbox;
        const bool clear = std::none_of(page.graphics.begin(), page.graphics.end(), [&](int g) {
            const Rect& o = elems[g].bbox;
            return xoverlap(o, tb) > 0 && o.y0 >= tb.y1 - 0.5 && o.y1 <= b.y0 - 0.5;
        });
        const bool fits = !e.body && !e.running && !page.cap_line[title] && e.size >= least_size * page.bs
                          && tb.x1 - tb.x0 <= 0.5 * w && std::abs((tb.x0 + tb.x1) - (b.x0 + b.x1)) <= 0.1 * w
                          && b.y0 - tb.y1 <= 6 * e.size && clear;
        return fits ? title : -1;
    };
    // Panels of unlike sizes side by side, each a drawing by itself, are
    // one figure when one such title stands over them all, in print as
    // large as the text's or nearly (a plot's own title over its panels);
    // so are the panels of one picture.
    {
        const int n = int(items.size());
        Groups groups(n);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const Rect &a = items[i].box, &b = items[j].box;
                if (yoverlap(a, b) >= 0.5 * std::min(a.y1 - a.y0, b.y1 - b.y0) && near(items[i], items[j]))
                    groups.join(i, j);
            }
        std::map<int, Rect> spans;
        std::map<int, int> members;
        for (int i = 0; i < n; ++i) {
            auto [it, fresh] = spans.try_emplace(groups.root(i), items[i].box);
            if (!fresh)
                it->second = unite(it->second, items[i].box);
            members[groups.root(i)] += items[i].panels;
        }
        std::vector<Item> rows;
        std::map<int, size_t> row_of;
        std::map<int, int> title_of;
        for (const auto& [r, span] : spans)
            if (members[r] >= 2)
                title_of[r] = title_over(span, 0.9);
        for (int i = 0; i < n; ++i) {
            const int r = groups.root(i);
            if (members[r] < 2 || title_of[r] < 0) {
                rows.push_back(items[i]);
                continue;
            }
            auto [it, fresh] = row_of.try_emplace(r, rows.size());
            if (fresh) {
                rows.push_back(items[i]);
                rows.back().box = unite(spans[r], elems[title_of[r]].bbox);
                continue;
            }
            Item& kept = rows[it->second];
            kept.count += items[i].count;
            kept.whole = kept.whole || items[i].whole;
            kept.solid = kept.solid || items[i].solid;
        }
        items = std::move(rows);
    }
    // A series of three like panels or more (a plot drawn a panel for each
    // data set) takes such a title in print larger than the text's.
    for (Item& item : items) {
        if (item.picture || item.count < 3)
            continue;
        const int title = title_over(item.box, 1.2);
        if (title >= 0)
            item.box = unite(item.box, elems[title].bbox);
    }
}

// A table with neither caption nor frame: rules of one width set one over
// another, with rows of two or more cells between them (a header rule and
// the rules over and under it). Lines of a paragraph between two rules are
// one cell a row, and make no table.
void add_ruled_tables(Page& page, const std::vector<int>& free)
{
    const std::vector<Elem>& elems = page.elems;
    const double W = page.W;
    const double lh = page.bs > 0 ? 1.2 * page.bs : 12;
    std::vector<int> rules;
    for (int g : free) {
        const Rect& b = elems[g].bbox;
        // A rule inside an object found already (a float's own) is that object's.
        if (!is_rule(elems[g]) || b.x1 - b.x0 < 0.1 * W
            || std::any_of(page.results.begin(), page.results.end(), [&](const Rect& r) { return lies_within(b, r, 1); }))
            continue;
        rules.push_back(g);
    }
    std::vector<std::vector<int>> widths; // rules of one span of x
    for (int g : rules) {
        const Rect& b = elems[g].bbox;
        auto it = std::find_if(widths.begin(), widths.end(), [&](const std::vector<int>& w) {
            const Rect& o = elems[w[0]].bbox;
            return std::abs(o.x0 - b.x0) <= 2 && std::abs(o.x1 - b.x1) <= 2;
        });
        if (it == widths.end())
            widths.push_back({g});
        else
            it->push_back(g);
    }
    // A line of the text's paragraphs between two rules, reaching past both
    // their ends, parts them: no table holds one (code boxes framed down a
    // page, the text running between them). So do two lines of it as wide
    // as the rules, near enough, when the rules run a little past the text.
    std::vector<std::vector<int>> runs;
    for (std::vector<int>& group : widths) {
        std::sort(group.begin(), group.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
        runs.push_back({group[0]});
        for (size_t k = 1; k < group.size(); ++k) {
            const Rect &above = elems[group[k - 1]].bbox, &below = elems[group[k]].bbox;
            const double w = above.x1 - above.x0;
            int wide = 0;
            bool parted = false;
            for (int t : page.texts) {
                const Rect& b = elems[t].bbox;
                const double cy = (b.y0 + b.y1) / 2;
                if (!elems[t].body || cy <= above.y1 || cy >= below.y0)
                    continue;
                parted = parted || (b.x0 <= above.x0 + 2 && b.x1 >= above.x1 - 2);
                wide += b.x0 >= above.x0 - 2 && b.x1 <= above.x1 + 2 && b.x1 - b.x0 >= 0.9 * w;
            }
            if (parted || wide >= 2)
                runs.push_back({});
            runs.back().push_back(group[k]);
        }
    }
    // Two rules that uprights at both their ends close into a box are a
    // frame's edges (a listing's), judged with the frame's drawing already.
    const auto upright_at = [&](double x, double y0, double y1) {
        return std::any_of(free.begin(), free.end(), [&](int g) {
            const Rect& b = elems[g].bbox;
            return b.x1 - b.x0 <= 2 && std::abs((b.x0 + b.x1) / 2 - x) <= 2 && b.y0 <= y0 + 2 && b.y1 >= y1 - 2;
        });
    };
    for (const std::vector<int>& group : runs) {
        if (group.size() < 2)
            continue;
        if (group.size() == 2) {
            const Rect &top = elems[group[0]].bbox, &bottom = elems[group[1]].bbox;
            if (upright_at(top.x0, top.y0, bottom.y1) && upright_at(top.x1, top.y0, bottom.y1))
                continue;
        }
        Rect span = elems[group[0]].bbox;
        for (int g : group)
            span = unite(span, elems[g].bbox);
        if (span.y1 - span.y0 < 2 * lh)
            continue;
        std::vector<int> cells;
        bool caption_inside = false;
        for (int t : page.texts) {
            const Rect& b = elems[t].bbox;
            const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
            if (cx < span.x0 - 2 || cx > span.x1 + 2 || cy < span.y0 || cy > span.y1)
                continue;
            caption_inside = caption_inside || page.cap_line[t];
            cells.push_back(t);
        }
        if (caption_inside || cells.size() < 4)
            continue;
        // Rows of two or more cells, and a column of cells lined up (by
        // their left or right edges or their middles) across two of them.
        std::vector<Rect> next_cells; // each cell's nearest neighbour on its right
        for (int a : cells) {
            const Rect& ra = elems[a].bbox;
            const Rect* next = nullptr;
            for (int b : cells) {
                const Rect& rb = elems[b].bbox;
                if (b != a && yoverlap(ra, rb) > 0.5 * (ra.y1 - ra.y0) && rb.x0 > ra.x1 && (!next || rb.x0 < next->x0))
                    next = &rb;
            }
            if (next)
                next_cells.push_back(*next);
        }
        bool lined_up = false;
        for (size_t a = 0; a < next_cells.size() && !lined_up; ++a)
            for (size_t b = a + 1; b < next_cells.size() && !lined_up; ++b) {
                const Rect &ra = next_cells[a], &rb = next_cells[b];
                lined_up = yoverlap(ra, rb) < 0
                           && (std::abs(ra.x0 - rb.x0) <= 1 || std::abs(ra.x1 - rb.x1) <= 1
                               || std::abs(ra.x0 + ra.x1 - rb.x0 - rb.x1) <= 2);
            }
        if (!lined_up)
            continue;
        Rect box = span;
        for (int t : cells)
            box = unite(box, elems[t].bbox);
        if (std::none_of(page.results.begin(), page.results.end(),
                         [&](const Rect& r) { return inter(r, box) > 0.3 * area(box); }))
            page.results.push_back(box);
    }
}

// A drawing that a captioned object holds the most of is all of it the
// object's, though it reaches out of the caption's column; and so on, for
// what it then holds the most of, a few steps out. A ground or frame round a
// caption is the panel the float stands in.
void widen_over_half_held(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<int> cap_lines;
    for (int t : page.texts)
        if (page.cap_line[t])
            cap_lines.push_back(t);
    const auto round_caption = [&](const Rect& b) {
        return std::any_of(cap_lines.begin(), cap_lines.end(), [&](int t) { return lies_within(elems[t].bbox, b, 0); });
    };
    for (Rect& r : page.results)
        for (int step = 0; step < 4; ++step) {
            bool grew = false;
            for (int g : page.graphics) {
                const Rect& b = elems[g].bbox;
                if (!elems[g].running && b.y0 > page.top_band + 0.1 && b.y1 < page.bot_band - 0.1
                    && !lies_within(b, r, 0) && inter(b, r) >= 0.5 * std::max(area(b), 1e-6) && !round_caption(b)) {
                    r = unite(r, b);
                    grew = true;
                }
            }
            if (!grew)
                break;
        }
}

// A sub-figure's caption under a drawing, where no caption names the whole
// ("(a) Scatter plot of ..."): a paragraph opening with a letter or a roman
// numeral in parentheses, starting within two lines under the
// drawing, centred on it and not much wider. The drawing with it, or as it
// was.
Rect with_sub_caption(const Page& page, const Rect& box)
{
    static const QRegularExpression label(QStringLiteral("^\\s*\\(([a-z]|[ivx]+)\\)\\s+\\S"));
    const std::vector<Elem>& elems = page.elems;
    const double w = box.x1 - box.x0, cx = (box.x0 + box.x1) / 2;
    int first = -1;
    for (int t : page.texts) {
        const Elem& e = elems[t];
        const Rect& tb = e.bbox;
        const double lh = tb.y1 - tb.y0;
        if (e.dir != RIGHT || !e.first || e.running || page.cap_line[t] || page.used[t] || tb.y0 < box.y1 - 0.5
            || tb.y0 > box.y1 + 2 * lh || tb.x1 - tb.x0 > 1.6 * w || tb.x0 > cx || tb.x1 < cx
            || !label.match(e.text).hasMatch())
            continue;
        if (first < 0 || tb.y0 < elems[first].bbox.y0)
            first = t;
    }
    if (first < 0)
        return box;
    std::vector<int> lines;
    return unite(box, caption_extent(elems, page.texts, first, &lines));
}

} // namespace

double glyph_grid_area(const std::vector<Elem>& elems, std::vector<int> lines)
{
    std::sort(lines.begin(), lines.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    const auto glyphs = [&](int t) { return short_entry(elems[t]); };
    double total = 0;
    size_t k = 0;
    while (k < lines.size()) {
        size_t end = k + 1;
        while (end < lines.size() && glyphs(lines[end - 1]) && glyphs(lines[end])) {
            const Elem &a = elems[lines[end - 1]], &b = elems[lines[end]];
            const double step = b.bbox.y0 - a.bbox.y0;
            if (step <= 0.5 * a.size || step > 1.05 * a.size || std::abs(a.size - b.size) > 0.1 * a.size
                || xoverlap(a.bbox, b.bbox) < 0.8 * std::min(a.bbox.x1 - a.bbox.x0, b.bbox.x1 - b.bbox.x0))
                break;
            ++end;
        }
        if (end - k >= 3)
            for (size_t j = k; j < end; ++j)
                total += area(elems[lines[j]].bbox);
        k = end;
    }
    return total;
}

// A frame across most of the text's width round a line or two of text at
// the text's size and a small sign beside them (a tip's or a note's icon):
// a box of text, though its lines are too few to count as body text.
bool note_box(const Page& page, const std::vector<int>& members, const Rect& cb, const std::vector<int>& inside)
{
    const std::vector<Elem>& elems = page.elems;
    const double w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
    if (page.bs <= 0 || w < 0.5 * (page.text_x1 - page.text_x0))
        return false;
    bool framed = false;
    std::optional<Rect> sign;
    for (int m : members) {
        const Rect& r = elems[m].bbox;
        const bool along = r.y1 - r.y0 <= 2 && (std::abs(r.y0 - cb.y0) <= 1 || std::abs(r.y1 - cb.y1) <= 1);
        const bool upright = r.x1 - r.x0 <= 2 && (std::abs(r.x0 - cb.x0) <= 1 || std::abs(r.x1 - cb.x1) <= 1);
        const bool whole = area(r) >= 0.8 * w * h;
        if (elems[m].kind == Kind::Path && (along || upright || whole)) {
            framed = framed || whole || upright;
            continue;
        }
        sign = sign ? unite(*sign, r) : r;
    }
    const double lh = 1.2 * page.bs;
    if (!framed || !sign || sign->x1 - sign->x0 > 3 * lh || sign->y1 - sign->y0 > 3 * lh)
        return false;
    return std::any_of(inside.begin(), inside.end(), [&](int t) {
        const Elem& e = elems[t];
        return e.dir == RIGHT && !page.cap_line[t] && std::abs(e.size - page.bs) <= 0.5 && e.bbox.x0 >= sign->x1
               && e.bbox.x1 - e.bbox.x0 >= 2 * (sign->x1 - sign->x0);
    });
}

void add_uncaptioned_clusters(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const double W = page.W, H = page.H;
    const std::vector<int> table_rows = tinted_table_rows(page);
    widen_over_half_held(page);
    const std::vector<int> free = uncaptioned_graphics(page, table_rows);
    const long n_captioned = long(page.results.size());
    const double gapc = 0.012 * W;
    std::vector<Rect> free_boxes;
    for (int g : free)
        free_boxes.push_back(elems[g].bbox);
    std::vector<Cluster> clusters = clusters_of(free_boxes, free, gapc, W, H);
    for (Cluster& c : clusters) {
        for (int m : c.members)
            if (elems[m].clip >= 0)
                c.clips.push_back(elems[m].clip);
        std::sort(c.clips.begin(), c.clips.end());
        c.clips.erase(std::unique(c.clips.begin(), c.clips.end()), c.clips.end());
    }
    // Cluster boxes that have grown into each other join too, and so do
    // the parts of one table on tinted rows with untinted rows between.
    const bool tables = std::any_of(table_rows.begin(), table_rows.end(), [](int t) { return t > 0; });
    const auto one_table = [&](const Cluster& c, const Cluster& o) {
        return tables && std::any_of(c.members.begin(), c.members.end(), [&](int m) {
            return table_rows[m] > 0 && std::any_of(o.members.begin(), o.members.end(), [&](int n) {
                       return table_rows[n] == table_rows[m];
                   });
        });
    };
    // So do the pieces of one drawing set one over the other, the narrower
    // well within the other's width, closer than a line with no text
    // between them (a node over the arrows that lead to the next). Drawings
    // of one width stacked so (boards, boxes) stay apart.
    const double line_gap = page.bs > 0 ? 1.2 * page.bs : 12;
    const auto stacked_pieces = [&](const Rect& a, const Rect& b) {
        const Rect& upper = a.y0 <= b.y0 ? a : b;
        const Rect& lower = a.y0 <= b.y0 ? b : a;
        const double gap = lower.y0 - upper.y1;
        if (gap < 0 || gap > line_gap)
            return false;
        const Rect& narrow = a.x1 - a.x0 <= b.x1 - b.x0 ? a : b;
        const Rect& wide = a.x1 - a.x0 <= b.x1 - b.x0 ? b : a;
        if (narrow.x0 < wide.x0 - gapc || narrow.x1 > wide.x1 + gapc
            || narrow.x1 - narrow.x0 > 0.8 * (wide.x1 - wide.x0))
            return false;
        const Rect between{std::max(a.x0, b.x0), upper.y1, std::min(a.x1, b.x1), lower.y0};
        return std::none_of(texts.begin(), texts.end(), [&](int t) { return inter(elems[t].bbox, between) > 0; });
    };
    // And so do the parts of one picture placed in the page, drawn cut to
    // its box (the panels of a plot), with no text of the page between.
    const auto share_clip = [](const Cluster& c, const Cluster& o) {
        return std::any_of(c.clips.begin(), c.clips.end(),
                           [&](int k) { return std::binary_search(o.clips.begin(), o.clips.end(), k); });
    };
    const auto one_picture = [&](const Cluster& c, const Cluster& o) {
        if (!share_clip(c, o))
            return false;
        const Rect both = unite(c.box, o.box);
        return std::none_of(texts.begin(), texts.end(), [&](int t) {
            return (elems[t].body || page.cap_line[t]) && centre_inside(elems[t].bbox, both);
        });
    };
    merge_until_stable(
        clusters,
        [gapc, &one_table, &stacked_pieces, &one_picture](const Cluster& c, const Cluster& o) {
            const Rect &cb = c.box, &ob = o.box;
            return (cb.x0 <= ob.x1 + gapc && ob.x0 <= cb.x1 + gapc && cb.y0 <= ob.y1 + gapc && ob.y0 <= cb.y1 + gapc)
                   || one_table(c, o) || stacked_pieces(cb, ob) || one_picture(c, o);
        },
        [gapc, &share_clip](Cluster& o, const Cluster& c) {
            const Rect &cb = c.box, &ob = o.box;
            if ((cb.x0 > ob.x1 + gapc || ob.x0 > cb.x1 + gapc || cb.y0 > ob.y1 + gapc || ob.y0 > cb.y1 + gapc)
                && share_clip(c, o))
                o.panels += c.panels;
            o.box = unite(o.box, c.box);
            o.members.insert(o.members.end(), c.members.begin(), c.members.end());
            std::vector<int> clips;
            std::set_union(o.clips.begin(), o.clips.end(), c.clips.begin(), c.clips.end(), std::back_inserter(clips));
            o.clips = std::move(clips);
        });
    // Pictures alone, set apart by a clear gap (screenshots one over the
    // other), are pictures each; only those that touch are tiles of one.
    {
        std::vector<Cluster> parted;
        for (Cluster& c : clusters) {
            const bool pictures = c.members.size() > 1 && std::all_of(c.members.begin(), c.members.end(), [&](int m) {
                return elems[m].kind == Kind::Image;
            });
            if (!pictures) {
                parted.push_back(std::move(c));
                continue;
            }
            std::vector<Rect> boxes;
            for (int m : c.members)
                boxes.push_back(elems[m].bbox);
            for (Cluster& part : clusters_of(boxes, c.members, 1, W, H))
                parted.push_back(std::move(part));
        }
        clusters = std::move(parted);
    }
    // Panels set close together may join round the body text between them;
    // such a group is taken apart again with a tighter gap, once.
    std::vector<Item> items;
    std::vector<std::pair<Cluster, bool>> work;
    const std::vector<int> bars = title_bars(page, table_rows);
    for (const Cluster& c : clusters)
        for (Cluster& part : split_at_title_bars(page, c, bars))
            work.push_back({std::move(part), true});
    for (size_t wi = 0; wi < work.size(); ++wi) {
        const Cluster cl = without_text_grounds(work[wi].first, elems, texts, table_rows);
        if (cl.members.empty())
            continue;
        const bool may_split = work[wi].second;
        const Rect& cb = cl.box;
        const double w = cb.x1 - cb.x0, h = cb.y1 - cb.y0;
        // A picture may be small (one that the text runs round); drawn
        // groups that small are marks and symbols.
        // So may a diagram of many strokes (a circuit, a small tree).
        // So may a shape drawn alone in a stroke or three (a triangle, a
        // circle, an arrow), where a frame or a rule draws only lines along
        // the page's edges.
        bool picture = false;
        double shape = 0;
        int strokes = 0;
        for (int m : cl.members) {
            picture = picture || elems[m].kind == Kind::Image;
            shape = std::max(shape, elems[m].shape);
            strokes += elems[m].kind == Kind::Path ? elems[m].parts : 0;
        }
        const bool lone_shape = shape >= 0.015 * W && strokes <= 3;
        const bool big = large_enough(cb, W, H);
        const bool fair_size = w >= 0.07 * W && h >= 0.04 * H;
        // A group too small to stand alone may still be one of a row or a
        // grid of drawings, which together make a figure. A lone shape
        // stands alone, but joins the drawings next to it.
        // A drawing that a caption beside it names is a figure, whatever
        // it is drawn of.
        const bool named = fair_size && std::any_of(page.beside.begin(), page.beside.end(), [&](const Rect& c) {
            return captions_from_beside(page, cb, c);
        });
        // So is a block under a bar that holds its title, and a frame
        // round curves or slanted lines (a drawing of a few strokes).
        const bool frame_round_strokes
            = std::any_of(cl.members.begin(), cl.members.end(),
                          [&](int m) { return elems[m].kind == Kind::Path && area(elems[m].bbox) >= 0.8 * w * h; })
              && std::count_if(cl.members.begin(), cl.members.end(), [&](int m) {
                     return elems[m].shape >= 0.1 * std::min(w, h) && area(elems[m].bbox) < 0.5 * w * h;
                 }) >= 2;
        // A diagram of many strokes between its labels (boxes and arrows
        // between names) has the size of the whole, labels and all, as long
        // as the strokes make much of it (not a row of dots over a title).
        const auto labelled_fair_size = [&] {
            const Rect lb = with_labels(page, cb, false);
            return lb.x1 - lb.x0 >= 0.07 * W && lb.y1 - lb.y0 >= 0.04 * H && w * h >= 0.3 * area(lb);
        };
        const bool solid = big || ((picture || strokes >= 8) && fair_size) || named || (cl.title_bar && fair_size)
                           || (frame_round_strokes && fair_size)
                           || (!picture && strokes >= 8 && w >= 0.07 * W && labelled_fair_size());
        const bool whole = solid || (lone_shape && fair_size);
        if (!whole && std::max(w, h) < 0.05 * W)
            continue; // a mark or a symbol
        std::vector<int> inside;
        bool has_body = false;
        for (int t : texts)
            if (inter(elems[t].bbox, cb) > 0.5 * area(elems[t].bbox)) {
                inside.push_back(t);
                // A title in its bar is no body text of the block's.
                has_body = has_body || (elems[t].body && !(cl.title_bar && lies_within(elems[t].bbox, *cl.title_bar, 1)));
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
        const bool ruled_columns = columns
                                   || std::any_of(cl.members.begin(), cl.members.end(), [&](int m) { return table_rows[m]; });
        // So do short entries set in rows and columns (a font's code
        // table, its lines drawn as one path).
        columns = ruled_columns || in_rows_and_columns(elems, inside, page.bs > 0 ? page.bs : 10);
        const bool row_of_cells = !has_body && ruled_row_of_cells(page, cb, cl.members, inside);
        if (has_body && !columns) {
            if (may_split && cl.members.size() > 1) {
                std::vector<Rect> mb;
                for (int m : cl.members)
                    mb.push_back(elems[m].bbox);
                for (Cluster& sub : clusters_of(mb, cl.members, gapc / 3, W, H))
                    work.push_back({std::move(sub), false});
            }
            continue; // a framed text box, not a figure
        }
        if (!has_body && !columns && !row_of_cells && note_box(page, cl.members, cb, inside))
            continue;
        // A ground holding one line of text and nothing drawn on it but its
        // own edges and shadow is a banner (a title slide's title), not a
        // figure.
        if (inside.size() == 1 && !picture && !columns) {
            const auto ground = std::find_if(cl.members.begin(), cl.members.end(), [&](int m) {
                return elems[m].kind == Kind::Path && area(elems[m].bbox) >= 0.6 * w * h;
            });
            if (ground != cl.members.end()) {
                const Rect& g = elems[*ground].bbox;
                const Rect within{g.x0 + 2, g.y0 + 2, g.x1 - 2, g.y1 - 2};
                if (std::none_of(cl.members.begin(), cl.members.end(),
                                 [&](int m) { return m != *ground && centre_inside(elems[m].bbox, within); }))
                    continue;
            }
        }
        // A ground across the whole page in its head or foot, holding
        // text, is the page's own bar (a slide's title and its navigation),
        // however it is pieced together.
        if (!picture && !inside.empty() && cb.x0 <= 0.02 * W && cb.x1 >= 0.98 * W
            && (cb.y1 <= 0.2 * H || cb.y0 >= 0.8 * H)) {
            const bool across = std::any_of(cl.members.begin(), cl.members.end(), [&](int m) {
                const Rect& r = elems[m].bbox;
                return elems[m].kind == Kind::Path && r.x1 - r.x0 >= 0.9 * W && r.y1 - r.y0 >= 0.3 * h;
            });
            if (across)
                continue;
        }
        if (!picture && !lone_shape && !named && strokes < 3)
            continue; // a lone frame or rule
        // The pictures' area (a frame of text with a small logo in it is
        // still a text panel); whether any is an image panel (not a rule
        // drawn as a picture) or broad (not a thin strip); and `fields`,
        // those large enough to draw marks on (a few are enough to look at).
        double picture_area = 0;
        bool image_panels = false, broad = false;
        std::vector<Rect> fields;
        for (int m : cl.members) {
            const Rect& r = elems[m].bbox;
            if (elems[m].kind != Kind::Image)
                continue;
            picture_area += area(r);
            image_panels = image_panels || !is_rule(elems[m]);
            broad = broad || is_rule(elems[m])
                    || std::min(r.x1 - r.x0, r.y1 - r.y0) > 0.1 * std::max(r.x1 - r.x0, r.y1 - r.y0);
            if (std::min(r.x1 - r.x0, r.y1 - r.y0) >= 0.02 * W && fields.size() < 64)
                fields.push_back(r);
        }
        if ((!picture || picture_area < 0.15 * w * h) && !inside.empty()) {
            // Text in a frame (a listing, a boxed paragraph): mostly text.
            // A grid of glyphs (a board, music) is drawn, though in a font.
            const double grid = glyph_grid_area(elems, inside);
            double ta = -grid;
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
            if (ta > 0.35 * w * h && (strokes < 8 || shapes < 4 || !big) && !columns && !row_of_cells)
                continue;
            // Code on a ground or in a box of its own, however short its
            // lines: a listing, which without a caption is text. Code is
            // set with leading; a grid of fixed-width glyphs is not. Its
            // output may stand in columns (a printed matrix); columns ruled
            // apart make a table.
            const bool code
                = grid < ta && std::all_of(inside.begin(), inside.end(), [&](int t) { return elems[t].mono; });
            if (code && shapes <= 1 && !ruled_columns)
                continue;
        }
        // Rules and grounds round a captioned float and much else besides
        // are the page's layout (panels, column rules), not a figure.
        if (std::any_of(page.results.begin(), page.results.begin() + n_captioned,
                        [&](const Rect& r) { return lies_within(r, cb, 1) && area(cb) > 4 * area(r); }))
            continue;
        // Pictures inside a drawing (a plot's image panels) leave it a
        // drawing; rules drawn as pictures do not make one. So does a
        // picture with marks drawn over it (a plot's points on an image of
        // its field), and a strip of picture alone (a plot's colour key).
        int marks_over = 0;
        for (size_t k = 0; k < cl.members.size() && !fields.empty() && marks_over < 10; ++k) {
            const Elem& e = elems[cl.members[k]];
            marks_over += e.kind == Kind::Path && std::any_of(fields.begin(), fields.end(), [&](const Rect& i) {
                return lies_within(e.bbox, i, 0) && area(e.bbox) < 0.01 * area(i);
            });
        }
        const bool photo = picture && broad && marks_over < 10 && !(image_panels && picture_area < 0.5 * w * h);
        Rect labelled = with_labels(page, cb, picture);
        // The labels of a picture's parts joined reach no further than the
        // running text round it, with the room its letters take past their
        // line's box.
        if (cl.panels > 1)
            for (int t : texts) {
                const Rect& tb = elems[t].bbox;
                if (!elems[t].body || !centre_inside(tb, labelled) || centre_inside(tb, cb))
                    continue;
                const double room = 0.3 * (tb.y1 - tb.y0);
                if (tb.y0 >= cb.y1)
                    labelled.y1 = std::min(labelled.y1, std::max(cb.y1, tb.y0 - room));
                else if (tb.y1 <= cb.y0)
                    labelled.y0 = std::max(labelled.y0, std::min(cb.y0, tb.y1 + room));
            }
        items.push_back({labelled, whole || row_of_cells, photo, solid || row_of_cells, 1, cl.panels});
    }
    join_rows_and_grids(page, items);
    // On a page of one float, with no text but its caption, what stands
    // level with the caption's region and no lower than its caption is a
    // panel of the float (sub-tables side by side under one caption). So is
    // what stands right over the caption, wider than its column; a region
    // that grew from the caption the other way is then no part of it.
    const bool one_float = n_captioned == 1 && page.caps.size() == 1
                           && std::none_of(texts.begin(), texts.end(),
                                           [&](int t) { return elems[t].body && !page.cap_line[t]; });
    const double lh = page.bs > 0 ? 1.2 * page.bs : 12;
    // The page's title: its largest print, far larger than the text's, in
    // its upper part, with no text of the body's over it. What stands over
    // it is a journal's masthead (its logos, its cover), no figure.
    std::optional<Rect> title;
    double title_size = 1.6 * page.bs;
    for (int t : texts) {
        const Elem& e = elems[t];
        if (page.bs > 0 && e.dir == RIGHT && e.size > title_size && e.bbox.y0 < 0.4 * H && !e.running) {
            title_size = e.size;
            title = e.bbox;
        }
    }
    if (title && std::any_of(texts.begin(), texts.end(), [&](int t) {
            return elems[t].body && elems[t].bbox.y1 <= title->y0;
        }))
        title.reset();
    for (Item& item : items) {
        if (!item.whole || (title && item.box.y1 <= title->y0))
            continue;
        item.box = with_sub_caption(page, item.box);
        if (one_float) {
            Rect& float_box = page.results.front();
            const Rect& cap = page.caps.front().box;
            const bool level = item.box.y0 >= float_box.y0 - 0.02 * H && item.box.y1 <= cap.y0;
            const bool over_caption
                = item.box.y1 <= cap.y0 + 1 && cap.y0 - item.box.y1 <= 2 * lh && xoverlap(item.box, cap) > 0;
            if (level || over_caption) {
                if (!level && float_box.y0 >= cap.y0 - 1)
                    float_box = cap;
                float_box = unite(float_box, item.box);
                continue;
            }
        }
        page.results.push_back(item.box);
    }
    add_ruled_tables(page, free);
}

} // namespace figures
