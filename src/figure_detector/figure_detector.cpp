// FigureDetector: the open document, and the boxes of a page turned into
// pixels of its page image, trimmed to the ink.

#include "figure_detector.h"
#include "page_image.h"
#include "page_reader.h"

#include <QImage>

#include <climits>

using figures::Elem;
using figures::ObjectType;
using figures::Rect;

namespace {

// A kind with no case of its own, like Figure itself, falls out of the switch to the last return,
// so the result is a valid public kind for every input.
FigureDetector::ObjectKind object_kind(ObjectType type)
{
    switch (type) {
    case ObjectType::Table:
        return FigureDetector::ObjectKind::Table;
    case ObjectType::Listing:
        return FigureDetector::ObjectKind::Listing;
    case ObjectType::Algorithm:
        return FigureDetector::ObjectKind::Algorithm;
    case ObjectType::Figure:
        break;
    }
    return FigureDetector::ObjectKind::Figure;
}

} // namespace

// A document that cannot be opened does not throw out of here: the message is kept for error().
// The doc pointer is assigned last, so a failure in any earlier step leaves it unassigned, and
// is_open() and the page checks test just that pointer.
FigureDetector::FigureDetector(const QString& pdf_path) : d(std::make_unique<Impl>())
{
    try {
        d->pdf = std::make_unique<PdfDocument>(pdf_path);
        d->pages = d->pdf->page_count();
        // The context and the document pointer are taken from the PdfDocument that d->pdf owns, so
        // they are of use only as long as it lives.
        d->ctx = d->pdf->context();
        d->doc = &d->pdf->document()->super;
    } catch (const std::exception& e) {
        d->error = QString::fromUtf8(e.what());
        d->pdf.reset();
    }
}

FigureDetector::~FigureDetector() = default;

bool FigureDetector::is_open() const
{
    return d->doc != nullptr;
}

QString FigureDetector::error() const
{
    return d->error;
}

int FigureDetector::page_count() const
{
    return d->pages;
}

// Boxes come back in page units, with no scaling or trimming. A closed document, a page index out
// of range and a page without objects all give an empty list.
QVector<FigureDetector::PointBox> FigureDetector::detect_points(int page_index)
{
    QVector<PointBox> out;
    if (!d->doc || page_index < 0 || page_index >= d->pages)
        return out;
    try {
        for (const Rect& r : d->detect_points(page_index, nullptr))
            out.push_back({r.x0, r.y0, r.x1, r.y1});
    } catch (const std::exception&) {
        out.clear(); // a page MuPDF cannot read has nothing to offer
    }
    return out;
}

QVector<Box> FigureDetector::detect(int page_index, int ppi, int width, const QString& page_image_path)
{
    QVector<Box> out;
    for (const KindedBox& k : detect_with_kinds(page_index, ppi, width, page_image_path))
        out.push_back(k.box);
    return out;
}

