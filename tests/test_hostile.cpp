// Hostile input against the batch tool and the jobs: PDFs built never to
// finish or to recurse without end, page images that are no images, bombs,
// FIFOs and devices, names that are not UTF-8, working folders that are
// links or the page folder itself, leftovers of killed runs and a full disk.
// Each run must end with a code and a message, and leave every input file
// and everything outside the working folders as it was.

#include "figure_detector.h"
#include "image_files.h"
#include "main_window.h"
#include "page_image.h"
#include "pdf_limits.h"
#include "test_util.h"
#include "workers.h"

#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The defaults describe a run that gave no result: normal_exit stays false, code stays -1 and both
// texts stay empty. A caller that checks normal_exit first therefore catches a tool that never
// started, hung or crashed, before it looks at the code.
struct Run {
    bool normal_exit = false;
    int code = -1;
    QString out, err;
};

// Blocks until the batch tool ends, for at most 120 seconds. The default working_dir is evaluated
// at each call, so the tool starts in whatever folder is current then, and relative paths in args
// mean the same to the tool as to the test.
Run run_batch(const QStringList& args, const QString& working_dir = QDir::currentPath())
{
    QProcess process;
    process.setWorkingDirectory(working_dir);
    process.start(QStringLiteral(BATCH_PATH), args);
    Run run;
    if (!process.waitForFinished(120000)) {
        // Killing is asynchronous, so the second wait makes sure the child is gone before the
        // QProcess is destroyed. The untouched Run then reports the timeout.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.normal_exit = process.exitStatus() == QProcess::NormalExit;
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// /Length counts the data alone, not the line break put before endstream: "/F Do" gives /Length 5.
// Pass the bytes exactly as they should stand, since nothing is escaped or compressed here.
QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// One page drawing form 5, which calls form 6 `fan` times, and so on for
// `levels` forms; the last one fills a square.
QByteArray forms_pdf(int levels, int fan, const QByteArray& media_box = "0 0 200 200")
{
    // The references count on the list order being the object numbers, starting at 1: catalog 1,
    // page tree 2, page 3, contents 4. The forms appended below therefore start at 5, and an
    // object inserted before them would shift every reference.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box +
            "] /Resources << /XObject << /F 5 0 R >> >> /Contents 4 0 R >>",
        stream("", "/F Do"),
    };
    // Form i becomes object 5 + i and calls object 6 + i. With levels 9 and fan 10, forms 5 to 12
    // each call the next one ten times and form 13 fills the square, which makes 10^8 fills from a
    // file of 13 objects. With fan 1 the chain only gets deep, not wide.
    for (int i = 0; i < levels; ++i) {
        const QByteArray head = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";
        if (i + 1 < levels)
            objects << stream(head + " /Resources << /XObject << /F " + QByteArray::number(6 + i) + " 0 R >> >>",
                              QByteArray("/F Do ").repeated(fan));
        else
            objects << stream(head, "0 0 100 100 re f");
    }
    return pdf_of(objects);
}

// The drawing is the same small square whatever the box, so the page size is the only thing that
// can make such a page expensive. The four numbers of media_box go into the dictionary unchecked.
QByteArray page_pdf(const QByteArray& media_box)
{
    return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] /Contents 4 0 R >>",
                   stream("", "10 10 100 100 re f")});
}

QByteArray png_chunk(const QByteArray& type, const QByteArray& data)
{
    // QDataStream writes big-endian by default, which is the byte order PNG asks for. The length
    // has to go through the stream before anything is appended to out directly: the stream keeps
    // its own position, so a later write through it would land on the chunk type. The length
    // covers data only, so a 13-byte IHDR takes 4 + 4 + 13 + 4 = 25 bytes.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint32(data.size());
    out += type + data;
    out += QByteArray(4, '\0'); // no CRC: the bound refuses before any is read
    return out;
}

