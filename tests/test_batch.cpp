// The batch tool, run as its own process: a PDF through to crop files, its
// JSON report, the folder guard without a person to ask, exit codes and
// settings that are read but never written.

#include "test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int code = -1;
    QByteArray out, err;
};

Run run_batch(const QStringList& args, const QString& working_dir)
{
    QProcess process;
    process.setWorkingDirectory(working_dir);
    process.start(QStringLiteral(BATCH_PATH), args);
    Run run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The page's rectangles in 300-dpi device pixels of a US Letter page
// (2550 x 3300); each has a caption line just below it, close enough for
// the detector to take it into the same box.
QVector<QVector<QRect>> page_rects()
{
    return {
        {QRect(300, 300, 1500, 900)},
        {QRect(300, 300, 1200, 700), QRect(600, 2000, 1400, 800)},
        {},  // a single short line of text, too small to be an object
    };
}

bool make_pdf(const QString& path)
{
    QPdfWriter writer(path);
    set_letter_pages(writer, 300);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font("DejaVu Sans");
    font.setPointSizeF(12);
    painter.setFont(font);
    const auto pages = page_rects();
    for (int p = 0; p < pages.size(); ++p) {
        if (p > 0)
            writer.newPage();
        painter.drawText(QPointF(300, 3000), QString("page %1").arg(p + 1));
        for (int k = 0; k < pages[p].size(); ++k) {
            const QRect r = pages[p][k];
            painter.fillRect(r, QColor(30, 60, 120));
            painter.fillRect(r.adjusted(100, 100, -100, -100), QColor(200, 80, 40));
            painter.setPen(Qt::black);
            painter.drawText(QPointF(r.left(), r.bottom() + 55),
                             QString("Figure %1.%2: a filled rectangle").arg(p + 1).arg(k + 1));
        }
    }
    return painter.end();
}

// An A4 PDF in points: a captioned figure and table on the first page, a
// code listing and a ruled algorithm, each with its caption, on the second,
// each between paragraphs of body text. The captions run on to a second line.
bool make_kinds_pdf(const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p;
    if (!p.begin(&writer))
        return false;
    QFont body("DejaVu Serif");
    body.setPointSizeF(10);
    const QString sentence = "Body text runs across the whole column in lines of even length, the way a paper "
                             "sets its paragraphs, so that it reads as body text and not as labels. ";
    const auto paragraph = [&](double y) {
        p.setFont(body);
        const QString text = sentence + sentence + sentence;
        const QRectF r = p.boundingRect(QRectF(60, y, 475, 2000), Qt::TextWordWrap, text);
        p.drawText(QRectF(60, y, 475, r.height()), Qt::TextWordWrap, text);
        return y + r.height();
    };
    const auto caption = [&](double y, const QString& text) {
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        const QRectF r = p.boundingRect(QRectF(150, y, 300, 60), Qt::AlignLeft | Qt::AlignTop, text);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
        return r.bottom();
    };
    p.setPen(QPen(Qt::black, 1));

    // The figure: frame, axes and bars, its caption below.
    double y = paragraph(60);
    const QRectF plot(150, y + 30, 290, 160);
    p.drawRect(plot);
    p.drawLine(plot.bottomLeft() + QPointF(10, -10), plot.bottomRight() + QPointF(-10, -10));
    p.drawLine(plot.bottomLeft() + QPointF(10, -10), plot.topLeft() + QPointF(10, 10));
    p.setBrush(Qt::gray);
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(plot.left() + 20 + i * 25, plot.bottom() - 40 - i * 8, 12, 30 + i * 8));
    p.setBrush(Qt::NoBrush);
    y = caption(plot.bottom() + 8, "Figure 1: Measured values\nover a whole day.");
    // The table: caption above, rules over and under its header and under it.
    y = paragraph(y + 30);
    const double top = caption(y + 30, "Table 1: Measured values\nof every sensor.") + 6, row_h = 16;
    const int rows = 5;
    for (int i : {0, 1, rows})
        p.drawLine(QPointF(150, top + i * row_h), QPointF(440, top + i * row_h));
    p.setFont(QFont("DejaVu Sans", 9));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < 3; ++j)
            p.drawText(QRectF(155 + j * 95, top + 2 + i * row_h, 90, row_h - 2), Qt::AlignLeft,
                       i == 0 ? QString("Column %1").arg(j + 1) : QString::number(12.5 * i + j));
    paragraph(top + rows * row_h + 30);

    writer.newPage();
    // The listing: lines of code in a fixed-pitch font, its caption below.
    y = paragraph(60) + 30;
    QFont mono("DejaVu Sans Mono");
    mono.setPointSizeF(10);
    p.setFont(mono);
    for (const char* line : {"for (int i = 0; i < rows; ++i) { total += weights[i] * values[i]; }",
                             "if (total > limit) { report(total, limit, \"the sum ran over\"); }",
                             "return normalise(total, rows) + correction(total, weights, limit);"}) {
        p.drawText(QRectF(80, y, 460, 14), Qt::AlignLeft, line);
        y += 14;
    }
    y = caption(y + 10, "Listing 1: Summing the weighted values.");
    // The algorithm: its caption between the opening rules, steps at the
    // body size, a rule under them.
    const double alg = paragraph(y + 30) + 30;
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPointF(60, alg), QPointF(535, alg));
    p.setFont(body);
    p.drawText(QRectF(62, alg + 3, 470, 13), Qt::AlignLeft, "Algorithm 1: Normalising the total");
    p.drawLine(QPointF(60, alg + 19), QPointF(535, alg + 19));
    double row = alg + 23;
    for (int i = 0; i < 4; ++i, row += 14)
        p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                   QString("%1: for every row of the table add its weight times its value to the total").arg(i + 1));
    p.drawLine(QPointF(60, row + 3), QPointF(535, row + 3));
    paragraph(row + 30);
    return p.end();
}

