#include "workers.h"

PDFLoadThread::PDFLoadThread(QString pdf_path, QString output_dir, QString fmt, int width, int ppi, int quality, QObject* parent)
    : QThread(parent), pdf_path(std::move(pdf_path)), output_dir(std::move(output_dir)), fmt(std::move(fmt)), width(width), ppi(ppi), quality(quality) {}
void PDFLoadThread::run() { emit finished({}); }

AnalyzeThread::AnalyzeThread(QStringList images, double precision, bool include_caption, QObject* parent)
    : QThread(parent), images(std::move(images)), precision(precision), include_caption(include_caption) {}
void AnalyzeThread::run() { emit finished({}); }

CropThread::CropThread(QStringList images, BoxMap coords, QString crop_dir, bool crop_white_margin, double tol, int ppi, int quality, QObject* parent)
    : QThread(parent), images(std::move(images)), coords(std::move(coords)), crop_dir(std::move(crop_dir)), crop_white_margin(crop_white_margin), white_margin_tolerance(tol), ppi(ppi), quality(quality) {}
void CropThread::run() { emit finished(images); }
