// Tables of text alone: no caption, no rule, only cells set in columns, row
// after row (a slide's table of commands). What makes them a table is that
// their cells start at the same few places across every row.

#include "page.h"

#include <cmath>

namespace figures {

void add_text_tables(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    std::vector<int> lines;
    for (int t : page.texts) {
        const Elem& e = elems[t];
        const Rect& b = e.bbox;
        if (e.dir != RIGHT || page.cap_line[t] || b.y0 <= page.top_band + 0.1 || b.y1 >= page.bot_band - 0.1
            || std::any_of(page.results.begin(), page.results.end(),
                           [&](const Rect& r) { return inter(b, r) > 0.5 * area(b); }))
            continue;
        lines.push_back(t);
    }
    std::sort(lines.begin(), lines.end(), [&](int a, int b) {
        const Rect &ra = elems[a].bbox, &rb = elems[b].bbox;
        return ra.y0 != rb.y0 ? ra.y0 < rb.y0 : ra.x0 < rb.x0;
    });
    struct Row {
        Rect box;
        std::vector<int> cells;
    };
    std::vector<Row> rows;
    for (int t : lines) {
        const Rect& b = elems[t].bbox;
        if (!rows.empty() && yoverlap(rows.back().box, b) > 0.5 * (b.y1 - b.y0)) {
            rows.back().box = unite(rows.back().box, b);
            rows.back().cells.push_back(t);
        } else {
            rows.push_back({b, {t}});
        }
    }
    // Runs of rows of two cells or more, each close under the one before.
    size_t k = 0;
    while (k < rows.size()) {
        size_t end = k;
        while (end < rows.size() && rows[end].cells.size() >= 2) {
            const Rect& b = rows[end].box;
            if (end > k && b.y0 - rows[end - 1].box.y1 > 0.8 * (b.y1 - b.y0))
                break;
            ++end;
        }
        if (end == k) {
            ++k;
            continue;
        }
        const size_t n = end - k;
        // Where cells start, and in how many rows; a table's columns are the
        // places shared by half its rows or more, and every cell starts at one.
        std::vector<std::pair<double, int>> starts;
        bool body = false;
        int wide_rows = 0;
        for (size_t r = k; r < end; ++r) {
            wide_rows += rows[r].cells.size() >= 3;
            for (int c : rows[r].cells) {
                body = body || elems[c].body;
                const double x = elems[c].bbox.x0;
                auto it = std::find_if(starts.begin(), starts.end(),
                                       [&](const std::pair<double, int>& s) { return std::abs(s.first - x) <= 1; });
                if (it == starts.end())
                    starts.push_back({x, 1});
                else
                    ++it->second;
            }
        }
        std::vector<double> places;
        bool every_cell_placed = true;
        for (const auto& [x, count] : starts) {
            if (2 * count >= int(n))
                places.push_back(x);
            else
                every_cell_placed = false;
        }
        std::sort(places.begin(), places.end());
        // Columns of running text: their lines fill the column up to the
        // next one, as a table's cells, as long as they are, seldom do.
        bool filled = places.size() >= 2;
        for (size_t c = 0; c + 1 < places.size(); ++c) {
            std::vector<double> widths;
            for (size_t r = k; r < end; ++r)
                for (int e : rows[r].cells)
                    if (std::abs(elems[e].bbox.x0 - places[c]) <= 1)
                        widths.push_back(elems[e].bbox.x1 - elems[e].bbox.x0);
            std::sort(widths.begin(), widths.end());
            filled = filled && !widths.empty()
                     && widths[widths.size() / 2] >= 0.8 * (places[c + 1] - places[c]);
        }
        if (n >= 5 && !body && !filled && places.size() >= 3 && every_cell_placed && 2 * wide_rows >= int(n)) {
            Rect box = rows[k].box;
            for (size_t r = k; r < end; ++r)
                box = unite(box, rows[r].box);
            page.results.push_back(box);
        }
        k = end;
    }
}

} // namespace figures
