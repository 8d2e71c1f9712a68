#include "image_processor.h"

QVector<Box> detect_objects(const QString&, double, bool) { return {}; }
QImage autocrop_white(const QImage& image, double) { return image.convertToFormat(QImage::Format_RGB888); }
