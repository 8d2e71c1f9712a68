// The figure detector's steps, one table each, over page models built here:
// lines of text and drawn boxes in points on an A4 page, no PDF. Each test
// runs the steps before its own, then looks at what its step decided. The
// reading of the page's fonts is tested on fonts made here too.

#include "page.h"
#include "page_reader.h"

#include <QtTest>

#include <functional>
#include <vector>

using namespace figures;

namespace {

const double W = 595, H = 842; // A4 in points

const QString BODY = QStringLiteral("Body text runs across the whole column in lines of even length, as");

// A page being built: its lines and graphics, each text block numbered in turn.
struct Sheet {
    std::vector<Elem> elems;
    int blocks = 0;

    int add(Elem e)
    {
        elems.push_back(std::move(e));
        return int(elems.size()) - 1;
    }
    int line(const Rect& r, const QString& text, double size, int block, bool first = true)
    {
        Elem e;
        e.kind = Kind::Text;
        e.bbox = r;
        e.text = text;
        e.size = e.lead_size = size;
        e.block = block;
        e.first = first;
        return add(e);
    }
    // A line of its own block.
    int text(const Rect& r, const QString& text, double size) { return line(r, text, size, blocks++); }
    // `n` lines of body text at 10 points, 12 apart, across [x0, x1] from
    // `y` down: one block, or a block for each line. Returns the first line.
    int paragraph(double x0, double x1, double y, int n, bool block_per_line = false)
    {
        const int block = blocks++;
        int first = -1;
        for (int k = 0; k < n; ++k) {
            const int i = line({x0, y + 12 * k, x1, y + 12 * k + 10}, BODY, 10,
                               block_per_line ? (k == 0 ? block : blocks++) : block, k == 0 || block_per_line);
            first = first < 0 ? i : first;
        }
        return first;
    }
    int graphic(const Rect& r, Kind kind = Kind::Path)
    {
        Elem e;
        e.kind = kind;
        e.bbox = r;
        return add(e);
    }
    // A box drawn as four lines, its edges those of `r`.
    void box_lines(const Rect& r)
    {
        for (const Rect& edge : {Rect{r.x0, r.y0, r.x1, r.y0}, Rect{r.x0, r.y0, r.x0, r.y1},
                                 Rect{r.x1, r.y0, r.x1, r.y1}, Rect{r.x0, r.y1, r.x1, r.y1}})
            graphic(edge);
    }
    // A plot: its frame and `bars` bars inside it.
    void plot(const Rect& r, int bars = 8)
    {
        graphic(r);
        const double w = (r.x1 - r.x0) / (bars + 1);
        for (int k = 0; k < bars; ++k)
            graphic({r.x0 + w * (k + 0.5), r.y0 + 10 + 5 * (k % 4), r.x0 + w * (k + 1.2), r.y1 - 5});
    }
};

// The steps in order, for running a page up to and through one of them.
using Step = void (*)(Page&);
const Step STEPS[] = {mark_body_text, find_running_bands, find_captions, find_text_columns,
                      grow_caption_regions, add_uncaptioned_clusters, join_example_parts, add_text_tables,
                      join_side_captions};

void run_through(Page& page, Step last)
{
    for (Step s : STEPS) {
        s(page);
        if (s == last)
            return;
    }
}

QString text_of(const std::vector<Rect>& boxes)
{
    QStringList parts;
    for (const Rect& r : boxes)
        parts << QStringLiteral("[%1 %2 %3 %4]")
                     .arg(QString::number(r.x0, 'g', 12), QString::number(r.y0, 'g', 12),
                          QString::number(r.x1, 'g', 12), QString::number(r.y1, 'g', 12));
    return parts.join(' ');
}

} // namespace

Q_DECLARE_METATYPE(Sheet)
Q_DECLARE_METATYPE(Rect)
Q_DECLARE_METATYPE(std::vector<Rect>)

namespace {

// Runs the steps up to `last` on the row's sheet; the objects found are the
// row's `found`.
void check_found(Step last)
{
    QFETCH(Sheet, sheet);
    QFETCH(std::vector<Rect>, found);
    Page page(sheet.elems, W, H);
    run_through(page, last);
    QCOMPARE(text_of(page.results), text_of(found));
}

} // namespace

class TestFigureSteps : public QObject {
    Q_OBJECT

private slots:
    void most_common_value_data()
    {
        QTest::addColumn<QList<double>>("keys");
        QTest::addColumn<QList<double>>("totals");
        QTest::addColumn<double>("expected");
        QTest::newRow("none when there are no totals") << QList<double>{} << QList<double>{} << -1.0;
        QTest::newRow("the largest total") << QList<double>{9, 10, 12} << QList<double>{20, 500, 40} << 10.0;
        QTest::newRow("a tie goes to the smaller key") << QList<double>{9, 10} << QList<double>{300, 300} << 9.0;
    }
    void most_common_value()
    {
        QFETCH(QList<double>, keys);
        QFETCH(QList<double>, totals);
        QFETCH(double, expected);
        std::map<double, double> hist;
        for (int k = 0; k < keys.size(); ++k)
            hist[keys[k]] = totals[k];
        QCOMPARE(most_common(hist, -1.0), expected);
    }