// A page's "boxes", "kinds" and "captions" of the JSON report, checked to
// run parallel; "kind|caption" for each box.
QStringList labels_of(const QJsonObject& page)
{
    const QJsonArray boxes = page["boxes"].toArray(), kinds = page["kinds"].toArray(),
                     captions = page["captions"].toArray();
    if (kinds.size() != boxes.size() || captions.size() != boxes.size())
        return {QString("%1 boxes, %2 kinds, %3 captions").arg(boxes.size()).arg(kinds.size()).arg(captions.size())};
    QStringList out;
    for (int k = 0; k < boxes.size(); ++k)
        out << kinds[k].toString() + '|' + captions[k].toString();
    return out;
}

// Page-image width of a 300-dpi length, as the page is scaled to 1600.
int page_px(int device_px) { return int(device_px * 1600.0 / 2550); }

}  // namespace

class TestBatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pdf_runs_to_crop_files();
    void second_run_passes_guard();
    void stray_file_is_refused_and_cleared_data();
    void stray_file_is_refused_and_cleared();
    void damaged_pdf_fails_naming_it_data();
    void damaged_pdf_fails_naming_it();
    void unreadable_page_image_fails_naming_it();
    void bad_usage_data();
    void bad_usage();
    void unusable_settings_file_data();
    void unusable_settings_file();
    void settings_are_read_never_written_data();
    void settings_are_read_never_written();
    void json_names_kinds_and_captions_data();
    void json_names_kinds_and_captions();
    void many_documents_with_manifest_and_resume();
    void shards_split_the_inputs();

private:
    // A fresh folder holding a copy of the test document as doc.pdf.
    QString fresh_pdf_folder(QTemporaryDir& dir);

    QTemporaryDir fixtures;
    QString pdf_path;
};

void TestBatch::initTestCase()
{
    QVERIFY(fixtures.isValid());
    pdf_path = fixtures.filePath("doc.pdf");
    QVERIFY(make_pdf(pdf_path));
    QVERIFY(QFileInfo(QStringLiteral(BATCH_PATH)).isExecutable());
}

QString TestBatch::fresh_pdf_folder(QTemporaryDir& dir)
{
    const QString path = dir.filePath("doc.pdf");
    QFile::copy(pdf_path, path);
    return path;
}

