#pragma once

// The page as the figure detector sees it: lines of text and the bounds of
// drawings and pictures, in points with y down, and what each step of the
// detection finds on it. The steps run in the order find_objects() calls
// them; each reads what the ones before it left in the page.

#include <QString>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace figures {

// ------------------------------------------------------------ geometry

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline Rect unite(const Rect& a, const Rect& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

inline double area(const Rect& b)
{
    return std::max(0.0, b.x1 - b.x0) * std::max(0.0, b.y1 - b.y0);
}

inline double inter(const Rect& a, const Rect& b)
{
    return std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0))
        * std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
}

inline double xoverlap(const Rect& a, const Rect& b)
{
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
}

inline double yoverlap(const Rect& a, const Rect& b)
{
    return std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
}

// Whether `a` lies inside `r` grown by `slack` on every side; a line, which
// has no area, counts by its edges.
inline bool lies_within(const Rect& a, const Rect& r, double slack)
{
    return a.x0 >= r.x0 - slack && a.x1 <= r.x1 + slack && a.y0 >= r.y0 - slack && a.y1 <= r.y1 + slack;
}

// Whether the middle of `a` lies strictly inside `r`: a line within a
// frame or on a ground.
inline bool centre_inside(const Rect& a, const Rect& r)
{
    const double cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
    return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1;
}

// Text direction, rounded to the four axes.
struct Dir {
    int x = 1, y = 0;
    bool operator==(const Dir& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Dir& o) const { return !(*this == o); }
    bool operator<(const Dir& o) const { return x != o.x ? x < o.x : y < o.y; }
};
const Dir RIGHT{1, 0}, UP{0, -1}, DOWN{0, 1}, LEFT{-1, 0};

// Frames in which text running in direction d reads left to right with its
// tops up, so that "above a caption" is always -y.
inline Rect to_frame(const Rect& b, Dir d)
{
    if (d == UP)
        return {-b.y1, b.x0, -b.y0, b.x1};
    if (d == DOWN)
        return {b.y0, -b.x1, b.y1, -b.x0};
    if (d == LEFT)
        return {-b.x1, -b.y1, -b.x0, -b.y0};
    return b;
}

inline Rect from_frame(const Rect& b, Dir d)
{
    if (d == UP)
        return {b.y0, -b.x1, b.y1, -b.x0};
    if (d == DOWN)
        return {-b.y1, b.x0, -b.y0, b.x1};
    if (d == LEFT)
        return {-b.x1, -b.y1, -b.x0, -b.y0};
    return b;
}

inline Dir dir_to_frame(Dir v, Dir d)
{
    if (d == UP)
        return {-v.y, v.x};
    if (d == DOWN)
        return {v.y, -v.x};
    if (d == LEFT)
        return {-v.x, -v.y};
    return v;
}

// ------------------------------------------------------------ page content

enum class Kind { Text, Image, Path };

struct Elem {
    Rect bbox;
    Kind kind = Kind::Path;
    double size = 0;
    double lead_size = 0; // of the first printed run: a footnote mark is small
    QString text;
    int block = -1;
    bool first = false; // starts a unit of text (a caption must)
    bool bold = false;
    bool mono = false; // set in a fixed-pitch font: a code listing's line
    Dir dir;
    bool body = false;
    bool frame = false; // a page-sized frame round a diagram
    bool running = false; // a running head set along a side of a turned page
    int parts = 1;      // pieces drawn apart in one stroked path (a grid's lines)
    double shape = 0;   // the span of a path's largest slanted line or curve, when large for the path
    int clip = -1;      // a graphic's picture clip (see Graphic), -1 for none
};

// A horizontal rule: a drawn line, or a picture one line thin.
inline bool is_rule(const Elem& e)
{
    return e.kind != Kind::Text && e.bbox.y1 - e.bbox.y0 < 2;
}

struct Caption {
    int elem;
    bool table;
    bool ruled; // an algorithm: only its rules say where it is
    Rect box;   // all its lines
};

struct Page {
    // Sorts the elements into text lines and graphics.
    Page(std::vector<Elem> elems, double W, double H);

    std::vector<Elem> elems; // body marks are set by mark_body_text()
    double W = 0, H = 0;
    std::vector<int> texts, graphics; // indices into elems

    // mark_body_text()
    double bs = 0;   // body text size, 0 when there is none
    double colw = 0; // width of a line of the text column

    // find_running_bands(): the bottom of the running head and the top of
    // the running foot, 0 and H when there are none.
    double top_band = 0, bot_band = 0;

