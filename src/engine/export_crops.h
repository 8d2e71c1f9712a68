#pragma once

// Exporting the boxes: every box cut out of its page image, trimmed to its
// ink when asked, and written as a crop file named after its page.

#include "image_processor.h"
#include "progress.h"

#include <QStringList>

struct ExportRequest {
    QStringList images; // page image paths, in order
    BoxMap coords;      // page file name -> boxes
    QString crop_dir;
    bool trim_white = false;
    double white_tolerance = 0; // percent
    int ppi = 0;                // recorded in each crop file
    int quality = 0;            // JPEG quality
};

struct ExportResult {
    QStringList written; // crop file paths, in order of writing
    // One for each crop or page that failed, each once.
    QVector<Failure> failures;
    bool stopped = false; // the caller stopped it before a crop
};

ExportResult export_crops(const ExportRequest& request, const Progress& progress = {});
