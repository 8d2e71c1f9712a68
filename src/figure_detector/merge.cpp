// The last step: boxes that overlap become one.

#include "page.h"

namespace figures {

std::vector<Rect> merge_overlapping(const std::vector<Rect>& results)
{
    std::vector<Rect> rs;
    for (const Rect& r : results)
        if (r.x1 > r.x0 && r.y1 > r.y0)
            rs.push_back(r);
    merge_until_stable(
        rs, [](const Rect& r, const Rect& o) { return inter(r, o) > 0.3 * std::min(area(r), area(o)); },
        [](Rect& o, const Rect& r) { o = unite(r, o); });
    return rs;
}

} // namespace figures