void TestBatch::pdf_runs_to_crop_files()
{
    QTemporaryDir dir;
    const QString pdf = fresh_pdf_folder(dir);

    const Run run = run_batch({"--json", pdf}, dir.path());
    QCOMPARE(run.code, 0);
    // Standard error is no terminal here: nothing but failures, and there
    // are none.
    QCOMPARE(run.err, QByteArray());

    // Page images: 1600 wide, a US Letter page is 1600 x 2070, at 300 dpi.
    const QString resources = dir.filePath("resources");
    QCOMPARE(entries(resources),
             (QStringList{"img_p001.jpg", "img_p002.jpg", "img_p003.jpg"}));
    for (const QString& name : entries(resources)) {
        const QString path = QDir(resources).filePath(name);
        QCOMPARE(QImageReader(path).size(), QSize(1600, 2070));
        check_jpeg_resolution(path, 300, 3);
        if (QTest::currentTestFailed())
            return;
    }

    // Crop files named after their page and box number.
    const QString crop = dir.filePath("crop");
    QCOMPARE(entries(crop), (QStringList{"img_p001.jpg", "img_p002-1.jpg", "img_p002-2.jpg"}));

    // One JSON object and nothing else on standard output.
    QVERIFY(run.out.endsWith('\n'));
    QCOMPARE(run.out.count('\n'), 1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isObject());
    const QJsonObject report = doc.object();
    const QStringList keys = report.keys();
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
             (QSet<QString>{"pages", "crops", "times_ms"}));

    const QJsonArray pages = report["pages"].toArray();
    QCOMPARE(pages.size(), 3);
    // Every rectangle lies in exactly one box of its page (with its caption
    // below it); the detector's own order decides the numbering.
    const auto rects = page_rects();
    QVector<QRect> box_rects;  // the rectangle of every box, in page and box order
    for (int p = 0; p < pages.size(); ++p) {
        const QJsonObject page = pages[p].toObject();
        QCOMPARE(QFileInfo(page["path"].toString()).canonicalFilePath(),
                 QFileInfo(QDir(resources).filePath(entries(resources)[p])).canonicalFilePath());
        QCOMPARE(page["width"].toInt(), 1600);
        QCOMPARE(page["height"].toInt(), 2070);
        const QJsonArray boxes = page["boxes"].toArray();
        QCOMPARE(boxes.size(), rects[p].size());
        QSet<int> matched;
        for (int k = 0; k < boxes.size(); ++k) {
            const QJsonArray b = boxes[k].toArray();
            QCOMPARE(b.size(), 4);
            int found = -1;
            for (int i = 0; i < rects[p].size(); ++i) {
                const QRect r = rects[p][i];
                if (b[0].toInt() <= page_px(r.left()) + 1 && b[1].toInt() <= page_px(r.top()) + 1
                    && b[2].toInt() >= page_px(r.right()) - 1 && b[3].toInt() > page_px(r.bottom()))
                    found = i;
            }
            QVERIFY2(found >= 0 && !matched.contains(found),
                     QJsonDocument(b).toJson(QJsonDocument::Compact));
            matched.insert(found);
            box_rects << rects[p][found];
        }
    }

    // The crops, in order of writing, are the files in the crop folder; each
    // is trimmed to its rectangle and caption.
    const QJsonArray crops = report["crops"].toArray();
    QCOMPARE(crops.size(), 3);
    const QStringList expected{"img_p001.jpg", "img_p002-1.jpg", "img_p002-2.jpg"};
    for (int i = 0; i < crops.size(); ++i) {
        const QString path = crops[i].toString();
        QCOMPARE(QFileInfo(path).fileName(), expected[i]);
        QCOMPARE(QFileInfo(path).canonicalFilePath(),
                 QFileInfo(QDir(crop).filePath(expected[i])).canonicalFilePath());
        const QSize size = QImageReader(path).size();
        const QRect r = box_rects[i];
        const QString shown = QString("%1: %2 x %3").arg(path).arg(size.width()).arg(size.height());
        QVERIFY2(qAbs(size.width() - (page_px(r.right() + 1) - page_px(r.left()))) <= 3,
                 qPrintable(shown));
        QVERIFY2(size.height() >= page_px(r.bottom() + 1) - page_px(r.top()) - 3, qPrintable(shown));
        QVERIFY2(size.height() < page_px(r.bottom() + 1) - page_px(r.top()) + 60, qPrintable(shown));
        check_jpeg_resolution(path, 300, 3);
        if (QTest::currentTestFailed())
            return;
    }

    const QJsonObject times = report["times_ms"].toObject();
    const QStringList time_keys = times.keys();
    QCOMPARE(QSet<QString>(time_keys.begin(), time_keys.end()),
             (QSet<QString>{"render", "analyze", "export"}));
    for (const QString& key : time_keys)
        QVERIFY(times[key].isDouble() && times[key].toDouble() >= 0);
}

