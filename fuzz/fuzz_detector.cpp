// Arbitrary bytes as a page image through the detector: it always returns;
// only whole JPEG and PNG files within the size bound reach OpenCV; its
// error line appears exactly when the page reader refuses a file that is a
// JPEG or PNG, or OpenCV's decoder raises an error; the boxes lie on the
// page and pass the minimum sizes; caption inclusion only stretches the
// same boxes.
#include "fuzz_util.h"
#include "image_processor.h"
#include "page_image.h"

#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::unique_ptr<QTemporaryDir> work;
std::ostringstream log_lines;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    // Bounds each input, not the decoder: a header that claims a huge page
    // would otherwise make one run spend many seconds on one allocation.
    // Both the detector and the check below see the same limit. OpenCV
    // reads it while the library loads, so the process starts over with it
    // in place.
    const char* const limit = "4194304";
    const char* now = getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    if (!now || std::string(now) != limit) {
        setenv("OPENCV_IO_MAX_IMAGE_PIXELS", limit, 1);
        // OpenCV's own warnings about bad data would flood the output.
        setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
        execv("/proc/self/exe", *argv);
        std::perror("execv /proc/self/exe");
        std::abort();
    }
    work = std::make_unique<QTemporaryDir>();
    if (!work->isValid())
        std::abort();
    set_detector_log_stream(&log_lines);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = work->filePath(QStringLiteral("page.png"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    write_bytes(path, data, size);

    // The reader's verdict first: what it refuses never reaches OpenCV
    // (DICOM, TIFF and the rest are refused by their signature).
    PageFile checked;
    QString refusal;
    const bool readable = check_page_bytes(bytes, &checked, &refusal);
    bool raised = false;
    cv::Mat page;
    if (!readable) {
        note_outcome(checked.unknown_format ? std::string("refused: no JPEG or PNG")
                                            : "refused: " + refusal.toStdString());
    } else {
        try {
            const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
            page = cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception& e) {
            raised = true;
            note_outcome("raised " + e.msg);
        }
        if (!raised)
            note_outcome(page.empty() ? std::string("not an image")
                                      : "decoded " + std::to_string(page.cols) + "x"
                                            + std::to_string(page.rows));
    }
    const bool logs = raised || (!readable && !checked.unknown_format);

    log_lines.str(std::string());
    const QVector<Box> boxes = detect_objects(path, 50, false);
    const std::string line = log_lines.str();
    log_lines.str(std::string());
    const QVector<Box> captioned = detect_objects(path, 50, true);
    const std::string line_again = log_lines.str();

    const std::string prefix = "[Error: detect_objects] Failed to load " + path.toStdString() + ": ";
    if (logs) {
        FUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0, "line '%s'", line.c_str());
        FUZZ_CHECK(line.size() > prefix.size() + 1 && line.back() == '\n'
                       && line.find('\n') == line.size() - 1,
                   "not one whole line: '%s'", line.c_str());
        FUZZ_CHECK(line_again == line, "second call logs '%s'", line_again.c_str());
    } else {
        FUZZ_CHECK(line.empty() && line_again.empty(), "line without a decode error: '%s'",
                   line.c_str());
    }
    if (!readable || raised || page.empty()) {
        FUZZ_CHECK(boxes.isEmpty() && captioned.isEmpty(), "boxes on a page that did not decode");
        return 0;
    }

    const int w = page.cols;
    const int h = page.rows;
    note_outcome("boxes " + std::to_string(boxes.size()));
    FUZZ_CHECK(captioned.size() == boxes.size(), "%d boxes, %d with captions", int(boxes.size()),
               int(captioned.size()));
    for (int i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        const int bw = b[2] - b[0];
        const int bh = b[3] - b[1];
        FUZZ_CHECK(b[0] >= 0 && b[1] >= 0 && b[2] <= w && b[3] <= h,
                   "box %d,%d,%d,%d off a %dx%d page", b[0], b[1], b[2], b[3], w, h);
        FUZZ_CHECK(bw > 100 && bh > 80 && qint64(bw) * bh > 20000, "box %dx%d kept", bw, bh);
        const Box& c = captioned[i];
        FUZZ_CHECK(c[0] == b[0] && c[2] == b[2] && c[1] == std::max(0, b[1] - 40)
                       && c[3] == std::min(h, b[3] + 40),
                   "captioned box %d,%d,%d,%d from %d,%d,%d,%d", c[0], c[1], c[2], c[3], b[0], b[1],
                   b[2], b[3]);
    }
    return 0;
}
