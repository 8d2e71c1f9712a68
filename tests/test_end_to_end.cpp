// The whole work flow in the real window, as a user goes through it: a PDF
// made here is opened by typing its path, analysed, edited with the mouse
// and the keyboard, and exported; the crop folder is then checked file by
// file against the edited box map.

#include "config.h"
#include "image_processor.h"
#include "main_window.h"
#include "test_util.h"
#include "ui_components.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>

namespace {

const int PAGES = 4;
const int PPI = 150;

// Lines of running text from `top` down, in the page's text column.
void paragraph(QPainter& p, qreal top, int lines, int seed)
{
    static const char* const words[] = {"figure", "table",   "page",  "measured", "sample",
                                        "result", "against", "value", "shown",    "the",
                                        "of",     "and",     "each",  "series",   "method"};
    for (int l = 0; l < lines; ++l) {
        QString line;
        for (int k = 0; k < 11; ++k)
            line += QString(words[(seed * 7 + l * 5 + k * 3) % 15]) + ' ';
        p.drawText(QPointF(72, top + l * 14), line.trimmed());
    }
}

// Four US Letter pages: text with a figure of filled shapes, text with a
// plot, a table, and text alone.
void write_document(const QString& path)
{
    QPdfWriter writer(path);
    set_letter_pages(writer, 72);
    QPainter p(&writer);
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);

    // Page 1: a figure of filled shapes between two paragraphs.
    paragraph(p, 80, 8, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 90, 160));
    p.drawRect(QRectF(110, 250, 150, 110));
    p.setBrush(QColor(200, 60, 40));
    p.drawEllipse(QRectF(290, 240, 140, 130));
    p.setBrush(QColor(30, 30, 30));
    p.drawPolygon(QPolygonF({QPointF(460, 370), QPointF(520, 250), QPointF(540, 370)}));
    p.setPen(Qt::black);
    p.drawText(QPointF(200, 395), "Figure 1. Filled shapes");
    paragraph(p, 450, 10, 2);

    // Page 2: a plot with axes, ticks and two curves.
    writer.newPage();
    paragraph(p, 80, 6, 3);
    const QRectF plot(120, 200, 360, 220);
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    for (int t = 0; t <= 6; ++t) {
        const qreal x = plot.left() + t * plot.width() / 6;
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 5));
        p.drawText(QPointF(x - 3, plot.bottom() + 17), QString::number(t));
    }
    for (int curve = 0; curve < 2; ++curve) {
        QPainterPath path;
        for (int i = 0; i <= 120; ++i) {
            const qreal x = plot.left() + i * plot.width() / 120;
            const qreal y = plot.center().y() -
                            (curve ? 0.6 : 0.9) * plot.height() / 2 * std::sin(i / (curve ? 15.0 : 20.0));
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setPen(QPen(curve ? QColor(200, 40, 40) : QColor(20, 60, 180), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(Qt::black);
    p.drawText(QPointF(230, 460), "Figure 2. Two series");
    paragraph(p, 520, 8, 4);

    // Page 3: a table with a header row and a grid.
    writer.newPage();
    paragraph(p, 80, 4, 5);
    const qreal left = 100, top = 180, cell_w = 100, cell_h = 24;
    p.fillRect(QRectF(left, top, 4 * cell_w, cell_h), QColor(210, 210, 210));
    p.setPen(QPen(Qt::black, 1));
    for (int r = 0; r <= 7; ++r)
        p.drawLine(QPointF(left, top + r * cell_h), QPointF(left + 4 * cell_w, top + r * cell_h));
    for (int c = 0; c <= 4; ++c)
        p.drawLine(QPointF(left + c * cell_w, top), QPointF(left + c * cell_w, top + 7 * cell_h));
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c)
            p.drawText(QPointF(left + c * cell_w + 8, top + r * cell_h + 16),
                       r == 0 ? QString("Col %1").arg(c + 1) : QString::number(r * 13.5 + c, 'f', 1));
    p.drawText(QPointF(180, top + 7 * cell_h + 24), "Table 1. Measured values");
    paragraph(p, 460, 12, 6);

    // Page 4: text alone.
    writer.newPage();
    paragraph(p, 80, 30, 7);
    p.end();
    QVERIFY(QFileInfo(path).size() > 0);
}

// One crop file as the naming rule derives it from the page list and the
// box map: base, "-k" when the page has more than one box, "_version" when
// the first name was already written in this run.
struct Crop {
    QString name, page;
    Box box;
};

QVector<Crop> expected_crops(const QStringList& images, const BoxMap& coords)
{
    QVector<Crop> crops;
    QHash<QString, int> counters;
    for (const QString& page : images) {
        const QString file = QFileInfo(page).fileName();
        const auto entry = coords.constFind(file);
        if (entry == coords.constEnd())
            continue;
        const int dot = file.lastIndexOf('.');
        const QString base = file.left(dot), extension = file.mid(dot);
        const int n = entry->size();
        for (int k = 1; k <= n; ++k) {
            const QString numbered = QString("%1-%2").arg(base).arg(k);
            const QString first = (n == 1 ? base : numbered) + extension;
            QString name = first;
            if (counters.contains(first)) {
                const int version = counters[first] + 1;
                name = QString("%1_%2%3").arg(numbered).arg(version).arg(extension);
                counters[name] = version;
            } else {
                counters[first] = 1;
            }
            crops.push_back({name, page, (*entry)[k - 1]});
        }
    }
    return crops;
}

// The densities the JFIF header (which must come first) or the pHYs chunk
// records.
void check_resolution(const QString& path, bool jpeg)
{
    if (jpeg) {
        const JpegHeader h = read_jpeg_header(read_file(path));
        QVERIFY2(h.jfif_first, qPrintable(path));
        QCOMPARE((std::array<int, 3>{h.units, h.x_density, h.y_density}),
                 (std::array<int, 3>{1, PPI, PPI}));
    } else {
        check_png_resolution(path, PPI);
    }
}

Config read_settings()
{
    return Config::parse(read_file(CONFIG_PATH).toStdString(), nullptr, false);
}

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void whole_flow_data();
    void whole_flow();
};

void TestEndToEnd::whole_flow_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("trim");
    QTest::newRow("JPEG, trimmed") << "jpg" << true;
    QTest::newRow("JPEG, untrimmed") << "jpg" << false;
    QTest::newRow("PNG, trimmed") << "png" << true;
}

