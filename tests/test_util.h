#pragma once
// Shared helpers of the test programs.

#include "main_window.h"
#include "ui_components.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QMouseEvent>
#include <QObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QWidget>
#include <QtTest>

#include <cmath>

// Answers the next modal message box by pressing the button whose shown
// text is `answer` (text buttons such as "예" as well as standard ones, whose
// text is Qt's own Korean one, e.g. "확인", "취소"). An answer of "<Escape>" rejects the
// box as the Escape key does, "<Close>" closes its window. Records the box's
// title and text. Keeps looking until it has answered once.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QString answer, QObject* parent = nullptr)
        : QObject(parent), answer(std::move(answer))
    {
        timer_id = startTimer(10);
    }

    QString answer;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList button_texts;
    bool answered = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* target = nullptr;
        button_texts.clear();
        for (QAbstractButton* b : box->buttons()) {
            button_texts << b->text();
            if (b->text() == answer)
                target = b;
        }
        if (!target && answer != "<Escape>" && answer != "<Close>")
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        answered = true;
        killTimer(timer_id);
        if (answer == "<Escape>")
            box->reject();
        else if (answer == "<Close>")
            box->close();
        else
            target->click();
    }

private:
    int timer_id = 0;
};

// Rejects or accepts the next modal dialog that is not a message box, after
// letting `act` work on it first.
template <typename Act>
class DialogDriver : public QObject {
public:
    explicit DialogDriver(Act act, QObject* parent = nullptr)
        : QObject(parent), act(std::move(act))
    {
        timer_id = startTimer(10);
    }
    bool done = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || qobject_cast<QMessageBox*>(dlg) || !dlg->isVisible())
            return;
        killTimer(timer_id);
        done = true;
        act(dlg);
    }

private:
    Act act;
    int timer_id = 0;
};

// Lets QCOMPARE show boxes when they differ.
namespace QTest {
template <>
inline char* toString(const Box& b)
{
    return qstrdup(QString("(%1, %2, %3, %4)").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]).toUtf8());
}
template <>
inline char* toString(const QVector<Box>& boxes)
{
    QStringList parts;
    for (const Box& b : boxes)
        parts << QString("(%1, %2, %3, %4)").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    return qstrdup(("[" + parts.join(", ") + "]").toUtf8());
}
template <>
inline char* toString(const BoxMap& map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QStringList boxes;
        for (const Box& b : *it)
            boxes << QString("(%1, %2, %3, %4)").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        parts << it.key() + ": [" + boxes.join(", ") + "]";
    }
    return qstrdup(("{" + parts.join("; ") + "}").toUtf8());
}
}  // namespace QTest

// A fresh temporary folder that is the current folder while it lives; the
// folder current before comes back first, then the temporary one goes.
class TempCwd {
public:
    TempCwd() : previous(QDir::currentPath()) { valid = dir.isValid() && QDir::setCurrent(dir.path()); }
    ~TempCwd() { QDir::setCurrent(previous); }
    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }

private:
    QString previous;
    QTemporaryDir dir;
    bool valid = false;
};

// The offscreen platform warns about size hints for every window it shows.
inline void quiet_size_hint_warnings()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains("propagateSizeHints"))
                previous(type, context, message);
        });
}

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), qPrintable(path));
}

// Sorted names of everything in a folder, hidden entries and dangling links
// included.
inline QStringList entries(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A white page with the rectangles filled in `ink`, saved in the format its
// name says.
inline void write_page(const QString& path, QSize size = QSize(400, 500),
                       const QList<QRect>& rects = {}, const QColor& ink = Qt::black)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    for (const QRect& r : rects)
        painter.fillRect(r, ink);
    painter.end();
    QVERIFY2(page.save(path), qPrintable(path));
}

// No job of the window runs: its progress bar is hidden and every job has
// handed back its result and is gone.
inline bool idle(const DornavyApp& w)
{
    if (!w.progress_bar->isHidden())
        return false;
    for (const QPointer<QThread>& job : w.live_jobs)
        if (job)
            return false;
    return true;
}

// A thumbnail carries the mark of a page with boxes.
inline bool has_mark(const QListWidgetItem* item)
{
    const QVariant bg = item->data(Qt::BackgroundRole);
    return bg.isValid() && bg.value<QBrush>().color() == QColor(255, 200, 200);
}

inline QVector<Box> boxes_of_items(const DornavyApp& w)
{
    QVector<Box> boxes;
    for (const ResizableRectItem* item : w.resizable_rect_items)
        boxes << item->get_box();
    return boxes;
}

