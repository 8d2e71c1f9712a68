#pragma once

// Rasterizing a PDF: its first pages drawn at a resolution, resized to a
// width with a Lanczos filter and written as page images img_p001.<format>,
// img_p002.<format>, ... into a folder.

#include "progress.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

// At most this many pages of a document are rasterized.
constexpr int MAX_PAGES = 10;

struct RasterizeRequest {
    QString pdf_path;
    QString output_dir;
    QString format;   // extension of the page images: "jpg" or "png"
    int width = 0;    // of the page images, pixels
    int ppi = 0;      // drawing resolution
    int quality = 0;  // JPEG quality
};

struct RasterizeResult {
    QStringList images; // written, in page order
    // Why the work ended before the last page: the file (and the page) and
    // the reason. The pages before it are written.
    std::optional<Failure> failure;
    bool stopped = false; // the caller stopped it before a page
};

RasterizeResult rasterize_pdf(const RasterizeRequest& request, const Progress& progress = {});

// Pages whose whole drawing would take more bytes than this (128 MB unless
// changed) are drawn in bands; tests lower it to compare the two.
void set_band_budget(size_t bytes);
// Pages drawn in bands by this process so far.
int banded_pages();