    void nothing_to_find_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<bool>("nothing");
        QTest::newRow("an empty page") << Sheet() << true;
        Sheet scan;
        scan.graphic({0, 0, W, H}, Kind::Image);
        QTest::newRow("a scan: one picture over the page, no text") << scan << true;
        Sheet drawing;
        drawing.plot({100, 100, 300, 250});
        QTest::newRow("drawings without text") << drawing << false;
        Sheet shapes;
        shapes.plot({20, 20, W - 20, H - 20});
        QTest::newRow("shapes drawn over most of the page, no text") << shapes << false;
        Sheet under_text = scan;
        under_text.paragraph(72, 523, 100, 3);
        QTest::newRow("a page-sized picture under text") << under_text << false;
    }
    void nothing_to_find()
    {
        QFETCH(Sheet, sheet);
        QFETCH(bool, nothing);
        const Page page(sheet.elems, W, H);
        QCOMPARE(figures::nothing_to_find(page), nothing);
    }

    void body_text_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<int>("probe");
        QTest::addColumn<bool>("body");
        {
            Sheet s;
            const int first = s.paragraph(72, 523, 100, 6);
            QTest::newRow("a paragraph's line") << s << first + 2 << true;
        }
        {
            // A plot whose points are "+" glyphs set in a tiny font,
            // outnumbering the text's letters: the text is still the body.
            Sheet s;
            const int first = s.paragraph(72, 523, 100, 6);
            for (int k = 0; k < 1200; ++k) {
                const double x = 100 + (k * 37) % 380, y = 200 + (k * 53) % 200;
                s.text({x, y, x + 0.6, y + 1.5}, "+", 1.1);
            }
            QTest::newRow("a paragraph over a plot of glyph marks") << s << first + 2 << true;
        }
        {
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            const int cap = s.text({72, 180, 300, 189}, "Figure 1: A smaller line.", 9);
            QTest::newRow("a line at a smaller size") << s << cap << false;
        }
        {
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            // Long enough to count as wide, short of the column for a line
            // alone.
            const int label = s.text({72, 180, 362, 190}, BODY, 10);
            QTest::newRow("a line alone in its block, short of the column") << s << label << false;
        }
        {
            // Nearly as wide as the column, one line, centred over the plot
            // under it.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            const int title = s.text({117.5, 190, 477.5, 200}, BODY, 10);
            s.plot({117.5, 204, 477.5, 350});
            QTest::newRow("a plot's title centred over it") << s << title << false;
        }
        {
            // The dates under a plot's ticks, set as one line as wide as the
            // text's at its size.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            const int ticks = s.text({72, 180, 520, 190}, "02.03. 07.03. 12.03. 17.03. 22.03. 27.03.", 10);
            QTest::newRow("a row of numbers at the text's size") << s << ticks << false;
        }
        {
            // Two columns, and a caption across both under a figure.
            Sheet s;
            const int first = s.paragraph(40, 290, 100, 12);
            s.paragraph(310, 560, 100, 12);
            s.text({40, 500, 560, 508}, "Figure 9: The search against the generation number, for each curve.", 8);
            s.line({40, 510, 560, 518}, BODY, 8, s.blocks - 1, false);
            QTest::newRow("a column's line, a caption across both columns") << s << first + 3 << true;
        }
        {
            Sheet s;
            const int first = s.paragraph(72, 523, 100, 6, true);
            const int last = s.text({72, 172, 200, 182}, BODY, 10);
            QTest::newRow("the short last line of a paragraph of one-line blocks") << s << last << true;
            QTest::newRow("a paragraph of one-line blocks") << s << first + 3 << true;
        }
        {
            Sheet s;
            s.paragraph(72, 523, 100, 6, true);
            const int indented = s.text({92, 172, 200, 182}, BODY, 10);
            QTest::newRow("an indented short line under one-line blocks") << s << indented << false;
        }
        {
            // Two columns of text and, beside them, a column of a few words
            // each (the titles of a row of plots): no text column, however
            // narrow the column they make.
            Sheet s;
            s.paragraph(40, 200, 100, 8);
            s.paragraph(225, 385, 100, 8);
            const QStringList words = {"elevation", "wave height", "wave period", "pressure"};
            int label = -1;
            for (int k = 0; k < words.size(); ++k)
                label = s.text({430, 100.0 + 40 * k, 500, 110.0 + 40 * k}, words[k], 10);
            QTest::newRow("a word alone in a narrow column of such words") << s << label << false;
        }
    }
    void body_text()
    {
        QFETCH(Sheet, sheet);
        QFETCH(int, probe);
        QFETCH(bool, body);
        Page page(sheet.elems, W, H);
        mark_body_text(page);
        QCOMPARE(page.bs, 10.0);
        QCOMPARE(page.elems[probe].body, body);
    }

    void running_bands_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        Sheet body;
        body.paragraph(72, 523, 150, 6);
        QTest::newRow("no running lines") << body << 0.0 << H;
        Sheet running = body;
        running.text({72, 40, 250, 49}, "Chapter 1. Introduction", 9);
        running.text({290, 800, 300, 809}, "12", 9);
        QTest::newRow("a running head and a page number") << running << 49.0 << 800.0;
        Sheet ruled = running;
        ruled.graphic({72, 55, 523, 55.5});
        QTest::newRow("a rule just under the head belongs to it") << ruled << 55.5 << 800.0;
        Sheet table_rule = running;
        table_rule.graphic({72, 70, 523, 70.5});
        QTest::newRow("a rule further down does not") << table_rule << 49.0 << 800.0;
        Sheet plot_label = body;
        plot_label.graphic({300, 30, 500, 200});
        plot_label.text({280, 35, 295, 44}, "y", 9);
        QTest::newRow("a label beside a plot at the head") << plot_label << 0.0 << H;
        Sheet plot_foot = body;
        plot_foot.graphic({100, 600, 500, 790});
        plot_foot.text({100, 795, 500, 804}, "0 1 2 3 4 5 6 7 8", 9);
        plot_foot.text({280, 808, 330, 817}, "Expected", 9);
        QTest::newRow("ticks under a plot at the foot, the axis's name under them") << plot_foot << 0.0 << H;
        // Code tinted a line at a time down to the foot, its last line
        // after a few blank ones: a line of the code, not a running foot.
        Sheet code = body;
        for (int k = 0; k < 14; ++k)
            code.graphic({72, 600 + 14.5 * k, 523, 614.5 + 14.5 * k});
        for (int k : {0, 1, 2, 3, 12})
            code.text({72, 602 + 14.5 * k, 300, 612 + 14.5 * k}, "\\draw (A) -- (B) -- (C) -- cycle;", 10);
        QTest::newRow("a code line at the foot, on a ground laid a line at a time") << code << 0.0 << H;
        // A ruled table going on from the page before, at the head of this
        // one: a cell's line of a script whose box reaches far over and
        // under its letters, the uprights running on down the page.
        Sheet cells = body;
        for (double x : {66.0, 204.0, 480.0, 687.0})
            cells.graphic({x, 72, x, 177});
        for (double y : {72.0, 124.0, 176.0})
            cells.graphic({66, y, 688, y});
        cells.text({72, 75, 129, 86}, "Small nuqtas", 11);
        cells.text({210, 75, 231, 86}, "snuq", 11);
        cells.text({647, 56, 663, 123}, QString::fromUtf8("\u06cc\u067e\u069c"), 18);
        QTest::newRow("a ruled table's cells at the head, a line's box taller than its letters")
            << cells << 0.0 << H;
        // A table on tinted rows at the foot, its samples set larger than
        // its text: its last rows are no running foot.
        Sheet foot_table = body;
        for (const Rect& r : {Rect{80, 757, 224, 776}, Rect{224, 757, 359, 776}, Rect{359, 757, 515, 776},
                              Rect{80, 776, 515, 801}, Rect{80, 801, 515, 826}})
            foot_table.graphic(r);
        foot_table.text({89, 761, 119, 771}, "Feature", 9);
        foot_table.text({89, 785, 127, 795}, "Standard", 9);
        foot_table.text({233, 777, 271, 799}, "d L l t", 13.5);
        foot_table.text({368, 785, 395, 795}, "cv77=0", 8.1);
        foot_table.text({89, 810, 137, 821}, "Global-style", 9);
        foot_table.text({233, 802, 268, 824}, "d L l t", 13.5);
        foot_table.text({368, 810, 395, 821}, "cv77=1", 8.1);
        QTest::newRow("a table on tinted rows at the foot") << foot_table << 0.0 << 827.0;
    }
    void running_bands()
    {
        QFETCH(Sheet, sheet);
        QFETCH(double, top);
        QFETCH(double, bottom);
        Page page(sheet.elems, W, H);
        run_through(page, find_running_bands);
        QCOMPARE(page.top_band, top);
        QCOMPARE(page.bot_band, bottom);
    }

    void captions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("caption");
        QTest::addColumn<bool>("table");
        QTest::addColumn<bool>("ruled");
        QTest::newRow("figure with a colon") << "Figure 3: Results." << false << true << true << false << false;
        QTest::newRow("abbreviated, the number taking the point")
            << "Fig. 3. Results." << false << true << true << false << false;
        QTest::newRow("table") << "Table 2. Timings." << false << true << true << true << false;
        QTest::newRow("algorithm") << "Algorithm 1: Sort." << false << true << true << true << true;
        QTest::newRow("figure, in Bulgarian") << "Фигура 1.1: Минимален файл" << false << true << true << false << false;
        QTest::newRow("table, abbreviated in Russian") << "Табл. 4. Итоги" << false << true << true << true << false;
        QTest::newRow("algorithm, in French") << "Algorithme 2 Démonstration" << true << true << true << true << true;
        QTest::newRow("algorithm, in Russian") << "Алгоритм 1. Сортировка" << false << true << true << true << true;
        QTest::newRow("algorithm, in Korean") << "알고리즘 3 정렬" << false << true << true << true << true;
        QTest::newRow("a word that only starts like a label")
            << "Algorithmic 3: steps." << false << true << false << false << false;
        QTest::newRow("a register's float") << "Register 2.2: Function Class" << false << true << true << false
                                            << false;
        QTest::newRow("a word that starts like a label, then roman numerals")
            << "GRAPHIC" << false << true << false << false << false;
        QTest::newRow("a figure named in running text")
            << "Figure 3 shows the results." << false << true << false << false << false;
        QTest::newRow("a bold label without a delimiter")
            << "Figure 3 Results over time." << true << true << true << false << false;
        QTest::newRow("a Korean label without a delimiter") << "그림 1 구성도" << false << true << true << false << false;
        QTest::newRow("a Japanese figure named in running text, a space after its number")
            << QString::fromUtf8("図 5 はテキストモードのメニューを示しています．") << false << true << false << false
            << false;
        // As drawn, left to right in joined forms: "جدول ۶.۵: کمیت‌های تک".
        QTest::newRow("a Persian table, its letters in drawn order")
            << QString::fromUtf8("ﮏﺗیﺎﻫ ﺖﯿﻤﮐ:۵ . ۶لوﺪﺟ") << false << true << true << true << false;
        QTest::newRow("an Arabic figure in reading order")
            << QString::fromUtf8("شكل ٣: النتائج") << false << true << true << false << false;
        QTest::newRow("a slide's figure, its label without a number")
            << "Figure: Central projection." << false << true << true << false << false;
        QTest::newRow("a key and its value") << "table: users" << false << true << false << false << false;
        QTest::newRow("a line that does not start a unit of text")
            << "Figure 3: Results." << false << false << false << false << false;
    }
    void captions()
    {
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(bool, first);
        QFETCH(bool, caption);
        QFETCH(bool, table);
        QFETCH(bool, ruled);
        Sheet s;
        const int line = s.line({72, 300, 300, 309}, text, 9, 0, first);
        s.elems[line].bold = bold;
        Page page(s.elems, W, H);
        find_captions(page);
        QCOMPARE(page.caps.size(), size_t(caption));
        QCOMPARE(bool(page.cap_line[line]), caption);
        if (caption) {
            QCOMPARE(page.caps[0].table, table);
            QCOMPARE(page.caps[0].ruled, ruled);
        }
    }

    void caption_extent_data()
    {
        QTest::addColumn<Rect>("next");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("first");
        QTest::addColumn<Rect>("extent");
        const Rect first_line{72, 300, 300, 309};
        QTest::newRow("a line close under") << Rect{72, 311, 280, 320} << "and its second line." << 9.0 << false
                                            << Rect{72, 300, 300, 320};
        QTest::newRow("a line far under") << Rect{72, 318, 280, 327} << "and a line further." << 9.0 << false
                                          << first_line;
        QTest::newRow("a line at another size") << Rect{72, 311, 280, 321} << "body text." << 10.0 << false
                                                << first_line;
        QTest::newRow("the next caption") << Rect{72, 311, 280, 320} << "Figure 2: Another." << 9.0 << true
                                          << first_line;
        QTest::newRow("its text beside its label, set a size smaller")
            << Rect{305, 300, 480, 309} << "set smaller." << 8.2 << false << Rect{72, 300, 480, 309};
        QTest::newRow("a line beside it") << Rect{320, 300, 500, 309} << "(a) left, (b) right" << 9.0 << false
                                          << first_line;
    }
    // A justified line in a narrow measure that came apart at its wide
    // spaces: the label, its number and the words after them are pieces.
    void caption_in_pieces()
    {
        Sheet s;
        const int label = s.line({50, 300, 75, 311}, "Figure", 9, 0);
        s.elems[label].bold = true;
        s.line({82, 300, 94, 311}, "16.", 9, 0);
        s.line({112, 300, 131, 311}, "Wide", 9, 0);
        s.line({138, 300, 182, 311}, "figure", 9, 0);
        s.line({50, 312, 61, 323}, "the", 9, 0, false);
        s.line({69, 312, 182, 323}, "settings", 9, 0);
        s.line({50, 340, 182, 349}, "body text further down", 10, 0, false);
        Page page(s.elems, W, H);
        find_captions(page);
        QCOMPARE(page.caps.size(), size_t(1));
        QCOMPARE(text_of({page.caps[0].box}), text_of({{50, 300, 182, 323}}));
        QCOMPARE(object_labels(page, {page.caps[0].box}).front().caption, QStringLiteral("Figure 16."));
        // The label word alone with body text beside it opens nothing.
        s.elems[1].text = "shows";
        Page prose(s.elems, W, H);
        find_captions(prose);
        QVERIFY(prose.caps.empty());
    }

    // Where the captions are set smaller than the text, a paragraph at the
    // text's size that opens like one (a sentence run on from the page
    // before: "Table 1. The search ...") is running text.
    void running_text_opening_like_a_caption()
    {
        Sheet s;
        const int run_on = s.paragraph(40, 290, 100, 8);
        s.elems[run_on].text = "Table 1. The logarithmic search is a semi-extensive search method that";
        s.paragraph(310, 560, 100, 8);
        s.plot({40, 220, 290, 380});
        s.text({40, 386, 250, 394}, "Fig. 8. Cubic approximation.", 8);
        s.text({310, 220, 450, 228}, "Table 2. Timings.", 8);
        Page page(s.elems, W, H);
        run_through(page, find_captions);
        QCOMPARE(page.caps.size(), size_t(2));
        QVERIFY(page.caps[0].elem != run_on && page.caps[1].elem != run_on);
    }

    // A writer that sets a table's rows in its caption's block: a row of
    // cells set wide apart under the caption's span is the table's first
    // row, not the caption's second line.
    void caption_over_cells_in_its_block()
    {
        Sheet s;
        s.line({150, 300, 350, 311}, "Table 3.1: Accents", 9, 0);
        for (double x : {100.0, 190.0, 280.0, 390.0})
            s.line({x, 313, x + 50, 324}, "\\hat{a}", 9, 0, x > 100);
        Page page(s.elems, W, H);
        find_captions(page);
        QCOMPARE(page.caps.size(), size_t(1));
        QCOMPARE(text_of({page.caps[0].box}), text_of({{150, 300, 350, 311}}));
    }

    void caption_extent()
    {
        QFETCH(Rect, next);
        QFETCH(QString, text);
        QFETCH(double, size);
        QFETCH(bool, first);
        QFETCH(Rect, extent);
        Sheet s;
        s.line({72, 300, 300, 309}, "Figure 1: A caption of", 9, 0);
        s.line(next, text, size, 0, first);
        Page page(s.elems, W, H);
        find_captions(page);
        QVERIFY(!page.caps.empty());
        QCOMPARE(text_of({page.caps[0].box}), text_of({extent}));
    }

    void text_columns_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<bool>("two_col");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("x0");
        QTest::addColumn<double>("x1");
        Sheet one;
        one.paragraph(72, 523, 100, 6);
        QTest::newRow("one column") << one << false << 0 << 72.0 << 523.0;
        Sheet two;
        two.paragraph(50, 290, 100, 6);
        two.paragraph(305, 545, 100, 6);
        QTest::newRow("two columns") << two << true << 0 << 50.0 << 545.0;
        Sheet three;
        for (double x : {40.0, 217.0, 394.0})
            three.paragraph(x, x + 160, 100, 5);
        QTest::newRow("three columns") << three << false << 3 << 40.0 << 554.0;
        Sheet listing = three;
        for (int k = 0; k < 3; ++k) {
            const int i = listing.text({40, 200.0 + 12 * k, 377, 210.0 + 12 * k}, BODY, 10);
            listing.elems[i].mono = true;
        }
        QTest::newRow("a listing across a gutter of three columns") << listing << false << 3 << 40.0 << 554.0;
    }
    void text_columns()
    {
        QFETCH(Sheet, sheet);
        QFETCH(bool, two_col);
        QFETCH(int, columns);
        QFETCH(double, x0);
        QFETCH(double, x1);
        Page page(sheet.elems, W, H);
        run_through(page, find_text_columns);
        QCOMPARE(page.two_col, two_col);
        QCOMPARE(int(page.columns.size()), columns);
        QCOMPARE(page.text_x0, x0);
        QCOMPARE(page.text_x1, x1);
    }

    void caption_regions_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<std::vector<Rect>>("regions");
        QTest::addColumn<std::vector<Rect>>("beside");
        {
            // Body text above and below: the figure is what lies between.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.plot({150, 180, 450, 360});
            s.text({200, 370, 360, 379}, "Figure 1: A plot.", 9);
            s.paragraph(72, 523, 400, 6);
            QTest::newRow("a figure over its caption")
                << s << std::vector<Rect>{{150, 180, 450, 379}} << std::vector<Rect>{};
            // The plot's title set so close under the text (its last line
            // down to 170) that their line boxes overlap by a little: the
            // title is still the plot's.
            Sheet titled = s;
            titled.text({250, 168, 350, 179}, "Growth per year", 10.5);
            QTest::newRow("a plot's title touching the text over it")
                << titled << std::vector<Rect>{{150, 168, 450, 379}} << std::vector<Rect>{};
            // A heading close over a figure between paragraphs ends the
            // figure's growth: `heading` sets it on the sheet.
            const auto under_heading = [](const std::function<void(Sheet&)>& heading, const Rect& plot) {
                Sheet h;
                h.paragraph(72, 523, 100, 4);
                heading(h);
                h.plot(plot);
                h.text({plot.x0, plot.y1 + 10, plot.x0 + 140, plot.y1 + 19}, "Fig. 1: A plot.", 9);
                h.paragraph(72, 523, 400, 6);
                return h;
            };
            // Its number and its title in another script's font, a point
            // smaller.
            QTest::newRow("a heading's number and its smaller title close over a figure")
                << under_heading(
                       [](Sheet& h) {
                           h.text({72, 160, 92, 171}, "3.2.2", 11);
                           h.text({102, 160, 262, 171}, QString::fromUtf8("スキーム・コレクションの選択"), 10);
                       },
                       {150, 180, 450, 360})
                << std::vector<Rect>{{150, 180, 450, 379}} << std::vector<Rect>{};
            // Without a number, bold and large from the text's edge, over a
            // figure set to the right.
            QTest::newRow("a heading without a number over a figure")
                << under_heading([](Sheet& h) { h.elems[h.text({72, 156, 170, 170}, "The Figures", 14)].bold = true; },
                                 {300, 175, 450, 330})
                << std::vector<Rect>{{300, 175, 450, 349}} << std::vector<Rect>{};
        }
        {
            // The next section's number and title stand apart, larger than
            // the text: the heading ends the table over its caption.
            Sheet s;
            s.paragraph(72, 523, 100, 4);
            s.graphic({110, 168, 140, 212}, Kind::Image);
            for (double y : {170.0, 185.0, 200.0})
                for (double x : {150.0, 300.0, 400.0})
                    s.text({x, y, x + 20, y + 10}, x < 200 ? "Woods" : "2", 10);
            s.text({150, 222, 360, 231}, "Table 2: The terrain effects table", 9);
            for (const auto& [r, t] : {std::pair<Rect, QString>{{72, 250, 90, 262}, "6.3"},
                                       std::pair<Rect, QString>{{104, 250, 170, 262}, "The OOB"}})
                s.elems[s.text(r, t, 12)].bold = true;
            s.paragraph(72, 523, 270, 6);
            QTest::newRow("a table over its caption, a heading's number apart from its title under it")
                << s << std::vector<Rect>{{110, 168, 420, 231}} << std::vector<Rect>{};
        }
        {
            // A flow chart drawn in a frame, its caption under the frame, on
            // a page whose commonest print is the chart's: its boxes' text
            // is taken for body text and stops the growth short of the
            // frame's top, but the frame is the figure's.
            Sheet s;
            s.graphic({64, 187, 479, 406});
            for (const Rect& r : {Rect{90, 194, 223, 262}, Rect{181, 282, 454, 330}, Rect{313, 354, 452, 392},
                                  Rect{82, 355, 221, 384}, Rect{195, 263, 203, 282}, Rect{106, 263, 114, 354},
                                  Rect{344, 330, 352, 354}})
                s.graphic(r);
            for (const auto& [r, size] : {std::pair<Rect, double>{{96, 199, 213, 216}, 15}, {{96, 243, 204, 260}, 15},
                                          {{189, 287, 451, 304}, 15}, {{189, 306, 352, 323}, 15}})
                s.elems[s.text(r, "State::await_transform exists", size)].mono = true;
            s.text({323, 362, 446, 375}, "await_transform(expr)", 11);
            s.text({95, 362, 211, 375}, "expr is the awaitable", 11);
            s.text({222, 422, 321, 431}, "Figure 24.1: co_await", 10);
            QTest::newRow("a flow chart in a frame, captioned under the frame")
                << s << std::vector<Rect>{{64, 187, 479, 431}} << std::vector<Rect>{};
        }
        {
            // Its rows are set like a paragraph of body text.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({72, 170, 182, 179}, "Table 1: Results.", 9);
            s.graphic({72, 185, 523, 185.5});
            s.paragraph(72, 523, 192, 3);
            s.graphic({72, 230, 523, 230.5});
            s.paragraph(72, 523, 260, 6);
            QTest::newRow("a table under its caption, between rules")
                << s << std::vector<Rect>{{72, 170, 523, 230.5}} << std::vector<Rect>{};
        }
        {
            // Under a table, a line that opens with "Note" is its note; a
            // paragraph whose sentence opens with the word is the text's.
            for (const auto& [opening, note] : {std::pair<QString, bool>{"Note: the times are in seconds.", true},
                                                std::pair<QString, bool>{"Note for the record that the runs took", false}}) {
                Sheet s;
                s.paragraph(72, 523, 100, 6);
                s.text({72, 170, 182, 179}, "Table 1: Results.", 9);
                s.graphic({72, 185, 523, 185.5});
                s.paragraph(72, 523, 192, 3);
                s.graphic({72, 230, 523, 230.5});
                s.elems[s.paragraph(72, 523, 240, 3)].text = opening;
                s.paragraph(72, 523, 290, 4);
                QTest::newRow(qPrintable("under a table: " + opening))
                    << s << std::vector<Rect>{{72, 170, 523, note ? 274 : 230.5}} << std::vector<Rect>{};
            }
        }
        {
            // A ruled table over its caption, and over the table a sentence
            // standing as a paragraph of its own: the text's, short as it is.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({72, 200, 300, 210}, "If these are installed, nothing new is.", 10);
            for (double y : {220.0, 235.0, 280.0})
                s.graphic({80, y, 500, y});
            for (int k = 0; k < 3; ++k) {
                s.text({90, 224.0 + 14 * k, 130, 233.0 + 14 * k}, "vim", 10);
                s.text({300, 224.0 + 14 * k, 340, 233.0 + 14 * k}, "1482", 10);
            }
            s.text({200, 288, 380, 298}, "Table 1.1: Text-mode packages.", 10);
            s.paragraph(72, 523, 320, 6);
            QTest::newRow("a ruled table over its caption, a one-line paragraph over it")
                << s << std::vector<Rect>{{80, 220, 500, 298}} << std::vector<Rect>{};
        }
        {
            // A ruled table over its caption, and as close under it a note
            // between rules (its title, then a sentence): the table's caption.
            Sheet s;
            s.paragraph(72, 523, 100, 4);
            for (double y : {160.0, 175.0, 196.0})
                s.graphic({80, y, 500, y});
            for (const auto& [r, t] : {std::pair<Rect, QString>{{90, 164, 130, 173}, "Mask"},
                                       std::pair<Rect, QString>{{300, 164, 340, 173}, "Files"},
                                       std::pair<Rect, QString>{{90, 181, 130, 190}, "0022"},
                                       std::pair<Rect, QString>{{300, 181, 360, 190}, "-rw-r--r--"}})
                s.text(r, t, 10);
            s.text({200, 216, 380, 226}, "Table 1.6: umask examples.", 10);
            for (double y : {245.0, 280.0})
                s.graphic({81, y, 502, y});
            s.text({82, 249, 100, 259}, "Tip", 10);
            s.text({82, 261, 330, 271}, "Put umask 002 in ~/.bashrc for groups.", 10);
            s.paragraph(72, 523, 300, 4);
            QTest::newRow("a ruled table over its caption, a ruled note as close under it")
                << s << std::vector<Rect>{{80, 160, 500, 226}} << std::vector<Rect>{};
        }
        {
            // Wide lines at the body size, but set in a fixed pitch.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({72, 175, 250, 184}, "Listing 1: Hello.", 9);
            for (int k = 0; k < 4; ++k) {
                const int i = s.line({72, 190.0 + 12 * k, 480, 200.0 + 12 * k}, BODY, 10, s.blocks);
                s.elems[i].mono = true;
            }
            ++s.blocks;
            s.paragraph(72, 523, 260, 6);
            QTest::newRow("a listing under its caption")
                << s << std::vector<Rect>{{72, 175, 480, 236}} << std::vector<Rect>{};
        }
        {
            // Over its caption, a frame's padding apart, nearly three lines.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            for (int k = 0; k < 4; ++k) {
                const int i = s.line({72, 190.0 + 12 * k, 480, 200.0 + 12 * k}, BODY, 10, s.blocks);
                s.elems[i].mono = true;
            }
            ++s.blocks;
            s.text({150, 271, 330, 280}, "Figure 1.1: A minimal file.", 10);
            s.paragraph(72, 523, 300, 6);
            QTest::newRow("a listing far over its caption")
                << s << std::vector<Rect>{{72, 190, 480, 280}} << std::vector<Rect>{};
        }
        {
            // Two listings stacked, each on a ground under its caption, the
            // code in a font not known to be fixed-pitch: the second
            // caption's listing is the one under it, not the first one.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            for (double y : {180.0, 292.0}) {
                s.text({72, y, 300, y + 10}, y < 200 ? "Listing 1. Global configuration" : "Listing 2. A resource", 10);
                s.graphic({72, y + 16, 523, y + 100});
                for (int k = 0; k < 5; ++k)
                    s.line({84, y + 24 + 14.0 * k, 180, y + 35 + 14.0 * k}, "device /dev/drbd1;", 11, s.blocks, k == 0);
                ++s.blocks;
            }
            s.paragraph(72, 523, 420, 6);
            QTest::newRow("listings stacked, each under its caption")
                << s << std::vector<Rect>{{72, 180, 523, 280}, {72, 292, 523, 392}} << std::vector<Rect>{};
        }
        {
            // The right column's lines level with the figure do not stop it.
            Sheet s;
            s.paragraph(50, 290, 100, 6);
            s.plot({70, 175, 270, 330});
            s.text({70, 340, 250, 349}, "Figure 1: A plot.", 9);
            s.paragraph(50, 290, 370, 6);
            s.paragraph(305, 545, 100, 28);
            QTest::newRow("a figure in the left column of two")
                << s << std::vector<Rect>{{70, 175, 270, 349}} << std::vector<Rect>{};
        }
        {
            Sheet s;
            s.paragraph(50, 290, 100, 28);
            s.paragraph(305, 545, 100, 6);
            s.plot({325, 175, 525, 330});
            s.text({325, 340, 505, 349}, "Figure 1: A plot.", 9);
            s.paragraph(305, 545, 370, 6);
            QTest::newRow("a figure in the right column of two")
                << s << std::vector<Rect>{{325, 175, 525, 349}} << std::vector<Rect>{};
        }
        {
            // A table under its caption, closed by its last rule, and a
            // figure's caption under that with nothing of its own (an
            // empty figure): the table alone.
            Sheet s;
            s.paragraph(72, 523, 100, 4);
            s.text({150, 160, 300, 169}, "Table 1: Caption of the table.", 9);
            for (double y : {172.0, 186.0, 200.0})
                s.graphic({160, y, 290, y});
            for (const auto& [r, t] : {std::pair<Rect, QString>{{170, 175, 200, 184}, "One"},
                                       std::pair<Rect, QString>{{230, 175, 260, 184}, "Two"},
                                       std::pair<Rect, QString>{{170, 189, 200, 198}, "Three"},
                                       std::pair<Rect, QString>{{230, 189, 260, 198}, "Four"}})
                s.text(r, t, 10);
            s.text({150, 225, 300, 234}, "Figure 1: Caption of the figure", 9);
            s.paragraph(72, 523, 260, 6);
            QTest::newRow("an empty figure's caption under a table")
                << s << std::vector<Rect>{{150, 160, 300, 200}} << std::vector<Rect>{};
        }
        {
            // Tables drawn on grounds a row at a time, each caption set
            // close under its table's last row, a gap before the next: each
            // caption is its own table's, not the one under it.
            Sheet s;
            s.paragraph(72, 523, 100, 4);
            for (const auto& [top, label] : {std::pair<double, QString>{160, "Table 2"}, {250, "Table 3"}}) {
                for (int k = 0; k < 4; ++k) {
                    const double y = top + 13 * k;
                    s.graphic({210, y, 450, y + 13});
                    s.text({150, y + 1, 200, y + 12}, "cmsInt8Number", 11);
                    s.text({215, y + 1, 240, y + 12}, "8", 11);
                }
                s.text({150, top + 51, 180, top + 63}, label, 9);
            }
            s.paragraph(72, 523, 360, 6);
            QTest::newRow("tables over captions set close under their last rows")
                << s << std::vector<Rect>{{150, 160, 450, 223}, {150, 250, 450, 313}} << std::vector<Rect>{};
        }
        {
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({200, 180, 360, 189}, "Figure 1: Nothing here.", 9);
            s.paragraph(72, 523, 200, 6);
            QTest::newRow("a caption with nothing over or under it")
                << s << std::vector<Rect>{} << std::vector<Rect>{{200, 180, 360, 189}};
        }
        {
            // A screen framed by rules over and under it, its sides drawn a
            // line at a time: the foot rule over the caption closes the
            // screen, it opens no float under the caption.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.graphic({72, 190, 523, 190});
            for (int k = 0; k < 11; ++k) {
                s.graphic({72, 190.0 + 10 * k, 72, 200.0 + 10 * k});
                s.graphic({523, 190.0 + 10 * k, 523, 200.0 + 10 * k});
                const int i = s.text({80, 191.0 + 10 * k, 300, 199.0 + 10 * k}, "[ ] GNU/Linux on x86_64", 8);
                s.elems[i].mono = true;
            }
            s.graphic({72, 300, 523, 300});
            s.text({200, 303, 360, 312}, "Figure 6: The menu.", 9);
            s.plot({150, 330, 450, 450});
            s.paragraph(72, 523, 480, 6);
            QTest::newRow("a screen framed line by line over its caption")
                << s << std::vector<Rect>{{72, 190, 523, 312}} << std::vector<Rect>{};
        }
        {
            // Its head between rules, its rows running on without a closing
            // rule to the foot of the page: it goes on over the next page.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({180, 180, 330, 189}, "Table 1.3: Long table.", 9);
            s.graphic({72, 195, 420, 195.5});
            s.text({80, 199, 130, 208}, "School", 10);
            s.text({250, 199, 320, 208}, "Meaning", 10);
            s.graphic({72, 212, 420, 212.5});
            for (int k = 0; k < 38; ++k) {
                s.text({80, 217.0 + 14 * k, 110, 227.0 + 14 * k}, "FEUP", 10);
                s.text({150, 217.0 + 14 * k, 400, 227.0 + 14 * k}, "Faculdade de Engenharia da Universidade", 10);
            }
            QTest::newRow("a table going on over the next page")
                << s << std::vector<Rect>{{72, 180, 420, 745}} << std::vector<Rect>{};
        }
        {
            // A picture pasted with the white of its page round it: the
            // drawing far over the caption, nothing at all between the two.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.plot({150, 180, 450, 260});
            s.text({200, 480, 360, 489}, "Figure 2: Flow of data.", 9);
            s.paragraph(72, 523, 520, 6);
            QTest::newRow("a figure far over its caption, blank between")
                << s << std::vector<Rect>{{150, 180, 450, 489}} << std::vector<Rect>{};
        }
        {
            // A float at the head of the page: its two rows of panels stand
            // apart by a wide blank. Under body text, the row further up is
            // a drawing of the text's own.
            Sheet s;
            s.plot({150, 80, 450, 120});
            s.plot({150, 200, 450, 300});
            s.text({200, 310, 360, 319}, "Figure 1: Four models.", 9);
            s.paragraph(72, 523, 350, 6);
            QTest::newRow("panels apart by a blank, at the head of the page")
                << s << std::vector<Rect>{{150, 80, 450, 319}} << std::vector<Rect>{};
            Sheet under_text = s;
            under_text.paragraph(72, 523, 40, 3);
            QTest::newRow("panels apart by a blank, under body text")
                << under_text << std::vector<Rect>{{150, 200, 450, 319}} << std::vector<Rect>{};
        }
        {
            // A drawing that fills the page with its notes in small print
            // under it, the commonest text of the page: no body text
            // between the drawing and its caption.
            Sheet s;
            s.plot({100, 100, 500, 300});
            for (int k = 0; k < 7; ++k)
                s.text({104, 310.0 + 9 * k, 260, 315.5 + 9 * k}, "Q1 must be on a heat sink, area 3 inches squared", 5.4);
            s.text({240, 400, 370, 410}, "Figure 4: Motor Control Circuit", 10);
            QTest::newRow("a drawing and its notes in small print over its caption")
                << s << std::vector<Rect>{{100, 100, 500, 410}} << std::vector<Rect>{};
        }
        {
            // A line of the text leading in to the table under it, as short
            // as a table's title and as close over it: no line of the table.
            Sheet s;
            s.paragraph(72, 523, 100, 4);
            s.text({72, 160, 250, 170}, "This source example is rendered as follows:", 10);
            for (double y : {174.0, 200.0, 226.0})
                s.graphic({100, y, 500, y + 0.5});
            for (double y : {180.0, 206.0})
                for (double x : {110.0, 250.0, 400.0})
                    s.text({x, y, x + 40, y + 10}, "cell", 10);
            s.text({220, 236, 380, 245}, "Table 4.1: An HTML table", 10);
            s.paragraph(72, 523, 270, 4);
            QTest::newRow("a table under a line that leads in to it")
                << s << std::vector<Rect>{{100, 174, 500, 245}} << std::vector<Rect>{};
        }
        {
            // Pseudocode without rules: no telling where it ends.
            Sheet s;
            s.paragraph(72, 523, 100, 6);
            s.text({72, 175, 250, 184}, "Algorithm 1: Sort.", 9);
            for (int k = 0; k < 4; ++k)
                s.text({90, 190.0 + 12 * k, 300, 200.0 + 12 * k}, "for each item do", 9);
            s.paragraph(72, 523, 260, 6);
            QTest::newRow("an algorithm without rules") << s << std::vector<Rect>{} << std::vector<Rect>{};
        }
        {
            // Two columns; a table in the right one under its caption, and
            // close under it a figure across both, its caption at its foot.
            Sheet s;
            s.paragraph(40, 290, 100, 15);
            s.paragraph(310, 560, 100, 8);
            s.text({310, 200, 450, 208}, "Table 1: Timings.", 8);
            for (int k = 0; k < 3; ++k) {
                s.text({315, 216.0 + 12 * k, 380, 224.0 + 12 * k}, "Chromosome", 8);
                s.text({500, 216.0 + 12 * k, 555, 224.0 + 12 * k}, "3.68", 8);
            }
            s.plot({40, 290, 290, 420});
            s.plot({310, 264, 560, 420});
            s.text({40, 426, 560, 434}, "Figure 9: The search against the generation number, for each curve.", 8);
            QTest::newRow("a table in a column over a figure across both")
                << s << std::vector<Rect>{{310, 200, 560, 279}, {40, 279, 560, 434}} << std::vector<Rect>{};
        }
    }
    void caption_regions()
    {
        QFETCH(Sheet, sheet);
        QFETCH(std::vector<Rect>, regions);
        QFETCH(std::vector<Rect>, beside);
        Page page(sheet.elems, W, H);
        run_through(page, grow_caption_regions);
        QCOMPARE(text_of(page.results), text_of(regions));
        QCOMPARE(text_of(page.beside), text_of(beside));
    }

    void uncaptioned_clusters_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<std::vector<Rect>>("found");
        Sheet text;
        text.paragraph(72, 523, 100, 6);
        text.paragraph(72, 523, 500, 6);
        Sheet drawing = text;
        drawing.plot({200, 250, 400, 400}, 9);
        QTest::newRow("a drawing of many strokes") << drawing << std::vector<Rect>{{200, 250, 400, 400}};
        Sheet labelled = drawing;
        labelled.text({280, 400, 320, 407}, "x", 7);
        labelled.text({180, 300, 198, 307}, "y", 7);
        QTest::newRow("with its axis labels") << labelled << std::vector<Rect>{{180, 250, 400, 407}};
        // A lattice plot's key over it, in small print under the key's
        // name, and the plot's bold title over them: the plot's, though the
        // key stands more than half a line clear of the drawing. A grid of
        // four such plots is one figure.
        const auto keyed = [](Sheet& s, double x, double y) {
            s.plot({x, y, x + 200, y + 150}, 9);
            for (int k = 0; k < 3; ++k)
                s.text({x + 60, y - 20 - 8.0 * k, x + 110, y - 13 - 8.0 * k}, k ? "Labour" : "Conservative", 7.2);
            s.text({x + 80, y - 47, x + 100, y - 38}, "vote", 10);
            s.elems[s.text({x + 40, y - 62, x + 160, y - 51}, "age predictor effect plot", 11.6)].bold = true;
        };
        // Panels of one plot set in a grid, each its own drawing, with half
        // their height clear between the rows and no text there.
        Sheet grid = text;
        for (double x : {100.0, 250.0, 400.0})
            for (double y : {190.0, 340.0})
                grid.plot({x, y, x + 100, y + 100}, 9);
        QTest::newRow("a grid of panels set well apart") << grid << std::vector<Rect>{{100, 190, 500, 440}};
        // Plots side by side, each drawn round a small picture of its own
        // (an image panel): drawings, so one figure; photos side by side
        // stay apart.
        Sheet imaged = text;
        for (double x : {100.0, 240.0, 380.0}) {
            imaged.plot({x, 200, x + 120, 320}, 9);
            imaged.graphic({x + 10, 210, x + 60, 260}, Kind::Image);
        }
        QTest::newRow("plots round image panels side by side") << imaged << std::vector<Rect>{{100, 200, 500, 320}};
        Sheet photos = text;
        for (double x : {100.0, 240.0, 380.0})
            photos.graphic({x, 200, x + 120, 320}, Kind::Image);
        QTest::newRow("photos side by side")
            << photos << std::vector<Rect>{{100, 200, 220, 320}, {240, 200, 360, 320}, {380, 200, 500, 320}};
        // Two drawings close together. A diagram's node and its arrows over
        // the rest of it, a little more than the clustering's gap clear, are
        // one diagram; two drawings of one width stacked as close stay two.
        // A plan with its north arrow beside it, a drawing whole by itself
        // but small against the plan, is one figure.
        struct Pair {
            const char* name;
            Rect a, b;
            std::vector<Rect> found;
        };
        for (const Pair& p : {Pair{"a diagram's pieces stacked, the upper one narrower",
                                   {250, 200, 350, 260}, {200, 270, 400, 380}, {{200, 200, 400, 380}}},
                              Pair{"two drawings of one width stacked as close", {200, 200, 400, 260},
                                   {200, 270, 400, 380}, {{200, 200, 400, 260}, {200, 270, 400, 380}}},
                              Pair{"a small drawing beside a large one", {180, 200, 480, 450}, {120, 220, 165, 265},
                                   {{120, 200, 480, 450}}}}) {
            Sheet s = text;
            s.plot(p.a, 9);
            s.plot(p.b, 9);
            QTest::newRow(p.name) << s << p.found;
        }
        // Two plots side by side, each over its own "(a)" caption, with no
        // caption naming both: each plot with its caption.
        Sheet subs = text;
        for (double x : {100.0, 320.0}) {
            subs.plot({x + 20, 200, x + 160, 330}, 9);
            const int block = subs.blocks++;
            subs.line({x, 338, x + 180, 346}, x < 300 ? "(a) Scatter plot of the fit between two" : "(b) Dendrogram.",
                      8, block);
            if (x < 300)
                subs.line({x, 348, x + 90, 356}, "particular conditions.", 8, block, false);
        }
        QTest::newRow("plots side by side, each over its own sub-caption")
            << subs << std::vector<Rect>{{100, 200, 280, 356}, {320, 200, 500, 346}};
        // A title slide's banner: a ground with its shadow drawn in slices
        // along its edge, holding only the title. A plot holding one label in its
        // frame is still a plot.
        Sheet banner = text;
        banner.graphic({150, 200, 450, 240});
        banner.graphic({154, 240, 454, 244});
        for (int k = 0; k < 8; ++k)
            banner.graphic({450, 204.0 + 4.5 * k, 454, 208.5 + 4.5 * k});
        banner.text({230, 212, 370, 228}, "A Beamer Template", 12);
        QTest::newRow("a title banner") << banner << std::vector<Rect>{};
        // A slide's head: a row of navigation over a bar holding the
        // slide's title, both grounds across the page from its top edge,
        // a logo's small print at its end.
        Sheet head = text;
        head.graphic({0, 0, 0.8 * W, 17});
        head.graphic({0.8 * W, 0, W, 17});
        head.graphic({0, 17, W, 45});
        for (int k = 0; k < 8; ++k)
            head.graphic({30.0 + 6 * k, 11, 33.0 + 6 * k, 14});
        for (double x : {10.0, 130.0, 210.0})
            head.text({x, 3, x + 50, 9}, "Summary", 5);
        head.text({12, 22, 90, 40}, "Conclusions", 16);
        head.text({0.85 * W, 12, 0.95 * W, 15}, "UNIVERSITY", 2.5);
        QTest::newRow("a slide's head bar") << head << std::vector<Rect>{};
        Sheet one_label = drawing;
        one_label.text({260, 260, 340, 268}, "rate", 7);
        QTest::newRow("a plot with one label inside its frame")
            << one_label << std::vector<Rect>{{200, 250, 400, 400}};
        // Screenshots one over the other, a little apart, are two; pictures
        // that touch are tiles of one.
        Sheet shots = text;
        shots.graphic({150, 200, 450, 300}, Kind::Image);
        shots.graphic({150, 308, 450, 408}, Kind::Image);
        QTest::newRow("pictures stacked a little apart")
            << shots << std::vector<Rect>{{150, 200, 450, 300}, {150, 308, 450, 408}};
        Sheet tiles = text;
        tiles.graphic({150, 200, 450, 300}, Kind::Image);
        tiles.graphic({150, 300.5, 450, 400}, Kind::Image);
        QTest::newRow("pictures that touch") << tiles << std::vector<Rect>{{150, 200, 450, 400}};
        // A row of three like plots under one title in large print,
        // centred over the row and standing clear of it.
        Sheet titled_row;
        titled_row.paragraph(72, 523, 40, 4);
        titled_row.paragraph(72, 523, 500, 4);
        for (double x : {100.0, 250.0, 400.0})
            titled_row.plot({x, 200, x + 100, 300}, 9);
        titled_row.text({285, 168, 315, 184}, "sub", 16);
        QTest::newRow("a row of plots under one title")
            << titled_row << std::vector<Rect>{{100, 168, 500, 300}};
        // Image panels of unlike sizes with points drawn over them, each
        // with its colour key beside it, under the plot's title in the
        // text's print: one plot.
        Sheet imaged_field;
        imaged_field.paragraph(72, 523, 40, 4);
        imaged_field.paragraph(72, 523, 500, 4);
        for (const Rect& f : {Rect{100, 200, 180, 330}, Rect{215, 230, 315, 305}, Rect{350, 230, 450, 305}}) {
            imaged_field.graphic(f, Kind::Image);
            for (int k = 0; k < 30; ++k) {
                const double x = f.x0 + 5 + (k * 37) % int(f.x1 - f.x0 - 10), y = f.y0 + 5 + (k * 23) % int(f.y1 - f.y0 - 10);
                imaged_field.graphic({x, y, x + 2, y + 2});
            }
            imaged_field.graphic({f.x1 + 10, f.y0, f.x1 + 16, f.y1}, Kind::Image);
        }
        imaged_field.text({250, 140, 300, 150}, "demohyper", 10);
        QTest::newRow("image panels with points and keys under the plot's title")
            << imaged_field << std::vector<Rect>{{100, 140, 466, 330}};
        // A bar plot's categories centred under its ticks, a little down,
        // and its title over it in small bold print.
        Sheet bars = text;
        bars.plot({150, 250, 350, 350}, 9);
        for (double x : {200.0, 300.0})
            bars.graphic({x, 350, x, 353});
        bars.text({188, 357, 212, 362}, "female", 5);
        bars.text({292, 357, 308, 362}, "male", 5);
        bars.elems[bars.text({235, 240, 265, 246}, "gender", 6)].bold = true;
        QTest::newRow("a bar plot's categories under its ticks, its small bold title")
            << bars << std::vector<Rect>{{150, 240, 350, 362}};
        Sheet key = text;
        keyed(key, 200, 250);
        QTest::newRow("under its key and title") << key << std::vector<Rect>{{200, 188, 400, 400}};
        Sheet top_axis = key;
        for (int k = 0; k < 4; ++k)
            top_axis.text({230.0 + 40 * k, 240, 238.0 + 40 * k, 248}, QString::number(20 * (k + 1)), 8);
        QTest::newRow("under its key and title, numbers along its top")
            << top_axis << std::vector<Rect>{{200, 188, 400, 400}};
        Sheet panel_keys;
        panel_keys.paragraph(72, 523, 40, 4);
        panel_keys.paragraph(72, 523, 700, 4);
        for (double x : {80.0, 320.0})
            for (double y : {180.0, 440.0})
                keyed(panel_keys, x, y);
        QTest::newRow("a grid of plots under their keys and titles") << panel_keys << std::vector<Rect>{{80, 118, 520, 590}};
        // A plot's axes set further out: the numbers under their ticks a
        // line's height down, the name of the upright axis turned beside
        // its numbers.
        Sheet axes = drawing;
        for (int k = 0; k < 4; ++k) {
            axes.graphic({220.0 + 50 * k, 400, 220.0 + 50 * k, 404});
            axes.text({216.0 + 50 * k, 413, 224.0 + 50 * k, 423}, QString::number(k), 10);
        }
        axes.text({178, 300, 195, 310}, "0.5", 10);
        axes.elems[axes.text({165, 310, 175, 318}, "y", 10)].dir = UP;
        QTest::newRow("with its axes' numbers set further out and a turned name")
            << axes << std::vector<Rect>{{165, 250, 400, 423}};
        // A plot with an axis on every side, its margins wide: numbers over
        // the ticks along its top, the foot's axis named far under its
        // numbers, the upright axis's name turned well out beside them.
        Sheet framed = drawing;
        for (int k = 0; k < 4; ++k) {
            framed.graphic({220.0 + 50 * k, 400, 220.0 + 50 * k, 407});
            framed.text({216.0 + 50 * k, 417, 224.0 + 50 * k, 429}, QString::number(2 * k), 12);
            framed.graphic({220.0 + 50 * k, 248, 220.0 + 50 * k, 250});
            framed.text({216.0 + 50 * k, 225, 224.0 + 50 * k, 237}, QString::number(k + 6), 12);
        }
        for (int k = 0; k < 3; ++k)
            framed.elems[framed.text({176, 270.0 + 50 * k, 188, 290.0 + 50 * k}, "0.5", 12)].dir = UP;
        framed.text({280, 446, 327, 457}, "L1 Norm", 12);
        framed.elems[framed.text({144, 290, 156, 360}, "Coefficients", 12)].dir = UP;
        QTest::newRow("with an axis on every side and wide margins")
            << framed << std::vector<Rect>{{144, 225, 400, 457}};
        // Numbers along its top without ticks, and the upright axis's name
        // as long as the plot, centred on it.
        Sheet untick = drawing;
        for (int k = 0; k < 5; ++k)
            untick.text({210.0 + 40 * k, 228, 218.0 + 40 * k, 238}, QString::number(20 - k), 10);
        for (int k = 0; k < 3; ++k)
            untick.elems[untick.text({176, 270.0 + 50 * k, 188, 290.0 + 50 * k}, "10", 10)].dir = UP;
        untick.elems[untick.text({150, 255, 160, 395}, "Mean-Squared Error", 10)].dir = UP;
        QTest::newRow("with numbers over it without ticks and a long turned name")
            << untick << std::vector<Rect>{{150, 228, 400, 400}};
        // Two panels of one plot side by side, the right one's axis name
        // turned between them: one figure, not two that overlap.
        Sheet pair = text;
        pair.plot({150, 250, 290, 400}, 9);
        pair.plot({320, 250, 460, 400}, 9);
        pair.elems[pair.text({300, 300, 310, 350}, "row", 10)].dir = UP;
        QTest::newRow("two panels side by side, a turned name between them")
            << pair << std::vector<Rect>{{150, 250, 460, 400}};
        // A framed title bar far under one drawing and close over the next:
        // the second's title.
        Sheet bar;
        bar.paragraph(72, 523, 60, 3);
        bar.plot({150, 150, 450, 280}, 9);
        bar.box_lines({150, 340, 450, 352});
        bar.elems[bar.text({250, 341, 350, 351}, "REVISION HISTORY", 10)].bold = true;
        bar.plot({150, 364, 450, 420}, 9);
        bar.paragraph(72, 523, 500, 6);
        QTest::newRow("a title bar between two drawings, close over the second")
            << bar << std::vector<Rect>{{150, 150, 450, 280}, {150, 340, 450, 420}};
        // A lattice plot: its bold title centred over it, the numbers under
        // the ticks within reach of its colour key's foot and the axis's
        // name a line under them, the upright axis's name turned further
        // out beside its numbers.
        Sheet lattice = drawing;
        lattice.graphic({410, 260, 420, 408});
        for (int k = 0; k < 4; ++k) {
            lattice.graphic({220.0 + 50 * k, 400, 220.0 + 50 * k, 404});
            lattice.text({216.0 + 50 * k, 405, 224.0 + 50 * k, 413}, QString::number(20 * k), 7.4);
        }
        lattice.text({285, 420, 316, 429}, "Column", 9);
        lattice.graphic({192, 304, 196, 304});
        lattice.text({169, 300, 177, 308}, "40", 7.4);
        lattice.elems[lattice.text({152, 290, 159, 308}, "Row", 9)].dir = UP;
        lattice.elems[lattice.text({265, 228, 335, 238}, "image(CAex)", 10.4)].bold = true;
        QTest::newRow("a lattice plot with its title and its axes' names")
            << lattice << std::vector<Rect>{{152, 228, 420, 429}};
        // A plot's title in the print of its own labels, neither bold nor
        // at the text's size, centred a line and a half over it.
        Sheet titled = drawing;
        for (double x : {210.0, 300.0, 380.0})
            titled.text({x, 388, x + 12, 396}, "10", 8);
        titled.text({260, 228, 340, 236}, "Example 6: wind", 8);
        QTest::newRow("with its title in the print of its labels")
            << titled << std::vector<Rect>{{200, 228, 400, 400}};
        // A heading and a paragraph as wide as the drawing over it, which
        // introduce it: the text's, however closely set.
        Sheet introduced = drawing;
        introduced.elems[introduced.text({200, 215, 330, 225}, "Bi-consonants", 10)].bold = true;
        introduced.line({200, 228, 398, 236}, "These are formed after typing the sequences", 8, introduced.blocks);
        introduced.line({200, 238, 300, 246}, "shown below.", 8, introduced.blocks++, false);
        QTest::newRow("a heading and a paragraph as wide as it over it")
            << introduced << std::vector<Rect>{{200, 250, 400, 400}};
        // A point's letter over a drawing in that print is no title.
        Sheet point = titled;
        point.elems.pop_back();
        point.text({296, 238, 304, 246}, "E", 8);
        QTest::newRow("a point's letter over it") << point << std::vector<Rect>{{200, 250, 400, 400}};
        // A line of the text under it, in pieces between its formulas: the
        // first piece alone would pass for a label.
        Sheet sentence = drawing;
        sentence.text({200, 403, 280, 412}, "In the figure s =", 9);
        sentence.text({284, 403, 470, 412}, "the area of the triangle S is", 9);
        QTest::newRow("a line of the text under it, in pieces") << sentence << std::vector<Rect>{{200, 250, 400, 400}};
        // A heading underlined close over a drawing: its rule is the
        // heading's, not a stroke of the drawing.
        Sheet underlined = drawing;
        underlined.text({200, 236, 300, 246}, "Heron's formula [i]", 9);
        underlined.graphic({200, 246, 300, 246});
        QTest::newRow("under an underlined heading") << underlined << std::vector<Rect>{{200, 250, 400, 400}};
        // A plot printed larger than the page runs off its foot, under the
        // text and with no running line there.
        Sheet off_page;
        off_page.paragraph(72, 523, 100, 6);
        off_page.plot({150, 600, 450, 900}, 9);
        QTest::newRow("running off the page's foot") << off_page << std::vector<Rect>{{150, 600, 450, 900}};
        // A strip of a word's fields drawn in rules, its fields' names over
        // it and their letters under it: low by itself, a figure with them.
        Sheet strip = text;
        strip.graphic({100, 300, 500, 300});
        strip.graphic({100, 321, 500, 321});
        for (double x = 100; x <= 500; x += 400.0 / 7)
            strip.graphic({x, 300, x, 321});
        strip.text({150, 292, 200, 299}, "width part", 8);
        strip.text({280, 292, 340, 299}, "stretch part", 8);
        for (double x : {110.0, 200.0, 330.0})
            strip.text({x, 325, x + 30, 334}, "A1 (3)", 10);
        QTest::newRow("a strip of fields with their names round it")
            << strip << std::vector<Rect>{{100, 292, 500, 334}};
        // A row of small dots over a slide's title (where the slide stands
        // in its section): many strokes, but the title makes the most of it.
        Sheet dots = text;
        for (int k = 0; k < 12; ++k)
            dots.graphic({250.0 + 8 * k, 250, 255.0 + 8 * k, 255});
        dots.text({262, 258, 354, 290}, "Figures", 24);
        QTest::newRow("a row of dots over a title") << dots << std::vector<Rect>{};
        // A page of one float: three panels side by side over one caption
        // that spans only the middle one.
        Sheet float_page;
        float_page.plot({230, 100, 390, 600}, 9);
        float_page.plot({80, 100, 200, 300}, 9);
        float_page.plot({420, 100, 520, 300}, 9);
        float_page.text({240, 610, 380, 620}, "Figure 1: The encoding scheme", 10);
        QTest::newRow("panels beside a float's region, on a page of that float alone")
            << float_page << std::vector<Rect>{{80, 100, 520, 620}};
        // A journal's first page: its logos over the article's title, and a
        // picture in the text under it.
        Sheet masthead;
        masthead.graphic({40, 30, 110, 100}, Kind::Image);
        masthead.graphic({420, 30, 550, 110}, Kind::Image);
        masthead.text({180, 100, 330, 108}, "Pattern Recognition 40 (2007) 2730-2741", 8);
        masthead.text({130, 150, 450, 170}, "Cubic approximation of a digitized curve", 17);
        masthead.paragraph(40, 550, 200, 6);
        masthead.graphic({150, 290, 450, 450}, Kind::Image);
        masthead.paragraph(40, 550, 470, 6);
        QTest::newRow("a masthead's logos over the title") << masthead << std::vector<Rect>{{150, 290, 450, 450}};
        // A slide's drawing: one of its strokes reaches out of the caption's
        // column, more of it in the drawing than out of it.
        Sheet slide;
        slide.plot({200, 400, 390, 600}, 9);
        slide.elems[slide.graphic({150, 380, 300, 590})].shape = 60;
        slide.text({250, 610, 380, 620}, "Figure: Central projection", 10);
        QTest::newRow("a stroke reaching out of the caption's column")
            << slide << std::vector<Rect>{{150, 380, 390, 620}};
        Sheet grounded = slide;
        grounded.graphic({140, 370, 400, 630});
        QTest::newRow("and the ground round it and its caption") << grounded << std::vector<Rect>{{150, 380, 390, 620}};
        // A page of one table, wider than its caption's column, right over
        // its caption, and the page's number under it.
        Sheet table_page;
        table_page.plot({100, 100, 500, 600}, 9);
        table_page.text({240, 608, 380, 618}, "Table 2: The characters", 10);
        table_page.text({294, 660, 299, 672}, "8", 10);
        QTest::newRow("a page of one table wider than its caption's column")
            << table_page << std::vector<Rect>{{100, 100, 500, 618}};
        // A few curves, each drawn with its dotted guide, in a frame.
        Sheet curves = text;
        curves.graphic({300, 250, 420, 360});
        for (const Rect& r : {Rect{310, 260, 400, 300}, Rect{310, 320, 380, 355}})
            for (int k = 0; k < 2; ++k)
                curves.elems[curves.graphic(r)].shape = 30;
        QTest::newRow("a frame round a few curves") << curves << std::vector<Rect>{{300, 250, 420, 360}};
        Sheet picture = text;
        picture.graphic({250, 250, 310, 300}, Kind::Image);
        QTest::newRow("a small picture") << picture << std::vector<Rect>{{250, 250, 310, 300}};
        Sheet marks = text;
        for (double x : {250.0, 270.0, 290.0})
            marks.graphic({x, 250, x + 10, 260});
        QTest::newRow("small marks") << marks << std::vector<Rect>{};
        Sheet frame = text;
        frame.graphic({150, 250, 450, 450});
        QTest::newRow("an empty frame") << frame << std::vector<Rect>{};
        // The frame is a text panel; the drawing in it is still a figure.
        Sheet panel = text;
        panel.graphic({60, 250, 535, 480});
        panel.paragraph(72, 523, 260, 3);
        panel.plot({200, 310, 400, 460}, 9);
        QTest::newRow("a drawing inside a frame round body text") << panel << std::vector<Rect>{{200, 310, 400, 460}};
        // A register's fields: a row of boxes edge to edge, a word in each,
        // with the bit numbers in small print right over it.
        const auto fields = [](Sheet& sh, double y) {
            for (double x : {150.0, 210.0, 270.0, 330.0, 390.0})
                sh.graphic({x, y, x, y + 18});
            sh.graphic({150, y, 390, y});
            sh.graphic({150, y + 18, 390, y + 18});
            for (double x : {160.0, 220.0, 280.0, 340.0})
                sh.text({x + 5, y + 4, x + 35, y + 14}, "src", 10);
        };
        Sheet reg = text;
        fields(reg, 250);
        reg.text({152, 243, 388, 248}, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", 5);
        QTest::newRow("a row of fields, low as it is") << reg << std::vector<Rect>{{150, 243, 390, 268}};
        // The same row set in a line of running text: keys pressed in turn.
        Sheet keys;
        keys.paragraph(72, 523, 100, 12);
        keys.paragraph(72, 523, 300, 6);
        keys.line({72, 254, 145, 264}, BODY, 10, keys.blocks - 1);
        keys.line({395, 254, 523, 264}, BODY, 10, keys.blocks - 1, false);
        fields(keys, 250);
        QTest::newRow("a row of keys in a line of text") << keys << std::vector<Rect>{};
        // Three boards set in a font one under another, each in a frame with
        // a row of letters over its foot rule, and a paragraph between the
        // second and the third that runs on well past them: three figures,
        // not one series of three across the paragraph.
        Sheet boards;
        boards.paragraph(72, 523, 80, 3);
        for (double y : {130.0, 290.0, 470.0}) {
            boards.graphic({60, y, 240, y + 140});
            boards.graphic({70, y + 10, 230, y + 10});
            boards.graphic({70, y + 126, 230, y + 126});
            for (int r = 0; r < 6; ++r)
                boards.line({80, y + 12 + 14 * r, 200, y + 28 + 14 * r}, "0Z0Z0Z0Z", 14, boards.blocks, r == 0);
            ++boards.blocks;
            for (int f = 0; f < 8; ++f)
                boards.text({82.0 + 17 * f, y + 110, 88.0 + 17 * f, y + 120}, QString(QChar('a' + f)), 9);
        }
        boards.paragraph(72, 523, 442, 2);
        QTest::newRow("boards in a font, a paragraph between two of them")
            << boards << std::vector<Rect>{{60, 130, 240, 270}, {60, 290, 240, 430}, {60, 470, 240, 610}};
        // A page that is a font's code table: a glyph and its code in each
        // cell, the column heads its one line of words, the cell lines
        // drawn as one path and the frame as another.
        Sheet codes;
        const int lines = codes.graphic({150, 150, 450, 470});
        codes.elems[lines].parts = 20;
        codes.graphic({140, 136, 460, 480});
        codes.text({155, 138, 445, 148}, "000 001 002 003 004 005", 10);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 6; ++c) {
                const double x = 160 + 48 * c, y = 156 + 40 * r;
                codes.line({x, y, x + 10, y + 10}, QString(QChar('A' + 6 * r + c)), 10, codes.blocks++);
                codes.line({x, y + 20, x + 24, y + 30}, QString("00%1").arg(41 + 6 * r + c), 10, codes.blocks++);
            }
        QTest::newRow("a code table, its lines one path") << codes << std::vector<Rect>{{140, 136, 460, 480}};
        // A table set on grounds only: a head row of three cells edge to
        // edge, and a ground under it for each row, holding body text.
        const auto head_row = [](Sheet& sh) {
            sh.graphic({72, 230, 170, 250});
            sh.graphic({170, 230, 420, 250});
            sh.graphic({420, 230, 523, 250});
            sh.text({76, 235, 120, 245}, "Feature", 10);
            sh.text({174, 235, 220, 245}, "Sample", 10);
            sh.text({424, 235, 470, 245}, "Setting", 10);
        };
        Sheet tinted = text;
        head_row(tinted);
        for (double y : {250.0, 290.0}) {
            tinted.graphic({72, y, 523, y + 40});
            tinted.line({76, y + 4, 130, y + 14}, "Standard", 10, tinted.blocks++);
            tinted.paragraph(174, 410, y + 4, 3);
            tinted.line({424, y + 4, 470, y + 14}, "ss01=0", 10, tinted.blocks++);
        }
        QTest::newRow("a table on tinted rows") << tinted << std::vector<Rect>{{72, 230, 523, 330}};
        // Banded: a row of text on the paper between the head and a tinted
        // row, too far below the head for the two to group by their gap.
        Sheet banded = text;
        head_row(banded);
        for (double y : {250.0, 275.0}) {
            banded.text({76, y + 8, 130, y + 17}, "Standard", 9);
            banded.text({424, y + 8, 470, y + 17}, "cv25=0", 9);
        }
        banded.graphic({72, 300, 523, 325});
        banded.text({76, 308, 130, 317}, "Small gamma", 9);
        banded.text({424, 308, 470, 317}, "cv25=2", 9);
        QTest::newRow("a table on tinted rows with rows of text between")
            << banded << std::vector<Rect>{{72, 230, 523, 325}};
        Sheet panels = text;
        for (double y : {230.0, 270.0}) {
            panels.graphic({72, y, 523, y + 40});
            panels.paragraph(76, 519, y + 4, 3);
        }
        QTest::newRow("text panels stacked, with no head") << panels << std::vector<Rect>{};
        // A page of bands edge to edge without a head, each a row of two
        // cells, the second cell of a line or of several, all in the text's
        // print; bands of paragraphs, or of code, are panels.
        const auto bands = [](int cells, bool code) {
            Sheet sh;
            for (int k = 0; k < 8; ++k) {
                const double y = 230 + 30.0 * k;
                sh.graphic({72, y, 523, y + 30});
                const size_t from = sh.elems.size();
                if (cells == 2) {
                    sh.text({76, y + 4, 250, y + 14}, "Latin Extended Additional", 10);
                    sh.paragraph(300, 500, y + 4, k % 2 + 1);
                } else {
                    sh.paragraph(76, 519, y + 4, 2);
                }
                for (size_t i = from; i < sh.elems.size(); ++i)
                    sh.elems[i].mono = code;
            }
            return sh;
        };
        QTest::newRow("a table on bands without a head") << bands(2, false) << std::vector<Rect>{{72, 230, 523, 470}};
        QTest::newRow("paragraphs on bands") << bands(1, false) << std::vector<Rect>{};
        QTest::newRow("code on bands in two columns") << bands(2, true) << std::vector<Rect>{};
        // A slide's heading on a shaded band drawn as a picture.
        Sheet band = text;
        band.graphic({300, 250, 523, 286}, Kind::Image);
        band.text({305, 254, 450, 282}, "Transformation", 24);
        QTest::newRow("a heading on a band of picture") << band << std::vector<Rect>{};
        // Two lines of code on their ground, set close over a ruled table:
        // the code is text, however few its lines.
        Sheet code_over_table = text;
        code_over_table.graphic({69, 230, 526, 256});
        for (int k = 0; k < 2; ++k) {
            const int line = code_over_table.text({72, 233 + 12.0 * k, 300, 243 + 12.0 * k}, "print(x.table)", 10);
            code_over_table.elems[line].mono = true;
        }
        for (double y : {263.0, 287.0, 371.0})
            code_over_table.graphic({72, y, 360, y});
        for (int row = 0; row < 9; ++row) {
            const double y = 263 + 12.0 * row;
            code_over_table.graphic({160, y, 160, y + 12});
            for (double x : {80.0, 200.0, 260.0, 320.0})
                code_over_table.text({x, y + 2, x + 20, y + 11}, QString::number(row), 10);
        }
        // Code on a ground laid a line at a time, each line's ground with a
        // margin of its own at either end, and a strip along its top and
        // its foot; each line's ground reaches a little into the next.
        Sheet code_strips = text;
        code_strips.graphic({54, 297, 570, 300});
        const double code_x[8][2] = {{57, 390}, {67, 347}, {67, 541}, {67, 261}, {67, 541}, {67, 283}, {67, 84}, {57, 143}};
        for (int k = 0; k < 8; ++k) {
            const double y = 300 + 10.9 * k;
            code_strips.graphic({54, y, 57, y + 11});
            code_strips.graphic({57, y, 567, y + 11});
            code_strips.graphic({567, y, 570, y + 11});
            const int line = code_strips.text({code_x[k][0], y, code_x[k][1], y + 10}, "<colspec colname=\"c1\"/>", 9);
            code_strips.elems[line].mono = true;
        }
        code_strips.graphic({54, 387, 570, 390});
        QTest::newRow("code on a ground with margins, laid a line at a time")
            << code_strips << std::vector<Rect>{};
        // A tip: a frame across the text holding its title, a small sign
        // and a short line of text beside the sign.
        Sheet tip = text;
        tip.box_lines({85, 227, 498, 298});
        tip.text({90, 229, 107, 242}, "Tip", 12);
        const int sign = tip.graphic({91, 256, 118, 283});
        tip.elems[sign].shape = 13;
        tip.graphic({94, 265, 115, 273});
        tip.text({127, 268, 304, 280}, "Non-native packages are the standard ones.", 10);
        QTest::newRow("a tip's frame round a sign and a short line") << tip << std::vector<Rect>{};
        QTest::newRow("a table close under a ground of code")
            << code_over_table << std::vector<Rect>{{72, 263, 360, 371}};
        // A font's tables, one for each range of its glyphs, stacked as
        // close as their cells stand: each under a bar holding its title in
        // a fixed-pitch font, a drawn glyph and its code in each cell.
        Sheet ranges = text;
        std::vector<Rect> tables;
        for (int k = 0; k < 3; ++k) {
            const double y = 200 + 76 * k;
            ranges.graphic({72, y, 250, y + 12});
            const int title = ranges.text({74, y + 2, 248, y + 10}, "Latin Extended (0100-017F)", 10);
            ranges.elems[title].mono = true;
            for (int c = 0; c < k + 2; ++c) {
                const double x = 72 + 60 * c;
                ranges.graphic({x, y, x + 54, y + 70});
                ranges.graphic({x + 15, y + 25, x + 40, y + 50});
                ranges.text({x + 15, y + 58, x + 35, y + 64}, "0141", 6);
            }
            tables.push_back({72, y, std::max(250.0, 72 + 60 * (k + 1) + 54.0), y + 70});
        }
        QTest::newRow("tables stacked close, each under its title bar") << ranges << tables;
        // One filled shape, too small to stand alone, with a caption level
        // with it out in the margin and nothing between the two.
        Sheet named;
        named.paragraph(192, 523, 100, 6);
        named.paragraph(192, 523, 500, 6);
        const int shape = named.graphic({300, 250, 430, 330});
        const int cap = named.text({20, 250, 50, 260}, "Figure", 9);
        named.elems[cap].bold = true;
        named.line({55, 250, 65, 260}, "16.", 9, named.elems[cap].block);
        named.line({70, 250, 160, 260}, "A shape in the margin", 9, named.elems[cap].block);
        QTest::newRow("a shape that a caption beside it names") << named << std::vector<Rect>{{300, 250, 430, 330}};
        Sheet far = named;
        far.elems[shape].bbox = {320, 250, 450, 330};
        QTest::newRow("the caption further off than a quarter of the page") << far << std::vector<Rect>{};
        // Code between rules of one width down a page, the text's paragraphs
        // running between the boxes, a comment set apart at the same place
        // in each: no table. Nor is a listing framed by two rules and two
        // uprights, its declarations lined up in columns.
        const auto code_line = [](Sheet& s, const Rect& r, const QString& line) {
            s.elems[s.text(r, line, 10)].mono = true;
        };
        Sheet open_boxes;
        open_boxes.paragraph(72, 523, 100, 4);
        open_boxes.paragraph(72, 523, 215, 3);
        open_boxes.paragraph(72, 523, 315, 4);
        for (double y : {160.0, 260.0}) {
            open_boxes.graphic({93, y, 518, y});
            open_boxes.graphic({93, y + 40, 518, y + 40});
            code_line(open_boxes, {112, y + 5, 280, y + 15}, "for Object_Dir use \"obj\";");
            code_line(open_boxes, {296, y + 5, 306, y + 15}, "--");
            code_line(open_boxes, {316, y + 5, 337, y + 15}, "<<<<");
            code_line(open_boxes, {97, y + 20, 149, y + 30}, "end Build;");
        }
        QTest::newRow("code boxes between rules, paragraphs between them") << open_boxes << std::vector<Rect>{};
        Sheet framed_code;
        framed_code.paragraph(72, 523, 100, 4);
        framed_code.paragraph(72, 523, 400, 4);
        framed_code.box_lines({69, 160, 526, 250});
        for (int k = 0; k < 6; ++k) {
            const double y = 165 + 13.0 * k;
            code_line(framed_code, {72, y, 190, y + 10}, "with Sax.Locators;");
            if (k % 2 == 0)
                code_line(framed_code, {208, y, 300, y + 10}, "use Sax.Locators;");
        }
        QTest::newRow("a listing in a frame, its lines in columns") << framed_code << std::vector<Rect>{};
        // Two such frames a little wider than the text, a paragraph of it
        // between them: two listings, not one table of four rules.
        Sheet two_frames;
        two_frames.paragraph(72, 523, 100, 4);
        two_frames.paragraph(72, 523, 262, 3);
        two_frames.paragraph(72, 523, 420, 4);
        for (double top : {160.0, 310.0}) {
            two_frames.box_lines({69, top, 526, top + 90});
            for (int k = 0; k < 6; ++k) {
                const double y = top + 5 + 13.0 * k;
                code_line(two_frames, {72, y, 190, y + 10}, ">>> lapack.gels(+A, x1)");
                if (k % 2 == 0)
                    code_line(two_frames, {300, y, 420, y + 10}, "# x1 minimizes");
            }
        }
        QTest::newRow("framed listings a little wider than the text, a paragraph between them")
            << two_frames << std::vector<Rect>{};
        // Two panels of one picture, apart, drawn cut to the picture's box,
        // and its title over them in print larger than the text's: one
        // figure with its title.
        Sheet one_picture;
        one_picture.paragraph(72, 523, 100, 4);
        one_picture.paragraph(72, 523, 400, 4);
        const int first_graphic = int(one_picture.elems.size());
        one_picture.plot({100, 200, 250, 320});
        one_picture.plot({300, 200, 450, 320});
        for (size_t i = first_graphic; i < one_picture.elems.size(); ++i)
            one_picture.elems[i].clip = 0;
        one_picture.text({245, 180, 305, 192}, "demohyper", 12);
        QTest::newRow("a picture's panels apart, its title over them")
            << one_picture << std::vector<Rect>{{100, 180, 450, 320}};
        // Its labels reach no further than the running text under it,
        // however far down one of them hangs.
        Sheet hanging = one_picture;
        hanging.paragraph(72, 523, 330, 3);
        hanging.elems[hanging.text({200, 318, 210, 470}, "log1p(exp(x)) - x", 9)].dir = DOWN;
        QTest::newRow("a picture's panels apart, a label hanging past the text under them")
            << hanging << std::vector<Rect>{{100, 180, 450, 327}};
        // A matrix printed by a program in a frame of its own: code, though
        // its numbers stand in rows and columns.
        Sheet matrix;
        matrix.paragraph(72, 523, 100, 4);
        matrix.paragraph(72, 523, 300, 4);
        matrix.box_lines({93, 160, 543, 240});
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 5; ++col) {
                const double x = 100 + 50.0 * col, y = 165 + 12.0 * row;
                const bool one = col == row % 5;
                code_line(matrix, {x, y, x + (one ? 42 : 6), y + 10}, one ? "1.00e+00" : "0");
            }
        QTest::newRow("a printed matrix in a frame") << matrix << std::vector<Rect>{};
    }
    void uncaptioned_clusters()
    {
        check_found(add_uncaptioned_clusters);
    }

    void example_parts_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<std::vector<Rect>>("found");
        Sheet text;
        text.paragraph(72, 523, 100, 6);
        text.paragraph(72, 523, 600, 6);
        // Code on a ground tinted a line at a time, 230 to 317.
        Sheet code = text;
        for (int k = 0; k < 6; ++k) {
            code.graphic({72, 230 + 14.5 * k, 523, 244.5 + 14.5 * k});
            code.text({72, 232 + 14.5 * k, 300, 242 + 14.5 * k}, QString("\\draw (%1,0) -- (0,%1);").arg(k), 10);
        }
        Sheet result = code;
        result.box_lines({72, 340, 523, 440});
        result.plot({200, 350, 400, 430}, 9);
        Sheet titled = result;
        titled.text({200, 212, 395, 222}, "Example 4.2: the code and what it draws", 10);
        QTest::newRow("code with its title over it and its framed result under it")
            << titled << std::vector<Rect>{{72, 212, 523, 440}};
        QTest::newRow("code continued from the page before, its framed result under it")
            << result << std::vector<Rect>{{72, 230, 523, 440}};
        Sheet title_only = code;
        title_only.text({200, 212, 395, 222}, "Example 4.3: the result on the next page", 10);
        QTest::newRow("code with its title, the result on the next page")
            << title_only << std::vector<Rect>{{72, 212, 523, 317}};
        QTest::newRow("code alone") << code << std::vector<Rect>{};
        // A drawing framed across the text under code whose ground reaches
        // out past the text into the margins: its own object, not the code's
        // result, which is framed as wide as the code's ground.
        Sheet padded = code;
        padded.box_lines({75, 340, 520, 440});
        padded.plot({200, 350, 400, 430}, 9);
        QTest::newRow("code over a framed drawing narrower than its ground")
            << padded << std::vector<Rect>{{75, 340, 520, 440}};
        // Cells side by side on the ground: a table, no example's code.
        Sheet table = text;
        for (int k = 0; k < 6; ++k) {
            table.graphic({72, 230 + 14.5 * k, 523, 244.5 + 14.5 * k});
            for (double x : {80.0, 240.0, 400.0})
                table.text({x, 232 + 14.5 * k, x + 60, 242 + 14.5 * k}, QString::number(k * x), 10);
        }
        table.box_lines({72, 340, 523, 440});
        table.plot({200, 350, 400, 430}, 9);
        QTest::newRow("a table on a ground over a framed drawing")
            << table << std::vector<Rect>{{72, 230, 523, 317}, {72, 340, 523, 440}};
    }
    void example_parts()
    {
        check_found(join_example_parts);
    }

    void text_tables_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<std::vector<Rect>>("found");
        // Rows of cells starting at three places, as long as their words,
        // two cells run together in one row.
        const double widths[6][3] = {{70, 40, 66}, {61, 82, 98}, {168, 0, 49}, {67, 62, 37}, {74, 85, 31},
                                     {18, 46, 37}};
        Sheet table;
        table.paragraph(72, 523, 100, 6);
        for (int k = 0; k < 6; ++k)
            for (int c = 0; c < 3; ++c)
                if (widths[k][c] > 0)
                    table.text({72.0 + 110 * c, 200.0 + 16 * k, 72.0 + 110 * c + widths[k][c], 209.0 + 16 * k},
                               "cell", 9);
        table.paragraph(72, 523, 320, 6);
        QTest::newRow("cells in three columns") << table << std::vector<Rect>{{72, 200, 390, 289}};
        // Narrow columns of running text, ragged: each line fills its column.
        Sheet running;
        running.paragraph(72, 523, 100, 6);
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c)
                running.text({72.0 + 150 * c, 200.0 + 12 * k, 72.0 + 150 * c + 132 - 4 * ((k + c) % 3),
                              209.0 + 12 * k},
                             "words of a narrow column of text", 9);
        running.paragraph(72, 523, 320, 30);
        QTest::newRow("columns of running text") << running << std::vector<Rect>{};
        Sheet short_table;
        short_table.paragraph(72, 523, 100, 6);
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c)
                short_table.text({72.0 + 110 * c, 200.0 + 16 * k, 72.0 + 110 * c + widths[k][c], 209.0 + 16 * k},
                                 "cell", 9);
        QTest::newRow("four rows are too few to tell") << short_table << std::vector<Rect>{};
    }
    void text_tables()
    {
        check_found(add_text_tables);
    }

    void side_captions_data()
    {
        QTest::addColumn<std::vector<Rect>>("figures");
        QTest::addColumn<Rect>("caption");
        QTest::addColumn<std::vector<Rect>>("between"); // lines of text on the page
        QTest::addColumn<std::vector<Rect>>("joined");
        const Rect fig{100, 200, 300, 400};
        const std::vector<Rect> none;
        QTest::newRow("to the right, level with it")
            << std::vector<Rect>{fig} << Rect{310, 300, 420, 330} << none << std::vector<Rect>{{100, 200, 420, 400}};
        QTest::newRow("to the left") << std::vector<Rect>{fig} << Rect{20, 250, 90, 280} << none
                                     << std::vector<Rect>{{20, 200, 300, 400}};
        QTest::newRow("more than three lines off, text between")
            << std::vector<Rect>{fig} << Rect{350, 300, 460, 330} << std::vector<Rect>{{305, 305, 345, 315}}
            << std::vector<Rect>{fig};
        QTest::newRow("out in the margin, nothing between")
            << std::vector<Rect>{fig} << Rect{400, 300, 500, 330} << none << std::vector<Rect>{{100, 200, 500, 400}};
        QTest::newRow("further out than a quarter of the page")
            << std::vector<Rect>{fig} << Rect{450, 300, 550, 330} << none << std::vector<Rect>{fig};
        QTest::newRow("starting over the figure's top") << std::vector<Rect>{fig} << Rect{310, 190, 420, 215} << none
                                                        << std::vector<Rect>{fig};
        QTest::newRow("less than half level with it") << std::vector<Rect>{fig} << Rect{310, 390, 420, 420} << none
                                                      << std::vector<Rect>{fig};
        QTest::newRow("the nearer of two figures")
            << std::vector<Rect>{fig, {425, 200, 525, 400}} << Rect{320, 300, 410, 320} << none
            << std::vector<Rect>{fig, {320, 200, 525, 400}};
    }
    void side_captions()
    {
        QFETCH(std::vector<Rect>, figures);
        QFETCH(Rect, caption);
        QFETCH(std::vector<Rect>, between);
        QFETCH(std::vector<Rect>, joined);
        std::vector<Elem> lines;
        for (const Rect& r : between) {
            Elem e;
            e.kind = Kind::Text;
            e.bbox = r;
            lines.push_back(e);
        }
        Page page(lines, W, H);
        page.bs = 10; // three body lines: 36 points
        page.results = figures;
        page.beside = {caption};
        join_side_captions(page);
        QCOMPARE(text_of(page.results), text_of(joined));
    }

    void merge_data()
    {
        QTest::addColumn<std::vector<Rect>>("boxes");
        QTest::addColumn<std::vector<Rect>>("merged");
        QTest::newRow("apart") << std::vector<Rect>{{0, 0, 10, 10}, {20, 0, 30, 10}}
                               << std::vector<Rect>{{0, 0, 10, 10}, {20, 0, 30, 10}};
        QTest::newRow("overlapping by half") << std::vector<Rect>{{0, 0, 10, 10}, {5, 0, 15, 10}}
                                             << std::vector<Rect>{{0, 0, 15, 10}};
        QTest::newRow("touching by a fifth") << std::vector<Rect>{{0, 0, 10, 10}, {8, 0, 18, 10}}
                                             << std::vector<Rect>{{0, 0, 10, 10}, {8, 0, 18, 10}};
        QTest::newRow("a small box inside a large one") << std::vector<Rect>{{0, 0, 100, 100}, {10, 10, 20, 20}}
                                                        << std::vector<Rect>{{0, 0, 100, 100}};
        // The third joins the first, and only then does the second reach them.
        QTest::newRow("joins go on until none is left")
            << std::vector<Rect>{{0, 0, 10, 10}, {12, 0, 22, 10}, {6, 0, 16, 10}} << std::vector<Rect>{{0, 0, 22, 10}};
        QTest::newRow("an empty box is dropped") << std::vector<Rect>{{5, 5, 5, 20}, {0, 0, 10, 10}}
                                                 << std::vector<Rect>{{0, 0, 10, 10}};
    }
    void merge()
    {
        QFETCH(std::vector<Rect>, boxes);
        QFETCH(std::vector<Rect>, merged);
        QCOMPARE(text_of(merge_overlapping(boxes)), text_of(merged));
    }

    // A writer may drop the weight and the pitch that an embedded font's
    // own data gives: the font's data here is a regular face's, and only
    // its name can say that it is bold or fixed-pitch.
    void font_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("mono");
        QTest::newRow("bold in the name") << "ABCDEF+Helvetica-Bold" << true << false;
        QTest::newRow("black in the name") << "SourceSans-Black" << true << false;
        QTest::newRow("TeX's bold extended, subset") << "RDVWSG+CMBX10" << true << false;
        QTest::newRow("TeX's bold, not extended") << "CMB10" << true << false;
        QTest::newRow("TeX's sans bold") << "CMSSBX10" << true << false;
        QTest::newRow("EC bold") << "SFBX1000" << true << false;
        QTest::newRow("a short PostScript name, bold") << "ptmb8r" << true << false;
        QTest::newRow("a short PostScript name, demi") << "pagd8r" << true << false;
        QTest::newRow("a short PostScript name, regular") << "ptmr8r" << false << false;
        QTest::newRow("URW's Times, its bold named medium") << "YBBOGW+NimbusRomNo9L-Medi" << true << false;
        QTest::newRow("URW's Times, regular") << "CSEPUI+NimbusRomNo9L-Regu" << false << false;
        QTest::newRow("TeX's roman") << "OQTBHK+CMR10" << false << false;
        QTest::newRow("a family that starts like bold") << "CMBright" << false << false;
        QTest::newRow("a regular font") << "Times-Roman" << false << false;
        QTest::newRow("TeX's typewriter") << "CMTT10" << false << true;
        QTest::newRow("a Times-like typewriter, subset") << "KSDVXC+txtt" << false << true;
        QTest::newRow("its bold") << "RWEHEM+txbtt" << true << true;
        QTest::newRow("its successor's, in T1 encoding") << "DZWFIH+t1xtt" << false << true;
        QTest::newRow("EC typewriter") << "ECTT1000" << false << true;
        QTest::newRow("Courier, short PostScript name") << "pcrr8r" << false << true;
        QTest::newRow("Courier's like from TeX Gyre") << "TeXGyreCursor-Regular" << false << true;
    }
    void font_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, bold);
        QFETCH(bool, mono);
        fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
        QVERIFY(ctx);
        bool got_bold = false, got_mono = false;
        fz_font* font = nullptr;
        fz_try(ctx)
        {
            int len = 0;
            const unsigned char* data = fz_lookup_base14_font(ctx, "Times-Roman", &len);
            font = fz_new_font_from_memory(ctx, name.toUtf8().constData(), data, len, 0, 0);
            got_bold = is_bold_font(ctx, font);
            got_mono = is_mono_font(ctx, font);
        }
        fz_always(ctx) fz_drop_font(ctx, font);
        fz_catch(ctx) QFAIL(fz_caught_message(ctx));
        fz_drop_context(ctx);
        QCOMPARE(got_bold, bold);
        QCOMPARE(got_mono, mono);
    }
};

QTEST_APPLESS_MAIN(TestFigureSteps)
#include "test_figure_steps.moc"
