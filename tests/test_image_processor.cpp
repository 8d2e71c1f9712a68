/*
 * Drives the object detector and the white-margin trimmer with small made-up pictures and compares
 * the results with exact boxes, sizes and pixels. Detector tests save a page to a shared temporary
 * folder and pass its path to detect_objects, while trimming tests hand an in-memory QImage to
 * autocrop_white. Qt Test runs a slot once for each row set up by the slot of the same name ending
 * in _data, and QFETCH reads that row's columns. Where silence or an error line matters, a
 * CapturedLog has to exist before the detector is called.
 */
#include "image_processor.h"
#include "test_util.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

struct Patch {
    QRect rect;
    QColor colour;
};

// A white page with filled rectangles on it.
QImage draw_page(QSize size, const QVector<Patch>& patches)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    // Patches are painted in list order, so a later one covers an earlier one; a white patch
    // placed after a dark one makes a hole in it.
    for (const Patch& p : patches)
        painter.fillRect(p.rect, p.colour);
    return page;
}

// The right and bottom edges of a Box lie one past the last pixel. QRect(30, 40, 200, 150) gives
// {30, 40, 230, 190}, whereas QRect::right() would say 229.
Box box_of(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

// An APP1 segment holding a big-endian TIFF block with one IFD entry: the
// orientation tag.
QByteArray exif_orientation_segment(quint16 orientation)
{
    // The length is passed because the literal holds zero bytes and would otherwise be cut at the
    // first one. The last four bytes are the offset of the IFD, 8, which is right behind this
    // header.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    const char ifd[] = {0, 1,                                 // one entry
                        0x01, 0x12, 0, 3, 0, 0, 0, 1,         // orientation, SHORT, count 1
                        0, char(orientation), 0, 0,           // value, padded
                        0, 0, 0, 0};                          // no next IFD
    tiff.append(ifd, sizeof ifd);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. Here the payload is 6 + 8
    // + 18 = 32 bytes, so 34 is stored, high byte first.
    const int length = payload.size() + 2;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(length >> 8));
    segment.append(char(length & 0xff));
    return segment + payload;
}

// Points the detector's log at a string for the lifetime of the object.
struct CapturedLog {
    std::ostringstream text;
    CapturedLog() { set_detector_log_stream(&text); }
    // The body of a destructor runs before members are destroyed, so the detector lets go of the
    // stream while text still exists. It sets null and not the earlier stream, so keep one of
    // these alive at a time.
    ~CapturedLog() { set_detector_log_stream(nullptr); }
};

// Reads three bytes per pixel in red, green, blue order, so the image must be Format_RGB888. Going
// through constScanLine allows for the padding at the end of each row.
QColor pixel_colour(const QImage& rgb, int x, int y)
{
    const uchar* p = rgb.constScanLine(y) + 3 * x;
    return QColor(p[0], p[1], p[2]);
}

} // namespace

