// Running heads and feet: the bands at the top and foot of the page that
// hold the header, the page number and their rules, and no figure.

#include "page.h"

#include <cmath>

namespace figures {

namespace {

// On a page turned to read a landscape table or figure, the running head and
// foot stand along its sides, across the content: lines turned against the
// page's text in the outer tenth of its width with nothing between them and
// the edge, and the rules beside them.
void mark_side_heads(Page& page)
{
    std::vector<Elem>& elems = page.elems;
    const double W = page.W;
    for (int side : {-1, 1}) {
        // The content's edge on that side, and the lines beyond it.
        std::vector<int> heads;
        double inner = side < 0 ? 1e300 : -1e300;
        for (int i = 0; i < int(elems.size()); ++i) {
            const Elem& e = elems[i];
            const Rect& b = e.bbox;
            const bool edge_zone = side < 0 ? b.x1 <= 0.1 * W : b.x0 >= 0.9 * W;
            const bool turned = e.kind == Kind::Text && e.dir.x == 0 && !opens_caption(e);
            const bool thin = e.kind != Kind::Text && b.x1 - b.x0 < 2;
            if (edge_zone && (turned || thin))
                heads.push_back(i);
            else
                inner = side < 0 ? std::min(inner, b.x0) : std::max(inner, b.x1);
        }
        std::vector<int> text_heads;
        for (int i : heads)
            if (elems[i].kind == Kind::Text)
                text_heads.push_back(i);
        if (text_heads.empty())
            continue;
        // Well apart from the content, by a line's height at least.
        bool apart = true;
        for (int i : heads) {
            const Rect& b = elems[i].bbox;
            const double lh = elems[i].kind == Kind::Text ? b.x1 - b.x0 : 0;
            apart = apart && (side < 0 ? b.x1 + lh <= inner : b.x0 - lh >= inner);
        }
        if (!apart)
            continue;
        for (int i : heads)
            elems[i].running = true;
    }
}

// A line's height for measuring gaps by: its box's, or half as much again
// as its size when the box is taller (a script whose font box makes room
// for marks far above and below its letters).
double line_height(const Elem& e)
{
    const double h = e.bbox.y1 - e.bbox.y0;
    return e.size > 0 ? std::min(h, 1.5 * e.size) : h;
}

} // namespace

void find_running_bands(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const std::vector<int>& graphics = page.graphics;
    const double H = page.H;
    // Header and footer band: the topmost and bottommost short lines near the
    // page edge (running heads, page numbers).
    double top_band = 0, bot_band = H;
    std::vector<int> hor;
    for (int i : texts)
        if (elems[i].dir == RIGHT)
            hor.push_back(i);
    const std::vector<int> all_hor = hor;
    // A letter set many times the text's size (a drawing of type, a
    // chapter's number) is no running head, and says nothing of a line's
    // height there.
    if (page.bs > 0)
        hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) { return elems[i].size > 3 * page.bs; }),
                  hor.end());
    // A ground laid a line at a time (a code block tinted line by line) is
    // one drawing here: bands of one width stacked edge to edge join.
    std::vector<int> by_top(graphics);
    std::sort(by_top.begin(), by_top.end(), [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    std::vector<Rect> boxes;
    for (int g : by_top)
        boxes.push_back(elems[g].bbox);
    std::vector<Rect> drawings;
    for (const std::vector<int>& members : stacks_edge_to_edge(boxes, 1)) {
        Rect d = boxes[members[0]];
        for (int k : members)
            d = unite(d, boxes[k]);
        drawings.push_back(d);
    }
    // Labels level with a drawing that runs far down the page (a plot at its
    // head) are no running head, nor those of one that runs far up a foot,
    // nor the ticks hung within a line under its axis. Nor is a line that a
    // drawing elsewhere across the page starts beside (the labels down the
    // side of a figure at the head of the page), unless the drawing runs
    // down most of the page (a bar along its edge).
    hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) {
                  const Rect& b = elems[i].bbox;
                  const double lh = line_height(elems[i]);
                  if (b.y0 > 0.12 * H && b.y1 < 0.88 * H)
                      return false;
                  for (const Rect& r : drawings) {
                      const bool level = yoverlap(r, b) > 0 && r.y1 - r.y0 < 0.5 * H;
                      const bool near = (r.x0 <= b.x1 + lh && r.x1 >= b.x0 - lh && yoverlap(r, b) > -lh) || level;
                      if (near && (r.y1 > b.y1 + 3 * lh || r.y0 < b.y0 - 3 * lh) && r.y1 - r.y0 > 3 * lh)
                          return true;
                  }
                  return false;
              }), hor.end());
    // Nor is a line in a ruled table's cell: between two uprights that both
    // run along half a line of it or more, one of them on down the page
    // well beyond it.
    std::vector<Rect> uprights;
    for (int g : graphics) {
        const Rect& b = elems[g].bbox;
        if (elems[g].kind == Kind::Path && b.x1 - b.x0 <= 2 && b.y1 - b.y0 < 0.6 * H)
            uprights.push_back(b);
    }
    hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) {
                  const Rect& b = elems[i].bbox;
                  const double lh = line_height(elems[i]), cx = (b.x0 + b.x1) / 2;
                  bool left = false, right = false, on = false;
                  for (const Rect& u : uprights) {
                      if (yoverlap(u, b) < 0.5 * lh || u.y1 - u.y0 < 2 * lh)
                          continue;
                      left = left || u.x1 <= cx;
                      right = right || u.x0 >= cx;
                      on = on || u.y1 > b.y0 + 3 * lh || u.y0 < b.y1 - 3 * lh;
                  }
                  return left && right && on;
              }), hor.end());
    // Text inside a diagram's page-sized frame is no running head or foot.
    for (int g : graphics)
        if (elems[g].frame) {
            const Rect& f = elems[g].bbox;
            hor.erase(std::remove_if(hor.begin(), hor.end(), [&](int i) {
                          return inter(elems[i].bbox, f) >= 0.9 * area(elems[i].bbox);
                      }), hor.end());
        }
    // A line with a line of the page's content right next to it, on the
    // side away from the edge, carries that content on (a table's last row
    // just over the page number, an axis's name under its ticks): no
    // running head or foot.
    std::vector<char> candidate(elems.size(), 0);
    for (int i : hor)
        candidate[i] = 1;
    const auto runs_on = [&](int i, int direction, const auto& in_band) {
        const Rect& b = elems[i].bbox;
        const double lh = b.y1 - b.y0;
        for (int j : all_hor) {
            const Rect& o = elems[j].bbox;
            if (j == i || (candidate[j] && in_band(j)) || xoverlap(o, b) <= 0)
                continue;
            const double gap = direction > 0 ? o.y0 - b.y1 : b.y0 - o.y1;
            if (gap >= -1 && gap <= lh)
                return true;
        }
        return false;
    };
    // The lines of a band that are running heads or feet: those that no
    // line runs on from, other than another head (a head of two lines). A
    // table's head row at the top of the page runs on into its body, and so
    // does every cell of it, though the next row's first cells are in the
    // band too.
    const auto heads = [&](const auto& in_band, int direction) {
        std::vector<char> head(elems.size(), 0);
        for (int i : hor)
            head[i] = in_band(i);
        const auto is_head = [&](int j) { return bool(head[j]); };
        for (bool changed = true; changed;) {
            changed = false;
            for (int i : hor)
                if (head[i] && runs_on(i, direction, is_head)) {
                    head[i] = 0;
                    changed = true;
                }
        }
        std::vector<int> out;
        for (int i : hor)
            if (head[i])
                out.push_back(i);
        return out;
    };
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
                    lh = std::min(lh, line_height(elems[i]));
            const auto in_band = [&](int i) { return elems[i].bbox.y0 <= top + 1.5 * lh && !elems[i].body; };
            for (int i : heads(in_band, 1))
                top_band = std::max(top_band, elems[i].bbox.y1);
        }
        if (bot > 0.90 * H) {
            double lh = 1e300;
            for (int i : hor)
                if (elems[i].bbox.y1 >= bot - 1)
                    lh = std::min(lh, line_height(elems[i]));
            const auto in_band = [&](int i) { return elems[i].bbox.y1 >= bot - 1.5 * lh && !elems[i].body; };
            for (int i : heads(in_band, -1))
                bot_band = std::min(bot_band, elems[i].bbox.y0);
        }
    }
    // A band never cuts through grounds that hold text outside it (the
    // last rows of a table on tinted rows at the foot of the page, a sample
    // in one of them taller than its text): the band starts past them. The
    // grounds that touch one crossing the band's edge, edge to edge up or
    // down the page (a table's head cells over its rows), count with it.
    const auto holds_outside = [&](const Rect& r, bool foot, double edge) {
        return std::any_of(texts.begin(), texts.end(), [&](int t) {
            const Rect& tb = elems[t].bbox;
            return centre_inside(tb, r) && (foot ? tb.y1 <= edge + 1 : tb.y0 >= edge - 1);
        });
    };
    for (int side = 0; side < 2; ++side) {
        const bool foot = side == 0;
        const double edge = foot ? bot_band : top_band;
        if (foot ? edge >= H : edge <= 0)
            continue;
        for (const Rect& crossing : drawings) {
            if (crossing.y0 >= edge - 0.5 || crossing.y1 <= edge + 0.5 || crossing.y1 - crossing.y0 >= 0.5 * H
                || crossing.y1 - crossing.y0 <= 2)
                continue;
            Rect r = crossing;
            for (bool grew = true; grew;) {
                grew = false;
                for (const Rect& d : drawings)
                    if (d.y1 - d.y0 > 2 && xoverlap(d, r) > 0 && (std::abs(d.y1 - r.y0) <= 0.5 || std::abs(d.y0 - r.y1) <= 0.5)
                        && r.y1 - r.y0 + d.y1 - d.y0 < 0.5 * H) {
                        r = unite(r, d);
                        grew = true;
                    }
            }
            if (!holds_outside(r, foot, edge))
                continue;
            if (foot)
                bot_band = std::min(H, std::max(bot_band, r.y1 + 1));
            else
                top_band = std::max(0.0, std::min(top_band, r.y0 - 1));
        }
    }
    // Rules just under a running head belong to it.
    if (top_band > 0)
        for (int g : graphics) {
            const Rect& b = elems[g].bbox;
            if (b.y0 < top_band + 0.012 * H && is_rule(elems[g]))
                top_band = std::max(top_band, b.y1);
        }
    page.top_band = top_band;
    page.bot_band = bot_band;
    mark_side_heads(page);
}

} // namespace figures
