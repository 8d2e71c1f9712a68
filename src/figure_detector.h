#pragma once

#include "image_processor.h"

#include <QString>
#include <QVector>
#include <memory>

// Finds figures and tables, each with its caption, on the pages of a PDF by
// reading the document itself: its text layer (body text, captions), and the
// bounds of its drawings, images and shadings. Boxes come out in the pixels of
// the page image that the rasterizer writes for the same `ppi` and `width`,
// trimmed to the ink of that image when it is given.
//
// One object keeps the document open, so that pages of one document share
// the work of spotting the decorations that repeat from page to page. Use it
// on one thread only.
class FigureDetector {
public:
    explicit FigureDetector(const QString& pdf_path);
    ~FigureDetector();
    FigureDetector(const FigureDetector&) = delete;
    FigureDetector& operator=(const FigureDetector&) = delete;

    // False when the document could not be opened; detect() then finds nothing.
    bool is_open() const;
    QString error() const;
    int page_count() const;

    // Boxes of page `page_index` (0-based). An empty `page_image_path`, or an
    // image that cannot be read, leaves the boxes untrimmed. Never throws: a
    // page that cannot be read gives no boxes.
    QVector<Box> detect(int page_index, int ppi, int width, const QString& page_image_path = QString());

    // The same in page points of the displayed (rotated) page, before any
    // conversion to pixels.
    struct PointBox {
        double x0, y0, x1, y1;
    };
    QVector<PointBox> detect_points(int page_index);

    // What a box holds, by the word of the caption inside it: a table, a
    // code listing ("Listing"), an algorithm ("Algorithm", "Alg."), or a
    // figure for any other word, for a box without a caption, and for one
    // that took in captions of two kinds.
    enum class ObjectKind { Figure, Table, Listing, Algorithm };
    struct KindedBox {
        Box box;
        ObjectKind kind;
        QString caption; // the first line of its caption; empty when it has none
    };
    // detect() with the kind and caption of each box, the boxes the same and
    // in the same order.
    QVector<KindedBox> detect_with_kinds(int page_index, int ppi, int width,
                                         const QString& page_image_path = QString());

    // Whether the page has a text layer with anything but blanks in it. A
    // scanned page has none, and the structure then tells nothing; false
    // too for a page that cannot be read.
    bool page_has_text(int page_index);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The kind's name as reports write it: "figure", "table", "listing" or
// "algorithm".
const char* object_kind_name(FigureDetector::ObjectKind kind);

// One-shot form of FigureDetector::detect.
QVector<Box> detect_figures(const QString& pdf_path, int page_index, int ppi, int width,
                            const QString& page_image_path = QString());
