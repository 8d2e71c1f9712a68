// The detection as a whole: the steps in their order over one page.

#include "page.h"

namespace figures {

Page::Page(std::vector<Elem> elements, double width, double height)
    : elems(std::move(elements)), W(width), H(height)
{
    for (int i = 0; i < int(elems.size()); ++i)
        (elems[i].kind == Kind::Text ? texts : graphics).push_back(i);
}

bool nothing_to_find(const Page& page)
{
    if (page.texts.empty() && page.graphics.empty())
        return true;
    if (page.texts.empty()) {
        // No text layer: a scanned page; the structure says nothing reliable.
        bool big = false;
        for (int g : page.graphics)
            big = big || area(page.elems[g].bbox) > 0.5 * page.W * page.H;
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
    join_example_parts(page);
    add_text_tables(page);
    join_side_captions(page);
    return merge_overlapping(page.results);
}

} // namespace figures
