// The figure detector on pages made here with QPdfWriter (72 units to the
// inch, so painter units are PDF points), rendered by the rasterizer job.

#include "figure_detector.h"
#include "main_window.h"
#include "test_util.h"
#include "workers.h"

#include <QProcess>

#include <QFontDatabase>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

const int PPI = 144;   // two pixels to the point
const int WIDTH = 1190; // an A4 page (595 points) at that resolution
const QSizeF A4(595, 842), SLIDE(720, 540); // in points

const char* const PARAGRAPH =
    "Body text runs across the whole column in lines of even length, the way a paper sets its "
    "paragraphs, so that the detector can tell it from the short labels inside a figure and from "
    "the captions under figures and above tables; it goes on for several lines to be sure of it.";

// Paints a page and returns where the ink of each object it expects found lies,
// in points (a caption's extent is its text box, hence a tolerance).
using Painting = std::function<QVector<QRectF>(QPainter&)>;

QFont body_font()
{
    QFont f("DejaVu Serif");
    f.setPointSizeF(10);
    return f;
}

// A paragraph in the column [x, x + w] from y down; returns its bottom.
double paragraph(QPainter& p, double x, double y, double w, int repeat = 1)
{
    p.setFont(body_font());
    QString text;
    for (int i = 0; i < repeat; ++i)
        text += QString(PARAGRAPH) + " ";
    const QRectF r = p.boundingRect(QRectF(x, y, w, 2000), Qt::TextWordWrap, text);
    p.drawText(QRectF(x, y, w, r.height()), Qt::TextWordWrap, text);
    return y + r.height();
}

// A first page's title, authors and addresses, centred across [x, x + w].
void title_block(QPainter& p, double x, double w, const QString& authors, const QStringList& addresses)
{
    QFont title("DejaVu Serif");
    title.setPointSizeF(17);
    p.setFont(title);
    p.drawText(QRectF(x, 50, w, 24), Qt::AlignHCenter, "A Study of Measured Values");
    p.setFont(body_font());
    p.drawText(QRectF(x, 84, w, 14), Qt::AlignHCenter, authors);
    QFont small("DejaVu Serif");
    small.setPointSizeF(9);
    p.setFont(small);
    for (int i = 0; i < addresses.size(); ++i)
        p.drawText(QRectF(x, 100 + i * 13, w, 12), Qt::AlignHCenter, addresses[i]);
}

QRectF caption(QPainter& p, double x, double y, const QString& text, const QString& family = "DejaVu Serif")
{
    QFont f(family);
    f.setPointSizeF(9);
    p.setFont(f);
    const QRectF r = p.boundingRect(QRectF(x, y, 400, 30), Qt::AlignLeft | Qt::AlignTop, text);
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    return r;
}

// A page of `size` points (A4 upright by default).
QString make_pdf(const QString& path, const Painting& paint, QVector<QRectF>* expected = nullptr,
                 QSizeF size = QSizeF(595, 842))
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p(&writer);
    const QVector<QRectF> e = paint(p);
    p.end();
    if (expected)
        *expected = e;
    return path;
}

// Turns the first page of a PDF by `degrees` (its /Rotate entry) and, when
// `crop` is given, cuts it to that box (its /CropBox, in PDF units, y up).
void rotate_first_page(const QString& path, int degrees, const QRectF& crop = QRectF())
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    QVERIFY(ctx);
    const QByteArray name = path.toUtf8();
    bool ok = true;
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, name.constData());
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
        pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), degrees);
        if (!crop.isNull())
            pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox),
                              fz_make_rect(float(crop.left()), float(crop.top()), float(crop.right()),
                                           float(crop.bottom())));
        pdf_save_document(ctx, doc, name.constData(), nullptr);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    QVERIFY(ok);
}

// The first page's image as the rasterizer writes it.
QString render_first_page(const QString& pdf, const QString& dir, int width = WIDTH)
{
    QDir().mkpath(dir);
    PDFLoadThread job(pdf, dir, "png", width, PPI, 90);
    job.start();
    job.wait();
    return QDir(dir).filePath("img_p001.png");
}

Box px(const QRectF& r)
{
    return {int(r.left() * 2), int(r.top() * 2), int(r.right() * 2), int(r.bottom() * 2)};
}

QString show(const QVector<Box>& boxes)
{
    QStringList s;
    for (const Box& b : boxes)
        s << QString("[%1 %2 %3 %4]").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    return s.join(' ');
}

// How a test page's text is set, for write_type3_page().
enum class Glyphs {
    // In a Type 3 font whose own matrix scales its glyphs up a hundredfold,
    // drawn at a font size of 0.1 (as some TeX bitmap fonts are): the sizes
    // MuPDF reports are a hundredth of what is drawn. The figure has a
    // caption.
    Scaled,
    // In Helvetica, every body line ending in a subscript set in a font whose
    // ascent and descent are each three times its size, as a math font's
    // are. The figure has no caption.
    TallSubscripts,
    // In Helvetica; the figure's caption runs to three lines in a font boxed
    // by its letters, its label set apart from the rest of its first line,
    // which holds a symbol in a font that reaches 0.7 of its size below the
    // baseline, as a math font's symbols do.
    SymbolInCaption,
    // In a font boxed lower than its letters (six tenths of its size, as a
    // font rewritten without its ascent and descent may be); the figure's
    // caption runs to three lines.
    LowBoxes,
};

// A page of body text with a framed figure in it. Returns the figure, with
// its caption when it has one, in points from the top.
QRectF write_type3_page(const QString& path, Glyphs glyphs)
{
    QByteArray content;
    const auto line = [&](double x, double y, const QByteArray& text, bool subscript) {
        content += "BT " + QByteArray::number(x) + " " + QByteArray::number(842 - y) + " Td ";
        if (glyphs == Glyphs::Scaled)
            content += "/T3 0.1 Tf (" + text + ") Tj ET\n";
        else if (glyphs == Glyphs::LowBoxes)
            content += "/L 10 Tf (" + text + ") Tj ET\n";
        else
            content += "/F1 10 Tf (" + text + ") Tj"
                       + (subscript && glyphs == Glyphs::TallSubscripts ? " /M 7 Tf -2 Ts (n) Tj 0 Ts" : "") + " ET\n";
    };
    // Capitals: letters as wide as the font's own, whose box is then not
    // plainly wrong by their widths.
    const QByteArray body = glyphs == Glyphs::Scaled
                                ? "Body text runs across the column in lines of even length as a paper"
                                : "BODY TEXT RUNS ACROSS THE COLUMN IN LINES OF EVEN LENGTH";
    for (int i = 0; i < 14; ++i)
        line(60, 70 + i * 12, body, true);
    content += "1 w 150 " + QByteArray::number(842 - 430) + " 290 200 re S\n"; // y 230 to 430
    content += "160 " + QByteArray::number(842 - 420) + " m 430 " + QByteArray::number(842 - 250) + " l S\n";
    double bottom = 430;
    if (glyphs == Glyphs::Scaled) {
        line(150, 445, "Figure 1: Drawn in a scaled font.", false);
        bottom = 445;
    } else if (glyphs == Glyphs::SymbolInCaption) {
        content += "BT 150 " + QByteArray::number(842 - 445) + " Td /C 10 Tf (Figure 1:) Tj 62 0 Td "
                   "(A line with a symbol ) Tj /S 10 Tf (x) Tj /C 10 Tf ( in it) Tj -62 -11 Td "
                   "(that runs on under it) Tj 0 -11 Td (to its end here.) Tj ET\n";
        bottom = 467;
    } else if (glyphs == Glyphs::LowBoxes) {
        content += "BT 150 " + QByteArray::number(842 - 445) + " Td /L 10 Tf (Figure 1: A caption set in a font) Tj "
                   "0 -11 Td (boxed lower than its letters, which) Tj 0 -11 Td (runs to three lines.) Tj ET\n";
        bottom = 467;
    }
    for (int i = 0; i < 14; ++i)
        line(60, 490 + i * 12, body, true);

    // Every code draws one box 0.6 wide (6 points at this size).
    QByteArray diffs = "[32";
    for (int c = 32; c < 127; ++c)
        diffs += " /g";
    diffs += "]";
    const QByteArray glyph = "0.6 0 0 0 0.5 0.7 d1 0 0 0.5 0.7 re f";
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                            "/CMapName /T3U def 1 begincodespacerange <00> <FF> endcodespacerange "
                            "1 beginbfrange <20> <7E> <0020> endbfrange endcmap CMapName currentdict /CMap "
                            "defineresource pop end end";
    const QByteArray tall_glyph = "500 0 0 0 450 500 d1 50 0 400 500 re f";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /T3 5 0 R /F1 8 0 R /M 9 0 R /S 11 0 R /C 12 0 R /L 13 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0.6 0.7] /FontMatrix [100 0 0 100 0 0] "
        "/CharProcs << /g 6 0 R >> /Encoding << /Type /Encoding /Differences " + diffs + " >> "
        "/FirstChar 32 /LastChar 126 /Widths [" + QByteArray(" 0.6").repeated(95) + "] /ToUnicode 7 0 R >>",
        "<< /Length " + QByteArray::number(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream",
        "<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 -3000 1000 3000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /g 10 0 R >> /Encoding << /Type /Encoding /Differences " + diffs + " >> "
        "/FirstChar 32 /LastChar 126 /Widths [" + QByteArray(" 500").repeated(95) + "] /ToUnicode 7 0 R >>",
        "<< /Length " + QByteArray::number(tall_glyph.size()) + " >>\nstream\n" + tall_glyph + "\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 -700 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /g 10 0 R >> /Encoding << /Type /Encoding /Differences " + diffs + " >> "
        "/FirstChar 32 /LastChar 126 /Widths [" + QByteArray(" 500").repeated(95) + "] /ToUnicode 7 0 R >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /g 10 0 R >> /Encoding << /Type /Encoding /Differences " + diffs + " >> "
        "/FirstChar 32 /LastChar 126 /Widths [" + QByteArray(" 500").repeated(95) + "] /ToUnicode 7 0 R >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 600] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /g 10 0 R >> /Encoding << /Type /Encoding /Differences " + diffs + " >> "
        "/FirstChar 32 /LastChar 126 /Widths [" + QByteArray(" 500").repeated(95) + "] /ToUnicode 7 0 R >>",
    };
    const QByteArray pdf = pdf_of(objects, "1.4");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size())
        return {};
    // The frame (y 230 to 430 from the top), down to the caption's baseline.
    return QRectF(150, 230, 290, bottom - 230);
}

bool near(const Box& a, const Box& b, int tol)
{
    for (int i = 0; i < 4; ++i)
        if (std::abs(a[i] - b[i]) > tol)
            return false;
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Painting)
Q_DECLARE_METATYPE(Glyphs)

class TestFigureDetector : public QObject {
    Q_OBJECT

private slots:
    void page_boxes_data();
    void page_boxes();
    void rotated_page_data();
    void rotated_page();
    void landscape_table_page_data();
    void landscape_table_page();
    void drawing_repeated_on_other_pages_data();
    void drawing_repeated_on_other_pages();
    void float_rules_repeated_on_other_pages_data();
    void float_rules_repeated_on_other_pages();
    void untrimmed_without_page_image();
    void type3_font_sizes_data();
    void type3_font_sizes();
    void unreadable_inputs();
    void analyze_job_choice_data();
    void analyze_job_choice();
    void analyze_page_without_text_data();
    void analyze_page_without_text();
    void window_settings_key_data();
    void window_settings_key();
    void batch_option_data();
    void batch_option();
    void batch_usage_error();

private:
    QTemporaryDir tmp;
};

QVector<QRectF> figure_with_caption_below(QPainter& p, const QString& text, const QString& family)
{
    const double y = paragraph(p, 60, 60, 475);
    const QRectF r(150, y + 30, 290, 180);
    plot(p, r);
    const QRectF c = caption(p, 150, r.bottom() + 8, text, family);
    paragraph(p, 60, c.bottom() + 30, 475, 2);
    return {r.united(c)};
}

// Lines of code in a fixed-pitch font at the body size, as long as body lines,
// one of them a comment in a Korean font, and the caption under or above them.
QVector<QRectF> listing_with_caption(QPainter& p, const QString& text, bool above = false)
{
    double y = paragraph(p, 60, 60, 475);
    QRectF c;
    if (above) {
        c = caption(p, 150, y + 30, text);
        y = c.bottom() - 20;
    }
    QFont mono("DejaVu Sans Mono");
    mono.setPointSizeF(10);
    const QStringList code = {
        "for (int i = 0; i < rows; ++i) { total += weights[i] * values[i]; }",
        "if (total > limit) { report(total, limit, \"the sum ran over\"); }",
        "",
        "return normalise(total, rows) + correction(total, weights, limit);",
    };
    QRectF ink;
    double line_y = y + 30;
    for (const QString& line : code) {
        QRectF r;
        if (line.isEmpty()) {
            QFont korean("Noto Sans CJK KR");
            korean.setPointSizeF(10);
            p.setFont(korean);
            p.drawText(QRectF(80, line_y, 460, 14), Qt::AlignLeft, QString::fromUtf8("// 합계를 정규화한다"), &r);
        } else {
            p.setFont(mono);
            p.drawText(QRectF(80, line_y, 460, 14), Qt::AlignLeft, line, &r);
        }
        ink = ink.isNull() ? r : ink.united(r);
        line_y += 14;
    }
    if (!above)
        c = caption(p, 150, line_y + 10, text);
    paragraph(p, 60, std::max(c.bottom(), line_y) + 30, 475, 2);
    return {ink.united(c)};
}

// Four lines of code in small print from `top` down, each numbered in
// `pattern`'s %1; returns the last line's box.
QRectF small_code(QPainter& p, double top, const QString& pattern)
{
    QFont mono("DejaVu Sans Mono");
    mono.setPointSizeF(8);
    p.setFont(mono);
    QRectF line;
    for (int i = 0; i < 4; ++i)
        p.drawText(QRectF(75, top + i * 10.5, 400, 10), Qt::AlignLeft, pattern.arg(i + 1), &line);
    return line;
}

// A table of `rows` rows of four cells across [x, x + w] from `top` down,
// between rules over and under its header and under it when `ruled`.
// Returns where its ink lies.
QRectF table(QPainter& p, double x, double top, double w, int rows, bool ruled = true)
{
    const double row_h = 16;
    p.setPen(QPen(Qt::black, 1));
    QRectF ink;
    if (ruled) {
        for (double ry : {top, top + row_h, top + rows * row_h})
            p.drawLine(QPointF(x, ry), QPointF(x + w, ry));
        ink = QRectF(x, top, w, rows * row_h);
    }
    p.setFont(QFont("DejaVu Sans", 9));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < 4; ++j) {
            QRectF cell;
            p.drawText(QRectF(x + 5 + j * w / 4, top + 2 + i * row_h, w / 4 - 5, row_h - 2), Qt::AlignLeft,
                       i == 0 ? QString("Column %1").arg(j + 1) : QString::number(12.5 * i + j), &cell);
            ink = ink.isNull() ? cell : ink.united(cell);
        }
    return ink;
}

