/*
 * Turns a list of page images into boxes with labels, choosing between two detectors page by page.
 * The figure detector goes first when the PDF opens and the file name gives a page number; the ink
 * detector reads the pages it leaves unsettled. A failure is recorded against its own page and the
 * loop goes on, while a stop request takes effect only between pages, keeping the results gathered
 * so far.
 */
#include "analysis.h"

#include "page_image.h"
#include "work_folders.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <new>

AnalyzeResult analyze_pages(const AnalyzeRequest& request, const Progress& progress)
{
    AnalyzeResult result;
    const QStringList& images = request.images;
    const int total = images.size();
    std::unique_ptr<FigureDetector> figures;
    if (!request.figures_pdf.isEmpty()) {
        figures = std::make_unique<FigureDetector>(request.figures_pdf);
        if (!figures->is_open())
            figures.reset();
    }
    static const QRegularExpression page_name(QStringLiteral("^img_p(\\d+)\\."),
                                              QRegularExpression::CaseInsensitiveOption);
    KindCounts counts;
    for (int i = 0; i < total; ++i) {
        if (progress.stopped()) {
            result.stopped = true;
            break;
        }
        QString failure;
        try {
            const QString name = QFileInfo(images[i]).fileName();
            const QRegularExpressionMatch m = page_name.match(name);
            // The name counts from 1 and the detector from 0: img_p012.png gives 11. A name that
            // does not match gives -1, which sends the page to the ink detector.
            const int page = m.hasMatch() ? m.captured(1).toInt() - 1 : -1;
            QVector<Box> boxes;
            QVector<BoxLabel> page_labels;
            // A page without a text layer is read by its drawings too (a
            // slide of shapes); only where they give nothing (a scan) does
            // the ink detector take over.
            QVector<FigureDetector::KindedBox> found;
            bool read = false;
            if (figures && page >= 0) {
                PageFile file;
                if (read_page_file(images[i], &file, &failure)) {
                    found = figures->detect_with_kinds(page, request.figures_ppi, file.size.width(), images[i]);
                    // Finding nothing on a page with text is a valid answer, so such a page ends
                    // up without boxes.
                    read = !found.empty() || figures->page_has_text(page);
                } else {
                    read = true; // the failure is reported; the page is not read again
                }
            }
            if (read) {
                for (const FigureDetector::KindedBox& k : found) {
                    boxes.push_back(k.box);
                    page_labels.push_back({k.kind, k.caption});
                    ++(k.kind == FigureDetector::ObjectKind::Table ? counts.tables : counts.figures);
                }
            } else {
                counts.ink_pages += figures ? 1 : 0;
                boxes = find_ink_regions(images[i], request.precision, request.include_caption, &failure);
                counts.ink_boxes += figures ? boxes.size() : 0;
                // Default labels, with no kind and no caption, keep the two lists the same length.
                page_labels.resize(boxes.size());
            }
            if (!boxes.isEmpty()) {
                result.coords.insert(name, boxes);
                result.labels.insert(name, page_labels);
            }
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("메모리가 부족합니다");
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
        if (!failure.isEmpty()) {
            result.failures.push_back({native(images[i]), failure});
            result.unreadable.insert(images[i], failure);
        }
        progress.report(i + 1, total);
    }
    // Left unset when no PDF was opened; after a stop it covers only the pages done.
    if (figures)
        result.kinds = counts;
    return result;
}