void TestBatch::second_run_passes_guard()
{
    QTemporaryDir dir;
    const QString pdf = fresh_pdf_folder(dir);
    QCOMPARE(run_batch({pdf}, dir.path()).code, 0);
    const QStringList crops = entries(dir.filePath("crop"));
    QCOMPARE(crops.size(), 3);

    // Both folders hold images only: they pass, resources is refilled and
    // the crop files of the same names are overwritten.
    const QString old_crop = dir.filePath("crop/img_p001.jpg");
    write_file(old_crop, "left by an earlier run");
    const Run again = run_batch({pdf}, dir.path());
    QCOMPARE(again.code, 0);
    QCOMPARE(again.err, QByteArray());
    QCOMPARE(entries(dir.filePath("crop")), crops);
    QVERIFY(QImageReader(old_crop).canRead());
    QCOMPARE(entries(dir.filePath("resources")),
             (QStringList{"img_p001.jpg", "img_p002.jpg", "img_p003.jpg"}));
}

void TestBatch::stray_file_is_refused_and_cleared_data()
{
    QTest::addColumn<QString>("guarded");
    QTest::newRow("crop") << "crop";
    QTest::newRow("resources") << "resources";
}

void TestBatch::stray_file_is_refused_and_cleared()
{
    QFETCH(QString, guarded);
    QTemporaryDir dir;
    const QString pdf = fresh_pdf_folder(dir);
    const QString folder = dir.filePath(guarded);
    QVERIFY(QDir().mkpath(folder + "/keep"));
    write_file(folder + "/notes.txt", "mine");
    write_file(folder + "/old.jpg", "not even a real image");
    write_file(folder + "/keep/inner.txt", "also mine");
    const QStringList before = entries(folder);

    const Run refused = run_batch({pdf}, dir.path());
    QCOMPARE(refused.code, 2);
    QCOMPARE(refused.out, QByteArray());
    const QString err = QString::fromUtf8(refused.err);
    QVERIFY2(err.contains(guarded) && err.contains("notes.txt"), qPrintable(err));
    // Nothing touched: the folder is whole and no page was rendered.
    QCOMPARE(entries(folder), before);
    QCOMPARE(read_file(folder + "/notes.txt"), QByteArray("mine"));
    QCOMPARE(read_file(folder + "/keep/inner.txt"), QByteArray("also mine"));
    QVERIFY(!QFileInfo::exists(dir.filePath("resources/img_p001.jpg")));
    QVERIFY(!QFileInfo::exists(dir.filePath("crop/img_p001.jpg")));

    // --clear is the consent: the folder's files go, the sub-folder stays
    // with what is in it, and the work is done.
    const Run cleared = run_batch({"--clear", pdf}, dir.path());
    QCOMPARE(cleared.code, 0);
    QVERIFY(!QFileInfo::exists(folder + "/notes.txt"));
    QVERIFY(!QFileInfo::exists(folder + "/old.jpg"));
    QCOMPARE(read_file(folder + "/keep/inner.txt"), QByteArray("also mine"));
    QCOMPARE(entries(dir.filePath("crop")),
             (QStringList{"img_p001.jpg", "img_p002-1.jpg", "img_p002-2.jpg"}
              + (guarded == "crop" ? QStringList{"keep"} : QStringList{})));
    QVERIFY(entries(dir.filePath("resources")).contains("img_p003.jpg"));
}

void TestBatch::damaged_pdf_fails_naming_it_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not a PDF at all") << QByteArray("these are not the bytes of a document\n");
    QTest::newRow("header and nothing else") << QByteArray("%PDF-1.7\n");
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 37 + 11) & 0xFF);
    QTest::newRow("header and noise") << QByteArray("%PDF-1.4\n") + garbage;
}