// A slide's title in white on a coloured bar across its head; returns the bar.
QRectF title_bar(QPainter& p, const QString& title)
{
    const QRectF bar(0, 0, 720, 60);
    p.fillRect(bar, QColor(30, 60, 120));
    QFont f("DejaVu Sans");
    f.setPointSizeF(24);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(bar.adjusted(30, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    p.setPen(Qt::black);
    return bar;
}

QImage photo(QSize size)
{
    QImage img(size, QImage::Format_RGB888);
    img.fill(QColor(90, 120, 150));
    QPainter p(&img);
    p.fillRect(QRect(size.width() / 4, size.height() / 3, size.width() / 2, size.height() / 3), QColor(200, 150, 60));
    return img;
}

// Lines of code without a caption, each line and each blank line among them
// on a ground of its own a line high: the listing's ground, no drawing.
// `bordered` draws the ground's edges a line at a time as well, an upright
// at either end of each line's ground, with rules over the first and under
// the last. Returns no object.
QVector<QRectF> tinted_listing(QPainter& p, bool bordered)
{
    double y = paragraph(p, 60, 60, 475) + 20;
    QFont mono("DejaVu Sans Mono");
    mono.setPointSizeF(9);
    p.setFont(mono);
    const QStringList code = {"\\begin{picture}(15,9)", "  %%%", "  \\put(0,7){\\framebox(5,1.5){box}}", "  %%%",
                              "", "  \\put(1,4.5){\\circle{2}}", "  \\put(4,3){\\circle{2}}", "",
                              "  \\put(8,5){text}", "  %%%", "\\end{picture}"};
    const double top = y;
    const QPen border(QColor(120, 120, 120), 0.5);
    for (const QString& line : code) {
        p.fillRect(QRectF(60, y, 475, 12), QColor(255, 250, 220));
        if (bordered) {
            p.setPen(border);
            p.drawLine(QPointF(58, y), QPointF(58, y + 12));
            p.drawLine(QPointF(537, y), QPointF(537, y + 12));
            p.setPen(Qt::black);
        }
        p.drawText(QRectF(64, y, 460, 12), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 12;
    }
    if (bordered) {
        p.setPen(border);
        p.drawLine(QPointF(57, top - 1), QPointF(538, top - 1));
        p.drawLine(QPointF(57, y + 1), QPointF(538, y + 1));
        p.setPen(Qt::black);
    }
    paragraph(p, 60, y + 20, 475, 2);
    return {};
}

void TestFigureDetector::page_boxes_data()
{
    QTest::addColumn<Painting>("paint");
    QTest::addColumn<QSizeF>("size"); // of the page, in points

    QTest::newRow("caption below a drawn figure") << Painting([](QPainter& p) {
        return figure_with_caption_below(p, "Figure 1: A drawn figure and its caption.", "DejaVu Serif");
    }) << A4;
    QTest::newRow("Korean caption") << Painting([](QPainter& p) {
        return figure_with_caption_below(p, QString::fromUtf8("그림 4. 실험 장치의 구성"), "Noto Sans CJK KR");
    }) << A4;
    QTest::newRow("scheme caption") << Painting([](QPainter& p) {
        return figure_with_caption_below(p, "Scheme 2. A reaction drawn.", "DejaVu Serif");
    }) << A4;
    QTest::newRow("Polish caption") << Painting([](QPainter& p) {
        return figure_with_caption_below(p, QString::fromUtf8("Rys. 5. Schemat układu"), "DejaVu Serif");
    }) << A4;
    QTest::newRow("Japanese caption") << Painting([](QPainter& p) {
        return figure_with_caption_below(p, QString::fromUtf8("図 3 装置の構成"), "Noto Sans CJK JP");
    }) << A4;
    QTest::newRow("Chinese text citing tables by number under a figure") << Painting([](QPainter& p) {
        // A line of running text may open with a table's number run into
        // the next word; that is no caption.
        QFont f("Noto Serif CJK SC");
        f.setPointSizeF(10);
        const QString line = QString::fromUtf8("这一行是正文的一部分，它和上下文一起构成一个完整的段落，用来说明排版的效果。");
        const auto text_line = [&](double x, double y, const QString& t) {
            p.setFont(f);
            p.drawText(QRectF(x, y, 535 - x, 16), Qt::AlignLeft, t);
        };
        double y = 60;
        for (int i = 0; i < 4; ++i, y += 18)
            text_line(i == 0 ? 80 : 60, y, line);
        const QRectF r(150, y + 20, 290, 180);
        plot(p, r);
        const QRectF c = caption(p, 230, r.bottom() + 8, QString::fromUtf8("图 2 装置的结构"), "Noto Serif CJK SC");
        y = c.bottom() + 24;
        for (int i = 0; i < 3; ++i, y += 18)
            text_line(i == 0 ? 80 : 60, y, line);
        text_line(60, y, QString::fromUtf8("段落到这里结束。"));
        y += 18;
        text_line(80, y, QString::fromUtf8("表3和表4展示了两种编号的用法，可以达到自动编号的效果，而不必手工填写。"));
        text_line(60, y + 18, line);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("page mostly table over two lines of text, its long caption above it") << Painting([](QPainter& p) {
        // The caption has more letters in long lines than the text has.
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        const QString text =
            "Table 7: Readings of all stations over the year, taken every morning and every evening at "
            "the same hours, with the gaps where a station was shut filled from its neighbours on both sides.";
        const QRectF c = p.boundingRect(QRectF(60, 60, 420, 100), Qt::TextWordWrap, text);
        p.drawText(c, Qt::TextWordWrap, text);
        const QRectF t = table(p, 60, c.bottom() + 8, 470, 30);
        p.setFont(body_font());
        p.drawText(QRectF(60, t.bottom() + 24, 480, 14), Qt::AlignLeft,
                   "The table above lists every value we measured over the year, one row for each");
        p.drawText(QRectF(60, t.bottom() + 38, 480, 14), Qt::AlignLeft,
                   "station and one column for each kind of reading, with the units in its heading.");
        return QVector<QRectF>{c.united(t)};
    }) << A4;
    QTest::newRow("figure with its caption given again in English under the Chinese") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(150, y + 30, 290, 180);
        plot(p, r);
        const QRectF c = caption(p, 230, r.bottom() + 8, QString::fromUtf8("图 2 装置的结构"), "Noto Serif CJK SC");
        // Its label in bold, its text set apart by a space, as the Chinese.
        QFont label("DejaVu Serif");
        label.setPointSizeF(9);
        label.setBold(true);
        p.setFont(label);
        QRectF e;
        p.drawText(QRectF(200, c.bottom() + 3, 100, 12), Qt::AlignLeft, "Figure 2", &e);
        e = e.united(caption(p, e.right() + 9, c.bottom() + 3, "Structure of the device"));
        paragraph(p, 60, e.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(c).united(e)};
    }) << A4;
    QTest::newRow("narrow figure, its Chinese caption's text a quad from its label") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(240, y + 30, 110, 110);
        plot(p, r);
        const QRectF l = caption(p, 220, r.bottom() + 8, QString::fromUtf8("图 5"), "Noto Serif CJK SC");
        const QRectF t = caption(p, l.right() + 10, r.bottom() + 8, QString::fromUtf8("校徽和它的各个组成部分的说明"),
                                 "Noto Serif CJK SC");
        paragraph(p, 60, t.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(l).united(t)};
    }) << A4;
    QTest::newRow("code listing with its caption") << Painting([](QPainter& p) {
        return listing_with_caption(p, "Listing 2: Summing the weighted values.");
    }) << A4;
    QTest::newRow("code listing with its caption above") << Painting([](QPainter& p) {
        return listing_with_caption(p, "Listing 3: Summing the weighted values.", true);
    }) << A4;
    QTest::newRow("code listing with a Korean caption") << Painting([](QPainter& p) {
        return listing_with_caption(p, QString::fromUtf8("그림 1.2: 가중치를 더하는 예"));
    }) << A4;
    QTest::newRow("table with its caption above") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c = caption(p, 150, y + 30, "Table 2: Measured values.");
        const double top = c.bottom() + 6, row_h = 16;
        const int rows = 5;
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(150, top), QPointF(440, top));
        p.drawLine(QPointF(150, top + row_h), QPointF(440, top + row_h));
        p.drawLine(QPointF(150, top + rows * row_h), QPointF(440, top + rows * row_h));
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 3; ++j)
                p.drawText(QRectF(155 + j * 95, top + 2 + i * row_h, 90, row_h - 2), Qt::AlignLeft,
                           i == 0 ? QString("Column %1").arg(j + 1) : QString::number(12.5 * i + j));
        paragraph(p, 60, top + rows * row_h + 30, 475, 2);
        return QVector<QRectF>{c.united(QRectF(150, top, 290, rows * row_h))};
    }) << A4;
    QTest::newRow("figure of type samples over its caption") << Painting([](QPainter& p) {
        // Each face's name set flush right, a sample of it as long as a line
        // of text after it: rows of two cells, not paragraphs.
        const double y = paragraph(p, 60, 60, 475);
        const QStringList faces{"DejaVu Serif", "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif Condensed",
                                "DejaVu Sans Condensed", "Liberation Serif", "Liberation Sans"};
        QRectF ink;
        for (int i = 0; i < faces.size(); ++i) {
            QRectF name, sample;
            p.setFont(body_font());
            p.drawText(QRectF(60, y + 25 + i * 14, 140, 13), Qt::AlignRight, faces[i] + ":", &name);
            QFont f(faces[i]);
            f.setPointSizeF(10);
            p.setFont(f);
            p.drawText(QRectF(210, y + 25 + i * 14, 330, 13), Qt::AlignLeft,
                       "Quick brown foxes jump over the lazy dogs, again", &sample);
            ink = ink.isNull() ? name.united(sample) : ink.united(name).united(sample);
        }
        const QRectF c = caption(p, 230, ink.bottom() + 12, "Figure 2: The faces at hand.");
        paragraph(p, 60, c.bottom() + 25, 475, 2);
        return QVector<QRectF>{ink.united(c)};
    }) << A4;
    QTest::newRow("table of sentences at the body size") << Painting([](QPainter& p) {
        // Its rows are as long as body lines; its rules say they are cells.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c = caption(p, 200, y + 30, "Table 4: Files of the package.");
        const double top = c.bottom() + 6;
        p.setPen(QPen(Qt::black, 1));
        p.setFont(body_font());
        double row = top + 4;
        for (int i = 0; i < 5; ++i, row += 14)
            p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                       QString("file%1.txt   the source of the package with its documentation and notes").arg(i));
        p.drawLine(QPointF(60, top), QPointF(535, top));
        p.drawLine(QPointF(60, top + 18), QPointF(535, top + 18));
        p.drawLine(QPointF(60, row + 4), QPointF(535, row + 4));
        paragraph(p, 60, row + 30, 475, 2);
        return QVector<QRectF>{c.united(QRectF(60, top, 475, row + 4 - top))};
    }) << A4;
    QTest::newRow("ruled algorithm") << Painting([](QPainter& p) {
        // Caption between the opening rules, steps at the body size.
        const double y = paragraph(p, 60, 60, 475);
        p.setPen(QPen(Qt::black, 1));
        const double top = y + 30;
        p.drawLine(QPointF(60, top), QPointF(535, top));
        p.setFont(body_font());
        p.drawText(QRectF(62, top + 3, 470, 13), Qt::AlignLeft, "Algorithm 1: Summing the weighted values");
        p.drawLine(QPointF(60, top + 19), QPointF(535, top + 19));
        double row = top + 23;
        for (int i = 0; i < 4; ++i, row += 14)
            p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                       QString("%1: for every row of the table add its weight times its value to the total").arg(i + 1));
        p.drawLine(QPointF(60, row + 3), QPointF(535, row + 3));
        paragraph(p, 60, row + 30, 475, 2);
        return QVector<QRectF>{QRectF(60, top, 475, row + 3 - top)};
    }) << A4;
    QTest::newRow("plot at the head of the page") << Painting([](QPainter& p) {
        // No running head: the labels of its top axis are part of the plot.
        QFont tick("DejaVu Sans");
        tick.setPointSizeF(7);
        p.setFont(tick);
        const QRectF r(150, 40, 290, 180);
        QRectF ink = r;
        for (int i = 0; i <= 4; ++i) {
            QRectF label;
            p.drawText(QRectF(r.left() - 25, r.top() + i * 40 - 5, 20, 9), Qt::AlignRight, QString::number(100 - i * 25),
                       &label);
            ink = ink.united(label);
        }
        plot(p, r);
        const QRectF c = caption(p, 150, r.bottom() + 8, "Figure 6: At the top of the page.");
        paragraph(p, 60, c.bottom() + 30, 475, 3);
        return QVector<QRectF>{ink.united(c)};
    }) << A4;
    QTest::newRow("table with notes wider than it") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c = caption(p, 230, y + 30, "TABLE A1");
        const double top = c.bottom() + 6, row_h = 16;
        const int rows = 4;
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(150, top), QPointF(440, top));
        p.drawLine(QPointF(150, top + rows * row_h), QPointF(440, top + rows * row_h));
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 3; ++j)
                p.drawText(QRectF(155 + j * 95, top + 2 + i * row_h, 90, row_h - 2), Qt::AlignLeft,
                           QString::number(12.5 * i + j));
        // The note runs the column's width at the body size.
        p.setFont(body_font());
        const QRectF note(60, top + rows * row_h + 6, 470, 13);
        QRectF note_ink;
        p.drawText(note, Qt::AlignLeft, "Note. The values were read twice and the second reading kept.", &note_ink);
        paragraph(p, 60, note.bottom() + 30, 475, 2);
        return QVector<QRectF>{c.united(QRectF(150, top, 290, rows * row_h)).united(note_ink)};
    }) << A4;
    QTest::newRow("two columns") << Painting([](QPainter& p) {
        const double y = paragraph(p, 50, 60, 230);
        const QRectF r(60, y + 25, 200, 150);
        plot(p, r);
        const QRectF c = caption(p, 60, r.bottom() + 8, "Fig. 3. In the left column.");
        paragraph(p, 50, c.bottom() + 25, 230);
        paragraph(p, 315, 60, 230, 5);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("first page: figure under the centred authors") << Painting([](QPainter& p) {
        // The title and author lines run across both columns; a figure at
        // the head of the right column stops under them.
        title_block(p, 40, 515, "Ann Author, Ben Writer and Cleo Maker",
                    {"Institute of Measurement, Some City", "ann@example.org"});
        paragraph(p, 50, 150, 230, 5);
        const QRectF r(325, 150, 210, 140);
        plot(p, r);
        const QRectF c = caption(p, 325, r.bottom() + 8, "Figure 1: At the head of the column.");
        paragraph(p, 315, c.bottom() + 25, 230, 3);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("figure at the head of a column, under a box of four lines across the page") << Painting([](QPainter& p) {
        // A notice set in a box over both columns, the box's foot
        // reaching past the middle of the page.
        const QRectF box(50, 20, 495, 34);
        p.setPen(QPen(Qt::black, 0.5));
        p.drawLine(box.topLeft(), box.topRight());
        p.drawLine(box.topLeft(), box.bottomLeft());
        p.drawLine(box.topRight(), box.bottomRight());
        p.drawLine(box.bottomLeft(), box.bottomRight());
        p.setFont(body_font());
        p.drawText(box.adjusted(5, 2, -5, -2), Qt::AlignLeft | Qt::TextWordWrap,
                   "This article first appeared in the journal named below; for the version of "
                   "record, see the journal's own site.");
        paragraph(p, 50, 80, 230, 5);
        const QRectF r(325, 80, 210, 120);
        plot(p, r);
        const QRectF c = caption(p, 325, r.bottom() + 8, "Figure 1: At the head of the column.");
        paragraph(p, 315, c.bottom() + 25, 230, 3);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("figure of type at the head of the page, its labels down its side") << Painting([](QPainter& p) {
        // A letter many times the text's size, the names of its lines set
        // small beside it from the page's head down, and guide lines drawn
        // from the names across a second letter's frame: none of it is a
        // running head.
        QFont big("DejaVu Serif");
        big.setPointSizeF(110);
        p.setFont(big);
        p.drawText(QRectF(60, 20, 110, 150), Qt::AlignLeft | Qt::AlignTop, "p");
        QRectF ink(62, 70, 60, 78); // the letter's own ink, from its x-height down
        QFont small("DejaVu Serif");
        small.setPointSizeF(9);
        p.setFont(small);
        const QStringList names{"ascender", "cap height", "x-height", "baseline", "descender"};
        for (int i = 0; i < names.size(); ++i) {
            QRectF r;
            p.drawText(QRectF(190, 32 + i * 30, 80, 11), Qt::AlignLeft, names[i], &r);
            ink = ink.united(r);
        }
        p.setPen(QPen(Qt::black, 0.5, Qt::DotLine));
        for (int i = 0; i < names.size(); ++i)
            p.drawLine(QPointF(280, 38 + i * 30), QPointF(520, 38 + i * 30));
        p.setPen(QPen(Qt::red, 1));
        const QRectF frame(380, 30, 120, 130);
        p.drawRect(frame);
        p.drawLine(frame.topLeft(), frame.bottomRight());
        ink = ink.united(frame).united(QRectF(280, 38, 240, 120));
        p.setPen(Qt::black);
        const QRectF c = caption(p, 60, ink.bottom() + 10, "Figure 2.1: The lines of a face.");
        paragraph(p, 60, c.bottom() + 25, 475, 3);
        return QVector<QRectF>{ink.united(c)};
    }) << A4;
    QTest::newRow("table at the head of a page without a running head, captioned under it") << Painting([](QPainter& p) {
        // Its head row near the page's top edge, each row packed close under
        // the one before: the rows run on from the head, which is no
        // running head.
        QFont head("DejaVu Sans");
        head.setPointSizeF(9);
        head.setBold(true);
        QFont cell("DejaVu Serif");
        cell.setPointSizeF(9);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(7);
        p.setPen(QPen(Qt::black, 0.6));
        p.drawLine(QPointF(70, 30), QPointF(330, 30));
        p.setFont(head);
        const QStringList heads{"Model", "Parameters", "Example"};
        for (int j = 0; j < 3; ++j)
            p.drawText(QRectF(75 + j * 90, 31, 85, 12), Qt::AlignLeft, heads[j]);
        p.drawLine(QPointF(70, 44.5), QPointF(330, 44.5));
        const QStringList names{"rgb", "cmyk", "hsb", "gray"};
        for (int i = 0; i < names.size(); ++i) {
            const double y = 45.5 + i * 11;
            p.setFont(mono);
            p.drawText(QRectF(75, y + 1.5, 85, 10), Qt::AlignLeft, names[i]);
            p.setFont(cell);
            p.drawText(QRectF(165, y, 85, 11), Qt::AlignLeft, "red, green");
            p.setFont(mono);
            p.drawText(QRectF(255, y + 1.5, 70, 10), Qt::AlignLeft, "1,.7,.3");
        }
        const double bottom = 45.5 + names.size() * 11 + 2;
        p.drawLine(QPointF(70, bottom), QPointF(330, bottom));
        const QRectF c = caption(p, 75, bottom + 6, "Table 4.4: Colour models and their parameters.");
        paragraph(p, 60, c.bottom() + 25, 475, 3);
        p.setFont(body_font());
        p.drawText(QRectF(280, 800, 40, 12), Qt::AlignHCenter, "140");
        return QVector<QRectF>{QRectF(70, 30, 260, bottom - 30).united(c)};
    }) << A4;
    QTest::newRow("first page: picture close under the title block") << Painting([](QPainter& p) {
        // One column; the title, authors and addresses end a line or two
        // above the picture, closer than the gap that ends a figure.
        title_block(p, 60, 475, "Ann Author and Ben Writer",
                    {"Institute of Measurement", "Some Street 1, Some City", "ann@example.org"});
        QImage photo(300, 160, QImage::Format_RGB888);
        photo.fill(QColor(90, 120, 150));
        const QRectF r(148, 160, 300, 160);
        p.drawImage(r, photo);
        const QRectF c = caption(p, 148, r.bottom() + 8, "Figure 1: A picture under the title.");
        paragraph(p, 60, c.bottom() + 25, 475, 3);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("plot with a title and an upper axis") << Painting([](QPainter& p) {
        // Title at the body size, long for the narrow column, and tick labels
        // on the upper axis: all of it is the figure.
        const double y = paragraph(p, 50, 60, 230);
        p.setFont(body_font());
        QRectF t;
        p.drawText(QRectF(50, y + 25, 230, 14), Qt::AlignHCenter, "Mean error of each estimator by round", &t);
        QFont tick("DejaVu Sans");
        tick.setPointSizeF(7);
        p.setFont(tick);
        const QRectF r(65, t.bottom() + 16, 200, 140);
        QRectF ink = t.united(r);
        for (int i = 0; i <= 4; ++i) {
            QRectF label;
            p.drawText(QRectF(r.left() + i * 50 - 10, r.top() - 11, 20, 9), Qt::AlignHCenter, QString::number(i * 25),
                       &label);
            ink = ink.united(label);
        }
        plot(p, r);
        const QRectF c = caption(p, 60, r.bottom() + 8, "Fig. 4. The title is part of it.");
        paragraph(p, 50, c.bottom() + 25, 230, 2);
        paragraph(p, 315, 60, 230, 5);
        return QVector<QRectF>{ink.united(c)};
    }) << A4;
    QTest::newRow("table wider than its column") << Painting([](QPainter& p) {
        // A narrow caption in the left column; the table's rules run on into
        // the right one.
        const double y = paragraph(p, 50, 60, 230);
        paragraph(p, 315, 60, 230);
        const QRectF c = caption(p, 60, y + 30, "Table 3: Wide.");
        const double top = c.bottom() + 6, row_h = 16;
        const int rows = 5;
        p.setPen(QPen(Qt::black, 1));
        for (double ry : {top, top + row_h, top + rows * row_h})
            p.drawLine(QPointF(60, ry), QPointF(540, ry));
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 5; ++j)
                p.drawText(QRectF(65 + j * 96, top + 2 + i * row_h, 70, row_h - 2), Qt::AlignLeft,
                           i == 0 ? QString("Column %1").arg(j + 1) : QString::number(12.5 * i + j));
        const double below = top + rows * row_h + 25;
        paragraph(p, 50, below, 230, 2);
        paragraph(p, 315, below, 230, 2);
        return QVector<QRectF>{c.united(QRectF(60, top, 480, rows * row_h))};
    }) << A4;
    QTest::newRow("four columns") << Painting([](QPainter& p) {
        // Text runs level with the figure in the columns beside it.
        QRectF r, c;
        for (int k = 0; k < 4; ++k) {
            const double x = 30 + k * 140;
            if (k != 1) {
                paragraph(p, x, 60, 120, 6);
                continue;
            }
            const double y = paragraph(p, x, 60, 120);
            r = QRectF(x + 5, y + 25, 110, 100);
            plot(p, r);
            c = caption(p, x + 5, r.bottom() + 8, "Fig. 2: A plot.");
            paragraph(p, x, c.bottom() + 25, 120, 2);
        }
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("drawing in a framed panel of text") << Painting([](QPainter& p) {
        // The frame holds body text: a panel, not a figure; the drawing in
        // it, without a caption, still is one.
        const double y = paragraph(p, 70, 70, 455);
        const QRectF r(150, y + 25, 290, 180);
        plot(p, r);
        const double bottom = paragraph(p, 70, r.bottom() + 25, 455, 2);
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(55, 55, 485, bottom - 40));
        return QVector<QRectF>{r};
    }) << A4;
    QTest::newRow("framed drawings close round a panel of text") << Painting([](QPainter& p) {
        // A poster's panels, a few points apart: two drawings, each in its
        // frame, and a frame of body text that they close round.
        const QRectF text_panel(30, 60, 260, 240), a(296, 60, 269, 240), b(30, 306, 535, 194);
        paragraph(p, 40, 70, 240, 3);
        plot(p, a.adjusted(15, 15, -15, -15));
        plot(p, b.adjusted(120, 15, -120, -15));
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(Qt::NoBrush);
        for (const QRectF& r : {text_panel, a, b})
            p.drawRect(r);
        return QVector<QRectF>{a, b};
    }) << A4;
    QTest::newRow("drawing under a watermark") << Painting([](QPainter& p) {
        // Light letters many times the text's size run across the page; they
        // neither set the column's width nor join the drawing.
        const double y = paragraph(p, 60, 60, 475, 2);
        const QRectF r(150, y + 30, 290, 180);
        plot(p, r);
        paragraph(p, 60, r.bottom() + 30, 475, 2);
        QFont big("DejaVu Serif");
        big.setPointSizeF(110);
        p.setFont(big);
        p.setPen(QColor(245, 245, 245));
        p.drawText(QRectF(10, r.top() - 40, 575, 160), Qt::AlignCenter, "DRAFT");
        return QVector<QRectF>{r};
    }) << A4;
    QTest::newRow("full-page diagram without a caption") << Painting([](QPainter& p) {
        // Its frame fills the page, yet it is no page background: it holds
        // the drawings.
        const QRectF frame(20, 20, 555, 802);
        p.setPen(QPen(Qt::black, 1.5));
        p.drawRect(frame);
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < 6; ++i) {
            const QRectF step(200, 60 + i * 125, 195, 60);
            p.drawRect(step);
            p.drawText(step, Qt::AlignCenter, QString("Step %1").arg(i + 1));
            if (i < 5)
                p.drawLine(QPointF(297, step.bottom()), QPointF(297, step.bottom() + 65));
        }
        return QVector<QRectF>{frame};
    }) << A4;
    QTest::newRow("plot without a caption, its legend beside it") << Painting([](QPainter& p) {
        // Each entry a swatch and a name in small print, set off the plot's
        // side further than its own labels stand: all one figure.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(100, y + 30, 260, 170);
        plot(p, r);
        QFont small("DejaVu Sans");
        small.setPointSizeF(7);
        p.setFont(small);
        QRectF ink = r;
        for (int i = 0; i < 4; ++i) {
            const QRectF swatch(r.right() + 14, r.top() + 50 + i * 12, 6, 6);
            p.fillRect(swatch, QColor(40 + 50 * i, 90, 150));
            QRectF name;
            p.drawText(QRectF(swatch.right() + 4, swatch.top() - 2, 100, 10), Qt::AlignLeft,
                       QString("series of run %1").arg(i + 1), &name);
            ink = ink.united(swatch).united(name);
        }
        paragraph(p, 60, r.bottom() + 30, 475, 2);
        return QVector<QRectF>{ink};
    }) << A4;
    QTest::newRow("plot without a caption, its ticks and axis name in small print under it") << Painting([](QPainter& p) {
        // Smaller than the text, as a credit line under a photo would be,
        // yet a drawing's own labels.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(150, y + 30, 290, 170);
        plot(p, r);
        QFont small("DejaVu Sans");
        small.setPointSizeF(6);
        p.setFont(small);
        QRectF ink = r;
        for (int i = 0; i <= 5; ++i) {
            QRectF tick;
            p.drawText(QRectF(r.left() + 5 + i * 54, r.bottom() + 2, 20, 8), Qt::AlignCenter, QString::number(i * 20), &tick);
            ink = ink.united(tick);
        }
        QRectF name;
        p.drawText(QRectF(r.left(), r.bottom() + 11, r.width(), 8), Qt::AlignCenter, "time of the run in seconds", &name);
        ink = ink.united(name);
        paragraph(p, 60, ink.bottom() + 30, 475, 2);
        return QVector<QRectF>{ink};
    }) << A4;
    QTest::newRow("slide: a grid of uncaptioned plots, each titled inside") << Painting([](QPainter& p) {
        // Two rows of three alike plots set close: one figure.
        title_bar(p, "Measured against expected");
        QFont small("DejaVu Sans");
        small.setPointSizeF(7);
        QRectF ink;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col) {
                const QRectF r(60 + col * 215, 100 + row * 200, 180, 170);
                plot(p, r);
                p.setFont(small);
                p.drawText(QRectF(r.left() + 60, r.top() + 4, 100, 10), Qt::AlignLeft,
                           QStringList{"elevation", "height", "period"}[col]);
                ink = ink.isNull() ? r : ink.united(r);
            }
        return QVector<QRectF>{ink};
    }) << SLIDE;
    QTest::newRow("row of discs filled with patterns, without a caption") << Painting([](QPainter& p) {
        // Each disc an outline and a tiling: many cells drawn, where it is
        // drawn on the page; the four together are one figure.
        const double y = paragraph(p, 60, 60, 475);
        QRectF ink;
        const Qt::BrushStyle styles[] = {Qt::CrossPattern, Qt::DiagCrossPattern, Qt::BDiagPattern, Qt::HorPattern};
        for (int i = 0; i < 4; ++i) {
            const QRectF disc(60 + i * 125, y + 30, 100, 100);
            p.setPen(QPen(Qt::black, 0.8));
            p.setBrush(QBrush(Qt::black, styles[i]));
            p.drawEllipse(disc);
            ink = ink.isNull() ? disc : ink.united(disc);
        }
        p.setBrush(Qt::NoBrush);
        paragraph(p, 60, ink.bottom() + 30, 475, 2);
        return QVector<QRectF>{ink};
    }) << A4;
    QTest::newRow("lone shapes between lines of tinted code, and a lone frame") << Painting([](QPainter& p) {
        // A drawing manual: each line of code, on its tint, over what it
        // draws. A triangle is a figure; an empty frame as large is not.
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        const auto code = [&](double y, const QString& line) {
            p.fillRect(QRectF(60, y, 475, 14), QColor(225, 225, 160));
            p.setFont(mono);
            p.setPen(Qt::black);
            p.drawText(QRectF(65, y, 465, 14), Qt::AlignLeft | Qt::AlignVCenter, line);
        };
        const double y = paragraph(p, 60, 60, 475);
        code(y + 20, "draw((0,0) -- (4cm,0) -- (0,3cm) -- cycle, red);");
        const QRectF outline(240, y + 55, 115, 85);
        p.setPen(QPen(Qt::red, 1.5));
        p.drawPolygon(QPolygonF({outline.topLeft(), outline.bottomLeft(), outline.bottomRight()}));
        code(outline.bottom() + 20, "fill((0,0) -- (4cm,0) -- (0,3cm) -- cycle, red);");
        const QRectF filled(240, outline.bottom() + 55, 115, 85);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        p.drawPolygon(QPolygonF({filled.topLeft(), filled.bottomLeft(), filled.bottomRight()}));
        code(filled.bottom() + 20, "draw(box((0,0), (4cm,3cm)));");
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(QRectF(240, filled.bottom() + 55, 115, 85));
        paragraph(p, 60, filled.bottom() + 170, 475);
        return QVector<QRectF>{outline, filled};
    }) << A4;
    QTest::newRow("two plots side by side without captions stay two") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(60, y + 30, 220, 160), b(315, y + 30, 220, 160);
        plot(p, a);
        plot(p, b);
        paragraph(p, 60, a.bottom() + 30, 475, 2);
        return QVector<QRectF>{a, b};
    }) << A4;
    // The same two, drawn as the panels of one picture cut to its box.
    QTest::newRow("the panels of one picture without a caption are one") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(60, y + 30, 220, 160), b(315, y + 30, 220, 160);
        p.setClipRect(QRectF(55, y + 25, 485, 170));
        plot(p, a);
        plot(p, b);
        p.setClipping(false);
        paragraph(p, 60, a.bottom() + 30, 475, 2);
        return QVector<QRectF>{a.united(b)};
    }) << A4;
    QTest::newRow("plot without a caption, its framed legend standing apart") << Painting([](QPainter& p) {
        // The legend's frame, with a line sample and a name for each curve,
        // is too small for a figure and stands off the plot: the plot's.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(60, y + 30, 300, 180);
        plot(p, r);
        const QRectF legend(r.right() + 30, r.top() + 50, 110, 44);
        p.setPen(QPen(Qt::black, 0.8));
        p.drawRect(legend);
        QFont f = body_font();
        f.setPointSizeF(8);
        p.setFont(f);
        for (int i = 0; i < 2; ++i) {
            const double ly = legend.top() + 14 + i * 18;
            p.setPen(QPen(i ? Qt::blue : Qt::red, 1));
            p.drawLine(QPointF(legend.left() + 8, ly), QPointF(legend.left() + 48, ly));
            p.setPen(Qt::black);
            p.drawText(QRectF(legend.left() + 54, ly - 6, 50, 12), Qt::AlignLeft | Qt::AlignVCenter, i ? "cos" : "sin");
        }
        paragraph(p, 60, r.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(legend)};
    }) << A4;
    QTest::newRow("drawing without a caption, turned labels hanging from it") << Painting([](QPainter& p) {
        // Marks along a track, each named by a label turned to run down
        // from the track's lower edge.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(80, y + 30, 430, 90);
        plot(p, r);
        p.setFont(QFont("DejaVu Sans", 9));
        QRectF ink = r;
        for (int i = 0; i < 6; ++i) {
            p.save();
            p.translate(r.left() + 40 + i * 70, r.bottom() + 2);
            p.rotate(90);
            QRectF label;
            p.drawText(QRectF(0, -10, 60, 12), Qt::AlignLeft, QString("%1.250").arg(7 + i), &label);
            ink = ink.united(p.transform().mapRect(label));
            p.restore();
        }
        paragraph(p, 60, ink.bottom() + 30, 475, 2);
        return QVector<QRectF>{ink};
    }) << A4;
    QTest::newRow("small picture the text runs round") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475, 2);
        QImage photo(70, 60, QImage::Format_RGB888);
        photo.fill(QColor(200, 160, 40));
        const QRectF r(465, y + 12, 70, 60);
        p.drawImage(r, photo);
        paragraph(p, 60, y + 12, 395, 2);
        return QVector<QRectF>{r};
    }) << A4;
    QTest::newRow("table without a caption") << Painting([](QPainter& p) {
        // Rows of body-sized text split by a column rule drawn a row at a
        // time, under a rule across the top: a table, not framed text.
        const double y = paragraph(p, 60, 60, 475);
        const double top = y + 30, row_h = 16;
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(60, top), QPointF(535, top));
        p.setFont(body_font());
        for (int i = 0; i < 8; ++i) {
            const double ry = top + i * row_h;
            p.drawLine(QPointF(180, ry), QPointF(180, ry + row_h));
            p.drawText(QRectF(65, ry + 2, 110, row_h - 2), Qt::AlignLeft, QString("Setting %1").arg(i + 1));
            p.drawText(QRectF(185, ry + 2, 345, row_h - 2), Qt::AlignLeft,
                       "sets the spacing between the rows and the columns of the table to the given value");
        }
        paragraph(p, 60, top + 8 * row_h + 30, 475, 2);
        return QVector<QRectF>{QRectF(60, top, 475, 8 * row_h)};
    }) << A4;
    QTest::newRow("table without a caption under three rules, beside another") << Painting([](QPainter& p) {
        // A slide's two small tables side by side, each ruled over, under
        // its header and under it, with no caption and no frame.
        const QRectF left = table(p, 120, 120, 200, 5), right = table(p, 400, 120, 200, 5);
        return QVector<QRectF>{left, right};
    }) << QSizeF(720, 405);
    QTest::newRow("boards set in a font, framed, a paragraph between them") << Painting([](QPainter& p) {
        // Each board: eight rows of glyphs set solid, with no leading, over
        // and under a rule of one width, its files' letters under it, in a
        // frame with its code beside it. The paragraph between runs on well
        // past the boards.
        QVector<QRectF> boards;
        double y = paragraph(p, 60, 60, 475, 2) + 20;
        QFont board("DejaVu Sans Mono");
        board.setPixelSize(14);
        for (int b = 0; b < 2; ++b) {
            const QRectF frame(60, y, 180, 140);
            p.setPen(QPen(Qt::black, 1));
            p.drawRect(frame);
            p.drawLine(QPointF(70, y + 10), QPointF(230, y + 10));
            p.drawLine(QPointF(70, y + 126), QPointF(230, y + 126));
            p.setFont(board);
            for (int r = 0; r < 8; ++r)
                p.drawText(QPointF(80, y + 23 + 14 * r), r % 2 ? "opopopop" : "0Z0Z0Z0Z");
            p.setFont(body_font());
            for (int f = 0; f < 8; ++f) // the files' letters, a row of cells
                p.drawText(QPointF(82 + 17 * f, y + 137), QString(QChar('a' + f)));
            p.drawText(QPointF(300, y + 60), "\\newgame");
            p.drawText(QPointF(300, y + 75), "\\showboard");
            boards << frame;
            y = b == 0 ? paragraph(p, 60, y + 150, 475, 2) + 15 : y;
        }
        return boards;
    }) << A4;
    QTest::newRow("paragraph between two rules") << Painting([](QPainter& p) {
        // An abstract set off by a rule over and under it is text.
        const double y = paragraph(p, 60, 60, 475);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(60, y + 20), QPointF(535, y + 20));
        const double end = paragraph(p, 60, y + 26, 475, 6);
        p.drawLine(QPointF(60, end + 6), QPointF(535, end + 6));
        paragraph(p, 60, end + 30, 475, 3);
        return QVector<QRectF>{};
    }) << A4;
    QTest::newRow("framed list ruled into items") << Painting([](QPainter& p) {
        // A side panel of short entries between rules: text, not a figure.
        paragraph(p, 40, 60, 320, 4);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(QRectF(380, 60, 175, 400));
        QFont f("DejaVu Sans");
        f.setPointSizeF(11);
        p.setFont(f);
        for (int i = 0; i < 6; ++i) {
            const double ry = 70 + i * 64;
            p.drawText(QRectF(388, ry, 160, 56), Qt::TextWordWrap,
                       QString("Index item %1. What the page holds, in a few words, and where.").arg(i + 1));
            p.drawLine(QPointF(388, ry + 58), QPointF(547, ry + 58));
            p.drawLine(QPointF(388, ry + 60), QPointF(547, ry + 60));
        }
        return QVector<QRectF>{};
    }) << A4;
    QTest::newRow("example: drawing beside its code") << Painting([](QPainter& p) {
        // Each on a ground of its own; the code's ground holds only text.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF drawing(60, y + 25, 230, 180), code(300, y + 25, 235, 180);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 215));
        p.drawRect(drawing);
        p.setBrush(QColor(215, 215, 250));
        p.drawRect(code);
        p.setBrush(Qt::NoBrush);
        plot(p, drawing.adjusted(15, 15, -15, -15));
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(8);
        p.setFont(mono);
        p.setPen(Qt::black);
        for (int i = 0; i < 11; ++i)
            p.drawText(QRectF(305, y + 30 + i * 15, 225, 12), Qt::AlignLeft,
                       QString("\\addplot table {data_%1.dat};").arg(i));
        paragraph(p, 60, drawing.bottom() + 25, 475, 2);
        return QVector<QRectF>{drawing};
    }) << A4;
    QTest::newRow("example: titled code over its framed result") << Painting([](QPainter& p) {
        // A manual's numbered example: a title line centred over code on a
        // ground tinted a line at a time, what the code draws framed under it.
        const double y = paragraph(p, 60, 60, 475);
        p.setFont(body_font());
        QRectF title;
        p.drawText(QRectF(60, y + 20, 475, 14), Qt::AlignHCenter, "Example 3.4: ex3-axes.tex", &title);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        p.setFont(mono);
        const double code_top = title.bottom() + 6;
        for (int i = 0; i < 6; ++i) {
            const QRectF band(60, code_top + i * 13, 475, 13);
            p.fillRect(band, QColor(255, 255, 190));
            p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, QString("\\draw[->] (0,0) -- (%1,%1);").arg(i));
        }
        const QRectF result(60, code_top + 6 * 13 + 20, 475, 150);
        p.setPen(QPen(Qt::black, 0.5));
        p.drawRect(result);
        plot(p, QRectF(200, result.top() + 15, 200, 120));
        paragraph(p, 60, result.bottom() + 25, 475, 2);
        return QVector<QRectF>{title.united(result)};
    }) << A4;
    QTest::newRow("caption beside its picture") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(60, y + 30, 260, 170);
        QImage photo(260, 170, QImage::Format_RGB888);
        photo.fill(QColor(90, 120, 150));
        p.drawImage(r, photo);
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        QRectF c;
        p.drawText(QRectF(335, r.top(), 200, 60), Qt::TextWordWrap,
                   "Figure 7: A caption set beside its figure, level with its top, over three lines.", &c);
        paragraph(p, 60, r.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("two figures stacked in a column") << Painting([](QPainter& p) {
        // Each caption under its own plot, the second plot a line under the
        // first caption.
        const double y = paragraph(p, 50, 60, 230);
        const QRectF r1(60, y + 25, 200, 130);
        plot(p, r1);
        const QRectF c1 = caption(p, 60, r1.bottom() + 8, "Fig. 1. The first.");
        const QRectF r2(60, c1.bottom() + 16, 200, 130);
        plot(p, r2);
        const QRectF c2 = caption(p, 60, r2.bottom() + 8, "Fig. 2. The second.");
        paragraph(p, 50, c2.bottom() + 25, 230);
        paragraph(p, 315, 60, 230, 6);
        return QVector<QRectF>{r1.united(c1), r2.united(c2)};
    }) << A4;
    QTest::newRow("two tables stacked, the second without rules") << Painting([](QPainter& p) {
        // Each caption above its own table.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c1 = caption(p, 150, y + 30, "Table 1: Ruled.");
        const QRectF t1 = table(p, 150, c1.bottom() + 6, 290, 4);
        const QRectF c2 = caption(p, 150, t1.bottom() + 16, "Table 2: Without rules.");
        const QRectF t2 = table(p, 150, c2.bottom() + 6, 290, 4, false);
        paragraph(p, 60, t2.bottom() + 30, 475, 2);
        return QVector<QRectF>{c1.united(t1), c2.united(t2)};
    }) << A4;
    QTest::newRow("figure over a table") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(150, y + 30, 290, 150);
        plot(p, r);
        const QRectF c1 = caption(p, 150, r.bottom() + 8, "Figure 2: Over the table.");
        const QRectF c2 = caption(p, 150, c1.bottom() + 16, "Table 3: Under the figure.");
        const QRectF t = table(p, 150, c2.bottom() + 6, 290, 4);
        paragraph(p, 60, t.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(c1), c2.united(t)};
    }) << A4;
    QTest::newRow("table over a figure, a caption above one and under the other") << Painting([](QPainter& p) {
        // The figure follows the table's last rule closely: the rule ends the
        // table, and the figure grows up to it, not over the table.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c1 = caption(p, 150, y + 30, "Table 4: Over the figure.");
        const QRectF t = table(p, 150, c1.bottom() + 6, 290, 5);
        const QRectF r(150, t.bottom() + 10, 290, 150);
        plot(p, r);
        const QRectF c2 = caption(p, 150, r.bottom() + 8, "Figure 5: Under the table.");
        paragraph(p, 60, c2.bottom() + 30, 475, 2);
        return QVector<QRectF>{c1.united(t), r.united(c2)};
    }) << A4;
    QTest::newRow("sub-figures under one caption") << Painting([](QPainter& p) {
        // Two panels side by side, each with its own (a), (b) line, and the
        // figure's caption under both: one figure.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(70, y + 30, 210, 150), b(315, y + 30, 210, 150);
        plot(p, a);
        plot(p, b);
        const QRectF sa = caption(p, 150, a.bottom() + 6, "(a) Before.");
        const QRectF sb = caption(p, 395, b.bottom() + 6, "(b) After.");
        const QRectF c = caption(p, 150, sa.bottom() + 10, "Figure 3: Before and after.");
        paragraph(p, 60, c.bottom() + 30, 475, 2);
        return QVector<QRectF>{a.united(b).united(sa).united(sb).united(c)};
    }) << A4;
    QTest::newRow("slide: two figures side by side, each with its caption") << Painting([](QPainter& p) {
        title_bar(p, "Results");
        const QRectF a(60, 110, 280, 200), b(380, 110, 280, 200);
        p.drawImage(a, photo(QSize(280, 200)));
        p.drawImage(b, photo(QSize(280, 200)));
        const QRectF ca = caption(p, 60, a.bottom() + 8, "Figure 1: Left.");
        const QRectF cb = caption(p, 380, b.bottom() + 8, "Figure 2: Right.");
        return QVector<QRectF>{a.united(ca), b.united(cb)};
    }) << SLIDE;
    QTest::newRow("slide: photo banner under the title bar") << Painting([](QPainter& p) {
        // The photo starts a few points under the bar; the bar is no part
        // of it.
        title_bar(p, "Field work");
        const QRectF r(0, 64, 720, 200);
        p.drawImage(r, photo(QSize(720, 200)));
        QFont f("DejaVu Sans");
        f.setPointSizeF(18);
        p.setFont(f);
        for (int i = 0; i < 4; ++i)
            p.drawText(QRectF(60, 290 + i * 50, 600, 30), Qt::AlignLeft,
                       QString("A point of the talk, number %1 of four").arg(i + 1));
        return QVector<QRectF>{r};
    }) << SLIDE;
    QTest::newRow("full-page flow chart without a frame or caption") << Painting([](QPainter& p) {
        // Thin boxes and lines, small labels, filling the page: one object.
        p.setPen(QPen(Qt::black, 0.5));
        QFont f("DejaVu Sans");
        f.setPointSizeF(6);
        p.setFont(f);
        QRectF all;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 3; ++col) {
                const QRectF box(50 + col * 180, 40 + row * 98, 135, 40);
                p.drawRect(box);
                p.drawText(box.adjusted(4, 4, -4, -4), Qt::TextWordWrap,
                           QString("Stage %1.%2: read the input and pass it on").arg(row + 1).arg(col + 1));
                if (row < 7)
                    p.drawLine(QPointF(box.center().x(), box.bottom()), QPointF(box.center().x(), box.bottom() + 58));
                if (col < 2)
                    p.drawLine(QPointF(box.right(), box.center().y()), QPointF(box.right() + 45, box.center().y()));
                all = all.isNull() ? box : all.united(box);
            }
        return QVector<QRectF>{all};
    }) << A4;
    QTest::newRow("poster: framed picture and its caption in a framed block") << Painting([](QPainter& p) {
        // Three columns of framed blocks, each under a tinted heading; the
        // middle column's block holds text, a framed picture and its
        // caption. The picture and caption are the object, not the block.
        QRectF want;
        for (int col = 0; col < 3; ++col) {
            const double x = 20 + col * 190;
            for (int k = 0; k < 2; ++k) {
                const QRectF block(x, 40 + k * 400, 175, 385);
                p.fillRect(QRectF(block.left(), block.top(), block.width(), 22), QColor(200, 215, 240));
                QFont h("DejaVu Sans");
                h.setPointSizeF(11);
                p.setFont(h);
                p.setPen(Qt::black);
                p.drawText(QRectF(block.left() + 6, block.top() + 3, 160, 18), Qt::AlignLeft, "Methods");
                const double y = paragraph(p, x + 8, block.top() + 30, 159);
                if (col == 1 && k == 0) {
                    const QRectF r(x + 15, y + 15, 145, 110);
                    p.drawImage(r, photo(QSize(145, 110)));
                    p.setPen(QPen(Qt::black, 1));
                    p.drawRect(r);
                    const QRectF c = caption(p, x + 15, r.bottom() + 6, "Figure 1: The set-up.");
                    paragraph(p, x + 8, c.bottom() + 14, 159);
                    want = r.united(c);
                } else {
                    paragraph(p, x + 8, y + 10, 159, 2);
                }
                p.setPen(QPen(Qt::black, 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRect(block);
            }
        }
        return QVector<QRectF>{want};
    }) << A4;
    QTest::newRow("slide: table and its caption in a tinted block") << Painting([](QPainter& p) {
        title_bar(p, "Timings");
        const QRectF block(40, 90, 640, 400);
        p.fillRect(block, QColor(230, 236, 248));
        const QRectF c = caption(p, 200, 120, "Table 1: Timings of every setting.");
        const QRectF t = table(p, 200, c.bottom() + 6, 320, 8);
        return QVector<QRectF>{c.united(t)};
    }) << SLIDE;
    QTest::newRow("slide: table ending just over the page number") << Painting([](QPainter& p) {
        // Its last row stands just over the page number, as close to the
        // rows above it as they stand to each other: no running foot.
        title_bar(p, "Timings");
        const QRectF c = caption(p, 200, 300, "Table 1: Timings of every setting.");
        const QRectF t = table(p, 200, c.bottom() + 6, 320, 12, false);
        p.setFont(QFont("DejaVu Sans", 8));
        p.drawText(QRectF(680, t.bottom() + 3, 20, 10), Qt::AlignRight, "8");
        return QVector<QRectF>{c.united(t)};
    }) << SLIDE;
    QTest::newRow("title slide") << Painting([](QPainter& p) {
        // A tinted ground, the talk's title and its speaker: no object.
        p.fillRect(QRectF(0, 0, 720, 540), QColor(30, 60, 120));
        p.fillRect(QRectF(0, 380, 720, 160), QColor(230, 236, 248));
        QFont f("DejaVu Sans");
        f.setPointSizeF(32);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(40, 150, 640, 60), Qt::AlignCenter, "Measured Values");
        f.setPointSizeF(16);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRectF(40, 420, 640, 30), Qt::AlignCenter, "Ann Author, Institute of Measurement");
        return QVector<QRectF>{};
    }) << SLIDE;
    QTest::newRow("bars drawn as thick strokes") << Painting([](QPainter& p) {
        // Each bar one stroke 20 points wide: it covers its width.
        const double y = paragraph(p, 60, 60, 475);
        const double base = y + 190;
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(170, base), QPointF(410, base));
        p.setPen(QPen(QColor(60, 90, 160), 20, Qt::SolidLine, Qt::FlatCap));
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(170 + i * 60, base), QPointF(170 + i * 60, base - 40 - 25 * i));
        const QRectF c = caption(p, 160, base + 10, "Figure 9: Thick bars.");
        paragraph(p, 60, c.bottom() + 30, 475, 2);
        return QVector<QRectF>{QRectF(160, base - 140, 260, 140).united(c)};
    }) << A4;
    QTest::newRow("diagram with rows of names under it") << Painting([](QPainter& p) {
        // Blocks of colour, and under them two rows of names at the text's
        // size, each under its part: all one drawing.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF strip(80, y + 40, 430, 70);
        const QColor colours[] = {QColor(230, 80, 80), QColor(80, 170, 80), QColor(80, 80, 230)};
        for (int i = 0; i < 3; ++i) {
            p.fillRect(QRectF(strip.left() + i * 150, strip.top(), i == 2 ? 130 : 150, strip.height()), colours[i]);
            for (int k = 0; k < (i == 2 ? 10 : 12); ++k)
                p.fillRect(QRectF(strip.left() + i * 150 + 5 + k * 12, strip.top() + 10, 6, 50), colours[i].darker());
        }
        p.setFont(body_font());
        p.setPen(Qt::black);
        QRectF a, b;
        p.drawText(QRectF(90, strip.bottom() + 3, 200, 14), Qt::AlignLeft, "first block of sites", &a);
        p.drawText(QRectF(300, strip.bottom() + 18, 200, 14), Qt::AlignLeft, "second block of sites", &b);
        paragraph(p, 60, strip.bottom() + 70, 475, 2);
        return QVector<QRectF>{strip.united(a).united(b)};
    }) << A4;
    QTest::newRow("figure under its caption, between rules") << Painting([](QPainter& p) {
        // A ruled float: a rule, the caption, the figure, a rule. The rule
        // over the caption heads the float; the figure is below it.
        const double y = paragraph(p, 60, 60, 475);
        p.setPen(QPen(Qt::black, 0.8));
        const double top = y + 30;
        p.drawLine(QPointF(150, top), QPointF(440, top));
        const QRectF c = caption(p, 150, top + 4, "Figure 4: A ruled figure.");
        const QRectF r(150, c.bottom() + 8, 290, 160);
        plot(p, r);
        p.setPen(QPen(Qt::black, 0.8));
        p.drawLine(QPointF(150, r.bottom() + 6), QPointF(440, r.bottom() + 6));
        paragraph(p, 60, r.bottom() + 40, 475, 2);
        return QVector<QRectF>{c.united(r).united(QRectF(150, r.bottom() + 6, 290, 0.5))};
    }) << A4;
    QTest::newRow("two tables side by side, captions at different heights, in a ruled row") << Painting([](QPainter& p) {
        // Thick rules run over and under the row, across both tables; the
        // right caption is set a line lower than the left one.
        const double y = paragraph(p, 60, 60, 475);
        p.setPen(QPen(Qt::gray, 3));
        const double top = y + 30;
        p.drawLine(QPointF(60, top), QPointF(535, top));
        const QRectF c1 = caption(p, 70, top + 14, "Table 1: Left.");
        const QRectF c2 = caption(p, 310, top + 27, "Table 2: Right.");
        const QRectF t1 = table(p, 70, c1.bottom() + 6, 215, 5);
        const QRectF t2 = table(p, 310, c2.bottom() + 6, 215, 4);
        p.setPen(QPen(Qt::gray, 3));
        const double bottom = std::max(t1.bottom(), t2.bottom()) + 14;
        p.drawLine(QPointF(60, bottom), QPointF(535, bottom));
        paragraph(p, 60, bottom + 30, 475, 2);
        return QVector<QRectF>{c1.united(t1), c2.united(t2)};
    }) << A4;
    QTest::newRow("figures side by side in a ruled row under a listing") << Painting([](QPainter& p) {
        // Each caption under its drawing; over the row a rule across both,
        // and over that the lines of code that made them.
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        p.setFont(mono);
        p.setPen(Qt::black);
        for (int i = 0; i < 5; ++i)
            p.drawText(QRectF(90, 70 + i * 12, 300, 11), Qt::AlignLeft, QString("\\includegraphics{part%1}").arg(i));
        p.setPen(QPen(Qt::gray, 3));
        p.drawLine(QPointF(150, 175), QPointF(480, 175));
        const QRectF a(160, 185, 140, 110), b(340, 185, 140, 110);
        plot(p, a);
        plot(p, b);
        const QRectF ca = caption(p, 160, a.bottom() + 6, "Figure 5. Left.");
        const QRectF cb = caption(p, 340, b.bottom() + 6, "Figure 6. Right.");
        p.setPen(QPen(Qt::gray, 3));
        p.drawLine(QPointF(150, ca.bottom() + 8), QPointF(480, ca.bottom() + 8));
        paragraph(p, 60, ca.bottom() + 40, 475, 2);
        return QVector<QRectF>{a.united(ca), b.united(cb)};
    }) << A4;
    QTest::newRow("figures side by side, the right caption a line longer") << Painting([](QPainter& p) {
        // The captions stand level, close enough to read as one block of
        // text; the right one's last line is its own, not the left one's.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(110, y + 30, 170, 120), b(300, y + 30, 170, 120);
        plot(p, a);
        plot(p, b);
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        QRectF ca, cb;
        p.drawText(QRectF(110, a.bottom() + 8, 170, 40), Qt::TextWordWrap, "Figure 5: The left one.", &ca);
        p.drawText(QRectF(300, b.bottom() + 8, 170, 40), Qt::TextWordWrap,
                   "Figure 6: The right one, whose caption runs on.", &cb);
        paragraph(p, 60, cb.bottom() + 30, 475, 2);
        return QVector<QRectF>{a.united(ca), b.united(cb)};
    }) << A4;
    QTest::newRow("tables side by side over a line of code across both") << Painting([](QPainter& p) {
        // The captions above their tables; the line under the row runs from
        // under the one into under the other and is neither's.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c1 = caption(p, 90, y + 30, "Table 1: Left.");
        const QRectF c2 = caption(p, 320, y + 30, "Table 2: Right.");
        const QRectF t1 = table(p, 90, c1.bottom() + 6, 200, 5);
        const QRectF t2 = table(p, 320, c2.bottom() + 6, 200, 3);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        p.setFont(mono);
        p.drawText(QRectF(100, t1.bottom() + 14, 420, 12), Qt::AlignLeft,
                   "\\floatsetup[table]{style=plain,capposition=top} % the next row");
        paragraph(p, 60, t1.bottom() + 50, 475, 2);
        return QVector<QRectF>{c1.united(t1), c2.united(t2)};
    }) << A4;
    QTest::newRow("figure beside a table, one caption below, the other above") << Painting([](QPainter& p) {
        // A tall drawing with its caption under it, and beside it, centred
        // on its height, a small table under its caption: the captions
        // stand three lines apart and neither float reaches the other.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(80, y + 30, 200, 130);
        plot(p, a);
        const QRectF ca = caption(p, 80, a.bottom() + 6, "Figure 4: The drawing.");
        const QRectF cb = caption(p, 330, a.top() + 30, "Table 4: Beside it.");
        const QRectF t = table(p, 330, cb.bottom() + 6, 200, 3);
        paragraph(p, 60, ca.bottom() + 30, 475, 2);
        return QVector<QRectF>{a.united(ca), cb.united(t)};
    }) << A4;
    QTest::newRow("wide picture into the margin, its caption beside it under a listing") << Painting([](QPainter& p) {
        // The picture reaches out of the text into the left margin; its
        // caption stands to its right, level with its top, under lines of
        // code that are no part of it.
        const double y = paragraph(p, 110, 60, 425);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(8);
        p.setFont(mono);
        for (int i = 0; i < 5; ++i)
            p.drawText(QRectF(125, y + 20 + i * 11, 400, 10), Qt::AlignLeft,
                       QString("\\hvFloat[wide, capPos=right]{figure}{picture %1}").arg(i));
        const QRectF r(20, y + 84, 310, 80);
        p.drawImage(r, photo(QSize(310, 80)));
        QFont f("DejaVu Serif");
        f.setPointSizeF(10);
        p.setFont(f);
        QRectF c;
        p.drawText(QRectF(338, r.top() - 1, 197, 40), Qt::TextWordWrap,
                   "Figure 3: Its caption at the top right, beside it.", &c);
        paragraph(p, 110, r.bottom() + 30, 425, 2);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("figure a blank line under the code that draws it") << Painting([](QPainter& p) {
        // The code in small print ends a blank line over the drawing; the
        // figure is the drawing and its caption.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF line = small_code(p, y + 20, "\\draw (0,0) circle (%1cm); %% part %1");
        const QRectF r(150, line.bottom() + 11, 290, 140);
        plot(p, r);
        const QRectF c = caption(p, 150, r.bottom() + 8, "Figure 2: The circles the code draws.");
        paragraph(p, 60, c.bottom() + 30, 475, 2);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("figures in boxes of their own, close under code") << Painting([](QPainter& p) {
        // Each float is drawn in a box of four lines round its drawing and
        // caption; the code over the row is no part of either.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF line = small_code(p, y + 20, "\\fbox{\\includegraphics{part-%1}}");
        QVector<QRectF> boxes;
        for (double x : {120.0, 330.0}) {
            const QRectF box(x, line.bottom() + 4, 180, 160);
            p.setPen(QPen(Qt::black, 0.6));
            p.drawLine(box.topLeft(), box.topRight());
            p.drawLine(box.topRight(), box.bottomRight());
            p.drawLine(box.bottomRight(), box.bottomLeft());
            p.drawLine(box.bottomLeft(), box.topLeft());
            plot(p, QRectF(x + 30, box.top() + 6, 120, 120));
            caption(p, x + 8, box.top() + 140, QString("Figure %1: Part %1 of the row.").arg(x < 200 ? 3 : 4));
            boxes.push_back(box);
        }
        paragraph(p, 60, boxes[0].bottom() + 30, 475, 2);
        return boxes;
    }) << A4;
    QTest::newRow("figure captioned above: a title over a legend entry, a note well under it") << Painting([](QPainter& p) {
        // The plot's title is set at the body size and runs most of the
        // column, over a legend entry; the picture's white margin leaves its
        // note and source well under the drawing.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c = caption(p, 60, y + 30, "Figure 1: Sample of graphics");
        p.setFont(body_font());
        QRectF title, legend;
        p.drawText(QRectF(60, c.bottom() + 24, 475, 14), Qt::AlignHCenter,
                   "Measured response of the three samples over the whole range", &title);
        QFont small("DejaVu Sans");
        small.setPointSizeF(8);
        p.setFont(small);
        p.drawText(QRectF(330, title.bottom() + 16, 160, 12), Qt::AlignRight, "'glass.dat' every 2", &legend);
        p.drawLine(QPointF(495, legend.center().y()), QPointF(530, legend.center().y()));
        const QRectF r(110, legend.bottom() + 14, 380, 200);
        plot(p, r);
        QFont note("DejaVu Serif");
        note.setPointSizeF(9);
        p.setFont(note);
        QRectF n1, n2;
        p.drawText(QRectF(60, r.bottom() + 40, 475, 12), Qt::AlignLeft, "Note: The example shows a vector image.", &n1);
        p.drawText(QRectF(60, n1.bottom() + 1, 475, 12), Qt::AlignLeft, "Source: the plotting program", &n2);
        paragraph(p, 60, n2.bottom() + 40, 475, 2);
        return QVector<QRectF>{c.united(title).united(r).united(n2).united(QRectF(530, legend.top(), 1, 1))};
    }) << A4;
    QTest::newRow("table over a heading numbered with a stop") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c = caption(p, 60, y + 30, "Table 1: Numerical table");
        const QRectF t = table(p, 60, c.bottom() + 20, 240, 5);
        QFont heading("DejaVu Serif");
        heading.setPointSizeF(14);
        heading.setBold(true);
        p.setFont(heading);
        QRectF h;
        p.drawText(QRectF(60, t.bottom() + 14, 475, 20), Qt::AlignLeft, "2. Preparing the bibliography", &h);
        paragraph(p, 60, h.bottom() + 10, 475, 2);
        return QVector<QRectF>{c.united(t)};
    }) << A4;
    QTest::newRow("landscape table turned on a portrait page, its running head upright") << Painting([](QPainter& p) {
        // The running head stays upright at the head of the page; turned
        // with the table, it runs down the page's side.
        QFont head("DejaVu Serif");
        head.setPointSizeF(10);
        head.setItalic(true);
        p.setFont(head);
        p.drawText(QRectF(60, 30, 475, 14), Qt::AlignRight, "Working papers of the research department, a long title 5");
        p.drawLine(QPointF(60, 46), QPointF(535, 46));
        p.save();
        p.translate(110, 760);
        p.rotate(-90);
        const QRectF c = caption(p, 250, 0, "Table 2: Wide table");
        QRectF ink = c;
        for (int k = 0; k < 3; ++k)
            ink = ink.united(table(p, 20, c.bottom() + 15 + k * 100, 620, 6, k == 0));
        p.restore();
        // Turned a quarter about (110, 760): x' = 110 + y, y' = 760 - x.
        return QVector<QRectF>{QRectF(110 + ink.top(), 760 - ink.right(), ink.height(), ink.width())};
    }) << A4;
    QTest::newRow("floats in a column of their own beside the text, code level with their captions") << Painting([](QPainter& p) {
        // Text and code run down the left column; the right column holds
        // two figures, the second with a long caption set at the body size.
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(8);
        double y = 60;
        for (int block = 0; block < 3; ++block) {
            y = paragraph(p, 40, y, 250) + 12;
            p.setFont(mono);
            for (int i = 0; i < 5; ++i)
                p.drawText(QRectF(48, y + i * 10.5, 240, 10), Qt::AlignLeft,
                           QString("\\chit[a %1 hq](D%2);").arg(i + 1).arg(block + 2));
            y += 5 * 10.5 + 12;
        }
        QVector<QRectF> out;
        const QRectF r1(330, 70, 200, 190);
        plot(p, r1);
        out.push_back(r1.united(caption(p, 370, r1.bottom() + 8, "Figure 15: The final board")));
        const QRectF r2(330, 340, 200, 190);
        plot(p, r2);
        p.setFont(body_font());
        QRectF c;
        p.drawText(QRectF(310, r2.bottom() + 8, 240, 40), Qt::TextWordWrap,
                   "Figure 16: The board with the units at their starting positions", &c);
        out.push_back(r2.united(c));
        return out;
    }) << A4;
    QTest::newRow("drawing without a caption, a heading of three lines close over it") << Painting([](QPainter& p) {
        // A problem's number, author and source over the board, its
        // stipulation under it; no caption.
        const double y = paragraph(p, 60, 60, 475);
        p.setFont(body_font());
        QRectF head;
        double line_y = y + 30;
        for (const QString& text : {QString("1"), QString("Thomas Brand"), QString("Problem box 1992")}) {
            QRectF r;
            p.drawText(QRectF(120, line_y, 200, 13), Qt::AlignLeft, text, &r);
            head = head.isNull() ? r : head.united(r);
            line_y = r.bottom() + 1;
        }
        const QRectF board(120, head.bottom() + 3, 180, 180);
        plot(p, board);
        QRectF under;
        p.drawText(QRectF(120, board.bottom() + 2, 180, 13), Qt::AlignLeft, "h#7     C- (2+3)", &under);
        paragraph(p, 60, under.bottom() + 30, 475, 2);
        return QVector<QRectF>{head.united(board).united(under)};
    }) << A4;
    QTest::newRow("caption left of a wide picture, a label in the margin over it") << Painting([](QPainter& p) {
        // The caption starts in the left margin, level with the picture's
        // top; a note in the margin, "Fig. 4" alone, is set a little over
        // the caption's first line, pointing to the figure.
        const double y = paragraph(p, 110, 60, 425);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(8);
        p.setFont(mono);
        for (int i = 0; i < 5; ++i)
            p.drawText(QRectF(125, y + 20 + i * 11, 400, 10), Qt::AlignLeft,
                       QString("\\hvFloat[wide, capPos=left]{figure}{picture %1}").arg(i));
        const QRectF r(208, y + 84, 327, 80);
        p.drawImage(r, photo(QSize(327, 80)));
        QFont f("DejaVu Serif");
        f.setPointSizeF(10);
        p.setFont(f);
        QRectF c;
        p.drawText(QRectF(20, r.top() - 1, 182, 40), Qt::TextWordWrap,
                   "Figure 4: Its caption at the top left, beside it.", &c);
        p.setPen(Qt::red);
        p.drawText(QRectF(60, r.top() - 6, 40, 14), Qt::AlignLeft, "Fig. 4");
        p.setPen(Qt::black);
        paragraph(p, 110, r.bottom() + 30, 425, 2);
        return QVector<QRectF>{r.united(c)};
    }) << A4;
    QTest::newRow("gridded tables side by side, close together") << Painting([](QPainter& p) {
        // Each caption over its table, every cell ruled off and its number
        // set to the right; the rules of one table are its own and take in
        // none of the other's cells.
        const double y = paragraph(p, 60, 60, 475);
        QVector<QRectF> out;
        for (double x : {100.0, 272.0}) {
            const QRectF c = caption(p, x, y + 30, x < 200 ? "Table 1: Left." : "Table 2: Right.");
            const QRectF t(x, c.bottom() + 6, 160, 64);
            p.setPen(QPen(Qt::black, 0.5));
            for (int j = 0; j <= 4; ++j) {
                p.drawLine(QPointF(x + j * 40, t.top()), QPointF(x + j * 40, t.bottom()));
                p.drawLine(QPointF(x, t.top() + j * 16), QPointF(t.right(), t.top() + j * 16));
            }
            p.setFont(QFont("DejaVu Sans", 9));
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    p.drawText(QRectF(x + j * 40, t.top() + i * 16 + 2, 37, 13), Qt::AlignRight,
                               QString::number(i * 4 + j + 1));
            out << c.united(t);
        }
        paragraph(p, 60, out[0].bottom() + 30, 475, 2);
        return out;
    }) << A4;
    QTest::newRow("figure beside a table, a line of code under both") << Painting([](QPainter& p) {
        // The figure's caption is set to the right under it, the table's
        // caption higher up, beside the figure. The gutter between the two
        // floats is where nothing of either stands; the line under the row,
        // from under the figure into under the table, does not close it.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a(80, y + 30, 220, 120);
        plot(p, a);
        QFont f("DejaVu Serif");
        f.setPointSizeF(9);
        p.setFont(f);
        QRectF ca;
        p.drawText(QRectF(80, a.bottom() + 6, 220, 14), Qt::AlignRight, "Figure 5: Left.", &ca);
        const QRectF cb = caption(p, 318, a.bottom() - 40, "Table 5: The table on the right side.");
        const QRectF t = table(p, 318, cb.bottom() + 6, 200, 3);
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        p.setFont(mono);
        p.drawText(QRectF(100, ca.bottom() + 24, 400, 12), Qt::AlignLeft,
                   "\\RawFloats[figure,table] % both floats of the row above");
        paragraph(p, 60, ca.bottom() + 60, 475, 2);
        return QVector<QRectF>{a.united(ca), cb.united(t)};
    }) << A4;
    QTest::newRow("tables side by side over a paragraph that opens with Note") << Painting([](QPainter& p) {
        // A table's notes keep to its share of the row: a paragraph across
        // the page under both is the text's, whatever its first word.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF c1 = caption(p, 80, y + 30, "Table 1: Left.");
        const QRectF c2 = caption(p, 320, y + 30, "Table 2: Right.");
        const QRectF t1 = table(p, 80, c1.bottom() + 6, 200, 5);
        const QRectF t2 = table(p, 320, c2.bottom() + 6, 200, 4);
        p.setFont(body_font());
        const QString note = "Note. " + QString(PARAGRAPH);
        const QRectF r = p.boundingRect(QRectF(60, t1.bottom() + 8, 475, 2000), Qt::TextWordWrap, note);
        p.drawText(r, Qt::TextWordWrap, note);
        paragraph(p, 60, r.bottom() + 12, 475, 2);
        return QVector<QRectF>{c1.united(t1), c2.united(t2)};
    }) << A4;
    QTest::newRow("figure rows between thick bars, notes between the rows") << Painting([](QPainter& p) {
        // No body text on the page; each row of two figures has a grey bar
        // three points thick over and under it, and the text between rows
        // is no part of either. The captions run over several lines.
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(9);
        QVector<QRectF> out;
        for (double top : {80.0, 420.0}) {
            p.setFont(mono);
            p.setPen(Qt::black);
            for (int i = 0; i < 4; ++i)
                p.drawText(QRectF(90, top + i * 12, 300, 11), Qt::AlignLeft, QString("\\ffigbox{part%1}").arg(i));
            p.fillRect(QRectF(100, top + 61, 400, 2.8), Qt::gray);
            const QRectF a(120, top + 72, 150, 110), b(320, top + 72, 150, 110);
            plot(p, a);
            plot(p, b);
            QFont f("DejaVu Serif");
            f.setPointSizeF(9);
            p.setFont(f);
            p.setPen(Qt::black);
            QRectF ca, cb;
            p.drawText(QRectF(120, a.bottom() + 6, 150, 60), Qt::TextWordWrap,
                       "Figure 5. The left figure of the row, its caption over three lines.", &ca);
            p.drawText(QRectF(320, b.bottom() + 6, 150, 60), Qt::TextWordWrap,
                       "Figure 6. The right figure of the row, its caption over three lines.", &cb);
            p.fillRect(QRectF(100, ca.bottom() + 7, 400, 2.8), Qt::gray);
            out << a.united(ca) << b.united(cb);
        }
        return out;
    }) << A4;
    QTest::newRow("two ruled algorithms stacked") << Painting([](QPainter& p) {
        // Each between its rules, the caption between the first two; the
        // second's opening rule is its own, not the first's last.
        const auto algorithm = [&p](double top, const QString& title, int steps) {
            p.setPen(QPen(Qt::black, 1));
            p.drawLine(QPointF(60, top), QPointF(535, top));
            p.setFont(body_font());
            p.drawText(QRectF(62, top + 3, 470, 13), Qt::AlignLeft, title);
            p.drawLine(QPointF(60, top + 19), QPointF(535, top + 19));
            double row = top + 23;
            for (int i = 0; i < steps; ++i, row += 14)
                p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                           QString("%1: for every row of the table add its weight times its value to the total").arg(i + 1));
            p.drawLine(QPointF(60, row + 3), QPointF(535, row + 3));
            return QRectF(60, top, 475, row + 3 - top);
        };
        const double y = paragraph(p, 60, 60, 475);
        const QRectF a = algorithm(y + 30, "Algorithm 1: The first half", 4);
        const QRectF b = algorithm(a.bottom() + 8, "Algorithm 2: The second half", 3);
        paragraph(p, 60, b.bottom() + 30, 475, 2);
        return QVector<QRectF>{a, b};
    }) << A4;
    QTest::newRow("ruled algorithm continued after a line of text") << Painting([](QPainter& p) {
        // The second part's opening rule touches its caption; the rules
        // over the line of text between are the first part's, whose
        // caption heads them.
        const auto algorithm = [&p](double top, const QString& title, int steps) {
            p.setPen(QPen(Qt::black, 1));
            p.drawLine(QPointF(60, top), QPointF(535, top));
            QFont bold = body_font();
            bold.setBold(true);
            p.setFont(bold);
            p.drawText(QRectF(62, top - 1, 470, 13), Qt::AlignLeft, title);
            p.setFont(body_font());
            p.drawLine(QPointF(60, top + 15), QPointF(535, top + 15));
            double row = top + 19;
            for (int i = 0; i < steps; ++i, row += 14)
                p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                           QString("%1: for every row of the table add its weight times its value to the total").arg(i + 1));
            p.drawLine(QPointF(60, row + 3), QPointF(535, row + 3));
            return QRectF(60, top, 475, row + 3 - top);
        };
        const QRectF a = algorithm(120, "Algorithm 3 Part 1", 8);
        p.setFont(body_font());
        p.drawText(QRectF(70, a.bottom() + 14, 300, 13), Qt::AlignLeft, "And some text between the two parts.");
        const QRectF b = algorithm(a.bottom() + 38, "Algorithm 4 Part 2", 6);
        return QVector<QRectF>{a, b};
    }) << A4;
    QTest::newRow("grid stroked as one path") << Painting([](QPainter& p) {
        // Every line of the grid a piece of one path: a drawing, not a
        // lone frame.
        const double y = paragraph(p, 60, 60, 475);
        const QRectF r(150, y + 40, 290, 200);
        QPainterPath grid;
        for (int i = 0; i <= 5; ++i) {
            grid.moveTo(r.left() + i * r.width() / 5, r.top());
            grid.lineTo(r.left() + i * r.width() / 5, r.bottom());
        }
        for (int j = 0; j <= 4; ++j) {
            grid.moveTo(r.left(), r.top() + j * r.height() / 4);
            grid.lineTo(r.right(), r.top() + j * r.height() / 4);
        }
        p.setPen(QPen(QColor(160, 100, 160), 1));
        p.drawPath(grid);
        paragraph(p, 60, r.bottom() + 40, 475, 2);
        return QVector<QRectF>{r};
    }) << A4;
    QTest::newRow("sideways figure on an upright page") << Painting([](QPainter& p) {
        // A plot and its caption turned a quarter, between paragraphs that
        // run upright.
        const double y = paragraph(p, 60, 60, 475);
        p.save();
        p.translate(120, y + 330);
        p.rotate(-90);
        plot(p, QRectF(0, 0, 290, 300));
        caption(p, 0, 306, "Figure 8: Turned on its side.");
        p.restore();
        paragraph(p, 60, y + 360, 475, 2);
        // Turned, the plot spans x 120..420 and y from y + 40 up to y + 330,
        // and the caption's line stands left of it from x 426 on.
        return QVector<QRectF>{QRectF(120, y + 40, 318, 290)};
    }) << A4;
    QTest::newRow("listing tinted a line at a time, without a caption") << Painting([](QPainter& p) {
        return tinted_listing(p, false);
    }) << A4;
    QTest::newRow("listing tinted a line at a time between drawn borders, without a caption") << Painting([](QPainter& p) {
        return tinted_listing(p, true);
    }) << A4;
    QTest::newRow("short lines of code in tinted boxes, a line of text between them, without a caption") << Painting([](QPainter& p) {
        // The boxes are mostly empty: the code's lines are short, with
        // blank lines among them. Each ground and each of its edges are
        // drawn apart.
        QFont mono("DejaVu Sans Mono");
        mono.setPointSizeF(8);
        const auto code_box = [&](double y, const QStringList& code) {
            const QRectF box(62, y, 460, 12 + 10 * code.size() + 10);
            p.fillRect(box, QColor(238, 240, 242));
            p.setPen(QPen(QColor(200, 200, 200), 0.5));
            p.drawLine(box.topLeft(), box.topRight());
            p.drawLine(box.topRight(), box.bottomRight());
            p.drawLine(box.bottomLeft(), box.bottomRight());
            p.drawLine(box.topLeft(), box.bottomLeft());
            p.setPen(Qt::black);
            p.setFont(mono);
            for (int i = 0; i < code.size(); ++i)
                p.drawText(QRectF(70, y + 12 + i * 10, 400, 10), Qt::AlignLeft, code[i]);
            return box.bottom();
        };
        double y = paragraph(p, 60, 60, 475) + 12;
        y = code_box(y, {"MEGACO/1 [124.124.124.222]", "Transaction = 9998 {", "", "    Context = - {", "",
                         "        Method = Restart,", "    }", "", "}"});
        p.setFont(body_font());
        p.drawText(QRectF(60, y + 4, 400, 14), Qt::AlignLeft, "Then the same message without the spaces:");
        y = code_box(y + 22, {"", "!/1 [124.124.124.222]", "T=9998{C=-{SC=ROOT{SV{MT=RS}}}}"});
        paragraph(p, 60, y + 12, 475, 2);
        return QVector<QRectF>{};
    }) << A4;
    QTest::newRow("table captioned above at the foot of the page, the footnotes under a short rule") << Painting([](QPainter& p) {
        double y = paragraph(p, 60, 60, 475, 8);
        const QRectF c = caption(p, 200, y + 24, "Table 3: Templates and their upkeep.");
        const QRectF t = table(p, 60, c.bottom() + 8, 475, 6);
        y = t.bottom() + 14;
        p.setPen(QPen(Qt::black, 0.5));
        p.drawLine(QPointF(60, y), QPointF(180, y));
        QFont mark("DejaVu Serif"), note("DejaVu Serif");
        mark.setPointSizeF(5);
        note.setPointSizeF(8);
        for (const char* text : {"Word breaks lines at words.", "The references link to the sources."}) {
            y += 4;
            QRectF m;
            p.setFont(mark);
            p.drawText(QRectF(66, y, 10, 8), Qt::AlignLeft, "1", &m);
            p.setFont(note);
            p.drawText(QRectF(m.right() + 1, y, 400, 10), Qt::AlignLeft, text);
            y += 10;
        }
        return QVector<QRectF>{c.united(t)};
    }) << A4;
    QTest::newRow("no objects") << Painting([](QPainter& p) {
        const double y = paragraph(p, 60, 60, 475, 3);
        paragraph(p, 60, y + 12, 475, 2);
        caption(p, 290, 800, "7");
        return QVector<QRectF>{};
    }) << A4;
    QTest::newRow("scanned page") << Painting([](QPainter& p) {
        // One page-sized picture; its text and figure are pixels only.
        QImage scan(595, 842, QImage::Format_RGB888);
        scan.fill(Qt::white);
        QPainter s(&scan);
        paragraph(s, 60, 60, 475, 3);
        plot(s, QRectF(150, 400, 290, 180));
        s.end();
        p.drawImage(QRectF(0, 0, 595, 842), scan);
        return QVector<QRectF>{};
    }) << A4;
}

