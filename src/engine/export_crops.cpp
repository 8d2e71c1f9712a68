/*
 * Flattens the pages and their boxes into one task list, then cuts, optionally trims and writes
 * one crop per task. The decoded page is carried from task to task and replaced when the path
 * changes, so the boxes of a page must stay next to each other. Failures are collected per crop or
 * page without ending the run, and a stop request takes effect between crops.
 */
#include "export_crops.h"

#include "image_files.h"
#include "page_image.h"
#include "work_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>

#include <new>

ExportResult export_crops(const ExportRequest& request, const Progress& progress)
{
    struct Task {
        QString path, name;
        Box box;
        int k, n;
    };

    ExportResult result;
    const auto fail = [&result](const QString& subject, const QString& reason) {
        const Failure f{subject, reason};
        // The same line is kept once: an unreadable page with five boxes fails five times but
        // gives one entry.
        for (const Failure& seen : result.failures)
            if (seen.line() == f.line())
                return;
        result.failures.push_back(f);
    };
    const QString& crop_dir = request.crop_dir;

    try {
        if (!QDir().mkpath(crop_dir))
            fail(native(crop_dir), QStringLiteral("폴더를 만들 수 없습니다"));

        QVector<Task> tasks;
        for (const QString& path : request.images) {
            const QString name = QFileInfo(path).fileName();
            const auto entry = request.coords.constFind(name);
            if (entry == request.coords.constEnd())
                continue;
            const int n = entry->size();
            // `k` counts from 1 because it goes into the file name; `n` tells the namer whether
            // the page has a single box, which needs no number.
            for (int k = 1; k <= n; ++k)
                tasks.push_back({path, name, (*entry)[k - 1], k, n});
        }

        // One namer serves the whole export, so pages of the same name from different folders
        // don't overwrite each other: a second a.png with two boxes gives a-1_2.png after a-1.png.
        CropNamer namer;
        const QDir dir(crop_dir);
        const int total = tasks.size();
        // The tasks come page by page: a page is read and decoded once for
        // all its boxes, not once per box.
        QString decoded_path;
        bool decoded = false;
        QImage page;
        QByteArray page_format;
        QString read_reason;
        for (int t = 0; t < total; ++t) {
            if (progress.stopped()) {
                result.stopped = true;
                break;
            }
            const Task& task = tasks[t];
            try {
                const QString name = namer.next(task.name, task.k, task.n);
                QString base, extension;
                // The extension also chooses the output format further down; a bare "." counts as
                // none.
                split_name(task.name, &base, &extension);

                // Read by content, whatever the extension says; only a
                // regular file holding a whole JPEG or PNG is decoded.
                if (!decoded || task.path != decoded_path) {
                    page = QImage(); // the previous page goes first
                    decoded = false;
                    read_reason.clear();
                    PageFile page_file;
                    if (read_page_file(task.path, &page_file, &read_reason))
                        page = decode_page_file(page_file, &read_reason);
                    page_format = page_file.format;
                    decoded_path = task.path;
                    // Set after a failed read too, so the page's other boxes reuse `read_reason`
                    // instead of reading the file again.
                    decoded = true;
                }
                if (page.isNull()) {
                    fail(task.name, QStringLiteral("이미지를 읽을 수 없습니다: %1").arg(read_reason));
                } else {
                    const Box& b = task.box;
                    QImage cut;
                    // Right and bottom are exclusive: 10, 20, 110, 70 cuts 100 by 50 pixels. The
                    // size is tested first because copy() takes a null rectangle as the whole
                    // page.
                    if (b[2] > b[0] && b[3] > b[1])
                        cut = page.copy(QRect(b[0], b[1], b[2] - b[0], b[3] - b[1]));
                    // After its last box the page is let go before the
                    // trimming and the writing, which need memory of their own.
                    if (t + 1 == total || tasks[t + 1].path != task.path) {
                        page = QImage();
                        decoded = false;
                    }
                    if (b[2] <= b[0] || b[3] <= b[1]) {
                        fail(name, QStringLiteral("상자 %1의 크기가 0입니다").arg(task.k));
                    } else if (cut.isNull()) {
                        // The box has a size and the page was decoded, so a null cut means its
                        // pixels could not be allocated.
                        fail(name, QStringLiteral("메모리가 부족합니다"));
                    } else {
                        if (request.trim_white)
                            cut = autocrop_white(cut, request.white_tolerance);
                        // The same rounding as in write_image (300 ppi gives 11811 dots per
                        // meter), so the density matches there and no second copy of the pixels is
                        // made.
                        cut.setDotsPerMeterX(qRound(request.ppi / 0.0254));
                        cut.setDotsPerMeterY(qRound(request.ppi / 0.0254));
                        // A name without an extension is written in the
                        // page's own format.
                        const QByteArray format = extension.size() > 1 ? writer_format(extension.mid(1))
                                                                       : writer_format(QString::fromLatin1(page_format));
                        QString reason;
                        const QString path = dir.filePath(name);
                        if (format.isEmpty())
                            fail(name, QStringLiteral("이 형식으로는 저장할 수 없습니다"));
                        else if (!write_image(cut, path, format, request.quality, request.ppi, &reason))
                            fail(name, QStringLiteral("저장할 수 없습니다: %1").arg(reason));
                        else
                            result.written << path;
                    }
                }
            } catch (const std::bad_alloc&) {
                fail(task.name, QStringLiteral("메모리가 부족합니다"));
            } catch (const std::exception& e) {
                fail(task.name, QString::fromStdString(e.what()));
            }
            // Failed crops count as done too, so the progress reaches `total` unless the run is
            // stopped.
            progress.report(t + 1, total);
        }
    } catch (...) {
        // Catches what is thrown outside the handlers of a single crop, such as while the tasks
        // are built; crops already written stay listed.
        fail(native(crop_dir), QStringLiteral("내보내기가 중단되었습니다"));
    }
    return result;
}
