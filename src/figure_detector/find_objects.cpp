// The detection as a whole: the steps in their order over one page.

#include "page.h"

#include <cmath>
#include <unordered_map>

namespace figures {

// Keeps every element in `elems` and files only its index, so both lists run in element order and
// hold good only while `elems` is neither reordered nor shortened.
Page::Page(std::vector<Elem> elements, double width, double height)
    : elems(std::move(elements)), W(width), H(height)
{
    for (int i = 0; i < int(elems.size()); ++i)
        (elems[i].kind == Kind::Text ? texts : graphics).push_back(i);
}

std::vector<std::vector<int>> stacks_edge_to_edge(const std::vector<Rect>& boxes, double slack)
{
    std::vector<std::vector<int>> stacks;
    std::vector<Rect> spans;
    std::unordered_map<long long, std::vector<int>> by_span; // rounded x0 and x1 -> stacks
    // Packs both edges into one number. Two spans that shared a key would do no harm, as the real
    // edges are compared below.
    const auto key = [](long x0, long x1) { return x0 * 1000003LL + x1; };
    const long reach = std::lround(std::ceil(slack));
    for (int k = 0; k < int(boxes.size()); ++k) {
        const Rect& r = boxes[k];
        const long x0 = std::lround(r.x0), x1 = std::lround(r.x1);
        int found = -1;
        // With a slack of 2 this tries up to 25 keys round the box's own, nearby rounded spans
        // being filed apart.
        for (long dx0 = -reach; dx0 <= reach && found < 0; ++dx0)
            for (long dx1 = -reach; dx1 <= reach && found < 0; ++dx1) {
                const auto it = by_span.find(key(x0 + dx0, x1 + dx1));
                if (it == by_span.end())
                    continue;
                const std::vector<int>& ids = it->second;
                for (size_t n = 0; n < std::min<size_t>(ids.size(), 4) && found < 0; ++n) {
                    const Rect& s = spans[ids[ids.size() - 1 - n]];
                    // A stack whose foot is at 112 takes a box starting at 112.8, but not one at
                    // 113.5.
                    if (std::abs(s.x0 - r.x0) <= slack && std::abs(s.x1 - r.x1) <= slack && r.y0 <= s.y1 + 1
                        && r.y0 >= s.y0 - 1)
                        found = ids[ids.size() - 1 - n];
                }
            }
        if (found < 0) {
            found = int(stacks.size());
            stacks.emplace_back();
            spans.push_back(r);
            // The stack stays filed under its first box's edges, even when later boxes widen its
            // span.
            by_span[key(x0, x1)].push_back(found);
        }
        stacks[found].push_back(k);
        // Moves the foot down, so that the next strip is measured from this one.
        spans[found] = unite(spans[found], r);
    }
    return stacks;
}

bool nothing_to_find(const Page& page)
{
    if (page.texts.empty() && page.graphics.empty())
        return true;
    if (page.texts.empty()) {
        // No text layer and a picture over most of it: a scanned page; the
        // structure says nothing reliable. Shapes drawn over most of it (a
        // slide of drawings) are read as drawings.
        bool big = false;
        // Pictures are measured singly: two covering 40% each do not make a scan.
        for (int g : page.graphics)
            big = big || (page.elems[g].kind == Kind::Image && area(page.elems[g].bbox) > 0.5 * page.W * page.H);
        if (big)
            return true;
    }
    return false;
}

std::vector<Rect> find_objects(Page& page)
{
    if (nothing_to_find(page))
        return {};
    mark_body_text(page);
    find_running_bands(page);
    find_captions(page);
    find_text_columns(page);
    grow_caption_regions(page);
    add_uncaptioned_clusters(page);
    // Needs the body size, body marks and caption lines set above, and rewrites the results
    // gathered so far.
    join_example_parts(page);
    add_text_tables(page);
    join_side_captions(page);
    // Returns a merged copy; `page.results` itself stays unmerged.
    return merge_overlapping(page.results);
}

} // namespace figures
