// Body text: the lines that run on in paragraphs, which no figure holds.

#include "page.h"

#include <QRegularExpression>

#include <cmath>
#include <optional>
#include <set>

namespace figures {

namespace {

// Body text among the lines `hor` of a text area `W` wide: blocks at the body
// font size whose widest line is long for the text column. Returns the body
// size (0 when there is none).
double mark_body_in(std::vector<Elem>& elems, const std::vector<int>& hor, double W, double* colw_out)
{
    *colw_out = W;
    if (hor.empty())
        return 0;
    // A title or a watermark in letters many times the common size says
    // nothing of the column's width. The common size is the letters' and
    // digits': marks set in a font (a plot's points drawn as "+" glyphs,
    // thousands of them) are no text.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]"));
    std::map<double, double> by_size;
    for (int i : hor)
        if (elems[i].text.contains(word))
            by_size[std::round(elems[i].size * 2) / 2] += elems[i].text.size();
    const double common = most_common(by_size, 0.0);
    std::set<int> caption_blocks;
    for (int i : hor)
        if (opens_caption(elems[i]))
            caption_blocks.insert(elems[i].block);
    // The width of the text's column: that of the longer lines.
    const auto column_width = [&](bool captions) {
        std::vector<double> widths;
        for (int i : hor)
            if (elems[i].size <= 3 * common && (captions || !caption_blocks.count(elems[i].block)))
                widths.push_back(elems[i].bbox.x1 - elems[i].bbox.x0);
        if (widths.empty())
            return 0.0;
        std::sort(widths.begin(), widths.end());
        std::vector<double> cand;
        for (double w : widths)
            if (w >= 0.5 * widths.back())
                cand.push_back(w);
        return cand[size_t(0.75 * double(cand.size() - 1))];
    };
    double colw = column_width(true);
    if (colw <= 0)
        return 0;
    // Captions across a page of two columns say nothing of their width,
    // where the other lines make columns half as wide.
    const double uncaptioned_w = caption_blocks.empty() ? 0 : column_width(false);
    if (uncaptioned_w >= 0.3 * W && uncaptioned_w <= 0.6 * colw)
        colw = uncaptioned_w;
    *colw_out = colw;
    // Lines this short are labels (a diagram's, a slide's), not a text column;
    // so are lines of a few words however narrow the column they stand in
    // (a plot's title and tick labels read as a column of their own).
    if (colw < 0.2 * W || colw < 10 * common)
        return 0;
    // A long caption runs the column's width too, but its size is the
    // captions', which may outweigh the body's on a page mostly table. Where
    // there are a paragraph's lines besides, they alone say the body size.
    std::map<double, double> hist, uncaptioned;
    std::vector<int> long_lines;
    double caption_w = 0;
    for (int i : hor) {
        const Elem& e = elems[i];
        if (e.bbox.x1 - e.bbox.x0 < 0.6 * colw)
            continue;
        hist[std::round(e.size * 2) / 2] += e.text.size();
        if (caption_blocks.count(e.block))
            caption_w = std::max(caption_w, e.bbox.x1 - e.bbox.x0);
        else {
            uncaptioned[std::round(e.size * 2) / 2] += e.text.size();
            long_lines.push_back(i);
        }
    }
    // Two lines one under the other from the same left edge at one size,
    // each as wide as the widest caption (a caption keeps to the column):
    // a paragraph.
    // (Top down, each line against those starting before its foot and a
    // little more: the pairs looked at stay few, however many lines.)
    std::sort(long_lines.begin(), long_lines.end(),
              [&](int a, int b) { return elems[a].bbox.y0 < elems[b].bbox.y0; });
    bool paragraph = false;
    for (size_t k = 0; k < long_lines.size() && !paragraph; ++k) {
        const int a = long_lines[k];
        const Rect& ra = elems[a].bbox;
        const double lh = ra.y1 - ra.y0;
        for (size_t m = k + 1; m < long_lines.size() && !paragraph; ++m) {
            const int b = long_lines[m];
            const Rect& rb = elems[b].bbox;
            if (rb.y0 - ra.y1 >= 0.6 * lh)
                break;
            paragraph = rb.y0 > ra.y0 && std::abs(ra.x0 - rb.x0) <= 1
                        && std::abs(elems[a].size - elems[b].size) <= 0.5 && ra.x1 - ra.x0 >= 0.95 * caption_w
                        && rb.x1 - rb.x0 >= 0.95 * caption_w;
        }
    }
    if (paragraph)
        hist = uncaptioned;
    if (hist.empty())
        return 0;
    const double bs = most_common(hist, 0.0);
    // A row of numbers is no prose: the numbers or dates under a plot's
    // ticks, set as one line.
    static const QRegularExpression numbers(
        QStringLiteral("^\\s*[-−+]?[0-9][0-9.,:/]*%?(\\s+[-−+]?[0-9][0-9.,:/]*%?){2,}\\s*$"));
    std::map<int, std::vector<int>> blocks;
    for (int i : hor)
        if (!numbers.match(elems[i].text).hasMatch())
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
    return most_common(sizes, 0.0);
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
        // The drawing may start under a line of its own labels (a legend's
        // entry over the plot).
        double reach = e.bbox.y1;
        for (bool further = true; further;) {
            further = false;
            for (int t : texts) {
                const Rect& b = elems[t].bbox;
                if (!elems[t].body && b.y0 >= reach - 1 && b.y0 <= reach + 2 * lh && b.y1 > reach
                    && xoverlap(b, e.bbox) > 0) {
                    reach = b.y1;
                    further = true;
                }
            }
        }
        std::optional<Rect> under;
        for (int g : graphics) {
            const Rect& b = elems[g].bbox;
            if (b.y0 >= e.bbox.y1 - 1 && b.y0 <= reach + 3 * lh && xoverlap(b, e.bbox) > 0)
                under = under ? unite(*under, b) : b;
        }
        if (!under)
            continue;
        // The whole drawing: what is drawn touching what was found.
        for (bool grew = true; grew;) {
            grew = false;
            const Rect near{under->x0 - 0.5 * lh, under->y0, under->x1 + 0.5 * lh, under->y1 + 0.5 * lh};
            for (int g : graphics) {
                const Rect& b = elems[g].bbox;
                if (b.y0 >= e.bbox.y1 - 1 && xoverlap(b, near) >= 0 && yoverlap(b, near) >= 0
                    && !lies_within(b, *under, 0)) {
                    under = unite(*under, b);
                    grew = true;
                }
            }
        }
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

} // namespace

void mark_body_text(Page& page)
{
    page.colw = page.W;
    page.bs = mark_body(page.elems, page.texts, page.W, &page.colw);
    unmark_titles(page.elems, page.texts, page.graphics, page.colw);
    mark_last_lines(page.elems, page.texts, page.bs);
}

} // namespace figures