// A drag with the left button held, as the mouse sends it.
inline void drag(QWidget* viewport, QPoint from, QPoint to, Qt::KeyboardModifiers mods)
{
    QTest::mousePress(viewport, Qt::LeftButton, mods, from);
    const QPoint mid = (from + to) / 2;
    for (const QPoint& p : {mid, to}) {
        QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton,
                         Qt::LeftButton, mods);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, mods, to);
}

// Big-endian fields of file headers; bytes past the end read as 0.
inline quint32 be8(const QByteArray& b, int at)
{
    return at >= 0 && at < b.size() ? quint8(b[at]) : 0;
}
inline quint32 be16(const QByteArray& b, int at) { return be8(b, at) << 8 | be8(b, at + 1); }
inline quint32 be32(const QByteArray& b, int at) { return be16(b, at) << 16 | be16(b, at + 2); }

struct JpegHeader {
    bool jfif = false;
    bool jfif_first = false;  // the JFIF segment directly follows the start of image
    int units = -1, x_density = -1, y_density = -1;
    bool baseline = false;
    int width = 0, height = 0;
    QVector<int> sampling;  // per component, 0xHV
};

// Reads the JFIF header and the frame header straight from the bytes.
inline JpegHeader read_jpeg_header(const QByteArray& b)
{
    JpegHeader h;
    if (be16(b, 0) != 0xFFD8)
        return h;
    int at = 2;
    while (at + 4 <= b.size() && be8(b, at) == 0xFF) {
        const int marker = int(be8(b, at + 1));
        const int length = int(be16(b, at + 2));
        const int body = at + 4;
        if (marker == 0xE0 && b.mid(body, 5) == QByteArray("JFIF\0", 5) && body + 12 <= b.size()) {
            h.jfif = true;
            h.jfif_first = at == 2;
            h.units = int(be8(b, body + 7));
            h.x_density = int(be16(b, body + 8));
            h.y_density = int(be16(b, body + 10));
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            h.baseline = marker == 0xC0;
            h.height = int(be16(b, body + 1));
            h.width = int(be16(b, body + 3));
            const int n = int(be8(b, body + 5));
            for (int c = 0; c < n; ++c)
                h.sampling << int(be8(b, body + 6 + c * 3 + 1));
            break;
        }
        at += 2 + length;
    }
    return h;
}

struct PngHeader {
    bool png = false;
    int width = 0, height = 0, depth = 0, colour = -1;
    qint64 phys_x = -1, phys_y = -1;
    int phys_unit = -1;
};

// Reads the image header and the pHYs chunk before the image data.
inline PngHeader read_png_header(const QByteArray& b)
{
    PngHeader h;
    if (!b.startsWith("\x89PNG\r\n\x1a\n"))
        return h;
    h.png = true;
    int at = 8;
    while (at + 8 <= b.size()) {
        const int length = int(be32(b, at));
        const QByteArray type = b.mid(at + 4, 4);
        const int body = at + 8;
        if (type == "IHDR") {
            h.width = int(be32(b, body));
            h.height = int(be32(b, body + 4));
            h.depth = int(be8(b, body + 8));
            h.colour = int(be8(b, body + 9));
        } else if (type == "pHYs" && length == 9 && body + 9 <= b.size()) {
            h.phys_x = be32(b, body);
            h.phys_y = be32(b, body + 4);
            h.phys_unit = int(be8(b, body + 8));
        } else if (type == "IDAT" || type == "IEND") {
            break;
        }
        at = body + length + 4;
    }
    return h;
}

// Checks that a JPEG records `ppi` in its JFIF header and is baseline with
// `components` components, 4:2:0 for colour.
inline void check_jpeg_resolution(const QString& path, int ppi, int components)
{
    const JpegHeader h = read_jpeg_header(read_file(path));
    QVERIFY2(h.jfif, qPrintable(path));
    QCOMPARE(h.units, 1);
    QCOMPARE(h.x_density, ppi);
    QCOMPARE(h.y_density, ppi);
    QVERIFY2(h.baseline, qPrintable(path));
    QCOMPARE(h.sampling.size(), components);
    if (components == 3)
        QCOMPARE(h.sampling, (QVector<int>{0x22, 0x11, 0x11}));
}

// Checks that a PNG records `ppi` in its pHYs chunk, per metre.
inline void check_png_resolution(const QString& path, int ppi)
{
    const PngHeader h = read_png_header(read_file(path));
    QVERIFY2(h.png, qPrintable(path));
    QCOMPARE(h.phys_unit, 1);
    QCOMPARE(h.phys_x, qint64(std::lround(ppi / 0.0254)));
    QCOMPARE(h.phys_y, qint64(std::lround(ppi / 0.0254)));
}

