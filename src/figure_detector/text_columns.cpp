// The text columns of a page: where its body lines run, and whether they
// stand in two columns or in three and more.

#include "page.h"

#include <cmath>

namespace figures {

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
    const double common = most_common(by_size, 0.0);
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

void find_text_columns(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    const double W = page.W;
    std::vector<Rect> body_lines;
    // A long caption may be set like body text; where there is other text,
    // it says nothing of where the text runs.
    for (bool captions : {false, true}) {
        for (int i : texts)
            if (elems[i].body && elems[i].dir == RIGHT && (captions || !page.cap_line[i]))
                body_lines.push_back(elems[i].bbox);
        if (!body_lines.empty())
            break;
    }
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
    page.text_x0 = text_x0;
    page.text_x1 = text_x1;
    page.mid = mid;
    page.two_col = two_col;
    page.columns = std::move(columns);
}

} // namespace figures