void TestFigureDetector::page_boxes()
{
    QFETCH(Painting, paint);
    QFETCH(QSizeF, size);
    const QString name = QString(QTest::currentDataTag()).replace(' ', '_').remove(':').remove(',');
    QVector<QRectF> expected;
    const QString pdf = make_pdf(tmp.filePath(name + ".pdf"), paint, &expected, size);
    const int width = int(size.width() * 2);
    const QString image = render_first_page(pdf, tmp.filePath(name), width);
    QVERIFY(QFileInfo::exists(image));

    const QVector<Box> boxes = detect_figures(pdf, 0, PPI, width, image);
    QVERIFY2(boxes.size() == expected.size(), qPrintable("found " + show(boxes)));
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(near(boxes[i], px(expected[i]), 8),
                 qPrintable("found " + show(boxes) + ", expected " + show({px(expected[i])})));
}

void TestFigureDetector::rotated_page_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<bool>("cropped");
    QTest::newRow("turned 90") << 90 << false;
    QTest::newRow("turned 180") << 180 << false;
    QTest::newRow("turned 270") << 270 << false;
    QTest::newRow("upright, cut to a crop box off the origin") << 0 << true;
    QTest::newRow("turned 90 and cut to a crop box") << 90 << true;
}

// A turned page gives the same object, turned with it on the page image; a
// crop box moves it by the part cut off.
void TestFigureDetector::rotated_page()
{
    QFETCH(int, degrees);
    QFETCH(bool, cropped);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').remove(',');
    const QString upright = make_pdf(tmp.filePath("upright_" + tag + ".pdf"), [](QPainter& p) {
        return figure_with_caption_below(p, "Figure 5: Seen from any side.", "DejaVu Serif");
    });
    const QString turned = tmp.filePath("turned_" + tag + ".pdf");
    QVERIFY(QFile::copy(upright, turned));
    // Cut 30 points off the left, 25 off the right, 40 off the top and 20
    // off the foot of the A4 page.
    const QRectF crop = cropped ? QRectF(QPointF(30, 20), QPointF(570, 802)) : QRectF();
    rotate_first_page(turned, degrees, crop);

    const QVector<Box> up = detect_figures(upright, 0, PPI, WIDTH, render_first_page(upright, tmp.filePath("up_" + tag)));
    QCOMPARE(up.size(), 1);
    // The upright page's box, moved to the cut page, in pixels (two a point).
    const int left = cropped ? 60 : 0, top = cropped ? 80 : 0;
    const int page_w = cropped ? 1080 : WIDTH, page_h = cropped ? 1564 : 1684;
    const Box b{up[0][0] - left, up[0][1] - top, up[0][2] - left, up[0][3] - top};
    const int w = degrees % 180 == 0 ? page_w : page_h;
    const QString image = render_first_page(turned, tmp.filePath("turned_" + tag), w);
    QCOMPARE(QImage(image).width(), w);
    const QVector<Box> found = detect_figures(turned, 0, PPI, w, image);
    QCOMPARE(found.size(), 1);

    Box want = b;
    if (degrees == 90)
        want = {page_h - b[3], b[0], page_h - b[1], b[2]};
    else if (degrees == 180)
        want = {page_w - b[2], page_h - b[3], page_w - b[0], page_h - b[1]};
    else if (degrees == 270)
        want = {b[1], page_w - b[2], b[3], page_w - b[0]};
    QVERIFY2(near(found[0], want, 3), qPrintable("found " + show(found) + ", expected " + show({want})));
}