// Either of the two, as the file's first bytes say.
inline void check_resolution(const QString& path, int ppi, int components)
{
    if (read_file(path).startsWith("\xFF\xD8"))
        check_jpeg_resolution(path, ppi, components);
    else
        check_png_resolution(path, ppi);
}

// US Letter pages without margins, drawn in units of 1/`dpi` inch.
inline void set_letter_pages(QPdfWriter& writer, int dpi)
{
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(dpi);
}

// A small plot: frame, axes, a curve and bars, all inside `r`.
inline void plot(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r);
    p.drawLine(QPointF(r.left() + 10, r.bottom() - 10), QPointF(r.right() - 10, r.bottom() - 10));
    p.drawLine(QPointF(r.left() + 10, r.bottom() - 10), QPointF(r.left() + 10, r.top() + 10));
    QPolygonF curve;
    for (int i = 0; i <= 20; ++i)
        curve << QPointF(r.left() + 10 + i * (r.width() - 20) / 20,
                         r.bottom() - 15 - (r.height() - 30) * (i % 5) / 5.0);
    p.drawPolyline(curve);
    p.setBrush(Qt::gray);
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(r.left() + 20 + i * 25, r.bottom() - 40 - i * 8, 12, 30 + i * 8));
    p.setBrush(Qt::NoBrush);
}

// An A4 PDF in points, a page for each letter of `kinds`:
// 'T' a page of text with a figure (a small plot, its caption under it) and
//     a ruled table (its caption above it) between paragraphs;
// 'S' a scanned page: one image the size of the page, two dark blocks on
//     white, and no text at all.
inline void write_figure_table_pdf(const QString& path, const QString& kinds)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p(&writer);
    const QString sentence =
        "Body text runs across the whole column in lines of even length, the way a paper sets "
        "its paragraphs, so that it reads as body text and not as the labels of a drawing. ";
    const auto paragraph = [&](double y) {
        QFont f("DejaVu Serif");
        f.setPointSizeF(10);
        p.setFont(f);
        const QString text = sentence + sentence + sentence;
        const QRectF r = p.boundingRect(QRectF(60, y, 475, 2000), Qt::TextWordWrap, text);
        p.drawText(QRectF(60, y, 475, r.height()), Qt::TextWordWrap, text);
        return y + r.height();
    };
    const auto caption = [&](double y, const QString& text) {
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        const QRectF r = p.boundingRect(QRectF(150, y, 400, 30), Qt::AlignLeft | Qt::AlignTop, text);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
        return r.bottom();
    };
    for (int page = 0; page < kinds.size(); ++page) {
        if (page > 0)
            writer.newPage();
        if (kinds[page] == 'S') {
            QImage scan(1190, 1684, QImage::Format_RGB32);
            scan.fill(Qt::white);
            QPainter ink(&scan);
            ink.fillRect(QRect(200, 300, 500, 300), QColor(30, 30, 30));
            ink.fillRect(QRect(300, 1000, 600, 250), QColor(30, 30, 30));
            ink.end();
            p.drawImage(QRectF(0, 0, 595, 842), scan);
            continue;
        }
        double y = paragraph(60);
        // The figure: frame, axes, a curve and bars.
        const QRectF frame(150, y + 30, 290, 160);
        plot(p, frame);
        y = caption(frame.bottom() + 8, "Figure 1: Measured values over time.");
        y = paragraph(y + 30);
        // The table: caption, rules over and under its header and under it.
        const double top = caption(y + 30, "Table 1: Measured values.") + 6, row_h = 16;
        const int rows = 5;
        p.drawLine(QPointF(150, top), QPointF(440, top));
        p.drawLine(QPointF(150, top + row_h), QPointF(440, top + row_h));
        p.drawLine(QPointF(150, top + rows * row_h), QPointF(440, top + rows * row_h));
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 3; ++j)
                p.drawText(QRectF(155 + j * 95, top + 2 + i * row_h, 90, row_h - 2), Qt::AlignLeft,
                           i == 0 ? QString("Column %1").arg(j + 1) : QString::number(12.5 * i + j));
        paragraph(top + rows * row_h + 30);
    }
}

// A PDF of the given objects (object 1 is the catalog), with a correct
// cross-reference table.
inline QByteArray pdf_of(const QList<QByteArray>& objects, const QByteArray& version = "1.7")
{
    QByteArray out = "%PDF-" + version + "\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}