void TestBatch::damaged_pdf_fails_naming_it()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString pdf = dir.filePath("broken.pdf");
    write_file(pdf, bytes);

    const Run run = run_batch({"--json", pdf}, dir.path());
    QCOMPARE(run.code, 1);
    const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("broken.pdf"), qPrintable(lines[0]));
    // The report still comes, with nothing in it.
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(report["pages"].toArray().size(), 0);
    QCOMPARE(report["crops"].toArray().size(), 0);
}

void TestBatch::unreadable_page_image_fails_naming_it()
{
    QTemporaryDir dir;
    const QString pages = dir.filePath("pages");
    QVERIFY(QDir().mkpath(pages));
    QImage page(800, 1000, QImage::Format_RGB888);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.fillRect(QRect(100, 100, 400, 300), Qt::black);
    }
    QVERIFY(page.save(pages + "/a.png"));
    write_file(pages + "/b.jpg", "not a JPEG");

    const Run run = run_batch({pages}, dir.path());
    QCOMPARE(run.code, 1);
    QCOMPARE(run.out, QByteArray());
    const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("b.jpg"), qPrintable(lines[0]));
    // The readable page is done all the same.
    QCOMPARE(entries(dir.filePath("crop")), QStringList{"a.png"});
}

void TestBatch::bad_usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");  // besides the usage, when not empty
    QTest::newRow("no input") << QStringList{} << QString();
    QTest::newRow("--json with two inputs") << QStringList{"--json", "a.pdf", "b.pdf"} << QString("--json");
    QTest::newRow("no pages") << QStringList{"--pages", "0", "doc.pdf"} << QString("--pages");
    QTest::newRow("shard out of range") << QStringList{"--shard", "3/3", "a.pdf", "b.pdf"} << QString("--shard");
    QTest::newRow("no jobs") << QStringList{"--jobs", "0", "a.pdf", "b.pdf"} << QString("--jobs");
    QTest::newRow("resume without a manifest") << QStringList{"--resume", "a.pdf", "b.pdf"} << QString("--manifest");
    QTest::newRow("unknown option") << QStringList{"--sharpen", "doc.pdf"} << QString("sharpen");
    QTest::newRow("settings without its file") << QStringList{"--settings"} << QString("settings");
    QTest::newRow("input that does not exist")
        << QStringList{"nowhere.pdf"} << QString("nowhere.pdf");
    QTest::newRow("input that is no PDF") << QStringList{"notes.txt"} << QString("notes.txt");
}

void TestBatch::bad_usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QTemporaryDir dir;
    write_file(dir.filePath("notes.txt"), "text");

    const Run run = run_batch(args, dir.path());
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QByteArray());
    const QString err = QString::fromUtf8(run.err);
    if (named.isEmpty() || named == "sharpen" || named == "settings")
        QVERIFY2(err.contains("Usage: dornavy-batch"), qPrintable(err));
    if (!named.isEmpty())
        QVERIFY2(err.contains(named), qPrintable(err));
    // Nothing was made beside the input.
    QCOMPARE(entries(dir.path()), QStringList{"notes.txt"});
}

void TestBatch::unusable_settings_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: a folder of that name
    QTest::addColumn<bool>("named");          // given with --settings
    QTest::newRow("not JSON") << "odd.json" << QByteArray("{\"ppi\": 300,") << true;
    QTest::newRow("not an object") << "list.json" << QByteArray("[1, 2, 3]") << true;
    QTest::newRow("a folder") << "folder.json" << QByteArray() << true;
    QTest::newRow("missing") << "absent.json" << QByteArray("-") << true;
    QTest::newRow("settings.json of the working folder")
        << "settings.json" << QByteArray("not json at all") << false;
}

void TestBatch::unusable_settings_file()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString pdf = fresh_pdf_folder(dir);
    const QString settings = dir.filePath(name);
    if (content.isEmpty())
        QVERIFY(QDir().mkpath(settings));
    else if (content != "-")
        write_file(settings, content);
    const QStringList before = entries(dir.path());

    const Run run = run_batch(named ? QStringList{"--settings", settings, pdf} : QStringList{pdf},
                              dir.path());
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QByteArray());
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(name), qPrintable(err));
    // Refused before anything was touched, the settings file included.
    QCOMPARE(entries(dir.path()), before);
    if (!content.isEmpty() && content != "-")
        QCOMPARE(read_file(settings), content);
}