// A PNG header for a width x height RGB image and nothing to decode.
QByteArray png_bomb(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream s(&header, QIODevice::WriteOnly);
    // Two 4-byte sizes and five single bytes make the 13 bytes that IHDR must have. The quint8
    // casts matter, because a plain int would be streamed as four bytes. For 23000 x 23000 the
    // whole file is 73 bytes, while the decoded RGB pixels would take 1,587,000,000.
    s << width << height << quint8(8) << quint8(2) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", QByteArray(16, 'x')) +
           png_chunk("IEND", {});
}

QByteArray encoded_page(const char* format)
{
    QImage page(300, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    // The black square gives the page one clear figure on white. The painter is a temporary that
    // ends with this statement, so painting is finished before the image is saved.
    QPainter(&page).fillRect(QRect(40, 40, 150, 150), Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, format);
    return bytes;
}

// Every file below `dir`, by relative path: its bytes, or what it is when
// it is no regular file. Links are recorded, not followed.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> files;
    // QDir::System is needed to list FIFOs, devices and broken links, which would otherwise be
    // missing from the comparison. Without the FollowSymlinks flag the iterator does not descend
    // into linked folders.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString key = QDir(QFileInfo(dir).absoluteFilePath()).relativeFilePath(info.absoluteFilePath());
        // The order of these tests matters. isDir and isFile look through a link at its target, so
        // links are sorted out first; otherwise a link to a folder would be recorded as a plain
        // folder. Only regular files reach read_file, because reading a FIFO without a writer
        // would block and /dev/zero has no end.
        if (info.isSymLink())
            files[key] = "link to " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            files[key] = "folder";
        else if (!info.isFile())
            files[key] = "special";
        else
            files[key] = read_file(info.filePath());
    }
    return files;
}

// A failed QCOMPARE returns from this helper only. The test is marked as failed, but its caller
// carries on with the next statement.
void make_fifo(const QString& path) { QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); }

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data and runs it once per row. The
// tests drive the batch tool as a separate process, or the jobs and the window inside this one,
// and then compare codes, messages and files.
class TestHostile : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempCwd> tmp;

