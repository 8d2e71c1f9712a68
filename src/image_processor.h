#pragma once

#include <QImage>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <array>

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

// The smallest part of `image` (converted to 8-bit RGB) that holds every
// pixel that is not white within `tol_percent`.
QImage autocrop_white(const QImage& image, double tol_percent = 10);