// A landscape table page in an upright document: the page is set upright
// and turned by its /Rotate entry, its content drawn turned the other way,
// so that it reads across the page image. The table is found where it is
// on that image, no wider than it is.
void TestFigureDetector::landscape_table_page_data()
{
    QTest::addColumn<int>("degrees");
    QTest::newRow("turned 90") << 90;
    QTest::newRow("turned 270") << 270;
}

void TestFigureDetector::landscape_table_page()
{
    QFETCH(int, degrees);
    QVector<QRectF> expected;
    const QString pdf = make_pdf(tmp.filePath(QString("landscape%1.pdf").arg(degrees)), [degrees](QPainter& p) {
        // Landscape coordinates (842 by 595) onto the upright page.
        if (degrees == 90) {
            p.translate(0, 842);
            p.rotate(-90);
        } else {
            p.translate(595, 0);
            p.rotate(90);
        }
        const double y = paragraph(p, 60, 50, 722);
        const QRectF c = caption(p, 250, y + 25, "Table 6: Timings of every setting, in seconds.");
        const double top = c.bottom() + 6, row_h = 16;
        const int rows = 12;
        p.setPen(QPen(Qt::black, 1));
        for (double ry : {top, top + row_h, top + rows * row_h})
            p.drawLine(QPointF(250, ry), QPointF(590, ry));
        p.setFont(QFont("DejaVu Sans", 9));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 4; ++j)
                p.drawText(QRectF(255 + j * 85, top + 2 + i * row_h, 80, row_h - 2), Qt::AlignLeft,
                           i == 0 ? QString("Setting %1").arg(j + 1) : QString::number(1.25 * i + j));
        paragraph(p, 60, top + rows * row_h + 25, 722);
        return QVector<QRectF>{c.united(QRectF(250, top, 340, rows * row_h))};
    }, &expected);
    rotate_first_page(pdf, degrees);
    const int w = 1684; // 842 points across
    const QString image = render_first_page(pdf, tmp.filePath(QString("landscape%1").arg(degrees)), w);
    QCOMPARE(QImage(image).size(), QSize(1684, 1190));
    const QVector<Box> found = detect_figures(pdf, 0, PPI, w, image);
    QVERIFY2(found.size() == 1 && near(found[0], px(expected[0]), 8),
             qPrintable("found " + show(found) + ", expected " + show({px(expected[0])})));
}

