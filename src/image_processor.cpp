#include "image_processor.h"

#include "page_image.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

const double THRESHOLD_BASE = 255;
const double THRESHOLD_SPAN = 120;
const double KERNEL_BASE = 5;
const double KERNEL_GROWTH = 25;
const int MIN_WIDTH = 100;
const int MIN_HEIGHT = 80;
const int MIN_AREA = 20000;
const int CAPTION_MARGIN = 40;

std::atomic<std::ostream*> log_stream{&std::cout};

// One line per call, flushed, so that lines from a job thread stay whole
// and show up at once.
void log_load_failure(const QString& path, std::string reason)
{
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
        reason.pop_back();
    const std::string line = "[Error: detect_objects] Failed to load " + path.toStdString()
                             + ": " + reason + "\n";
    std::ostream& out = *log_stream.load();
    out << line << std::flush;
}

const int BLOCK = 64;

bool block_is_white(const uchar* p, int lowest_white)
{
    uchar low = 255;
    for (int j = 0; j < BLOCK; ++j)
        low = std::min(low, p[j]);
    return low >= lowest_white;
}

// Index of the first byte in p[0, n) below `lowest_white`, or n. White
// blocks are passed over whole so the compiler can vectorise the usual case.
int first_dark(const uchar* p, int n, int lowest_white)
{
    int i = 0;
    while (i + BLOCK <= n && block_is_white(p + i, lowest_white))
        i += BLOCK;
    for (; i < n; ++i)
        if (p[i] < lowest_white)
            return i;
    return n;
}

// Index of the last byte in p[from, n) below `lowest_white`, or from - 1.
int last_dark(const uchar* p, int from, int n, int lowest_white)
{
    int i = n;
    while (i - BLOCK >= from && block_is_white(p + i - BLOCK, lowest_white))
        i -= BLOCK;
    while (--i >= from)
        if (p[i] < lowest_white)
            return i;
    return from - 1;
}

} // namespace

double detector_threshold(double precision)
{
    return std::trunc(THRESHOLD_BASE - (precision / 100) * THRESHOLD_SPAN);
}

double detector_kernel(double precision)
{
    return std::trunc(KERNEL_BASE + (precision / 100) * KERNEL_GROWTH);
}

void set_detector_log_stream(std::ostream* stream)
{
    log_stream.store(stream ? stream : &std::cout);
}

QVector<Box> detect_objects(const QString& image_path, double precision, bool include_caption)
{
    return detect_objects(image_path, precision, include_caption, nullptr);
}

