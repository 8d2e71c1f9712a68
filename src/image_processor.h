#pragma once

#include <QImage>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <array>
#include <iosfwd>

// left, top, right, bottom in page-image pixels; right and bottom exclusive.
using Box = std::array<int, 4>;
// Page image file name (no folder) -> its boxes, in order.
using BoxMap = QMap<QString, QVector<Box>>;

Q_DECLARE_METATYPE(Box)
Q_DECLARE_METATYPE(BoxMap)

// Proposes boxes around the dark regions of one page image. Never throws;
// a file that cannot be read or decoded gives an empty list and one line on
// standard output.
QVector<Box> detect_objects(const QString& image_path, double precision = 50,
                            bool include_caption = false);
// The same; when the page cannot be read, `failure` says why (a page that
// was read and holds no boxes leaves it empty). Only JPEG and PNG files are
// decoded, recognised by their content.
QVector<Box> detect_objects(const QString& image_path, double precision, bool include_caption,
                            QString* failure);
// The same without the line on standard output: for callers that report
// `failure` themselves.
QVector<Box> find_ink_regions(const QString& image_path, double precision, bool include_caption,
                              QString* failure);

// Grey level at or below which a pixel counts as dark, and the side of the
// square that closes gaps, for a precision; both already truncated toward
// zero. Any precision is accepted; detect_objects refuses the ones that give
// no usable kernel.
double detector_threshold(double precision);
double detector_kernel(double precision);

// Where detect_objects writes its "Failed to load" lines; std::cout unless
// set. nullptr restores std::cout. The stream must outlive its use.
void set_detector_log_stream(std::ostream* stream);

// The smallest part of `image` (converted to 8-bit RGB) that holds every
// pixel that is not white within `tol_percent`.
QImage autocrop_white(const QImage& image, double tol_percent = 10);

// Channel levels below 255 that still count as white for a tolerance in
// percent, truncated toward zero. Kept within -1..255, where it already
// means "nothing is white" and "everything is white".
int white_tolerance(double tol_percent);