QVector<FigureDetector::KindedBox> FigureDetector::detect_with_kinds(int page_index, int ppi, int width,
                                                                     const QString& page_image_path)
{
    QVector<KindedBox> out;
    if (!d->doc || page_index < 0 || page_index >= d->pages || ppi < 1 || width < 1)
        return out;
    std::vector<Rect> boxes;
    std::vector<figures::ObjectLabel> labels;
    fz_rect pb;
    try {
        // The labels run parallel to the boxes: labels[i] belongs to boxes[i] in the loop below,
        // so neither list may be sorted or filtered alone.
        boxes = d->detect_points(page_index, &pb, &labels);
    } catch (const std::exception&) {
        return out; // a page MuPDF cannot read has nothing to offer
    }
    if (boxes.empty())
        return out;

    // The page image is the page rendered at ppi/72 and scaled to `width`.
    const double zoom = ppi / 72.0;
    // The scale starts from the rounded pixel width, as a renderer would make it. A page 612 by
    // 792 points at 150 ppi renders to 1275 by 1650; for a width of 1000 the ratio is 0.784, s is
    // 1.634 pixels per point and hpx is 1294.
    const fz_irect rendered = fz_round_rect(fz_transform_rect(pb, fz_scale(float(zoom), float(zoom))));
    const int rw = rendered.x1 - rendered.x0, rh = rendered.y1 - rendered.y0;
    if (rw < 1 || rh < 1)
        return out;
    const double ratio = double(width) / rw;
    const double s = zoom * ratio;
    const int hpx = int(rh * ratio);

    QImage img;
    if (!page_image_path.isEmpty()) {
        img = load_page_image(page_image_path);
        // Three bytes to a pixel are what the row + 3 * x step below relies on. Without a path, or
        // when loading fails, the image stays null and the boxes go out untrimmed.
        if (!img.isNull())
            img = img.convertToFormat(QImage::Format_RGB888);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Rect& b = boxes[i];
        const ObjectKind kind = object_kind(labels[i].type);
        const QString& caption = labels[i].caption;
        // Left and top round down, right and bottom round up and gain one, as they are exclusive:
        // 40.7 to 100.5 becomes 40 to 102. Clipping to the page can leave nothing, and such a box
        // is dropped.
        int l = std::max(0, int(b.x0 * s));
        int t = std::max(0, int(b.y0 * s));
        int r = std::min(width, int(b.x1 * s + 0.999) + 1);
        int bt = std::min(hpx, int(b.y1 * s + 0.999) + 1);
        if (r <= l || bt <= t)
            continue;
        if (img.isNull()) {
            out.push_back({{l, t, r, bt}, kind, caption});
            continue;
        }
        // Tighten to the ink, from a box grown a little first.
        const int pad = 6, thresh = 230;
        // The grown box is clipped to the image's real size, not to width and hpx, so the scan
        // stays inside the pixel rows even if the image has other dimensions.
        l = std::max(0, l - pad);
        t = std::max(0, t - pad);
        r = std::min(img.width(), r + pad);
        bt = std::min(img.height(), bt + pad);
        int minx = INT_MAX, miny = INT_MAX, maxx = -1, maxy = -1;
        for (int y = t; y < bt; ++y) {
            const uchar* row = img.constScanLine(y);
            for (int x = l; x < r; ++x) {
                const uchar* p = row + 3 * x;
                // One channel below 230 is enough for ink, so a pale yellow of 255, 255, 200
                // counts while a grey of 235 does not.
                if (p[0] < thresh || p[1] < thresh || p[2] < thresh) {
                    minx = std::min(minx, x);
                    maxx = std::max(maxx, x);
                    miny = std::min(miny, y);
                    maxy = std::max(maxy, y);
                }
            }
        }
        if (maxx < 0)
            continue; // nothing drawn there after all
        // The extremes are the last inked pixels themselves; adding one makes the right and bottom
        // edges exclusive again, as in the untrimmed boxes.
        out.push_back({{minx, miny, maxx + 1, maxy + 1}, kind, caption});
    }
    return out;
}

bool FigureDetector::page_has_text(int page_index)
{
    if (!d->doc || page_index < 0 || page_index >= d->pages)
        return false;
    try {
        std::vector<Elem> lines;
        d->collect_text(page_index, &lines); // blank lines are left out
        return !lines.empty();
    } catch (const std::exception&) {
        return false; // a page MuPDF cannot read gives no text either
    }
}

const char* object_kind_name(FigureDetector::ObjectKind kind)
{
    switch (kind) {
    case FigureDetector::ObjectKind::Table:
        return "table";
    case FigureDetector::ObjectKind::Listing:
        return "listing";
    case FigureDetector::ObjectKind::Algorithm:
        return "algorithm";
    case FigureDetector::ObjectKind::Figure:
        break;
    }
    return "figure";
}

// Each call opens the document anew, and a failed opening looks the same as a page without
// objects. For many pages, or to read the error, keep one FigureDetector.
QVector<Box> detect_figures(const QString& pdf_path, int page_index, int ppi, int width,
                            const QString& page_image_path)
{
    FigureDetector detector(pdf_path);
    return detector.detect(page_index, ppi, width, page_image_path);
}
