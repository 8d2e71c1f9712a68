// Captions set beside their figure rather than over or under it.

#include "page.h"

#include <algorithm>

namespace figures {

namespace {

// Three lines of body text.
double near_beside(const Page& page)
{
    return 3 * 1.2 * (page.bs > 0 ? page.bs : 10);
}

double gap_between(const Rect& r, const Rect& c)
{
    return std::max(r.x0 - c.x1, c.x0 - r.x1);
}

} // namespace

bool captions_from_beside(const Page& page, const Rect& r, const Rect& c)
{
    const double near = near_beside(page);
    const double gap = gap_between(r, c);
    if (yoverlap(r, c) < 0.5 * (c.y1 - c.y0) || c.y0 < r.y0 - 0.2 * near)
        return false;
    if (gap <= near)
        return true;
    const Rect between = r.x1 <= c.x0 ? Rect{r.x1, c.y0, c.x0, c.y1} : Rect{c.x1, c.y0, r.x0, c.y1};
    return gap <= 0.25 * page.W && std::none_of(page.elems.begin(), page.elems.end(), [&](const Elem& e) {
               return inter(e.bbox, between) > 0;
           });
}

void join_side_captions(Page& page)
{
    // A caption set beside its figure, level with it, joins it; so does one
    // that the figure's labels reach over.
    for (const Rect& c : page.beside) {
        Rect* nearest = nullptr;
        double best_gap = 1e300;
        for (Rect& r : page.results) {
            const double gap = gap_between(r, c);
            if (gap < best_gap && captions_from_beside(page, r, c)) {
                best_gap = gap;
                nearest = &r;
            }
        }
        if (nearest)
            *nearest = unite(*nearest, c);
    }
}

} // namespace figures