// What repeats at the same place on nearby pages: a drawing met again on the
// pages before is shown again, not a decoration of the document; so is the
// frame of a plot set at the same place on every page with other data in
// it, and a picture of the same size at the same place on every page that
// shows something else each time (a screenshot of each tab of a dialog);
// so are a table's rules drawn alike on every page round other entries, and
// a table's tinted rows at the same place on every page under a head whose
// cells each page's words size. A logo in the corner of every page is a
// decoration.
void TestFigureDetector::drawing_repeated_on_other_pages_data()
{
    QTest::addColumn<int>("what"); // 0: the drawing itself repeats, 1: only its frame, 2: a new picture, 3, 4: tables
    QTest::newRow("the same drawing on the pages before") << 0;
    QTest::newRow("a frame with other data on every page") << 1;
    QTest::newRow("another picture of one size on every page") << 2;
    QTest::newRow("a ruled table drawn alike on every page, other entries in it") << 3;
    QTest::newRow("a table on tinted rows at the same place on every page, its head as wide as its words") << 4;
}

void TestFigureDetector::drawing_repeated_on_other_pages()
{
    QFETCH(int, what);
    const bool same_data = what == 0;
    const QString pdf = tmp.filePath(QString("repeated%1.pdf").arg(what));
    const QRectF frame(150, 300, 290, 180), grid(60, 110, 475, 400), tinted(60, 300, 475, 69);
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        QPainter p(&writer);
        for (int page = 0; page < 5; ++page) {
            if (page > 0)
                writer.newPage();
            p.drawImage(QRectF(540, 15, 40, 30), photo(QSize(40, 30)));
            paragraph(p, 60, 60, 475, page % 3 + 1); // other text on each page
            if (same_data && page <= 2) {
                plot(p, frame);
            } else if (what == 2 && page != 4) {
                QImage shot = photo(frame.size().toSize());
                shot.setPixelColor(page, page, Qt::white); // each page's own
                p.drawImage(frame, shot);
            } else if (what == 3 && page != 4) {
                // A font's table of signs: the same rules on every page.
                p.setPen(QPen(Qt::black, 1));
                for (int r = 0; r <= 16; ++r)
                    p.drawLine(QPointF(grid.left(), grid.top() + 25 * r), QPointF(grid.right(), grid.top() + 25 * r));
                for (int c = 0; c <= 8; ++c)
                    p.drawLine(QPointF(grid.left() + 59.375 * c, grid.top()), QPointF(grid.left() + 59.375 * c, grid.bottom()));
                p.setFont(body_font());
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 8; ++c)
                        p.drawText(QPointF(grid.left() + 59.375 * c + 20, grid.top() + 25 * r + 17),
                                   QString::number(page * 128 + r * 8 + c));
            } else if (what == 4 && page != 4) {
                // A font's feature table: its head's cells as wide as this
                // page's words make them, its rows' grounds alike on every page.
                const double x[4] = {tinted.left(), 200.0 + 5 * page, 350.0 + 3 * page, tinted.right()};
                for (int c = 0; c < 3; ++c)
                    p.fillRect(QRectF(x[c], tinted.top(), x[c + 1] - x[c], 19), QColor(165, 175, 179));
                p.fillRect(QRectF(tinted.left(), tinted.top() + 19, tinted.width(), 25), QColor(219, 228, 235));
                p.fillRect(QRectF(tinted.left(), tinted.top() + 44, tinted.width(), 25), QColor(237, 242, 244));
                p.setFont(body_font());
                p.setPen(Qt::black);
                for (int c = 0; c < 3; ++c)
                    p.drawText(QPointF(x[c] + 8, tinted.top() + 14), QStringList{"Feature", "Sample", "Setting"}[c]);
                for (int r = 0; r < 2; ++r) {
                    p.drawText(QPointF(x[0] + 8, tinted.top() + 36 + 25 * r), r ? "Lowercase" : "Standard");
                    p.drawText(QPointF(x[2] + 8, tinted.top() + 36 + 25 * r), QString("cv%1=%2").arg(40 + page).arg(r));
                }
            } else if (what == 1 && page != 4) {
                // The frame, and this page's measurements as marks in it.
                p.setPen(QPen(Qt::black, 1));
                p.drawRect(frame);
                for (int i = 0; i <= 20; ++i)
                    p.drawEllipse(QPointF(frame.left() + 10 + i * 13, frame.bottom() - 20 - (i * (page + 3)) % 140), 2, 2);
            }
            paragraph(p, 60, 520, 475, 2);
        }
    }
    FigureDetector det(pdf);
    QVERIFY(det.is_open());
    const QVector<Box> found = det.detect(2, PPI, WIDTH);
    const Box want = px(what == 3 ? grid : what == 4 ? tinted : frame);
    QVERIFY2(found.size() == 1 && near(found[0], want, 12),
             qPrintable("found " + show(found) + ", expected " + show({want})));
    // On a page without the drawing the logo is still no figure.
    const QVector<Box> plain = det.detect(4, PPI, WIDTH);
    QVERIFY2(plain.isEmpty(), qPrintable("found " + show(plain)));
}

