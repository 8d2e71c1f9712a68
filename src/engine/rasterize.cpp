#include "rasterize.h"

#include "image_files.h"
#include "lanczos_resize.h"
#include "page_image.h"
#include "pdf_document.h"
#include "pdf_limits.h"
#include "work_folders.h"

#include <QDir>
#include <QImage>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace {

const int MAX_RENDER_SIDE = 1 << 20; // pixels
const int MAX_JPEG_SIDE = 65500;     // what Qt's JPEG writer takes

// Pages whose whole pixmap would take more bytes than this are rendered in
// bands, each a quarter of it at most.
std::atomic<size_t> band_budget{size_t(128) << 20};
std::atomic<int> banded_page_count{0};

// Why the work on a document or a page ends: the reason as the user reads it.
struct Refusal {
    explicit Refusal(QString reason) : reason(std::move(reason)) {}
    QString reason;
};

// Rows per band for a page `width` pixels wide: a whole number of the
// resizer's chunks, at least one.
int band_rows(int width)
{
    const double row_bytes = double(width) * 3;
    const double rows = double(band_budget.load() / 4) / row_bytes - 2 * PdfDocument::BAND_OVERLAP;
    const int chunks = int(std::clamp(rows / LanczosResizer::CHUNK, 1.0, double(INT_MAX / LanczosResizer::CHUNK / 2)));
    return chunks * LanczosResizer::CHUNK;
}

} // namespace

void set_band_budget(size_t bytes) { band_budget = bytes; }

int banded_pages() { return banded_page_count; }

