// Captions set beside their figure rather than over or under it.

#include "page.h"

#include <algorithm>

namespace figures {

void join_side_captions(Page& page)
{
    const double bs = page.bs;
    const std::vector<Rect>& beside = page.beside;
    std::vector<Rect>& results = page.results;
    // A caption set beside its figure, level with it, joins it; so does one
    // that the figure's labels reach over.
    const double gap_beside = 3 * 1.2 * (bs > 0 ? bs : 10); // three body lines
    // Further off, in the margin, with nothing at all between the two.
    const auto clear_between = [&page](const Rect& r, const Rect& c) {
        const Rect between = r.x1 <= c.x0 ? Rect{r.x1, c.y0, c.x0, c.y1} : Rect{c.x1, c.y0, r.x0, c.y1};
        return std::none_of(page.elems.begin(), page.elems.end(),
                            [&](const Elem& e) { return inter(e.bbox, between) > 0; });
    };
    for (const Rect& c : beside) {
        Rect* nearest = nullptr;
        double best_gap = 1e300;
        for (Rect& r : results) {
            const double gap = std::max(r.x0 - c.x1, c.x0 - r.x1);
            const double reach = gap <= gap_beside ? gap_beside : clear_between(r, c) ? 0.2 * page.W : 0;
            if (gap <= reach && gap < best_gap && yoverlap(r, c) >= 0.5 * (c.y1 - c.y0)
                && c.y0 >= r.y0 - 0.2 * gap_beside) {
                best_gap = gap;
                nearest = &r;
            }
        }
        if (nearest)
            *nearest = unite(*nearest, c);
    }
}

} // namespace figures