void TestFigureDetector::float_rules_repeated_on_other_pages_data()
{
    QTest::addColumn<QString>("title"); // of the float at the head of every page
    QTest::newRow("ruled algorithm") << QString("Algorithm %1: Summing the weighted values");
    QTest::newRow("table captioned between rules") << QString("Table %1: Weighted values");
}

// A float at the head of every page, drawn at the same place each time:
// its rules repeat on the pages round it, yet they are the float's, not
// the page's decoration.
void TestFigureDetector::float_rules_repeated_on_other_pages()
{
    QFETCH(QString, title);
    const QString pdf = tmp.filePath("float_rules_" + QString(QTest::currentDataTag()).replace(' ', '_') + ".pdf");
    QRectF want;
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        QPainter p(&writer);
        for (int page = 0; page < 5; ++page) {
            if (page > 0)
                writer.newPage();
            const double top = 100;
            p.setPen(QPen(Qt::black, 1));
            p.drawLine(QPointF(60, top), QPointF(535, top));
            QFont bold = body_font();
            bold.setBold(true);
            p.setFont(bold);
            p.drawText(QRectF(62, top + 2, 470, 13), Qt::AlignLeft, title.arg(page + 1));
            p.drawLine(QPointF(60, top + 18), QPointF(535, top + 18));
            p.setFont(body_font());
            double row = top + 22;
            for (int i = 0; i < 4 + page % 3; ++i, row += 14)
                p.drawText(QRectF(65, row, 470, 13), Qt::AlignLeft,
                           QString("%1: for every row of the table add its weight times its value").arg(i + 1));
            p.drawLine(QPointF(60, row + 3), QPointF(535, row + 3));
            if (page == 2)
                want = QRectF(60, top, 475, row + 3 - top);
            paragraph(p, 60, row + 40, 475, 2);
        }
    }
    FigureDetector det(pdf);
    QVERIFY(det.is_open());
    const QVector<Box> found = det.detect(2, PPI, WIDTH);
    QVERIFY2(found.size() == 1 && near(found[0], px(want), 8),
             qPrintable("found " + show(found) + ", expected " + show({px(want)})));
}