RasterizeResult rasterize_pdf(const RasterizeRequest& request, const Progress& progress)
{
    const QString& fmt = request.format;
    const int width = request.width, ppi = request.ppi;
    RasterizeResult result;
    int page_no = 0; // 1-based page being worked on, 0 before the first
    const auto on_page = [&](const QString& reason) {
        const QString file = native(request.pdf_path);
        return page_no > 0 ? Failure{QString("%1 %2쪽").arg(file).arg(page_no), reason} : Failure{file, reason};
    };

    try {
        const QByteArray format = writer_format(fmt);
        if (format.isEmpty())
            throw Refusal(QString("'%1' 형식으로는 이미지를 저장할 수 없습니다").arg(fmt));
        if (width < 1)
            throw Refusal(QString("출력 너비가 1보다 작습니다 (%1)").arg(width));
        if (ppi <= 0)
            throw Refusal(QString("해상도가 0 이하입니다 (%1)").arg(ppi));

        std::unique_ptr<PdfDocument> opened;
        try {
            opened = std::make_unique<PdfDocument>(request.pdf_path);
        } catch (const PdfError& e) {
            throw Refusal(QString("열 수 없습니다: %1").arg(QString::fromStdString(e.what())));
        }
        PdfDocument& doc = *opened;
        if (doc.needs_password())
            throw Refusal(QString("암호로 보호된 문서입니다"));
        const int count = doc.page_count();
        // A page tree whose /Count overflows makes MuPDF count below zero;
        // that is a damaged document, not an empty one.
        if (count < 0)
            throw Refusal(QString("쪽 수를 읽을 수 없습니다 (%1)").arg(count));
        // A document with no pages is no failure, unless it is damaged:
        // then its pages were lost, not absent.
        if (count == 0 && doc.is_damaged())
            throw Refusal(QString("손상된 문서입니다: 읽을 수 있는 쪽이 없습니다"));
        const int total = qMin(count, MAX_PAGES);
        const double scale = ppi / 72.0;
        LanczosResizer resizer;
        // Every row of it is written for each page, so pages of one size
        // share it; the writer only reads it.
        QImage image;

        for (int i = 0; i < total; ++i) {
            if (progress.stopped()) {
                result.stopped = true;
                break;
            }
            page_no = i + 1;
            // MuPDF walks a page's resources recursively as it loads it.
            const std::string nesting = doc.nesting_problem(i);
            if (!nesting.empty())
                throw Refusal(QString::fromStdString(nesting));
            const QSize size = doc.pixel_size(i, scale);
            if (size.width() <= 0 || size.height() <= 0)
                throw Refusal(QString("렌더링한 크기가 0입니다 (%1 x %2)")
                                             .arg(size.width()).arg(size.height()));
            // Beyond this MuPDF's float coordinates lose sub-pixel
            // precision, and a render would take days, banded or not.
            if (size.width() > MAX_RENDER_SIDE || size.height() > MAX_RENDER_SIDE)
                throw Refusal(QString("렌더링할 크기가 너무 큽니다 (%1 x %2)")
                                             .arg(size.width()).arg(size.height()));
            const double ratio = double(width) / size.width();
            const double scaled = size.height() * ratio;
            if (!(scaled >= 1) || scaled > INT_MAX)
                throw Refusal(QString("크기 조정 후 높이가 %1입니다").arg(std::trunc(scaled)));
            const int height = int(scaled);
            // The page image must be one that the analysis and the export
            // will read; finding out after a long render helps nobody.
            if (qint64(width) * height > MAX_PAGE_PIXELS)
                throw Refusal(QString("쪽 이미지가 너무 큽니다 (%1 x %2 화소, 최대 %3 화소)")
                                             .arg(width).arg(height).arg(QLocale(QLocale::English).toString(MAX_PAGE_PIXELS))
                                             );
            if (format == "jpeg" && (width > MAX_JPEG_SIDE || height > MAX_JPEG_SIDE))
                throw Refusal(QString("JPEG 쪽 이미지는 한 변이 %1 화소를 넘을 수 없습니다 (%2 x %3)")
                                             .arg(MAX_JPEG_SIDE).arg(width).arg(height));

            if (image.size() != QSize(width, height)) {
                image = QImage();
                image = QImage(width, height, QImage::Format_RGB888);
                if (image.isNull())
                    throw std::bad_alloc();
                const int dots_per_meter = qRound(ppi / 0.0254);
                image.setDotsPerMeterX(dots_per_meter);
                image.setDotsPerMeterY(dots_per_meter);
            }
            const auto cannot_render = [](const PdfError& e) {
                return Refusal(QString("렌더링할 수 없습니다: %1").arg(QString::fromStdString(e.what())));
            };
            const double whole_bytes = double(size.width()) * size.height() * 3;
            PageWatch watch;
            if (whole_bytes <= double(band_budget.load())) {
                RenderedPage rendered;
                try {
                    doc.render(i, scale, rendered, watch.cookie());
                } catch (const PdfError& e) {
                    throw cannot_render(e);
                }
                if (rendered.width() != size.width() || rendered.height() != size.height())
                    throw Refusal(QString("렌더링한 크기가 예상과 다릅니다"));
                PixmapRows rows(rendered.samples(), rendered.stride());
                resizer.resize(rows, size.width(), size.height(), image);
            } else {
                try {
                    const auto bands = doc.bands(i, scale, band_rows(size.width()), watch.cookie());
                    resizer.resize(*bands, size.width(), size.height(), image);
                } catch (const PdfError& e) {
                    throw cannot_render(e);
                }
                ++banded_page_count;
            }

            const QString name = QStringLiteral("img_p%1.%2").arg(page_no, 3, 10, QLatin1Char('0')).arg(fmt);
            const QString path = QDir(request.output_dir).filePath(name);
            QString reason;
            if (!write_image(image, path, format, request.quality, ppi, &reason))
                throw Refusal(QString("%1 파일을 저장할 수 없습니다: %2").arg(native(path), reason));
            result.images << path;
            progress.report(i + 1, total);
        }
    } catch (const Refusal& r) {
        result.failure = on_page(r.reason);
    } catch (const std::bad_alloc&) {
        result.failure = on_page(QString("메모리가 부족합니다"));
    } catch (const std::exception& e) {
        result.failure = on_page(QString::fromStdString(e.what()));
    } catch (...) {
        result.failure = on_page(QString("알 수 없는 오류"));
    }
    return result;
}
