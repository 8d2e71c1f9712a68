#pragma once

// Analysing page images: the boxes of every page, found by the ink detector
// or, for the pages of a PDF, by the figure detector.

#include "figure_detector.h"
#include "image_processor.h"
#include "progress.h"

#include <QHash>
#include <QStringList>

#include <optional>

// What the analysis tells of a box besides where it is.
struct BoxLabel {
    // What the figure detector found it to be; none for a box of the ink
    // detector, which tells no kinds.
    std::optional<FigureDetector::ObjectKind> kind;
    QString caption; // the first line of its caption; empty when it has none
};

struct AnalyzeRequest {
    QStringList images; // page image paths
    double precision = 0;
    bool include_caption = false;
    // Set to read the pages with the figure detector: page image img_pNNN
    // is page NNN of this PDF, rendered at `figures_ppi`. Pages of other
    // names, or all of them when the PDF cannot be opened, keep the ink
    // detector, and so do pages without a text layer (scanned pages).
    QString figures_pdf;
    int figures_ppi = 0;
};

// How the figure detector's boxes divide: tables and the rest (figures,
// listings, algorithms), and the pages the ink detector took over.
struct KindCounts {
    int figures = 0, tables = 0, ink_pages = 0, ink_boxes = 0;
};

struct AnalyzeResult {
    BoxMap coords; // page file name -> boxes; pages without boxes absent
    // Page file name -> a label for each of its boxes, in the boxes' order.
    QHash<QString, QVector<BoxLabel>> labels;
    // One for each page that could not be read (subject: the page's path,
    // as the user's system writes it); those pages have no boxes.
    QVector<Failure> failures;
    // Page path -> why it could not be read.
    QHash<QString, QString> unreadable;
    // Set when the figure detector read the pages.
    std::optional<KindCounts> kinds;
    bool stopped = false; // the caller stopped it before a page
};

AnalyzeResult analyze_pages(const AnalyzeRequest& request, const Progress& progress = {});