// Without a page image the boxes are the detector's own, in the same pixels,
// and hold the ink that trimming keeps.
void TestFigureDetector::untrimmed_without_page_image()
{
    QVector<QRectF> expected;
    const QString pdf = make_pdf(tmp.filePath("untrimmed.pdf"), [](QPainter& p) {
        return figure_with_caption_below(p, "Figure 6: Untrimmed.", "DejaVu Serif");
    }, &expected);
    const QVector<Box> loose = detect_figures(pdf, 0, PPI, WIDTH);
    const QVector<Box> tight = detect_figures(pdf, 0, PPI, WIDTH, render_first_page(pdf, tmp.filePath("untrimmed")));
    QCOMPARE(loose.size(), 1);
    QCOMPARE(tight.size(), 1);
    QVERIFY(near(loose[0], px(expected[0]), 12));
    QVERIFY2(loose[0][0] <= tight[0][0] + 1 && loose[0][1] <= tight[0][1] + 1 && loose[0][2] >= tight[0][2] - 1
                 && loose[0][3] >= tight[0][3] - 1,
             qPrintable(show(loose) + " / " + show(tight)));

    // Half the width: half the pixels.
    const QVector<Box> half = detect_figures(pdf, 0, PPI, WIDTH / 2);
    QCOMPARE(half.size(), 1);
    for (int i = 0; i < 4; ++i)
        QVERIFY(std::abs(half[0][i] - loose[0][i] / 2) <= 2);
}