namespace {

// The ink detector; `log` writes the "Failed to load" line of a page that
// could not be decoded.
QVector<Box> find_regions(const QString& image_path, double precision, bool include_caption, QString* failure,
                          bool log)
{
    const auto failed = [failure](const QString& reason) {
        if (failure)
            *failure = reason;
        return QVector<Box>();
    };
    cv::Mat page;
    {
        // Only a regular file holding a whole JPEG or PNG of a sane size
        // reaches the decoder: OpenCV would take other formats by their
        // signature too, and some of its decoders abort on hostile input.
        PageFile file;
        QString reason;
        if (!read_page_file(image_path, &file, &reason)) {
            // Data that is no image at all is not the detector's to report.
            if (log && !file.unknown_format)
                log_load_failure(image_path, reason.toStdString());
            return failed(reason);
        }
        try {
            // Wraps the bytes without copying. Stored pixels, not the EXIF
            // orientation: the canvas and the export work on stored pixels too.
            const cv::Mat buffer(1, file.bytes.size(), CV_8UC1,
                                 const_cast<char*>(file.bytes.constData()));
            page = cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception& e) {
            if (log)
                log_load_failure(image_path, e.msg);
            return failed(QString::fromStdString(e.msg));
        } catch (const std::exception& e) {
            if (log)
                log_load_failure(image_path, e.what());
            return failed(QString::fromLocal8Bit(e.what()));
        }
    }
    if (page.empty())
        return failed(QStringLiteral("이미지를 해독할 수 없습니다"));

    const double threshold = detector_threshold(precision);
    const double kernel = detector_kernel(precision);
    if (std::isnan(threshold) || !(kernel >= 1))
        return {};

    QVector<Box> boxes;
    try {
        const int height = page.rows;
        // A kernel that already spans the page from every pixel closes it
        // the same way as any larger one; capping it spares a huge buffer.
        const double widest_useful = 2.0 * std::max(page.cols, page.rows) + 1;
        const int side = static_cast<int>(std::min(kernel, widest_useful));

        cv::Mat grey;
        cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
        page.release();
        cv::Mat binary;
        // Beyond 0..255 every level is on the same side already.
        cv::threshold(grey, binary, std::clamp(threshold, -1.0, 255.0), 255,
                      cv::THRESH_BINARY_INV);
        grey.release();
        const cv::Mat shape = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
        cv::morphologyEx(binary, binary, cv::MORPH_CLOSE, shape);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

        for (const auto& contour : contours) {
            const cv::Rect r = cv::boundingRect(contour);
            if (!(r.width > MIN_WIDTH && r.height > MIN_HEIGHT
                  && static_cast<long long>(r.width) * r.height > MIN_AREA))
                continue;
            Box box{r.x, r.y, r.x + r.width, r.y + r.height};
            if (include_caption) {
                box[1] = std::max(0, box[1] - CAPTION_MARGIN);
                box[3] = std::min(height, box[3] + CAPTION_MARGIN);
            }
            boxes.append(box);
        }
    } catch (const std::exception&) {
        // Only a precision far outside the dialog's range gets here (the
        // image itself decoded fine); such a run proposes nothing.
        return {};
    }
    return boxes;
}

} // namespace

QVector<Box> detect_objects(const QString& image_path, double precision, bool include_caption,
                            QString* failure)
{
    return find_regions(image_path, precision, include_caption, failure, true);
}

QVector<Box> find_ink_regions(const QString& image_path, double precision, bool include_caption,
                              QString* failure)
{
    return find_regions(image_path, precision, include_caption, failure, false);
}

int white_tolerance(double tol_percent)
{
    const double tol = std::trunc(255 * tol_percent / 100);
    if (std::isnan(tol))
        return 0;
    return static_cast<int>(std::clamp(tol, -1.0, 255.0));
}

QImage autocrop_white(const QImage& image, double tol_percent)
{
    // Qt drops alpha here without blending; premultiplied pixels are
    // unpremultiplied first, so their colour is kept as far as it survived.
    const QImage rgb = image.format() == QImage::Format_RGB888
                           ? image
                           : image.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width();
    const int height = rgb.height();
    if (width == 0 || height == 0)
        return rgb;

    // A pixel is white when all three of its bytes reach this level, so a
    // run of bytes is white exactly when none falls below it.
    const int lowest_white = 255 - white_tolerance(tol_percent);
    const int row_bytes = 3 * width;

    const auto row_is_white = [&](int y) {
        return first_dark(rgb.constScanLine(y), row_bytes, lowest_white) == row_bytes;
    };
    int top = 0;
    while (top < height && row_is_white(top))
        ++top;
    if (top == height)
        return rgb;
    int bottom = height - 1;
    while (row_is_white(bottom))
        --bottom;

    // Each row only needs looking at outside the columns already known dark.
    int left = width;
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uchar* p = rgb.constScanLine(y);
        const int first = first_dark(p, 3 * left, lowest_white);
        if (first < 3 * left)
            left = first / 3;
        const int last = last_dark(p, 3 * (right + 1), row_bytes, lowest_white);
        if (last >= 3 * (right + 1))
            right = last / 3;
    }
    return rgb.copy(left, top, right - left + 1, bottom - top + 1);
}
