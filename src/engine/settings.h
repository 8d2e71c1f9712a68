#pragma once

// The settings as the work reads them: one typed value for each key of the
// settings map, a value that is missing or of the wrong kind taking the
// default that default_config() gives it (the one place a default is
// written).

#include "config.h"

#include <QString>

struct Settings {
    QString output_format;         // "jpg" or "png": the page images' format
    int output_width;              // page image width, pixels
    bool crop_white_margin;        // trim each crop to its ink
    bool include_caption;          // the ink detector grows boxes to take in captions
    double object_precision;       // the ink detector's precision
    double white_margin_tolerance; // percent below white that still counts as white
    int image_quality;             // JPEG quality
    int ppi;                       // rasterizing resolution
    QString bg_color;              // the canvas background
    bool figure_detector;          // "detector": "figures" rather than "ink"

    // The defaults alone.
    Settings();
    explicit Settings(const Config& cfg);
};