void TestEndToEnd::whole_flow()
{
    QFETCH(QString, format);
    QFETCH(bool, trim);
    const bool jpeg = format == "jpg";

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString start_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tmp.path()));
    struct Back {
        QString dir;
        ~Back() { QDir::setCurrent(dir); }
    } back{start_dir};

    const QString root = tmp.path();
    QVERIFY(QDir().mkpath(root + "/papers"));
    const QString pdf = root + "/papers/report.pdf";
    write_document(pdf);
    write_file(CONFIG_PATH, QString("{\"output_format\": \"%1\", \"output_width\": 850, "
                                    "\"ppi\": %2, \"crop_white_margin\": %3, "
                                    "\"window_width\": 780, \"window_height\": 560}")
                                .arg(format)
                                .arg(PPI)
                                .arg(trim ? "true" : "false")
                                .toUtf8());

    auto w = std::make_unique<DornavyApp>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->size(), QSize(780, 560));  // within the test platform's 800 x 600 screen
    // No question or warning is expected anywhere on this road; one that
    // comes up anyway is recorded and dismissed.
    BoxAnswerer no_box("<Escape>");
    const auto settled = [&] { return no_box.answered || idle(*w); };

    // Open the PDF by typing its path.
    QTest::keyClicks(w->txt_pdf, pdf);
    QTest::keyClick(w->txt_pdf, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(settled() && !w->images.isEmpty(), 120000);
    QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));
    const QString resources = root + "/papers/resources";
    const QString crop = root + "/papers/crop";
    QStringList pages;
    for (int i = 1; i <= PAGES; ++i)
        pages << QString("%1/img_p%2.%3").arg(resources).arg(i, 3, 10, QChar('0')).arg(format);
    QCOMPARE(w->images, pages);
    QCOMPARE(w->resource_dir, resources);
    QCOMPARE(w->crop_dir, crop);
    for (const QString& page : pages) {
        QCOMPARE(QImageReader(page).size().width(), 850);
        check_resolution(page, jpeg);
    }

    // Analyze.
    QTest::mouseClick(w->btn_analyze, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(settled() && !w->coords.isEmpty(), 120000);
    QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));
    QCOMPARE(w->current_idx, 0);
    const QString first_page = QFileInfo(pages[0]).fileName();
    QVERIFY(!w->coords.value(first_page).isEmpty());
    QCOMPARE(w->resizable_rect_items.size(), w->coords.value(first_page).size());

    // Shift-drag one more box from a free spot of page 1 to past its right
    // edge; drawn boxes are not clamped to the page.
    QGraphicsView* view = w->graphics_view;
    QWidget* vp = view->viewport();
    const QSize page_size = w->pixmap_item->pixmap().size();
    const auto on_a_box = [&](QPoint at) {
        for (QGraphicsItem* item : view->items(at))
            if (qgraphicsitem_cast<ResizableRectItem*>(item) || qgraphicsitem_cast<HandleItem*>(item))
                return true;
        return false;
    };
    QPoint from;
    for (double y = 0.5; y < 0.8 && from.isNull(); y += 0.02) {
        const QPoint candidate = view->mapFromScene(QPointF(page_size.width() - 60.5, page_size.height() * y));
        if (!on_a_box(candidate))
            from = candidate;
    }
    QVERIFY2(!from.isNull(), "no free spot at the right margin of page 1");
    const QPoint to = from + view->mapFromScene(QPointF(page_size.width() + 40.5, 160.5)) -
                      view->mapFromScene(QPointF(page_size.width() - 60.5, 0.5));
    QVERIFY(vp->rect().contains(to));
    const QRectF drawn = QRectF(view->mapToScene(from), view->mapToScene(to)).normalized();
    const Box drawn_box{int(drawn.left()), int(drawn.top()), int(drawn.right()), int(drawn.bottom())};
    QVERIFY(drawn_box[2] > page_size.width());
    const QVector<Box> analysed = w->coords.value(first_page);
    QTest::mousePress(vp, Qt::LeftButton, Qt::ShiftModifier, from);
    for (const QPoint& p : {(from + to) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::ShiftModifier, to);
    QCOMPARE(w->coords.value(first_page), analysed + QVector<Box>{drawn_box});

    // Select the largest analysed box of page 1 by clicking into it, and
    // delete it with the Delete key.
    int largest = 0;
    const auto area = [](const Box& b) { return qint64(b[2] - b[0]) * (b[3] - b[1]); };
    for (int i = 1; i < analysed.size(); ++i)
        if (area(analysed[i]) > area(analysed[largest]))
            largest = i;
    ResizableRectItem* doomed = w->resizable_rect_items[largest];
    QTest::mouseClick(vp, Qt::LeftButton, {}, view->mapFromScene(doomed->sceneBoundingRect().center()));
    QCOMPARE(w->scene->selectedItems(), QList<QGraphicsItem*>{doomed});
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QVector<Box> edited = analysed + QVector<Box>{drawn_box};
    edited.removeAt(largest);
    QCOMPARE(w->coords.value(first_page), edited);
    const BoxMap coords = w->coords;

    // Run, and check every crop file against its box.
    QTest::mouseClick(w->btn_run, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));
    QCOMPARE(w->images, pages);
    QCOMPARE(w->coords, coords);

    const QVector<Crop> crops = expected_crops(pages, coords);
    QStringList names;
    for (const Crop& c : crops)
        names << c.name;
    QCOMPARE(names.size(), int(QSet<QString>(names.begin(), names.end()).size()));
    QVERIFY(names.contains(QString("img_p001-%1.%2").arg(edited.size()).arg(format)));
    names.sort();
    QCOMPARE(entries(crop), names);

    const auto check_crops = [&] {
        for (const Crop& c : crops) {
            const QString path = crop + '/' + c.name;
            const Box& b = c.box;
            const QSize box_size(b[2] - b[0], b[3] - b[1]);
            const QImage written(path);
            QVERIFY2(!written.isNull(), qPrintable(path));
            QCOMPARE(QImageReader(path).format(), QByteArray(jpeg ? "jpeg" : "png"));
            if (trim) {
                const QImage cut = QImage(c.page).copy(QRect(b[0], b[1], box_size.width(), box_size.height()));
                const QImage trimmed = autocrop_white(cut, 10);
                QVERIFY(written.width() <= box_size.width() && written.height() <= box_size.height());
                QCOMPARE(written.size(), trimmed.size());
                if (!jpeg)  // lossless: the very pixels
                    QCOMPARE(written.convertToFormat(QImage::Format_RGB888),
                             trimmed.convertToFormat(QImage::Format_RGB888));
            } else {
                QCOMPARE(written.size(), box_size);
            }
            check_resolution(path, jpeg);
        }
        // The part of the drawn box beyond the page is zero, and trimming
        // keeps it.
        const QImage beyond(QString("%1/img_p001-%2.%3").arg(crop).arg(edited.size()).arg(format));
        for (int y : {0, beyond.height() / 2, beyond.height() - 1})
            QVERIFY2(qGray(beyond.pixel(beyond.width() - 1, y)) <= 16, qPrintable(QString::number(y)));
    };
    check_crops();
    if (QTest::currentTestFailed())
        return;

    // A second Run over the same folder: same names replaced without a
    // question, other image files left alone.
    for (const Crop& c : crops) {
        QImage stale(5, 5, QImage::Format_RGB32);
        stale.fill(Qt::green);
        QVERIFY(stale.save(crop + '/' + c.name));
    }
    QImage other(30, 20, QImage::Format_RGB32);
    other.fill(Qt::red);
    QVERIFY(other.save(crop + "/scan.png"));
    QVERIFY(other.save(crop + "/Notes.JPG", "JPEG"));
    const QByteArray scan_bytes = read_file(crop + "/scan.png");
    const QByteArray notes_bytes = read_file(crop + "/Notes.JPG");
    QTest::mouseClick(w->btn_run, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));
    QStringList all = names + QStringList{"Notes.JPG", "scan.png"};
    all.sort();
    QCOMPARE(entries(crop), all);
    check_crops();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(read_file(crop + "/scan.png"), scan_bytes);
    QCOMPARE(read_file(crop + "/Notes.JPG"), notes_bytes);

    // Closing stores the window size with the rest of the settings.
    w->resize(1040, 720);
    QTRY_COMPARE(w->size(), QSize(1040, 720));
    QVERIFY(w->close());
    w.reset();
    const Config saved = read_settings();
    QVERIFY(saved.is_object());
    QCOMPARE(saved.value("window_width", 0), 1040);
    QCOMPARE(saved.value("window_height", 0), 720);
    QCOMPARE(QString::fromStdString(saved.value("output_format", std::string())), format);
    QCOMPARE(saved.value("crop_white_margin", !trim), trim);
    QCOMPARE(saved.value("ppi", 0), PPI);
}

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