private slots:
    void init()
    {
        // Qt Test calls init before and cleanup after each test function and each data row. The
        // tests write to fixed relative paths and do not remove them, so they rely on a new
        // TempCwd here to keep one row from seeing the files of another.
        tmp = std::make_unique<TempCwd>();
        QVERIFY(tmp->isValid());
    }
    void cleanup() { tmp.reset(); }

    // ------------------------------------------------------------ PDFs

    void hostile_pdf_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<QString>("reason");
        // Forms nested past the bound: MuPDF recursed through them as it
        // loaded the page, and ran out of stack sixty thousand deep.
        QTest::newRow("forms nested too deep") << forms_pdf(MAX_RESOURCE_DEPTH + 20, 1) << "중첩";
        // Ten calls a level, nine levels: a billion squares to draw.
        QTest::newRow("forms fanning out") << forms_pdf(9, 10) << "초가 넘게 걸려";
        // 200,000 points square: a render of days in bands.
        QTest::newRow("page of 200000 pt") << page_pdf("0 0 200000 200000") << "초가 넘게 걸려";
        // Scaled to 1600 wide it would be half a million pixels tall.
        QTest::newRow("page 200000 pt tall") << page_pdf("0 0 612 200000") << "너무 큽니다";
        // Sixty bytes end before the page object, since the catalog and page tree dictionaries
        // alone are longer than that. An empty document left by a repair must count as damage,
        // unlike the sound empty one in sound_pdf_without_pages_is_no_failure.
        QTest::newRow("cut short, repaired to no page") << page_pdf("0 0 200 200").left(60) << "손상된 문서";
        // The filler has the length of the text it replaces, so the objects behind it keep their
        // offsets and only the catalog is spoiled.
        QTest::newRow("catalog overwritten") << page_pdf("0 0 200 200").replace("/Type /Catalog", "xxxxxxxxxxxxxx")
                                             << "손상된 문서";
    }

    // Each PDF is tried twice, by the batch tool and by the job in this process. The time budget
    // is given separately to each, as an option to the tool and through set_page_time_budget_ms
    // here, because a setting made in this process does not reach the child.
    void hostile_pdf()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(QString, reason);
        QDir().mkpath("doc");
        write_file("doc/in.pdf", pdf);

        const Run run = run_batch({"--page-seconds", "1", "doc/in.pdf"});
        QVERIFY2(run.normal_exit, "the batch tool crashed or hung");
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("in.pdf") && run.err.contains(reason), qPrintable(run.err));
        QCOMPARE(read_file("doc/in.pdf"), pdf);

        // The job itself, as the window runs it.
        set_page_time_budget_ms(500);
        QDir().mkpath("doc/resources");
        PDFLoadThread job("doc/in.pdf", "doc/resources", "jpg", 1600, 300, 95);
        // Both spies are connected before start, so no signal from the thread can be missed. A
        // failing job is expected to emit failed once and still emit finished, with an empty list,
        // so finished alone does not mean success.
        QSignalSpy failed(&job, &PDFLoadThread::failed);
        QSignalSpy finished(&job, &PDFLoadThread::finished);
        job.start();
        QVERIFY(finished.wait(60000));
        job.wait();
        // The budget is raised again before the comparisons. A failed QCOMPARE leaves the function
        // at once, and the 500 ms would then stay in force for later tests in this process.
        set_page_time_budget_ms(60000);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0][0].toString().contains(reason), qPrintable(failed[0][0].toString()));
        QCOMPARE(finished[0][0].toStringList(), QStringList());
    }

    void figure_detector_bounded_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::newRow("forms nested too deep") << forms_pdf(MAX_RESOURCE_DEPTH + 20, 1);
        QTest::newRow("forms fanning out") << forms_pdf(9, 10);
    }

    void figure_detector_bounded()
    {
        // The figure detector reads the same pages with MuPDF: it must end,
        // with no boxes, under the same bounds.
        QFETCH(QByteArray, pdf);
        write_file("in.pdf", pdf);
        set_page_time_budget_ms(500);
        FigureDetector detector("in.pdf");
        // The file itself must open; the bounds have to act when the page is read. A detector that
        // refused the file at opening would fail here instead of passing for the wrong reason.
        QVERIFY(detector.is_open());
        QVERIFY(!detector.page_has_text(0));
        QCOMPARE(detector.detect(0, 300, 1600), QVector<Box>());
        set_page_time_budget_ms(60000);
    }

    void sound_pdf_without_pages_is_no_failure()
    {
        QDir().mkpath("doc");
        // The page tree is valid and says it has no pages, so the run ends with 0. Only an
        // unreadable document may turn an empty result into a failure.
        write_file("doc/in.pdf", pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
        const Run run = run_batch({"doc/in.pdf"});
        QCOMPARE(run.code, 0);
    }

    void nesting_check_sees_shared_resources_as_no_depth()
    {
        // Page and form share one resources dictionary that names the form
        // itself: a cycle in the resources, one level of calls.
        QDir().mkpath("doc");
        write_file("doc/in.pdf",
                   pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 6 0 R /Contents 4 0 R >>",
                           stream("", "/F Do"),
                           stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources 6 0 R", "0 0 50 50 re f"),
                           "<< /XObject << /F 5 0 R >> >>"}));
        const Run run = run_batch({"doc/in.pdf"});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(QFileInfo("doc/resources/img_p001.jpg").isFile());
    }

    // ---------------------------------------------------- page images

    void hostile_page_image_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // OpenCV's DICOM decoder aborted the process on such a file.
        QTest::newRow("DICOM named .jpg") << "dicom" << "JPEG나 PNG 이미지가 아닙니다";
        // Opening a FIFO for reading blocks until a writer comes, and none does here. The refusal
        // therefore has to rest on the kind of file, before the page is opened; the same goes for
        // /dev/zero, which can be read without end.
        QTest::newRow("FIFO named .jpg") << "fifo" << "일반 파일이 아닙니다";
        QTest::newRow("link to /dev/zero") << "zero" << "일반 파일이 아닙니다";
        QTest::newRow("PNG bomb 23000 x 23000") << "bomb" << "23000 x 23000";
        QTest::newRow("PNG cut short") << "short png" << "잘렸습니다";
        QTest::newRow("JPEG cut short") << "short jpeg" << "잘렸습니다";
    }

    void hostile_page_image()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QDir().mkpath("pages");
        write_file("pages/p1.png", encoded_page("png"));
        // The bad page is named .jpg in every row, even where its bytes start as a PNG, so the
        // expected reason has to come from the content. It sits next to a good p1.png to show that
        // one bad page does not stop the others.
        const QString bad = "pages/p2.jpg";
        if (kind == "dicom")
            write_file(bad, QByteArray(128, '\0') + "DICM" + QByteArray("\x02\x00\x10\x00UI\x14\x00", 8) +
                                QByteArray(20, '1'));
        else if (kind == "fifo")
            make_fifo(bad);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", bad));
        else if (kind == "bomb")
            write_file(bad, png_bomb(23000, 23000));
        else if (kind == "short png")
            write_file(bad, encoded_page("png").left(300));
        else if (kind == "short jpeg")
            write_file(bad, encoded_page("jpg").left(600));
        const auto before = snapshot("pages");

        const Run run = run_batch({"--json", "pages"});
        QVERIFY2(run.normal_exit, "the batch tool crashed or hung");
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("p2.jpg") && run.err.contains(reason), qPrintable(run.err));
        // Standard output must hold nothing but the JSON, since it is parsed whole. Every page has
        // an entry in it, in name order, and the failed one carries an error with the same reason
        // that standard error gives.
        const QJsonArray pages = QJsonDocument::fromJson(run.out.toUtf8())["pages"].toArray();
        QCOMPARE(pages.size(), 2);
        QVERIFY(!pages[0].toObject().contains("error"));
        QVERIFY2(pages[1].toObject()["error"].toString().contains(reason), qPrintable(run.out));
        // The good page went through.
        QVERIFY(QFileInfo("crop/p1.png").isFile());
        // The input folder must be unchanged down to the kind of each entry: a FIFO still reads as
        // "special" and a link keeps its target.
        QCOMPARE(snapshot("pages"), before);

        // The analysis job, as the window runs it.
        AnalyzeThread job({"pages/p1.png", bad}, 50, true);
        QSignalSpy failed(&job, &AnalyzeThread::failed);
        QSignalSpy finished(&job, &AnalyzeThread::finished);
        job.start();
        QVERIFY(finished.wait(30000));
        job.wait();
        QCOMPARE(failed.size(), 1);
        const QStringList lines = failed[0][0].toStringList();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("p2.jpg") && lines[0].contains(reason), qPrintable(lines[0]));
        // The box map is keyed by file name without the folder, although the job was given
        // "pages/p1.png". It must arrive even though failed was emitted too.
        QVERIFY(finished[0][0].value<BoxMap>().contains("p1.png"));
    }

    void page_read_by_content_not_name()
    {
        QDir().mkpath("pages");
        // Name and content are swapped on purpose. Reading goes by the bytes and writing by the
        // extension, so JPEG bytes in p1.png must give a crop that really is a PNG.
        write_file("pages/p1.png", encoded_page("jpg"));  // a JPEG
        write_file("pages/p2.jpg", encoded_page("png"));  // a PNG
        const Run run = run_batch({"pages"});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // Crop files keep the page's extension and are written in its format.
        QCOMPARE(QImageReader("crop/p1.png").format(), QByteArray("png"));
        QCOMPARE(QImageReader("crop/p2.jpg").format(), QByteArray("jpeg"));
    }

    void name_not_utf8_is_reported()
    {
        QDir().mkpath("pages");
        write_file("pages/p1.png", encoded_page("png"));
        // The byte 0xff never occurs in valid UTF-8, so the path is built as raw bytes and created
        // with open instead of going through a QString. The message is expected to show it as the
        // four characters \xff, and the good page is still cropped although the code is 1.
        const QByteArray raw = QFile::encodeName(QDir::currentPath()) + "/pages/p\xff.png";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const Run run = run_batch({"pages"});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("p\\xff.png") && run.err.contains("UTF-8"), qPrintable(run.err));
        QVERIFY(QFileInfo("crop/p1.png").isFile());
    }

    // ---------------------------------------------------------- folders

    void folder_safety_data()
    {
        // setup is a comma-separated list read by folder_safety. The first part is the page
        // folder, or "pdf" for a doc.pdf, and "name->outside" makes that name a link to the folder
        // outside. The remaining parts switch on extras such as a stray note or a leftover
        // temporary file.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("crop_dir");  // where the crops must land; empty: none written
        QTest::newRow("folder given as pages/.") << "pages" << QStringList{"pages/."} << 0 << "" << "crop";
        QTest::newRow("folder given as pages/./") << "pages" << QStringList{"pages/./"} << 0 << "" << "crop";
        // The folder named is "a", which holds the folder "pages".
        QTest::newRow("folder given as a/pages/..") << "a/pages" << QStringList{"a/pages/.."} << 2 << "'pages'" << "";
        // Crops go into a folder named crop beside the page folder. A page folder that has this
        // name itself would be both input and output, so the run must refuse it with code 2.
        QTest::newRow("page folder named crop") << "crop" << QStringList{"crop"} << 2 << "crop folder itself" << "";
        QTest::newRow("crop is a link outside") << "pages,crop->outside" << QStringList{"--clear", "pages"} << 2
                                                << "심볼릭 링크" << "";
        QTest::newRow("page folder is a link") << "pages->outside" << QStringList{"pages"} << 2 << "심볼릭 링크"
                                               << "";
        QTest::newRow("resources is a link") << "pdf,resources->outside" << QStringList{"--clear", "doc.pdf"} << 2
                                             << "심볼릭 링크" << "";
        QTest::newRow("--clear on the input folder") << "pages,stray" << QStringList{"--clear", "pages"} << 2
                                                     << "never applies to the input folder" << "";
        QTest::newRow("killed run's temporary file") << "pages,stale" << QStringList{"pages"} << 0 << "" << "crop";
        QTest::newRow("user's .tmp file still judged") << "pages,user tmp" << QStringList{"pages"} << 2
                                                       << ".notes.tmp" << "";
    }

    void folder_safety()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, crop_dir);

        QDir().mkpath("outside");
        write_file("outside/keep.png", encoded_page("png"));
        write_file("outside/notes.txt", "mine");
        const QStringList parts = setup.split(',');
        // Takes the name before the arrow: "pages->outside" gives "pages", and a part without an
        // arrow, such as "a/pages", comes back whole.
        const QString pages = parts[0].section("->", 0, 0);
        if (parts[0].contains("->")) {
            QVERIFY(QFile::link(QDir::current().absoluteFilePath("outside"), pages));
        } else if (pages == "pdf") {
            write_file("doc.pdf", page_pdf("0 0 200 200"));
        } else {
            QDir().mkpath(pages);
            write_file(pages + "/p1.png", encoded_page("png"));
        }
        if (parts.contains("crop->outside"))
            QVERIFY(QFile::link(QDir::current().absoluteFilePath("outside"), "crop"));
        if (parts.contains("resources->outside"))
            QVERIFY(QFile::link(QDir::current().absoluteFilePath("outside"), "resources"));
        if (parts.contains("stray"))
            write_file(pages + "/notes.txt", "mine");
        if (parts.contains("stale") || parts.contains("user tmp")) {
            QDir().mkpath("crop");
            // Left by a killed run: our pattern, no writer holding its lock.
            write_file("crop/.p1.png.0123abcd.tmp", "half a file");
            if (parts.contains("user tmp"))
                write_file("crop/.notes.tmp", "mine");
        }
        // Both snapshots are taken after the set-up and before the run, so they hold exactly what
        // the run must leave alone. The outside folder is compared in every row, including those
        // that pass --clear through a link.
        const auto outside = snapshot("outside");
        // This stays empty for a PDF or a linked page folder, which switches off the comparison of
        // inputs below. What the link leads to is covered by the snapshot of outside.
        const auto inputs = QFileInfo(pages).isDir() && !QFileInfo(pages).isSymLink() ? snapshot(pages)
                                                                                      : QMap<QString, QByteArray>();

        const Run run = run_batch(args);
        QVERIFY2(run.normal_exit, "the batch tool crashed or hung");
        QVERIFY2(run.code == code, qPrintable(QString("%1: %2").arg(run.code).arg(run.err)));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(snapshot("outside"), outside);
        if (!inputs.isEmpty() && code != 0)
            QCOMPARE(snapshot(pages), inputs);
        if (!crop_dir.isEmpty()) {
            QVERIFY(QFileInfo(crop_dir + "/p1.png").isFile());
            // The exact listing also proves that the leftover .p1.png.0123abcd.tmp was removed and
            // that no new temporary file remains.
            QCOMPARE(entries(crop_dir), QStringList{"p1.png"});
            QCOMPARE(snapshot(pages).keys().join(" "), QString("p1.png"));
        }
    }

    void live_temporary_file_stays()
    {
        // A run writing right now holds its lock: its file is not ours to take.
        QDir().mkpath("crop");
        write_file("crop/.p1.png.89abcdef.tmp", "being written");
        write_file("crop/.p2.png.0123abcd.tmp", "left by a killed run");
        const int fd = ::open("crop/.p1.png.89abcdef.tmp", O_RDONLY);
        // flock belongs to the open file, not to the process, so this lock also stops a second
        // open of the same file within this process. That lets one process play both the live
        // writer and the cleaner. Closing fd releases the lock, so it has to stay open across the
        // call.
        QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        QCOMPARE(remove_stale_temp_files("crop"), 1);
        ::close(fd);
        QCOMPARE(entries("crop"), QStringList{".p1.png.89abcdef.tmp"});
    }

    void window_refuses_unsafe_folders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("page folder named crop") << "crop";
        QTest::newRow("page folder is a link") << "link";
        QTest::newRow("crop made a link before Run") << "crop link";
    }

    void window_refuses_unsafe_folders()
    {
        QFETCH(QString, setup);
        QDir().mkpath("outside");
        write_file("outside/keep.png", encoded_page("png"));
        write_file("outside/notes.txt", "mine");
        const QString pages = setup == "crop" ? "crop" : "pages";
        if (setup == "link") {
            QVERIFY(QFile::link(QDir::current().absoluteFilePath("outside"), "pages"));
        } else {
            QDir().mkpath(pages);
            write_file(pages + "/p1.png", encoded_page("png"));
        }
        const auto outside = snapshot("outside");

        DornavyApp w;
        w.show();
        {
            // The answerer exists before the call because the message box comes up during it. The
            // check right after the call does not wait, so the refusal must already have been
            // shown and answered.
            BoxAnswerer answer("OK");
            w._load_images_from_path(QDir::current().absoluteFilePath(pages));
            if (setup != "crop link") {
                QVERIFY(answer.answered);
                QCOMPARE(answer.title, QString("폴더 오류"));
                QVERIFY(w.images.isEmpty());
            }
        }
        if (setup == "crop link") {
            QCOMPARE(w.images.size(), 1);
            // The folder was sound when the pages were loaded and becomes a link only now. The
            // check made at loading is thus out of date, and run_crop has to look again before it
            // writes.
            QVERIFY(QDir("crop").removeRecursively());
            QVERIFY(QFile::link(QDir::current().absoluteFilePath("outside"), "crop"));
            // Boxes are set by hand so that there is something to crop without running an
            // analysis. The null crop_thread below then shows that the refusal came before a job
            // was started, not that there was no work.
            w.coords["p1.png"] = {Box{0, 0, 100, 100}};
            BoxAnswerer answer("OK");
            w.run_crop();
            QVERIFY(answer.answered);
            QCOMPARE(answer.title, QString("폴더 오류"));
            QVERIFY2(answer.text.contains("심볼릭 링크"), qPrintable(answer.text));
            QVERIFY(w.crop_thread.isNull());
        }
        QCOMPARE(snapshot("outside"), outside);
    }

    void window_reports_unreadable_pages()
    {
        // A DICOM file among the pages: the window keeps running, shows the
        // good page's boxes and names the bad page after the analysis.
        QDir().mkpath("pages");
        write_file("pages/p1.png", encoded_page("png"));
        write_file("pages/p2.jpg", QByteArray(128, '\0') + "DICM" + QByteArray(24, '1'));
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        QCOMPARE(w.images.size(), 2);
        BoxAnswerer answer("OK");
        w.analyze();
        // analyze returns while its job is still running, so the box appears later. The macro
        // keeps the event loop going until then, for at most 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(answer.answered, 30000);
        QCOMPARE(answer.title, QString("분석 오류"));
        QVERIFY2(answer.text.contains("p2.jpg") && answer.text.contains("JPEG나 PNG"), qPrintable(answer.text));
        QVERIFY(w.coords.contains("p1.png"));
        // A page that failed has no entry at all, so it cannot be mistaken for a page on which no
        // figures were found.
        QVERIFY(!w.coords.contains("p2.jpg"));
    }

    // ----------------------------------------------------- bad luck

    void settings_warning_without_terminal()
    {
        QDir().mkpath("pages");
        write_file("pages/p1.png", encoded_page("png"));
        // A text where a number belongs must only cause a warning that names the key. The run goes
        // on and ends with 0.
        write_file("settings.json", R"({"ppi": "high"})");
        const Run run = run_batch({"pages"});  // standard error is a pipe
        QCOMPARE(run.code, 0);
        QVERIFY2(run.err.contains("ppi"), qPrintable(run.err));
    }

    void full_disk_names_the_reason()
    {
        QDir().mkpath("disk");
        if (::mount("tmpfs", "disk", "tmpfs", 0, "size=96k") != 0)
            QSKIP("mounting a small file system needs privileges this run does not have");
        // The checks below return from the function when they fail, so the unmount sits in a
        // destructor that runs on every way out, before cleanup drops the temporary folder. It is
        // declared after the mount, so a skipped test unmounts nothing. MNT_DETACH detaches the
        // file system even if something still uses it.
        struct Unmount {
            ~Unmount() { ::umount2("disk", MNT_DETACH); }
        } unmount;
        // The pages are placed inside the mount, so the crop folder beside them shares the same
        // 96k, part of which the page itself has already used.
        QDir().mkpath("disk/pages");
        QImage page(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)  // noise: no room for its crop
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + 3 * y) % 255));
        QVERIFY(page.save("disk/pages/p1.png"));
        const Run run = run_batch({"--json", "disk/pages"});
        QCOMPARE(run.code, 1);
        // The system's own reason must reach the user, not a generic text from a library, and the
        // failed page may be named only once in the whole output.
        QVERIFY2(run.err.contains("No space left on device"), qPrintable(run.err));
        QVERIFY2(!run.err.contains("Unknown error") && !run.err.contains("Bogus"), qPrintable(run.err));
        QCOMPARE(run.err.count("p1.png"), 1);
        // No temporary file left behind.
        QCOMPARE(entries("disk/crop"), QStringList());
    }
};

// Creates the application object before the tests run; the window, the message boxes and the
// waiting signal spies all need it and its event loop.
QTEST_MAIN(TestHostile)
#include "test_hostile.moc"