// All tests share one temporary folder, which is deleted together with this object. Tests write
// their own files before reading them, so none depends on a file left by another.
class TestImageProcessor : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // PNG is lossless, so a grey level drawn right at a threshold reaches the detector unchanged.
    QString save_png(const QString& name, const QImage& image)
    {
        const QString path = dir.filePath(name);
        // The QVERIFY family returns from a void function and cannot be used here, so a failed
        // write ends the whole run.
        if (!image.save(path, "PNG"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // Qt Test calls this slot before the others and skips them if it fails, so no test runs
    // without a usable folder.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The rows fit 255 - precision / 100 * 120 for the threshold and 5 + precision / 100 * 25 for
    // the kernel, both cut down to whole numbers. Precision 75 gives 165 and 23.75, which becomes
    // 23.
    void threshold_and_kernel_data()
    {
        QTest::addColumn<double>("precision");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("kernel");
        QTest::newRow("1") << 1.0 << 253 << 5;
        QTest::newRow("2") << 2.0 << 252 << 5;
        QTest::newRow("4") << 4.0 << 250 << 6;
        QTest::newRow("10") << 10.0 << 243 << 7;
        QTest::newRow("25") << 25.0 << 225 << 11;
        QTest::newRow("50 default") << 50.0 << 195 << 17;
        QTest::newRow("75") << 75.0 << 165 << 23;
        QTest::newRow("99") << 99.0 << 136 << 29;
        QTest::newRow("100") << 100.0 << 135 << 30;
        QTest::newRow("49.9 not rounded") << 49.9 << 195 << 17;
    }

    void threshold_and_kernel()
    {
        QFETCH(double, precision);
        QFETCH(int, threshold);
        QFETCH(int, kernel);
        // Both sides are compared as doubles, so a result that kept its fraction, such as 253.8
        // for precision 1, would fail against 253.
        QCOMPARE(detector_threshold(precision), double(threshold));
        QCOMPARE(detector_kernel(precision), double(kernel));
    }

    // Grey exactly at the threshold is dark; one level lighter is page.
    void threshold_level_on_page_data()
    {
        QTest::addColumn<double>("precision");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("found");
        // Read only for rows where something is found; the other rows expect an empty list
        // whatever it holds.
        QTest::addColumn<int>("shift");
        QTest::newRow("50: 195 dark") << 50.0 << 195 << true << 0;
        QTest::newRow("50: 196 light") << 50.0 << 196 << false << 0;
        QTest::newRow("99: 136 dark") << 99.0 << 136 << true << 0;
        QTest::newRow("99: 137 light") << 99.0 << 137 << false << 0;
        // The even 30 x 30 kernel is anchored off centre: closing moves a
        // solid rectangle one pixel right and down.
        QTest::newRow("100: 135 dark, even kernel") << 100.0 << 135 << true << 1;
        // This is the same picture as in the row for 99 with level 136. The threshold drops from
        // 136 to 135, and that alone turns the rectangle from dark to page.
        QTest::newRow("100: 136 light") << 100.0 << 136 << false << 0;
    }

    void threshold_level_on_page()
    {
        QFETCH(double, precision);
        QFETCH(int, level);
        QFETCH(bool, found);
        QFETCH(int, shift);
        // At 30000 pixels the rectangle is well above the size limits and stays at least 30 pixels
        // from the page edges, so the grey level alone decides whether it is found.
        const QRect rect(30, 40, 200, 150);
        const QString path = save_png(QString("level_%1.png").arg(level),
                                      draw_page({300, 250}, {{rect, QColor(level, level, level)}}));
        // With a shift of 1 the box becomes {31, 41, 231, 191}; its size does not change.
        const QVector<Box> expected =
            found ? QVector<Box>{box_of(rect.translated(shift, shift))} : QVector<Box>{};
        QCOMPARE(detect_objects(path, precision, false), expected);
    }

    // The strict minimum sizes; a closing never changes the bounding box of
    // a solid rectangle that keeps clear of the page edge.
    void size_limits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("kept");
        // Passes both side limits, 101 > 100 and 81 > 80, but covers only 8181 pixels, so the area
        // limit of 20000 must be applied as well.
        QTest::newRow("101x81 dropped, area") << QSize(101, 81) << false;
        QTest::newRow("150x134 kept") << QSize(150, 134) << true;
        QTest::newRow("150x133 dropped, area 19950") << QSize(150, 133) << false;
        QTest::newRow("101x199 kept") << QSize(101, 199) << true;
        QTest::newRow("101x198 dropped, area 19998") << QSize(101, 198) << false;
        // The area of 40000 is ample, so the width of exactly 100 is what rules it out. The next
        // row does the same for a height of 80 with an area of 32000.
        QTest::newRow("100 wide dropped, tall") << QSize(100, 400) << false;
        QTest::newRow("80 high dropped, wide") << QSize(400, 80) << false;
        QTest::newRow("81 high kept when wide") << QSize(400, 81) << true;
    }

    void size_limits()
    {
        QFETCH(QSize, size);
        QFETCH(bool, kept);
        // Even the 400 pixel sides end at least 50 pixels before the page edge, far beyond the 8
        // pixels that the 17 pixel kernel reaches.
        const QRect rect(QPoint(40, 50), size);
        const QString path = save_png(QString("size_%1x%2.png").arg(size.width()).arg(size.height()),
                                      draw_page({500, 500}, {{rect, Qt::black}}));
        const QVector<Box> expected = kept ? QVector<Box>{box_of(rect)} : QVector<Box>{};
        QCOMPARE(detect_objects(path, 50, false), expected);
    }

    // A 17 x 17 closing bridges a gap of 16 pixels and no wider.
    void gap_closing_data()
    {
        // Dilation grows each square by 8 columns towards the other, which fills a gap of 16. With
        // 17 one light column is left, and the erosion that follows opens the gap to its full
        // width again.
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("boxes");
        QTest::newRow("16 bridged") << 16 << 1;
        QTest::newRow("17 apart") << 17 << 2;
    }

    void gap_closing()
    {
        QFETCH(int, gap);
        QFETCH(int, boxes);
        const QRect left(30, 30, 150, 150);
        // right() is the last column inside the square, 179, so one is added before the gap. A gap
        // of 16 covers columns 180 to 195 and the second square starts at 196.
        const QRect right(left.right() + 1 + gap, 30, 150, 150);
        const QString path = save_png(QString("gap_%1.png").arg(gap),
                                      draw_page({450, 220}, {{left, Qt::black}, {right, Qt::black}}));
        const QVector<Box> found = detect_objects(path, 50, false);
        // Must come before first(), which needs a non-empty vector; a failed QCOMPARE leaves the
        // function here.
        QCOMPARE(found.size(), boxes);
        if (boxes == 1)
            QCOMPARE(found.first(), (Box{left.x(), left.y(), right.x() + right.width(),
                                         right.y() + right.height()}));
    }

    void caption_margin_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("caption");
        QTest::addColumn<Box>("expected");
        // The bottom edge keeps 10 pixels from the end of the 2070 pixel page, more than the
        // kernel's reach of 8, so closing leaves the box alone and only the caption margin can
        // change it.
        const QRect edge(50, 25, 200, 2035); // top 25, bottom 2060
        QTest::newRow("off") << edge << false << Box{50, 25, 250, 2060};
        // The margin is 40 rows above and below: 25 - 40 = -15 is raised to 0, and 2060 + 40 =
        // 2100 is lowered to 2070. Left and right do not move.
        QTest::newRow("clamped to 0 and page height") << edge << true << Box{50, 0, 250, 2070};
        QTest::newRow("room on both sides") << QRect(50, 100, 200, 300) << true
                                            << Box{50, 60, 250, 440};
    }

    void caption_margin()
    {
        QFETCH(QRect, rect);
        QFETCH(bool, caption);
        QFETCH(Box, expected);
        const QString path = save_png(QString("caption_%1.png").arg(rect.y()),
                                      draw_page({300, 2070}, {{rect, Qt::black}}));
        QCOMPARE(detect_objects(path, 50, caption), QVector<Box>{expected});
    }

    // Several objects, some too small, some nested in others: the boxes come
    // in contour order, unsorted and unmerged, and match the plain pipeline.
    void matches_plain_pipeline_data()
    {
        QTest::addColumn<double>("precision");
        QTest::addColumn<bool>("caption");
        // The thresholds are 253, 225, 195 and 135, so the rows see different objects: the 250
        // grey block is dark at precision 1 alone, the 200 grey one at 1 and 25.
        for (double p : {1.0, 25.0, 50.0, 100.0})
            for (bool caption : {false, true})
                QTest::addRow("precision %g%s", p, caption ? " caption" : "") << p << caption;
    }

    void matches_plain_pipeline()
    {
        QFETCH(double, precision);
        QFETCH(bool, caption);
        const QSize page_size(900, 1200);
        QImage page = draw_page(page_size, {{QRect(600, 30, 250, 200), Qt::black},
                                            {QRect(40, 20, 300, 150), QColor(120, 120, 120)},
                                            {QRect(60, 40, 150, 100), Qt::white}, // hole
                                            {QRect(400, 500, 120, 400), QColor(200, 200, 200)},
                                            {QRect(100, 600, 90, 90), Qt::black},
                                            {QRect(50, 1000, 700, 170), QColor(60, 60, 60)},
                                            {QRect(700, 300, 150, 150), QColor(250, 250, 250)}});
        {
            // The extra scope ends the painter before the page is saved. The thin ellipse and the
            // text give the closing broken shapes to work on, not just solid blocks.
            QPainter painter(&page);
            painter.setPen(QPen(Qt::black, 3));
            painter.drawEllipse(QRect(250, 300, 120, 140));
            painter.drawText(QRect(100, 900, 400, 30), Qt::AlignLeft, "Figure 1. Caption text");
        }
        const QString path = save_png("pipeline.png", page);

        cv::Mat grey;
        cv::cvtColor(cv::imread(path.toStdString(), cv::IMREAD_COLOR), grey, cv::COLOR_BGR2GRAY);
        // Threshold and kernel are worked out here and not taken from detector_threshold and
        // detector_kernel, so a mistake in those functions cannot cancel itself out in the
        // comparison.
        const int t = int(255 - precision / 100 * 120);
        const int k = int(5 + precision / 100 * 25);
        cv::Mat binary;
        // The inverted mode turns levels up to and including t into 255 and lighter ones into 0.
        // Closing and contour search treat non-zero pixels as the object, so ink has to be the
        // bright part.
        cv::threshold(grey, binary, t, 255, cv::THRESH_BINARY_INV);
        cv::morphologyEx(binary, binary, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
        std::vector<std::vector<cv::Point>> contours;
        // External contours leave out the outline of the white hole, so the block around it yields
        // a single box. The order of this list is kept in expected and is part of the comparison.
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        QVector<Box> expected;
        for (const auto& c : contours) {
            const cv::Rect r = cv::boundingRect(c);
            // Size is judged on the bare rectangle before the caption margin is added; otherwise
            // an object 10 rows high would pass the height limit with its 80 extra rows.
            if (r.width > 100 && r.height > 80 && r.width * r.height > 20000)
                expected.append({r.x, caption ? std::max(0, r.y - 40) : r.y, r.x + r.width,
                                 caption ? std::min(grey.rows, r.y + r.height + 40)
                                         : r.y + r.height});
        }
        // Two empty lists would also compare equal, so this makes sure there is something to
        // compare. Even at precision 100 the black, 120 grey and 60 grey blocks are dark and large
        // enough.
        QVERIFY(expected.size() >= 2);
        QCOMPARE(detect_objects(path, precision, caption), expected);
    }

    void load_failures_data()
    {
        // A null array means that no file is written, while QByteArray("") is empty but not null
        // and creates a file of zero bytes. The reason "*" accepts any text that is not blank;
        // other non-empty reasons must match exactly.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("reason"); // empty: no line expected at all
        QTest::newRow("missing file") << "missing.png" << QByteArray() << "No such file or directory";
        QTest::newRow("folder") << "folder.png" << QByteArray() << "*";
        QTest::newRow("empty file") << "empty.png" << QByteArray("") << "*";
        QTest::newRow("not an image, silent") << "garbage.jpg"
                                              << QByteArray("this is no picture at all\n") << "";
    }

    void load_failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        const QString path = dir.filePath(name);
        if (name == "folder.png")
            QVERIFY(QDir(dir.path()).mkpath(name));
        else if (!contents.isNull()) {
            // The file object ends with this block, which flushes and closes it before the
            // detector opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }

        CapturedLog log;
        QCOMPARE(detect_objects(path, 50, true), QVector<Box>{});
        const QString line = QString::fromStdString(log.text.str());
        // Data that can be read but not decoded gives an empty result without a message, unlike a
        // file that cannot be read.
        if (reason.isEmpty()) {
            QCOMPARE(line, QString());
            return;
        }
        const QString prefix = "[Error: detect_objects] Failed to load " + path + ": ";
        QVERIFY2(line.startsWith(prefix), qPrintable(line));
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        // Cuts off the prefix and the final newline, both confirmed above, and leaves just the
        // reason.
        const QString said = line.mid(prefix.size()).chopped(1);
        if (reason == "*")
            QVERIFY(!said.trimmed().isEmpty());
        else
            QCOMPARE(said, reason);
    }

    void all_white_page_gives_nothing()
    {
        const QString path = save_png("white.png", draw_page({800, 1000}, {}));
        CapturedLog log;
        QCOMPARE(detect_objects(path, 50, true), QVector<Box>{});
        // A page without objects is a normal result, so it must not be logged like a failed load.
        QCOMPARE(log.text.str(), std::string());
    }

    // Precisions outside the dialog's range: no exception, nothing said.
    void odd_precisions_data()
    {
        QTest::addColumn<double>("precision");
        QTest::newRow("1e5, kernel of 25005") << 1e5;
        QTest::newRow("1e9") << 1e9;
        QTest::newRow("-100, no kernel") << -100.0;
        // By the formulas used above, -20 gives a threshold of 279, which makes the whole page
        // dark, and a kernel of 5 - 5 = 0. The answer must still be an empty list.
        QTest::newRow("-20, zero kernel") << -20.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }

    void odd_precisions()
    {
        QFETCH(double, precision);
        const QString path = save_png("odd.png", draw_page({400, 400}, {{QRect(50, 50, 200, 200), Qt::black}}));
        // A control run: the same file gives one box at precision 50, so an empty list below comes
        // from the precision and not from the picture.
        QCOMPARE(detect_objects(path, 50, false).size(), 1);
        CapturedLog log;
        // Declared outside the try block because the checks after it need the value.
        QVector<Box> found;
        try {
            found = detect_objects(path, precision, false);
        } catch (...) {
            QFAIL("detect_objects threw");
        }
        QCOMPARE(found, QVector<Box>{});
        QCOMPARE(log.text.str(), std::string());
    }

    // The canvas and the export use the stored pixels, so the detector must
    // not turn a page by its EXIF orientation.
    void exif_orientation_ignored()
    {
        const QRect rect(40, 30, 200, 120);
        const QImage page = draw_page({500, 300}, {{rect, Qt::black}});
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            // Quality 100 keeps the ripples that JPEG leaves around sharp edges small; the box is
            // later compared to the exact pixel.
            QVERIFY(page.save(&buffer, "JPEG", 100));
        }
        QVERIFY(jpeg.startsWith("\xff\xd8"));
        // The segment goes right behind the two-byte start marker checked above, ahead of the
        // segments the encoder wrote.
        jpeg.insert(2, exif_orientation_segment(6));
        const QString path = dir.filePath("turned.jpg");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(jpeg);
        }

        // The tag is real: a plain decode turns the page on its side.
        const cv::Mat turned = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
        // The 500 x 300 page decodes as 300 x 500. Without this proof that the tag is read, the
        // final check would pass for a file whose orientation nobody noticed.
        QCOMPARE(turned.cols, 300);
        QCOMPARE(turned.rows, 500);

        QCOMPARE(detect_objects(path, 50, false), QVector<Box>{box_of(rect)});
    }

    // The rows fit percent of 255 with the fraction cut off: 10 gives 25.5 and so 25. At 20 and 40
    // the products are whole, 51 and 102, where a tiny rounding error downwards would cost a
    // level.
    void white_tolerance_levels_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("tol");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("1") << 1.0 << 2;
        QTest::newRow("5") << 5.0 << 12;
        QTest::newRow("10 default") << 10.0 << 25;
        QTest::newRow("10.5 not rounded") << 10.5 << 26;
        QTest::newRow("20") << 20.0 << 51;
        QTest::newRow("25") << 25.0 << 63;
        QTest::newRow("30") << 30.0 << 76;
        QTest::newRow("40") << 40.0 << 102;
        QTest::newRow("50") << 50.0 << 127;
    }

    void white_tolerance_levels()
    {
        QFETCH(double, percent);
        QFETCH(int, tol);
        QCOMPARE(white_tolerance(percent), tol);
    }

    // A black pixel at (2, 2) always stays; the probe at (15, 7) widens the
    // result only when it is not white.
    void trim_tolerance_data()
    {
        // A pixel is white when all three channels are at least 255 minus the tolerance: 230 at 10
        // %, 229 at 10.5 % and 128 at 50 %. Several probes lower a single channel to show that one
        // is enough to keep the pixel.
        QTest::addColumn<double>("percent");
        QTest::addColumn<QColor>("probe");
        QTest::addColumn<bool>("white");
        QTest::newRow("0: pure white") << 0.0 << QColor(255, 255, 255) << true;
        QTest::newRow("0: 254,255,255 stays") << 0.0 << QColor(254, 255, 255) << false;
        QTest::newRow("10: 230 grey white") << 10.0 << QColor(230, 230, 230) << true;
        QTest::newRow("10: 229,255,255 stays") << 10.0 << QColor(229, 255, 255) << false;
        QTest::newRow("10: 255,255,229 stays") << 10.0 << QColor(255, 255, 229) << false;
        QTest::newRow("10.5: 229 white") << 10.5 << QColor(229, 229, 229) << true;
        QTest::newRow("10.5: 228 stays") << 10.5 << QColor(255, 228, 255) << false;
        QTest::newRow("50: 128 white") << 50.0 << QColor(128, 128, 128) << true;
        QTest::newRow("50: 127 stays") << 50.0 << QColor(128, 127, 128) << false;
    }

    void trim_tolerance()
    {
        QFETCH(double, percent);
        QFETCH(QColor, probe);
        QFETCH(bool, white);
        QImage image(20, 10, QImage::Format_RGB888);
        image.fill(Qt::white);
        image.setPixelColor(2, 2, Qt::black);
        image.setPixelColor(15, 7, probe);
        const QImage trimmed = autocrop_white(image, percent);
        QCOMPARE(trimmed.format(), QImage::Format_RGB888);
        // With the probe kept, the box runs from (2, 2) to (15, 7), both included, which is 14 x
        // 6. Without it just the black pixel remains.
        QCOMPARE(trimmed.size(), white ? QSize(1, 1) : QSize(14, 6));
        // The probe moves to (15 - 2, 7 - 2), the bottom right corner of the result.
        if (!white)
            QCOMPARE(pixel_colour(trimmed, 13, 5), probe);
    }

    void single_pixel_left()
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        // Three different channel values would expose a swap of red and blue during the conversion
        // from RGB32. Blue at 230 would count as white by itself; red and green keep the pixel.
        image.setPixelColor(5, 7, QColor(10, 120, 230));
        const QImage trimmed = autocrop_white(image, 10);
        QCOMPARE(trimmed.size(), QSize(1, 1));
        QCOMPARE(trimmed.format(), QImage::Format_RGB888);
        QCOMPARE(pixel_colour(trimmed, 0, 0), QColor(10, 120, 230));
    }

    // Wider rows, so whole white runs are passed over; dark pixels sit on
    // either side of run boundaries and only one channel is dark.
    void trim_wide_rows_data()
    {
        QTest::addColumn<QVector<QPoint>>("points");
        QTest::addColumn<QColor>("colour");
        const QColor red_low(229, 255, 255); // one level short of white at 10 %
        const QColor blue_low(255, 255, 229);
        // At three bytes a pixel, columns 21, 42 and 85 straddle byte offsets 64, 128 and 256. In
        // column 21 red is byte 63 and blue byte 65, so the two colours put the dark byte on
        // different sides. Columns 0 and 239 are the ends of the row.
        for (int x : {0, 20, 21, 42, 43, 64, 85, 86, 230, 239}) {
            QTest::addRow("column %d, red low", x) << QVector<QPoint>{{x, 9}} << red_low;
            QTest::addRow("column %d, blue low", x) << QVector<QPoint>{{x, 9}} << blue_low;
        }
        // Different points set the edges: (100, 0) the top, (21, 30) the left, (200, 59) the right
        // and bottom. The result spans 180 x 60, so bounds must be gathered over all rows.
        QTest::newRow("spread over rows")
            << QVector<QPoint>{{100, 0}, {21, 30}, {150, 12}, {200, 59}, {64, 44}} << blue_low;
        QTest::newRow("both edges in one row") << QVector<QPoint>{{0, 5}, {239, 5}} << red_low;
    }

    void trim_wide_rows()
    {
        QFETCH(QVector<QPoint>, points);
        QFETCH(QColor, colour);
        QImage image(240, 60, QImage::Format_RGB888);
        image.fill(Qt::white);
        // Starts null, and uniting a null rectangle with another yields the other, so the first
        // point sets the bounds by itself.
        QRect bounds;
        for (const QPoint& p : points) {
            image.setPixelColor(p, colour);
            bounds |= QRect(p, QSize(1, 1));
        }
        // Image equality covers size, format and pixels, so this one check also shows that the
        // content was cut at the right place.
        QCOMPARE(autocrop_white(image, 10), image.copy(bounds));
    }

    // White areas inside the box stay; only the outer margin goes.
    void inner_white_kept()
    {
        QImage image(50, 40, QImage::Format_RGB888);
        image.fill(Qt::white);
        image.setPixelColor(3, 20, Qt::black);
        image.setPixelColor(44, 6, Qt::black);
        image.setPixelColor(20, 33, Qt::black);
        const QImage trimmed = autocrop_white(image, 10);
        // The dark pixels span columns 3 to 44 and rows 6 to 33, hence 42 x 28.
        QCOMPARE(trimmed, image.copy(3, 6, 42, 28));
    }

    void all_white_returned_whole_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("rgb888") << int(QImage::Format_RGB888);
        QTest::newRow("rgb32") << int(QImage::Format_RGB32);
        QTest::newRow("greyscale") << int(QImage::Format_Grayscale8);
        QTest::newRow("palette") << int(QImage::Format_Indexed8);
        QTest::newRow("alpha") << int(QImage::Format_ARGB32);
    }

    void all_white_returned_whole()
    {
        QFETCH(int, format);
        QImage white(23, 17, QImage::Format_RGB32);
        // 240 is above the limit of 230 and so counts as white, yet differs from 255. The last
        // check can therefore tell kept pixels from ones painted white.
        white.fill(QColor(240, 240, 240));
        const QImage input = white.convertToFormat(QImage::Format(format));
        const QImage trimmed = autocrop_white(input, 10);
        QCOMPARE(trimmed.format(), QImage::Format_RGB888);
        QCOMPARE(trimmed.size(), QSize(23, 17));
        QCOMPARE(pixel_colour(trimmed, 22, 16), QColor(240, 240, 240));
    }

    // Inputs of other formats are first made 8-bit RGB: grey copied to all
    // channels, palette looked up, alpha dropped without blending.
    void converted_inputs_data()
    {
        QTest::addColumn<QImage>("input");
        QTest::addColumn<QColor>("expected"); // invalid: the probe counts as white

        QImage grey(12, 9, QImage::Format_Grayscale8);
        grey.fill(255);
        // Each input carries its one dark pixel at column 3, row 4, so the same checks serve all
        // the formats.
        grey.scanLine(4)[3] = 100;
        QTest::newRow("greyscale") << grey << QColor(100, 100, 100);

        QImage palette(12, 9, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(255, 255, 255), qRgb(10, 200, 30)});
        palette.fill(0);
        palette.setPixel(3, 4, 1);
        QTest::newRow("palette") << palette << QColor(10, 200, 30);

        QImage see_through_palette = palette;
        // Changing the table detaches this copy from palette, which keeps its opaque entry. Index
        // 1 is now fully transparent but must still be found by its colour.
        see_through_palette.setColorTable({qRgb(255, 255, 255), qRgba(10, 200, 30, 0)});
        QTest::newRow("palette with alpha") << see_through_palette << QColor(10, 200, 30);

        QImage alpha(12, 9, QImage::Format_ARGB32);
        alpha.fill(Qt::white);
        alpha.setPixel(3, 4, qRgba(10, 10, 10, 0));
        QTest::newRow("transparent dark is dark") << alpha << QColor(10, 10, 10);

        QImage clear_white(12, 9, QImage::Format_ARGB32);
        clear_white.fill(qRgba(255, 255, 255, 0));
        clear_white.setPixel(3, 4, qRgba(50, 60, 70, 255));
        QTest::newRow("transparent white is white") << clear_white << QColor(50, 60, 70);

        QImage half(12, 9, QImage::Format_ARGB32);
        half.fill(Qt::white);
        half.setPixel(3, 4, qRgba(200, 100, 50, 128));
        // At alpha 128 red is stored as 200 * 128 / 255, about 100, and comes back as about 199.
        // This loss is why the test allows each channel to be off by one.
        QTest::newRow("premultiplied, colour kept")
            << half.convertToFormat(QImage::Format_ARGB32_Premultiplied) << QColor(200, 100, 50);
        QTest::newRow("rgba8888") << half.convertToFormat(QImage::Format_RGBA8888)
                                  << QColor(200, 100, 50);
    }

    void converted_inputs()
    {
        QFETCH(QImage, input);
        QFETCH(QColor, expected);
        // copy() makes a separate set of pixels, so the comparison after the call would reveal a
        // change made to the input's own data.
        const QImage before = input.copy();
        const QImage trimmed = autocrop_white(input, 10);
        QCOMPARE(input, before);
        QCOMPARE(trimmed.format(), QImage::Format_RGB888);
        QCOMPARE(trimmed.size(), QSize(1, 1));
        const QColor got = pixel_colour(trimmed, 0, 0);
        // Premultiplied storage loses a little of the colour; nothing more.
        QVERIFY2(std::abs(got.red() - expected.red()) <= 1
                     && std::abs(got.green() - expected.green()) <= 1
                     && std::abs(got.blue() - expected.blue()) <= 1,
                 qPrintable(got.name()));
    }

    // A cut-out reaching past its page carries black fill there; black is
    // never white, so the fill stays.
    void black_fill_stays_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("rgb32 page") << int(QImage::Format_RGB32);
        QTest::newRow("rgb888 page") << int(QImage::Format_RGB888);
        QTest::newRow("greyscale page") << int(QImage::Format_Grayscale8);
    }

    void black_fill_stays()
    {
        QFETCH(int, format);
        QImage page(30, 20, QImage::Format_RGB32);
        page.fill(Qt::white);
        page.setPixelColor(20, 8, QColor(90, 90, 90));
        page = page.convertToFormat(QImage::Format(format));
        // QImage::copy fills the part beyond the page with zeros, which is black in these three
        // formats. The grey pixel moves from column 20 to column 5.
        const QImage cut = page.copy(15, 0, 30, 20); // columns 15..29 lie outside
        const QImage trimmed = autocrop_white(cut, 50);
        // The box starts at the grey pixel in column 5 and ends with the fill in column 29, so it
        // is 25 wide; the fill covers all 20 rows.
        QCOMPARE(trimmed.size(), QSize(25, 20));
        QCOMPARE(pixel_colour(trimmed, 0, 8), QColor(90, 90, 90));
        QCOMPARE(pixel_colour(trimmed, 24, 0), QColor(0, 0, 0));
        QCOMPARE(pixel_colour(trimmed, 1, 0), QColor(255, 255, 255));
    }

    void empty_image()
    {
        // A null image has no pixels to scan or convert and must come back null.
        QVERIFY(autocrop_white(QImage(), 10).isNull());
    }
};

// Supplies main(). The include after it brings in the meta-object code that Q_OBJECT needs for a
// class defined in a .cpp file, and it has to follow the class definition.
QTEST_MAIN(TestImageProcessor)
#include "test_image_processor.moc"