    // find_captions()
    std::vector<Caption> caps;
    std::vector<char> cap_line; // by element: a line of some caption

    // find_text_columns(): the span of the body lines and its middle, and
    // the columns of a page of three or more (empty on others).
    double text_x0 = 0, text_x1 = 0, mid = 0;
    bool two_col = false;
    std::vector<std::pair<double, double>> columns;

    // grow_caption_regions() and add_uncaptioned_clusters()
    std::vector<Rect> results;
    std::vector<Rect> beside; // captions with nothing above or below them
    std::vector<char> used;   // by element: inside a caption's region
};

// Boxes of one span of x laid one on another down the page (a ground tinted
// a line at a time), from `boxes` sorted top down: the stacks, each as
// indices into `boxes`. A box joins a stack whose span of x is within `slack`
// of its own and whose foot reaches its top. Only the latest few stacks of a
// span are tried, so that a page of many marks stays fast.
std::vector<std::vector<int>> stacks_edge_to_edge(const std::vector<Rect>& boxes, double slack);

// ------------------------------------------------------------ the steps

// The figures and tables of the page, each with its caption. Turns the page
// model through every step.
std::vector<Rect> find_objects(Page& page);

// A page with nothing on it, or a scan: no text layer and a picture over
// most of it, where the structure says nothing reliable.
bool nothing_to_find(const Page& page);
void mark_body_text(Page& page);
void find_running_bands(Page& page);
void find_captions(Page& page);
void find_text_columns(Page& page);
void grow_caption_regions(Page& page);
void add_uncaptioned_clusters(Page& page);
void join_example_parts(Page& page);
void add_text_tables(Page& page);
void join_side_captions(Page& page);
// Whether the caption `c`, with nothing over or under it, stands level with
// the drawing `r` and close enough beside it to name it: near, or further
// off (in the margin) with nothing at all between the two.
bool captions_from_beside(const Page& page, const Rect& r, const Rect& c);
std::vector<Rect> merge_overlapping(const std::vector<Rect>& results);

// The area of the lines among `lines` that stack as a grid of glyphs: three
// or more lines one under another with no leading between them (each the
// next one's size or less apart), each a run of signs with a space or none
// (a chess board, music, an icon grid set in a font). Text is set with
// leading, words with spaces.
double glyph_grid_area(const std::vector<Elem>& elems, std::vector<int> lines);

// Whether the line `e` opens a caption ("Figure 3:", "Table 2.", "그림 1").
bool opens_caption(const Elem& e);

// The caption opened by the line `cap`: its first line and the lines of its
// block that follow closely below at the same size. Their indices go to
// `members`.
Rect caption_extent(const std::vector<Elem>& elems, const std::vector<int>& texts, int cap,
                    std::vector<int>* members);

// What an object is, by the word of the caption that names it.
enum class ObjectType { Figure, Table, Listing, Algorithm };

struct ObjectLabel {
    ObjectType type = ObjectType::Figure;
    QString caption; // the first line of its caption, empty when it has none
};

// What each box holds: the kind its captions all name ("Table", "Listing",
// "Algorithm", each in the languages the captions are read in). A box
// without a caption is a figure, and so is one that took in captions of two
// kinds. The caption given is the box's first, in reading order.
std::vector<ObjectLabel> object_labels(const Page& page, const std::vector<Rect>& boxes);

// The text columns among the lines `hor`: spans of x covered by lines at
// the commonest size, split by the gutters that none of them crosses.
std::vector<std::pair<double, double>> text_columns(const std::vector<Elem>& elems, const std::vector<int>& hor,
                                                    double W);

// ------------------------------------------------------------ helpers

// The key with the largest total, the first in key order on a tie; `none`
// when there are no totals.
template <typename Key> Key most_common(const std::map<Key, double>& totals, Key none)
{
    Key best = none;
    double most = -1;
    for (const auto& [k, v] : totals)
        if (v > most) {
            most = v;
            best = k;
        }
    return best;
}

// Joins items until no two join any more: each item in turn joins the first
// kept one that `joins(item, kept)` accepts, through `join(kept, item)`, or is
// kept itself; rounds repeat while anything joined.
template <typename T, typename Joins, typename Join>
void merge_until_stable(std::vector<T>& items, Joins joins, Join join)
{
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<T> out;
        for (T& item : items) {
            bool joined = false;
            for (T& kept : out)
                if (joins(item, kept)) {
                    join(kept, item);
                    merged = joined = true;
                    break;
                }
            if (!joined)
                out.push_back(std::move(item));
        }
        items = std::move(out);
    }
}

} // namespace figures