void TestFigureDetector::type3_font_sizes_data()
{
    QTest::addColumn<Glyphs>("glyphs");
    QTest::newRow("sizes a hundredth of the drawn glyphs") << Glyphs::Scaled;
    QTest::newRow("subscripts whose font box is far taller than their size") << Glyphs::TallSubscripts;
    QTest::newRow("a caption's symbol whose font box is taller than its size") << Glyphs::SymbolInCaption;
    QTest::newRow("text in a font boxed lower than its letters") << Glyphs::LowBoxes;
}

void TestFigureDetector::type3_font_sizes()
{
    // Sizes and line boxes that say nothing of the text as drawn: the
    // detector must neither fail on them nor lose any of the figure.
    QFETCH(Glyphs, glyphs);
    const QString pdf = tmp.filePath(QString("type3_%1.pdf").arg(int(glyphs)));
    const QRectF expected = write_type3_page(pdf, glyphs);
    QVERIFY(!expected.isNull());
    const QVector<Box> boxes = detect_figures(pdf, 0, PPI, WIDTH, render_first_page(pdf, tmp.filePath("type3")));
    QVERIFY2(boxes.size() == 1 && near(boxes[0], px(expected), 8),
             qPrintable("found " + show(boxes) + ", expected " + show({px(expected)})));
}

void TestFigureDetector::unreadable_inputs()
{
    QFile junk(tmp.filePath("junk.pdf"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a pdf at all");
    junk.close();
    FigureDetector missing(tmp.filePath("missing.pdf"));
    QVERIFY(!missing.is_open());
    QVERIFY(!missing.error().isEmpty());
    QVERIFY(missing.detect(0, PPI, WIDTH).isEmpty());
    QVERIFY(detect_figures(junk.fileName(), 0, PPI, WIDTH).isEmpty());

    const QString pdf = make_pdf(tmp.filePath("one_page.pdf"), [](QPainter& p) {
        return figure_with_caption_below(p, "Figure 7: Only page.", "DejaVu Serif");
    });
    QVERIFY(detect_figures(pdf, 1, PPI, WIDTH).isEmpty());  // past the last page
    QVERIFY(detect_figures(pdf, -1, PPI, WIDTH).isEmpty());
    QVERIFY(detect_figures(pdf, 0, 0, WIDTH).isEmpty());
    // A page image that cannot be read leaves the boxes untrimmed.
    QCOMPARE(detect_figures(pdf, 0, PPI, WIDTH, tmp.filePath("no_such_image.png")),
             detect_figures(pdf, 0, PPI, WIDTH));
}

namespace {

// A one-page PDF with a figure, in `dir`, and its page image as the window
// makes it (resources/img_p001.jpg at the default settings).
struct Document {
    QString pdf, image;
};

Document figure_document(const QString& dir)
{
    QDir().mkpath(dir + "/resources");
    Document d;
    d.pdf = make_pdf(dir + "/doc.pdf", [](QPainter& p) {
        return figure_with_caption_below(p, "Figure 8: Read from the PDF.", "DejaVu Serif");
    });
    PDFLoadThread job(d.pdf, dir + "/resources", "jpg", 1600, 300, 95);
    job.start();
    job.wait();
    d.image = dir + "/resources/img_p001.jpg";
    return d;
}

BoxMap run_analysis(AnalyzeThread& job)
{
    BoxMap result;
    QList<int> progress;
    QObject::connect(&job, &AnalyzeThread::progress_changed, [&](int p) { progress << p; });
    QObject::connect(&job, &AnalyzeThread::finished, [&](const BoxMap& m) { result = m; });
    QSignalSpy done(&job, &AnalyzeThread::finished);
    job.start();
    if (done.isEmpty())
        done.wait(60000);
    job.wait();
    QCoreApplication::processEvents();
    return result;
}

} // namespace

void TestFigureDetector::analyze_page_without_text_data()
{
    QTest::addColumn<bool>("scanned");
    QTest::newRow("shapes drawn on a slide without text") << false;
    QTest::newRow("a scan") << true;
}

// A page without a text layer is read by its drawings when it has any; a
// scan, which has none, gets the ink detector's boxes.
void TestFigureDetector::analyze_page_without_text()
{
    QFETCH(bool, scanned);
    const QString dir = tmp.filePath(scanned ? "untexted_scan" : "untexted_shapes");
    QDir().mkpath(dir + "/resources");
    const auto draw = [](QPainter& p) {
        p.fillRect(QRectF(0, 0, 842, 595), QColor(160, 160, 160));
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 3; ++k) {
            p.setBrush(QColor(40 + 60 * k, 90, 200 - 50 * k));
            p.drawEllipse(QRectF(60 + 240 * k, 150, 200, 200));
        }
        p.drawPolygon(QPolygonF({QPointF(100, 420), QPointF(700, 420), QPointF(400, 560)}));
    };
    const QString pdf = make_pdf(dir + "/doc.pdf", [&](QPainter& p) {
        if (scanned) {
            QImage scan(842, 595, QImage::Format_RGB888);
            scan.fill(Qt::white);
            QPainter s(&scan);
            draw(s);
            s.end();
            p.drawImage(QRectF(0, 0, 842, 595), scan);
        } else {
            draw(p);
        }
        return QVector<QRectF>{};
    }, nullptr, QSizeF(842, 595));
    PDFLoadThread load(pdf, dir + "/resources", "png", 1684, 144, 90);
    load.start();
    load.wait();
    const QString page = dir + "/resources/img_p001.png";
    QVERIFY(QFileInfo::exists(page));

    AnalyzeThread job({page}, 50, true);
    job.use_figure_detector(pdf, 144, 1684);
    const BoxMap result = run_analysis(job);

    const QVector<Box> ink = detect_objects(page, 50, true);
    const QVector<Box> read = detect_figures(pdf, 0, 144, 1684, page);
    QCOMPARE(read.isEmpty(), scanned);
    QVERIFY(!ink.isEmpty());
    QCOMPARE(result.value("img_p001.png"), scanned ? ink : read);
    if (!scanned)
        QVERIFY(read != ink);
}

void TestFigureDetector::analyze_job_choice_data()
{
    QTest::addColumn<bool>("figures");
    QTest::addColumn<QString>("page_name");
    QTest::newRow("ink by default") << false << "img_p001.jpg";
    QTest::newRow("figures for a page of the PDF") << true << "img_p001.jpg";
    QTest::newRow("ink for a page not named after the PDF") << true << "scan.jpg";
}

void TestFigureDetector::analyze_job_choice()
{
    QFETCH(bool, figures);
    QFETCH(QString, page_name);
    const QString dir = tmp.filePath(QString("job_%1_%2").arg(figures).arg(page_name));
    const Document doc = figure_document(dir);
    const QString page = dir + "/resources/" + page_name;
    if (page != doc.image)
        QVERIFY(QFile::rename(doc.image, page));

    AnalyzeThread job({page}, 50, true);
    if (figures)
        job.use_figure_detector(doc.pdf, 300, 1600);
    const BoxMap result = run_analysis(job);

    const QVector<Box> ink = detect_objects(page, 50, true);
    const QVector<Box> read = detect_figures(doc.pdf, 0, 300, 1600, page);
    QCOMPARE(read.size(), 1);
    QVERIFY(ink != read);  // the two detectors differ on this page
    const bool want_figures = figures && page_name.startsWith("img_p");
    QCOMPARE(result.value(page_name), want_figures ? read : ink);
}

void TestFigureDetector::window_settings_key_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("opened_as_pdf");
    QTest::addColumn<bool>("want_figures");
    QTest::newRow("no key") << QString("{}") << true << false;
    QTest::newRow("key ink") << QString(R"({"detector": "ink"})") << true << false;
    QTest::newRow("key figures, a PDF") << QString(R"({"detector": "figures"})") << true << true;
    QTest::newRow("key figures, an image folder") << QString(R"({"detector": "figures"})") << false << false;
}

void TestFigureDetector::window_settings_key()
{
    QFETCH(QString, settings);
    QFETCH(bool, opened_as_pdf);
    QFETCH(bool, want_figures);
    const QString dir = tmp.filePath(QString("window_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const Document doc = figure_document(dir);
    QFile file(dir + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings.toUtf8());
    file.close();
    const QString start = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir));
    {
        DornavyApp w;
        w.pdf_path = opened_as_pdf ? doc.pdf : QString();
        w.images = QStringList{doc.image};
        w.resource_dir = dir + "/resources";
        w.crop_dir = dir + "/crop";
        w.analyze();
        QTRY_VERIFY_WITH_TIMEOUT(w.coords.contains("img_p001.jpg"), 60000);
        const QVector<Box> want = want_figures ? detect_figures(doc.pdf, 0, 300, 1600, doc.image)
                                               : detect_objects(doc.image, 50, true);
        QCOMPARE(w.coords.value("img_p001.jpg"), want);
    }
    QDir::setCurrent(start);
}

void TestFigureDetector::batch_option_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("want_figures");
    QTest::newRow("default") << QString(R"({"crop_white_margin": false})") << QStringList{} << false;
    QTest::newRow("settings say figures") << QString(R"({"crop_white_margin": false, "detector": "figures"})") << QStringList{} << true;
    QTest::newRow("option figures") << QString(R"({"crop_white_margin": false})") << QStringList{"--detector", "figures"} << true;
    QTest::newRow("option ink over settings") << QString(R"({"crop_white_margin": false, "detector": "figures"})")
                                              << QStringList{"--detector", "ink"} << false;
}

void TestFigureDetector::batch_option()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, options);
    QFETCH(bool, want_figures);
    const QString batch = QCoreApplication::applicationDirPath() + "/../dornavy-batch";
    if (!QFileInfo::exists(batch))
        QSKIP("dornavy-batch is not built beside the tests");
    const QString dir = tmp.filePath(QString("batch_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    const Document doc = figure_document(dir);
    const QString settings_path = dir + "/settings.json";
    QFile file(settings_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings.toUtf8());
    file.close();

    QProcess proc;
    proc.setWorkingDirectory(dir);
    proc.start(batch, QStringList{"--settings", settings_path, "--quiet", "--clear"} + options + QStringList{doc.pdf});
    QVERIFY(proc.waitForFinished(120000));
    QCOMPARE(proc.exitCode(), 0);
    // The crop files (untrimmed) tell how many boxes were found and their sizes.
    const QVector<Box> want = want_figures ? detect_figures(doc.pdf, 0, 300, 1600, doc.image)
                                           : detect_objects(doc.image, 50, true);
    const QStringList crops = QDir(dir + "/crop").entryList(QDir::Files, QDir::Name);
    QCOMPARE(crops.size(), want.size());
    if (want_figures) {
        const QImage crop(dir + "/crop/" + crops.first());
        QVERIFY(!crop.isNull());
        QVERIFY(std::abs(crop.width() - (want[0][2] - want[0][0])) <= 2);
        QVERIFY(std::abs(crop.height() - (want[0][3] - want[0][1])) <= 2);
    }
}

void TestFigureDetector::batch_usage_error()
{
    const QString batch = QCoreApplication::applicationDirPath() + "/../dornavy-batch";
    if (!QFileInfo::exists(batch))
        QSKIP("dornavy-batch is not built beside the tests");
    QProcess proc;
    proc.start(batch, {"--detector", "shapes", tmp.filePath("none.pdf")});
    QVERIFY(proc.waitForFinished(60000));
    QCOMPARE(proc.exitCode(), 2);
    QVERIFY(proc.readAllStandardError().contains("--detector"));
}

QTEST_MAIN(TestFigureDetector)
#include "test_figure_detector.moc"