void TestBatch::settings_are_read_never_written_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("settings.json of the working folder") << false;
    QTest::newRow("file given with --settings") << true;
}

void TestBatch::settings_are_read_never_written()
{
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString pdf = fresh_pdf_folder(dir);
    // A partial file: the missing keys take their defaults. The width is
    // outside the dialog's range and passes unchanged.
    const QByteArray content = "{\"ppi\": 150, \"output_width\": 3000, \"crop_white_margin\": false}";
    const QString settings =
        named ? dir.filePath("elsewhere/mine.json") : dir.filePath("settings.json");
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    write_file(settings, content);

    const Run run = run_batch(named ? QStringList{"--settings", settings, pdf} : QStringList{pdf},
                              dir.path());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray());

    const QString first_page = dir.filePath("resources/img_p001.jpg");
    QCOMPARE(QImageReader(first_page).size(), QSize(3000, int(1650 * (3000.0 / 1275))));
    check_jpeg_resolution(first_page, 150, 3);
    check_jpeg_resolution(dir.filePath("crop/img_p001.jpg"), 150, 3);

    QCOMPARE(read_file(settings), content);
    QCOMPARE(entries(dir.path()),
             (QStringList{"crop", "doc.pdf"} + QStringList{named ? "elsewhere" : "resources"}
              + QStringList{named ? "resources" : "settings.json"}));
    if (named)
        QCOMPARE(entries(dir.filePath("elsewhere")), QStringList{"mine.json"});
}

void TestBatch::json_names_kinds_and_captions_data()
{
    // Each page's boxes as "kind|caption", in the detector's order.
    QTest::addColumn<QString>("detector");
    QTest::addColumn<QVector<QStringList>>("pages");
    QTest::newRow("figure detector: each box's kind and its caption's first line")
        << "figures"
        << QVector<QStringList>{{"figure|Figure 1: Measured values", "table|Table 1: Measured values"},
                                {"listing|Listing 1: Summing the weighted values.",
                                 "algorithm|Algorithm 1: Normalising the total"}};
    // The same objects boxed by their ink; how many boxes that gives is the
    // ink detector's business, so only the labels are known.
    QTest::newRow("ink detector: every box a region without a caption") << "ink" << QVector<QStringList>{};
}

void TestBatch::json_names_kinds_and_captions()
{
    QFETCH(QString, detector);
    QFETCH(QVector<QStringList>, pages);
    QTemporaryDir dir;
    const QString pdf = dir.filePath("kinds.pdf");
    QVERIFY(make_kinds_pdf(pdf));

    const Run run = run_batch({"--json", "--detector", detector, pdf}, dir.path());
    QCOMPARE(run.code, 0);
    QJsonParseError error;
    const QJsonArray report = QJsonDocument::fromJson(run.out, &error).object()["pages"].toArray();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(report.size(), 2);
    if (!pages.isEmpty()) {
        for (int p = 0; p < report.size(); ++p) {
            QStringList got = labels_of(report[p].toObject()), want = pages[p];
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        }
        // Crop files keep their names: page and box number.
        QCOMPARE(entries(dir.filePath("crop")),
                 (QStringList{"img_p001-1.jpg", "img_p001-2.jpg", "img_p002-1.jpg", "img_p002-2.jpg"}));
        return;
    }
    int boxes = 0;
    for (const QJsonValue& page : report) {
        const QStringList labels = labels_of(page.toObject());
        boxes += labels.size();
        for (const QString& label : labels)
            QCOMPARE(label, QString("region|"));
    }
    QVERIFY(boxes >= 2);
}

namespace {

// Every file under `root`, by path relative to it, with its bytes.
QMap<QString, QByteArray> files_under(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

// The manifest's records: input -> statuses in the order written.
QMap<QString, QStringList> manifest_records(const QString& path)
{
    QMap<QString, QStringList> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        records[record["input"].toString()] << record["status"].toString();
    }
    return records;
}

} // namespace

// Three copies of the test document and a file that is no PDF, in two
// folders (two documents share a name): each is recorded once, the bad one
// as failed while the run goes on; the crops go under --out only, the same
// with one worker as with two; --resume runs nothing again, and
// --retry-failed only the failed one.
void TestBatch::many_documents_with_manifest_and_resume()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("in/a");
    QDir(dir.path()).mkpath("in/b");
    for (const QString& name : {"in/a/doc.pdf", "in/b/doc.pdf", "in/b/other.pdf"})
        QVERIFY(QFile::copy(pdf_path, dir.filePath(name)));
    write_file(dir.filePath("in/b/broken.pdf"), "not a PDF at all");
    const QMap<QString, QByteArray> inputs_before = files_under(dir.filePath("in"));
    write_file(dir.filePath("list.txt"), "in/b/other.pdf\nin/b/broken.pdf\n");

    const QStringList common{"--quiet", "--manifest", "m.txt", "in/a/doc.pdf", "in/b/doc.pdf", "--from", "list.txt"};
    const Run two = run_batch(QStringList{"--jobs", "2", "--out", "out2"} + common, dir.path());
    QCOMPARE(two.code, 1);
    QVERIFY2(two.err.contains("broken.pdf"), two.err.constData());
    const auto records = manifest_records(dir.filePath("m.txt"));
    QCOMPARE(records.keys(), (QStringList{"in/a/doc.pdf", "in/b/broken.pdf", "in/b/doc.pdf", "in/b/other.pdf"}));
    QCOMPARE(records["in/b/broken.pdf"], QStringList{"failed"});
    for (const QString& good : {"in/a/doc.pdf", "in/b/doc.pdf", "in/b/other.pdf"})
        QCOMPARE(records[good], QStringList{"ok"});
    QCOMPARE(files_under(dir.filePath("in")), inputs_before); // nothing written beside the inputs

    QVERIFY(QFile::rename(dir.filePath("m.txt"), dir.filePath("m-two.txt")));
    const Run one = run_batch(QStringList{"--jobs", "1", "--out", "out1"} + common, dir.path());
    QCOMPARE(one.code, 1);
    const QMap<QString, QByteArray> out1 = files_under(dir.filePath("out1"));
    QCOMPARE(out1, files_under(dir.filePath("out2")));
    int crops = 0;
    for (const QString& path : out1.keys())
        crops += path.contains("/crop/img_p");
    QCOMPARE(crops, 3 * 3); // three boxes in each good document
    QCOMPARE(out1.keys().filter("/resources/").size(), 3 * 3);

    const Run resumed = run_batch(QStringList{"--resume", "--jobs", "2", "--out", "out1"} + common, dir.path());
    QCOMPARE(resumed.code, 0);
    QCOMPARE(manifest_records(dir.filePath("m.txt")).value("in/b/broken.pdf"), QStringList{"failed"});
    const Run retried =
        run_batch(QStringList{"--resume", "--retry-failed", "--out", "out1"} + common, dir.path());
    QCOMPARE(retried.code, 1);
    const auto after = manifest_records(dir.filePath("m.txt"));
    QCOMPARE(after["in/b/broken.pdf"], (QStringList{"failed", "failed"}));
    QCOMPARE(after["in/a/doc.pdf"], QStringList{"ok"});
}

// The parts of a sharded run cover every input once.
void TestBatch::shards_split_the_inputs()
{
    QTemporaryDir dir;
    QStringList all;
    for (int i = 0; i < 6; ++i) {
        const QString name = QString("doc%1.pdf").arg(i);
        write_file(dir.filePath(name), "not a PDF"); // quick to fail, and recorded all the same
        all << name;
    }
    QStringList seen;
    for (int part = 0; part < 3; ++part) {
        const QString manifest = QString("m%1.txt").arg(part);
        run_batch(QStringList{"--quiet", "--out", "out", "--manifest", manifest, "--shard", QString("%1/3").arg(part)} + all,
                  dir.path());
        seen += manifest_records(dir.filePath(manifest)).keys();
    }
    std::sort(seen.begin(), seen.end());
    QCOMPARE(seen, all);
}

QTEST_MAIN(TestBatch)
#include "test_batch.moc"
