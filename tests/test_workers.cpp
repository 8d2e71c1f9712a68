// The three background jobs: rasterizing a PDF, analysing pages, writing
// crop files. Fixtures are made here: PDFs with QPdfWriter or by hand,
// page images with QPainter.

#include "figure_detector.h"
#include "test_util.h"
#include "workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

// ------------------------------------------------------------ running jobs

struct Trace {
    // Percentages are kept as text next to the two words, so one list comparison checks the
    // values, their order and that nothing extra arrived.
    QStringList events; // "33", …, "failed", "finished" in order of arrival
    QString failure;
    QStringList failures;
    QStringList result;
    BoxMap coords;
};

// Runs a job the way the window does: signals queued to this thread.
template <typename Job> Trace run_job(Job& job)
{
    Trace trace;
    // Serves as context object for the connections: it lives in the calling thread, so signals
    // emitted by the worker are queued here and the lambdas never touch the trace from another
    // thread. It is declared after the trace and so destroyed first, which cuts the connections
    // before the captured references go stale.
    QObject receiver;
    QObject::connect(&job, &Job::progress_changed, &receiver,
                     [&](int p) { trace.events << QString::number(p); });
    // The signal signatures differ by job: the analysis delivers a box map, the other two a list
    // of paths. The branch is chosen at compile time because the lambda for the wrong signature
    // would not compile.
    if constexpr (std::is_same_v<Job, AnalyzeThread>) {
        QObject::connect(&job, &Job::finished, &receiver, [&](const BoxMap& m) {
            trace.events << "finished";
            trace.coords = m;
        });
    } else {
        QObject::connect(&job, &Job::finished, &receiver, [&](const QStringList& l) {
            trace.events << "finished";
            trace.result = l;
        });
        // The PDF job reports one message for the whole run, the export a list with an entry per
        // failed crop. No failure handler is connected for the analysis.
        if constexpr (std::is_same_v<Job, PDFLoadThread>)
            QObject::connect(&job, &Job::failed, &receiver, [&](const QString& f) {
                trace.events << "failed";
                trace.failure = f;
            });
        else
            QObject::connect(&job, &Job::failed, &receiver, [&](const QStringList& f) {
                trace.events << "failed";
                trace.failures = f;
            });
    }
    job.start();
    // Waiting blocks this thread without an event loop, so the signals pile up as posted events.
    // The limit is five minutes; past it the program is aborted, since returning would destroy a
    // thread object that is still running.
    if (!job.wait(300000))
        qFatal("job did not end");
    // Delivers the queued signals in the order they were emitted. Without this step the trace
    // would come back empty, because nothing has been dispatched since the start of the job.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return trace;
}

// Keeps whatever is not one of the two closing words, in order of arrival. Its length is the
// number of progress steps the job reported.
QStringList progress_of(const Trace& t)
{
    QStringList p;
    for (const QString& e : t.events)
        if (e != "failed" && e != "finished")
            p << e;
    return p;
}

// Turns expected percentages into the text form the trace holds. The jobs round down, so three
// steps are written as 33, 66, 100.
QStringList percents(std::initializer_list<int> values)
{
    QStringList out;
    for (int v : values)
        out << QString::number(v);
    return out;
}

// ------------------------------------------------------------ fixtures

// Page kinds: P letter portrait, L letter landscape, G legal portrait.
void write_pdf(const QString& path, const QString& kinds)
{
    // The writer works at its default of 1200 units an inch, so a letter page is 10200 by 13200
    // units and an offset of 600 is half an inch.
    QPdfWriter writer(path);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // A new size or orientation takes effect with the next page begun. It therefore has to be set
    // before the painter opens the first page, and before newPage() for each later one.
    const auto layout = [&](QChar kind) {
        writer.setPageSize(QPageSize(kind == 'G' ? QPageSize::Legal : QPageSize::Letter));
        writer.setPageOrientation(kind == 'L' ? QPageLayout::Landscape : QPageLayout::Portrait);
    };
    // Reads the first letter unconditionally, so the string of kinds must not be empty.
    layout(kinds[0]);
    QPainter p(&writer);
    for (int i = 0; i < kinds.size(); ++i) {
        if (i > 0) {
            layout(kinds[i]);
            writer.newPage();
        }
        // Taken again for each page, because size and orientation may have changed since the last
        // one.
        const QRect area(0, 0, writer.width(), writer.height());
        p.setPen(QPen(Qt::black, 8));
        p.drawRect(area.adjusted(600, 600, -600, -600));
        p.drawLine(area.topLeft() + QPoint(900, 900), area.bottomRight() - QPoint(900, 900));
        QFont font("Sans");
        font.setPointSize(14);
        p.setFont(font);
        // The twelve baselines run from 1600 to 6000 units, clear of the filled block that starts
        // at 7000. Both also fit a landscape letter page, which is 10200 units high.
        for (int line = 0; line < 12; ++line)
            p.drawText(1200, 1600 + line * 400,
                       QStringLiteral("Page %1, line %2: the quick brown fox jumps").arg(i + 1).arg(line));
        p.fillRect(QRect(1200, 7000, 3000, 1500), QColor(40, 90, 200));
    }
}

// A minimal PDF written by hand: one empty page per media box.
QByteArray raw_pdf(const QVector<QSizeF>& boxes)
{
    QByteArray pdf = "%PDF-1.4\n";
    // Byte position of each object, with object n at index n - 1. The cross-reference table at the
    // end is built from this list.
    QVector<int> offsets;
    // Notes the position before appending, then uses the new list size as the object number.
    // Numbers thus follow the order of the calls: 1 is the catalogue, 2 the page tree, 3 onwards
    // the pages. Swapping calls would break the fixed references "1 0 R" and "2 0 R".
    const auto object = [&](const QByteArray& body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    // These references point forward to pages not yet written, which holds as long as the pages
    // directly follow object 2. With no boxes the list stays empty and the count is 0, which gives
    // a readable document without pages.
    QByteArray kids;
    for (int i = 0; i < boxes.size(); ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(boxes.size()) + " >>");
    for (const QSizeF& b : boxes)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(b.width()) + " "
               + QByteArray::number(b.height()) + "] >>");
    // Must be read before the table is appended, since startxref has to give the position of the
    // word "xref" itself.
    const int xref = pdf.size();
    // The count is one more than the objects because entry 0 heads the list of free entries.
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // The format wants entries of exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter n, a space and the newline. Dropping the trailing space would shift every later
    // entry.
    for (int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Re-saves `source` with a user password, through MuPDF.
bool encrypt_pdf(const QString& source, const QString& target)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    bool ok = true;
    const QByteArray in = QFile::encodeName(source), out = QFile::encodeName(target);
    // MuPDF's try blocks rest on setjmp and longjmp. Without this mark the pointer assigned inside
    // the block could have a stale value in the clean-up after an error.
    fz_var(doc);
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, in.constData());
        pdf_write_options opts = pdf_default_write_options;
        opts.do_encrypt = PDF_ENCRYPT_AES_256;
        // All bits set, so every permission is granted and the password is the one obstacle to
        // opening the file.
        opts.permissions = -1;
        // A non-empty user password is what makes the file refuse to open without one; an owner
        // password alone would still let a reader display it.
        std::strcpy(opts.upwd_utf8, "user");
        std::strcpy(opts.opwd_utf8, "owner");
        pdf_save_document(ctx, doc, out.constData(), &opts);
    }
    // Runs after success and after an error alike, and accepts the null pointer left behind when
    // opening failed.
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    // The error ends here and becomes a plain false, which the calling test turns into a skip
    // rather than a failure.
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// One page of a single kind: T text, V vector plot, L long slanted lines
// (hairlines and 2 px wide at 200 dpi), I photo-like image.
void write_kind_pdf(const QString& path, QChar kind)
{
    QPdfWriter writer(path);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter p(&writer);
    const QRect area(0, 0, writer.width(), writer.height());
    if (kind == 'T') {
        QFont font("Sans");
        font.setPointSize(9);
        p.setFont(font);
        // Sixty lines set 160 units apart, about 27 pixels at 200 dpi. Text this dense is certain
        // to be cut by the edges of 64-row bands.
        for (int line = 0; line < 60; ++line)
            p.drawText(600, 600 + line * 160,
                       QStringLiteral("Line %1: Sphinx of black quartz, judge my vow 0123456789").arg(line));
    } else if (kind == 'V') {
        // A plot: a grid, curves and a translucent fill crossing many band
        // edges.
        p.setRenderHint(QPainter::Antialiasing);
        const QRect plot = area.adjusted(700, 900, -700, -2500);
        p.setPen(QPen(Qt::lightGray, 3));
        for (int i = 0; i <= 20; ++i) {
            p.drawLine(plot.left() + plot.width() * i / 20, plot.top(), plot.left() + plot.width() * i / 20, plot.bottom());
            p.drawLine(plot.left(), plot.top() + plot.height() * i / 20, plot.right(), plot.top() + plot.height() * i / 20);
        }
        // Three waves that differ in everything: hue 0, 120 and 240, pen width 7, 12 and 17 units,
        // and a swing of 45, 35 and 25 percent of the plot's height, with more oscillations each
        // time.
        for (int c = 0; c < 3; ++c) {
            QPainterPath curve;
            for (int x = 0; x <= 400; ++x) {
                const double t = x / 400.0;
                const QPointF pt(plot.left() + t * plot.width(),
                                 plot.center().y() - std::sin(t * (6 + 4 * c)) * plot.height() * (0.45 - 0.1 * c));
                // The first point opens the path. A lineTo() there would draw a stray line from
                // the origin of the page.
                x == 0 ? curve.moveTo(pt) : curve.lineTo(pt);
            }
            p.setPen(QPen(QColor::fromHsv(120 * c, 220, 200), 7 + 5 * c));
            p.drawPath(curve);
        }
        p.setPen(QPen(Qt::black, 8));
        p.setBrush(QColor(200, 60, 40, 160));
        // The last two arguments are radii, so the ellipse covers two thirds of the plot's height.
        // The alpha of 160 lets grid and curves show through, which makes the result depend on
        // blending.
        p.drawEllipse(plot.center(), plot.width() / 5, plot.height() / 3);
    } else if (kind == 'L') {
        // The upper end moves 170 units a line and the lower end 130, so the lean changes along
        // the row: 600 units to the right for i = 0, upright at i = 15 (both ends at 2850), 960 to
        // the left for i = 39.
        for (int i = 0; i < 40; ++i) {
            // At 200 dpi a pixel is 6 units, so 12 units make 2 pixels and 2 units a third of a
            // pixel.
            p.setPen(QPen(Qt::black, i % 2 ? 2 : 12));
            p.drawLine(area.left() + 300 + i * 170, area.top() + 300, area.left() + 900 + i * 130, area.bottom() - 300);
        }
    } else {
        // Noise over a gradient, drawn scaled so that MuPDF resamples it.
        QImage photo(300, 220, QImage::Format_RGB32);
        // A fixed seed gives the same picture on every run, so the measured differences are
        // repeatable.
        quint32 seed = 12345;
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The top two bits give 0 to 3, so the noise lies between -2 and 1.
                const int noise = int(seed >> 30) - 2;
                // Near the left and top edges the noise can push a channel below zero. Without the
                // clamp, -2 would wrap round to 254 and leave a bright speck.
                photo.setPixel(x, y, qRgb(std::clamp(x * 255 / 300 + noise, 0, 255),
                                          std::clamp(y * 255 / 220 + noise, 0, 255),
                                          std::clamp(128 + (x - y) / 3 + noise, 0, 255)));
            }
        // The target is about 9000 by 9400 units, or 1500 by 1567 pixels at 200 dpi, so the 300 by
        // 220 picture is enlarged five times across and seven times down.
        p.drawImage(area.adjusted(600, 800, -600, -3000), photo);
    }
}

// ------------------------------------------------------------ reference resize

// Plain double-precision Lanczos-3, widened by the factor when shrinking.
struct Tap {
    // Source pixel to read, already clamped into the image. Near an edge several taps of one
    // output pixel may name the same index.
    int index;
    double weight;
};

// Gives, for each of the `dst` output positions, the source positions and weights that make it up.
// The function knows one dimension only; the resize calls it once for columns and once for rows.
std::vector<std::vector<Tap>> lanczos_taps(int src, int dst)
{
    const double scale = double(dst) / src;
    // Below 1 only when shrinking. It stretches the kernel over more source pixels so that fine
    // detail is averaged out; enlarging keeps the plain width of 3.
    const double f = std::min(1.0, scale);
    // Halving, for instance, gives f = 0.5 and a reach of 6 source pixels to each side.
    const double support = 3 / f;
    const auto kernel = [](double x) {
        x = std::fabs(x);
        // The formula below is 0/0 at the centre, where its limit is 1.
        if (x < 1e-12)
            return 1.0;
        if (x >= 3)
            return 0.0;
        const double px = M_PI * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    };
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
    for (int o = 0; o < dst; ++o) {
        // Matches pixel centres, not corners. When halving, output 0 lands on source position 0.5,
        // midway between pixels 0 and 1; leaving out the half-pixel terms would shift the whole
        // image.
        const double centre = (o + 0.5) / scale - 0.5;
        double sum = 0;
        for (int j = int(std::ceil(centre - support)); j <= int(std::floor(centre + support)); ++j) {
            const double w = kernel((j - centre) * f);
            // The weight belongs to the true position j, while the pixel is taken from the nearest
            // one inside the image. The border pixel is thereby repeated outwards.
            taps[size_t(o)].push_back({std::clamp(j, 0, src - 1), w});
            sum += w;
        }
        // Sampled weights do not add up to exactly 1. Dividing by their sum keeps a flat colour
        // flat instead of slightly lighter or darker.
        for (Tap& t : taps[size_t(o)])
            t.weight /= sum;
    }
    return taps;
}

QImage reference_resize(const unsigned char* src, int stride, int w, int h, int dw, int dh)
{
    const auto hx = lanczos_taps(w, dw), vy = lanczos_taps(h, dh);
    // Result of the horizontal pass: source height by target width, three channels. It stays
    // unrounded in double precision so that rounding happens once, at the very end.
    std::vector<double> mid(size_t(h) * dw * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // Rows are addressed through the stride in bytes, which may be larger than three
                // times the width.
                for (const Tap& t : hx[size_t(x)])
                    v += t.weight * src[y * stride + t.index * 3 + c];
                mid[(size_t(y) * dw + x) * 3 + c] = v;
            }
    QImage out(dw, dh, QImage::Format_RGB888);
    for (int y = 0; y < dh; ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // Here the tap index is a row of the intermediate image; the column stays fixed.
                for (const Tap& t : vy[size_t(y)])
                    v += t.weight * mid[(size_t(t.index) * dw + x) * 3 + c];
                // Lanczos weights are partly negative, so values beside a sharp edge can overshoot
                // the range. Without the clamp a -3 would be stored as 253.
                line[x * 3 + c] = uchar(std::clamp(std::lround(v), 0L, 255L));
            }
    }
    return out;
}

// ------------------------------------------------------------ page images

QString make_page(const QString& path, QColor fill = QColor(200, 30, 30), QSize size = QSize(200, 100),
                  const char* format = nullptr, QImage::Format pixels = QImage::Format_RGB32)
{
    // Creates the parent folders as well, so tests can name pages in subfolders that do not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage page(size, pixels);
    page.fill(fill);
    // With a null format Qt picks the encoding from the file suffix. A failed save is only a
    // warning, and the path is returned all the same, so the test shows the failure later.
    if (!page.save(path, format))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// Hidden entries count too, so a leftover dot file or a crop named ".jpg-1" is seen. Subfolders
// are not listed.
QStringList names_in(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

} // namespace

// Qt Test calls the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row, so column names and types must
// agree with its QFETCH lines.
class TestWorkers : public QObject {
    Q_OBJECT

private slots:
    void rasterize_data();
    void rasterize();
    void rasterize_no_pages();
    void rasterize_failures_data();
    void rasterize_failures();
    void resize_matches_lanczos_reference();
    void banded_matches_whole_page_data();
    void banded_matches_whole_page();

    void analyze_data();
    void analyze();
    void analyze_figures_fallback_data();
    void analyze_figures_fallback();

    void export_naming_data();
    void export_naming();
    void export_fill_beyond_edge_data();
    void export_fill_beyond_edge();
    void export_greyscale_jpeg_data();
    void export_greyscale_jpeg();
    void export_replaces_existing_entry_data();
    void export_replaces_existing_entry();
    void export_failures_reported();
    void export_bytes_match_per_box_decoding_data();
    void export_bytes_match_per_box_decoding();

private:
    QTemporaryDir tmp;
};

// ============================================================ rasterizer

void TestWorkers::rasterize_data()
{
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("ppi");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QList<QSize>>("sizes");

    // Heights are rounded down: a letter page at 300 ppi is 2550 x 3300 pixels, and 3300 * 1600 /
    // 2550 = 2070.6 becomes 2070.
    QTest::newRow("letter, 3 pages, jpg")
        << "PPP" << "jpg" << 1600 << 300 << percents({33, 66, 100})
        << QList<QSize>{{1600, 2070}, {1600, 2070}, {1600, 2070}};
    // The sides are swapped here: 2550 * 1600 / 3300 = 1236.4, so 1236.
    QTest::newRow("letter landscape, png")
        << "L" << "png" << 1600 << 300 << percents({100}) << QList<QSize>{{1600, 1236}};
    // The format is accepted in any case, but the file suffix keeps the spelling that was asked
    // for.
    QTest::newRow("JPG in capitals")
        << "P" << "JPG" << 400 << 72 << percents({100}) << QList<QSize>{{400, 517}};
    // At 72 ppi the page is only 612 pixels wide, so the job has to scale up to reach 1000.
    QTest::newRow("narrow page is enlarged")
        << "P" << "png" << 1000 << 72 << percents({100}) << QList<QSize>{{1000, 1294}};
    // The height is worked out for each page: legal gives 4200 * 1600 / 2550 = 2635.3. A height
    // kept from the first page would show here.
    QTest::newRow("mixed page sizes")
        << "PGL" << "jpeg" << 1600 << 300 << percents({33, 66, 100})
        << QList<QSize>{{1600, 2070}, {1600, 2635}, {1600, 1236}};
    QList<QSize> ten;
    for (int i = 0; i < 10; ++i)
        ten << QSize(300, 388);
    // Progress is measured against the ten pages that are rendered, not the 25 in the document, so
    // it still ends at 100.
    QTest::newRow("25 pages, first ten only")
        << QString(25, 'P') << "png" << 300 << 72
        << percents({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) << ten;
}

void TestWorkers::rasterize()
{
    QFETCH(QString, kinds);
    QFETCH(QString, fmt);
    QFETCH(int, width);
    QFETCH(int, ppi);
    QFETCH(QStringList, progress);
    QFETCH(QList<QSize>, sizes);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("doc.pdf");
    write_pdf(pdf, kinds);
    const QString out = dir.filePath("resources");
    QVERIFY(QDir().mkpath(out));

    PDFLoadThread job(pdf, out, fmt, width, ppi, 90);
    const Trace t = run_job(job);
    // Comparing the complete list also proves that no failure was reported and that the job
    // finished once, after the last percentage.
    QCOMPARE(t.events, progress + QStringList{"finished"});

    QStringList expected;
    // Page numbers start at 1 and are padded to three digits: index 9 gives img_p010.
    for (int i = 0; i < sizes.size(); ++i)
        expected << QDir(out).filePath(QStringLiteral("img_p%1.%2").arg(i + 1, 3, 10, QChar('0')).arg(fmt));
    QCOMPARE(t.result, expected);
    // Compares the folder with the expected count, which catches an eleventh page or a temporary
    // file that the returned list would not mention.
    QCOMPARE(names_in(out).size(), sizes.size());

    const bool jpeg = fmt.toLower().startsWith("jp");
    for (int i = 0; i < sizes.size(); ++i) {
        QImageReader reader(expected[i]);
        // Looks at the bytes and ignores the suffix; otherwise a PNG saved under a .jpg name could
        // pass. It has to be set before the format is asked for.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray(jpeg ? "jpeg" : "png"));
        QCOMPARE(reader.size(), sizes[i]);
        check_resolution(expected[i], ppi, 3);
        if (!jpeg) {
            const PngHeader h = read_png_header(read_file(expected[i]));
            QCOMPARE(h.depth, 8);
            QCOMPARE(h.colour, 2); // RGB, no alpha
        }
    }
}

void TestWorkers::rasterize_no_pages()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("empty.pdf");
    write_file(pdf, raw_pdf({}));
    PDFLoadThread job(pdf, dir.path(), "jpg", 1600, 300, 90);
    const Trace t = run_job(job);
    // A document without pages counts as success: no progress, no failure, just the end with an
    // empty list.
    QCOMPARE(t.events, QStringList{"finished"});
    QVERIFY(t.result.isEmpty());
}

void TestWorkers::rasterize_failures_data()
{
    // Column `setup` picks the fixture, `written` is the number of pages completed before the
    // failure, and `says` is text the message must contain. The Korean words are those for
    // password, width and resolution, and "1쪽" and "2쪽" mean page 1 and page 2.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("ppi");
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("says");

    QTest::newRow("missing file") << "missing" << "jpg" << 800 << 72 << 0 << "doc.pdf";
    QTest::newRow("not a PDF") << "text" << "jpg" << 800 << 72 << 0 << "doc.pdf";
    QTest::newRow("damaged beyond repair") << "damaged" << "jpg" << 800 << 72 << 0 << "doc.pdf";
    QTest::newRow("password") << "encrypted" << "jpg" << 800 << 72 << 0 << "암호";
    QTest::newRow("width 0") << "good" << "jpg" << 0 << 72 << 0 << "너비";
    QTest::newRow("ppi 0") << "good" << "jpg" << 800 << 0 << 0 << "해상도";
    QTest::newRow("negative ppi") << "good" << "png" << 800 << -5 << 0 << "해상도";
    QTest::newRow("unknown format") << "good" << "xyz" << 800 << 72 << 0 << "xyz";
    QTest::newRow("output folder missing") << "no folder" << "jpg" << 800 << 72 << 0 << "1쪽";
    // The second page is 2000 x 1 points. At 72 ppi and a width of 100 its height is 1 * 100 /
    // 2000 = 0.05, rounded down to 0, while the first page is already written.
    QTest::newRow("second page scales to height 0") << "flat second" << "png" << 100 << 72 << 1 << "2쪽";
    // Letter at this resolution would be 17 million pixels wide and 22 million high, far beyond
    // what can be allocated.
    QTest::newRow("page too large to render") << "good" << "jpg" << 800 << 2000000 << 0 << "1쪽";
}

void TestWorkers::rasterize_failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, fmt);
    QFETCH(int, width);
    QFETCH(int, ppi);
    QFETCH(int, written);
    QFETCH(QString, says);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("doc.pdf");
    QString out = dir.filePath("resources");
    QVERIFY(QDir().mkpath(out));
    if (setup == "text") {
        write_file(pdf, "These are plain words, not a document.\n");
    } else if (setup == "damaged") {
        // A correct header followed by a repeating pattern of bytes: it looks like a PDF at first
        // but holds no objects to rebuild a document from. The pattern is the same on every run.
        QByteArray junk = "%PDF-1.4\n";
        for (int i = 0; i < 4000; ++i)
            junk += char((i * 7919) % 251);
        write_file(pdf, junk);
    } else if (setup == "encrypted") {
        write_pdf(dir.filePath("plain.pdf"), "P");
        if (!encrypt_pdf(dir.filePath("plain.pdf"), pdf))
            QSKIP("MuPDF could not write an encrypted fixture");
    } else if (setup == "good" || setup == "no folder") {
        write_pdf(pdf, "P");
        if (setup == "no folder") {
            // A regular file stands where the parent folder should be. This blocks writing for any
            // user, whereas removed permissions would not stop an administrator.
            write_file(dir.filePath("plain-file"), "x");
            out = dir.filePath("plain-file/resources");
        }
    } else if (setup == "flat second") {
        write_file(pdf, raw_pdf({QSizeF(612, 792), QSizeF(2000, 1)}));
    }

    PDFLoadThread job(pdf, out, fmt, width, ppi, 90);
    const Trace t = run_job(job);
    // A failure does not replace the normal end: exactly one failure is reported, directly before
    // the single finishing signal. These two counts also make the index size - 2 below valid.
    QCOMPARE(t.events.count("failed"), 1);
    QCOMPARE(t.events.count("finished"), 1);
    QCOMPARE(t.events.last(), QString("finished"));
    QCOMPARE(t.events[t.events.size() - 2], QString("failed"));
    // Progress is reported for completed pages alone, so it stops at the page that failed.
    QCOMPARE(progress_of(t).size(), written);
    QCOMPARE(t.result.size(), written);
    QVERIFY2(t.failure.contains("doc.pdf") && t.failure.contains(says), qPrintable(t.failure));
    // Pages finished before the failure are still delivered, and their files stay on disk.
    for (const QString& path : t.result)
        QVERIFY(QFileInfo(path).isFile());
}

void TestWorkers::resize_matches_lanczos_reference()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("doc.pdf");
    write_pdf(pdf, "P");
    // Letter at 150 ppi is 1275 x 1650 pixels, reduced here to 800 x 1035. The kernel is therefore
    // widened, which tests more than a plain enlargement would.
    const int ppi = 150, width = 800;
    PDFLoadThread job(pdf, dir.path(), "png", width, ppi, 90);
    const Trace t = run_job(job);
    QCOMPARE(t.result.size(), 1);
    const QImage got = QImage(t.result[0]).convertToFormat(QImage::Format_RGB888);

    // The same page rendered here, resized by the reference.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_document* doc = nullptr;
    fz_pixmap* pix = nullptr;
    const QByteArray name = QFile::encodeName(pdf);
    fz_var(doc);
    fz_var(pix);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, name.constData());
        // The last argument asks for no alpha channel, so the samples are three bytes a pixel, as
        // the reference resize expects.
        pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(ppi / 72.f, ppi / 72.f), fz_device_rgb(ctx), 0);
    }
    // There is no clean-up block here: both pointers are released further down, once the samples
    // have been read, and null is accepted there.
    fz_catch(ctx) { pix = nullptr; }
    QImage want;
    if (pix) {
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        // Same rounding down as in the size table; rounding to the nearest could make the images
        // differ by a row.
        const int height = int(h * (double(width) / w));
        want = reference_resize(fz_pixmap_samples(ctx, pix), fz_pixmap_stride(ctx, pix), w, h, width, height);
    }
    fz_drop_pixmap(ctx, pix);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    // Checked after the MuPDF objects are released, because a failed check returns from the test
    // at once.
    QVERIFY(!want.isNull());
    QCOMPARE(got.size(), want.size());

    std::vector<int> diffs;
    double sum = 0;
    // Counts dark samples in the reference. Two blank pages would agree perfectly and prove
    // nothing.
    int dark = 0;
    for (int y = 0; y < got.height(); ++y) {
        const uchar* a = got.constScanLine(y);
        const uchar* b = want.constScanLine(y);
        for (int x = 0; x < got.width() * 3; ++x) {
            const int d = std::abs(int(a[x]) - int(b[x]));
            diffs.push_back(d);
            sum += d;
            dark += b[x] < 128;
        }
    }
    QVERIFY2(dark > 1000, "the page should carry text and lines");
    std::sort(diffs.begin(), diffs.end());
    const double mean = sum / diffs.size();
    // Of the 800 * 1035 * 3 = 2,484,000 samples about 2,484 may differ by more than this value.
    // The mean catches a slight drift over the whole page, this figure a local error; the maximum
    // is only logged.
    const int p999 = diffs[size_t(diffs.size() * 0.999)];
    qDebug() << "mean" << mean << "p999" << p999 << "max" << diffs.back();
    QVERIFY2(mean < 0.1, qPrintable(QString::number(mean)));
    QVERIFY2(p999 <= 4, qPrintable(QString::number(p999)));
}

void TestWorkers::banded_matches_whole_page_data()
{
    QTest::addColumn<QChar>("kind");
    QTest::addColumn<double>("mean_below"); // mean absolute difference in levels
    QTest::addColumn<int>("p999_at_most");
    QTest::addColumn<int>("max_at_most");

    // A maximum of 0 means the two images must be identical in every sample.
    QTest::newRow("text") << QChar('T') << 1e-9 << 0 << 0;
    QTest::newRow("vector plot") << QChar('V') << 1e-9 << 0 << 0;
    // MuPDF samples an image a little differently under each band's clip,
    QTest::newRow("embedded photo") << QChar('I') << 0.05 << 1 << 255;
    // and steps a long edge again from where it enters the clip; a missing
    // or shifted band would differ by far more.
    QTest::newRow("long slanted lines") << QChar('L') << 0.5 << 16 << 24;
}

void TestWorkers::banded_matches_whole_page()
{
    QFETCH(QChar, kind);
    QFETCH(double, mean_below);
    QFETCH(int, p999_at_most);
    QFETCH(int, max_at_most);

    QTemporaryDir dir;
    const QString pdf = dir.filePath("doc.pdf");
    write_kind_pdf(pdf, kind);
    const int ppi = 200, width = 1000; // 1700 x 2200 pixels, 11 MB whole

    // Each rendering gets its own folder, since both would write the same file name. Anything but
    // one page gives a null image, which the test checks later: Qt's check macros return without a
    // value and cannot be used in this lambda.
    const auto render = [&](const QString& folder) {
        const QString out = dir.filePath(folder);
        QDir().mkpath(out);
        PDFLoadThread job(pdf, out, "png", width, ppi, 90);
        const Trace t = run_job(job);
        return t.result.size() == 1 ? QImage(t.result[0]).convertToFormat(QImage::Format_RGB888) : QImage();
    };
    // The counter is shared by all jobs in the program, so the test compares it with its value
    // beforehand and not with zero.
    const int banded_before = PDFLoadThread::banded_pages_for_testing();
    const QImage whole = render("whole");
    // Proves that the first image really was rendered in one piece; otherwise two banded images
    // would be compared.
    QCOMPARE(PDFLoadThread::banded_pages_for_testing(), banded_before);
    // Bands of 64 rows: 34 seams down the page.
    PDFLoadThread::set_band_budget_for_testing(1 << 21);
    const QImage banded = render("banded");
    // The budget is static and outlives the job. It is raised again before the next check, because
    // an early return would leave later tests rendering with the small one.
    PDFLoadThread::set_band_budget_for_testing(size_t(128) << 20);
    QCOMPARE(PDFLoadThread::banded_pages_for_testing(), banded_before + 1);

    QVERIFY(!whole.isNull() && !banded.isNull());
    QCOMPARE(banded.size(), whole.size());
    // The page is 1700 x 2200 pixels before scaling, and 2200 * 1000 / 1700 = 1294.1.
    QCOMPARE(whole.size(), QSize(1000, 1294));

    std::vector<int> diffs;
    double sum = 0;
    int ink = 0;
    for (int y = 0; y < whole.height(); ++y) {
        const uchar* a = whole.constScanLine(y);
        const uchar* b = banded.constScanLine(y);
        for (int x = 0; x < whole.width() * 3; ++x) {
            const int d = std::abs(int(a[x]) - int(b[x]));
            diffs.push_back(d);
            sum += d;
            ink += a[x] < 200;
        }
    }
    QVERIFY2(ink > 5000, "the page should carry something to compare");
    std::sort(diffs.begin(), diffs.end());
    const double mean = sum / diffs.size();
    // Out of 3,882,000 samples about 3,882 may lie above this value.
    const int p999 = diffs[size_t(diffs.size() * 0.999)];
    qDebug() << "mean" << mean << "p999" << p999 << "max" << diffs.back();
    QVERIFY2(mean < mean_below, qPrintable(QString::number(mean)));
    QVERIFY2(p999 <= p999_at_most, qPrintable(QString::number(p999)));
    QVERIFY2(diffs.back() <= max_at_most, qPrintable(QString::number(diffs.back())));
}

// ============================================================ analysis

void TestWorkers::analyze_data()
{
    // A dash in place of the number means that the path is handed to the job but no file is made.
    QTest::addColumn<QStringList>("pages");   // "<path>:<has an object>" under the temp folder
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("boxes_of_last"); // boxes expected under the last key

    // Only pages with boxes get an entry; an empty page is left out, not stored with an empty
    // list.
    QTest::newRow("boxes on the second of three")
        << QStringList{"a/p1.png:0", "a/p2.png:1", "a/p3.png:0"} << percents({33, 66, 100})
        << QStringList{"p2.png"} << 1;
    QTest::newRow("empty list") << QStringList{} << QStringList{} << QStringList{} << 0;
    // An unreadable page still takes its share of the progress and does not stop the pages after
    // it.
    QTest::newRow("missing file")
        << QStringList{"b/gone.png:-", "b/q.png:1"} << percents({50, 100}) << QStringList{"q.png"} << 1;
    // Results are keyed by file name without the folder. The two boxes of the first x.png are
    // replaced, not joined, by the single box of the second.
    QTest::newRow("same name later replaces")
        << QStringList{"c/x.png:2", "d/x.png:1"} << percents({50, 100}) << QStringList{"x.png"} << 1;
    QTest::newRow("nothing found") << QStringList{"e/w.png:0"} << percents({100}) << QStringList{} << 0;
}

void TestWorkers::analyze()
{
    QFETCH(QStringList, pages);
    QFETCH(QStringList, progress);
    QFETCH(QStringList, keys);
    QFETCH(int, boxes_of_last);

    QTemporaryDir dir;
    QStringList images;
    for (const QString& entry : pages) {
        const QString path = dir.filePath(entry.section(':', 0, 0));
        const QString objects = entry.section(':', 1);
        images << path;
        if (objects == "-")
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage page(800, 600, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        // The blocks start 400 pixels apart and are 250 wide, which leaves a gap of 150, so each
        // is an object of its own. The 800-pixel page has room for two.
        for (int i = 0; i < objects.toInt(); ++i)
            p.fillRect(QRect(50 + i * 400, 100, 250, 200), Qt::black);
        p.end();
        QVERIFY(page.save(path));
    }

    AnalyzeThread job(images, 50, false);
    const Trace t = run_job(job);
    QCOMPARE(t.events, progress + QStringList{"finished"});
    QCOMPARE(t.coords.keys(), keys);
    // The guard is needed because last() must not be called on an empty list.
    if (!keys.isEmpty())
        QCOMPARE(t.coords.value(keys.last()).size(), boxes_of_last);
}

// With the figure detector, a page without a text layer goes to the ink
// detector instead of coming back empty; the kinds are counted per box.
void TestWorkers::analyze_figures_fallback_data()
{
    QTest::addColumn<QString>("kinds"); // a page per letter: T text, S scanned
    QTest::addColumn<bool>("figures");  // the figure detector asked for

    QTest::newRow("text page") << "T" << true;
    QTest::newRow("scanned page") << "S" << true;
    // Both orders of the two kinds are tried, so a mix-up between image position and PDF page
    // number would show.
    QTest::newRow("text then scanned") << "TS" << true;
    QTest::newRow("scanned then text") << "ST" << true;
    QTest::newRow("ink detector asked") << "TS" << false;
}

void TestWorkers::analyze_figures_fallback()
{
    QFETCH(QString, kinds);
    QFETCH(bool, figures);
    const int ppi = 150, width = 800;

    QTemporaryDir dir;
    const QString pdf = dir.filePath("doc.pdf");
    write_figure_table_pdf(pdf, kinds);
    QVERIFY(QDir(dir.path()).mkdir("resources"));
    // The same resolution and width go to the rasterizer, the job and the direct detector calls
    // below, so that all of them describe the same page images.
    PDFLoadThread load(pdf, dir.filePath("resources"), "png", width, ppi, 90);
    const QStringList images = run_job(load).result;
    QCOMPARE(images.size(), kinds.size());

    AnalyzeThread job(images, 50, true);
    // Has to be called before the job starts; otherwise it runs with the ink detector alone.
    if (figures)
        job.use_figure_detector(pdf, ppi, width);
    QList<QList<int>> counted;
    // A second receiver beside the one in run_job(). Its queued calls are delivered there too,
    // while the variables captured here are still alive.
    QObject receiver;
    QObject::connect(&job, &AnalyzeThread::kinds_counted, &receiver,
                     [&](int f, int t, int p, int b) { counted << QList<int>{f, t, p, b}; });
    // Stays at -1 if the finishing signal never arrives. Otherwise it holds how many counts had
    // been delivered by then.
    int counted_before_finished = -1;
    QObject::connect(&job, &AnalyzeThread::finished, &receiver,
                     [&] { counted_before_finished = counted.size(); });
    const Trace t = run_job(job);

    int ink_boxes = 0;
    for (int i = 0; i < kinds.size(); ++i) {
        const QString name = QFileInfo(images[i]).fileName();
        // The expected boxes come from calling both detectors directly on the same page, so the
        // test checks which one the job chose and not how well either works.
        const QVector<Box> ink = detect_objects(images[i], 50, true);
        const QVector<Box> read = detect_figures(pdf, i, ppi, width, images[i]);
        QVERIFY2(!ink.isEmpty(), qPrintable(name));
        if (kinds[i] == 'S') {
            // The structure finds nothing on a scan; the ink does.
            QVERIFY2(read.isEmpty(), qPrintable(name));
            QCOMPARE(t.coords.value(name), ink);
            ink_boxes += ink.size();
        } else {
            QCOMPARE(read.size(), 2);
            // If both detectors gave the same boxes, the comparison below could not tell which of
            // them had run.
            QVERIFY(ink != read);
            QCOMPARE(t.coords.value(name), figures ? read : ink);
        }
    }
    // One figure and one table a text page, counted once, before the boxes
    // arrive; nothing counted for the ink detector alone.
    const int text_pages = kinds.count('T'), scanned = kinds.count('S');
    // The order is figures, tables, scanned pages, boxes found by ink. "TS" gives 1, 1, 1 and the
    // number of ink boxes on the second page.
    const QList<QList<int>> want_counted =
        figures ? QList<QList<int>>{{text_pages, text_pages, scanned, ink_boxes}} : QList<QList<int>>();
    QCOMPARE(counted, want_counted);
    QCOMPARE(counted_before_finished, counted.size());
}

// ============================================================ export

void TestWorkers::export_naming_data()
{
    // After the colon stands the number of boxes; a dash means that the page has no entry in the
    // box map at all.
    QTest::addColumn<QStringList>("pages");     // "<folder/name>:<boxes>" in page order
    QTest::addColumn<QStringList>("expected");  // crop files in order of writing
    QTest::addColumn<QStringList>("progress");

    QTest::newRow("one box keeps the page name")
        << QStringList{"r/img_p001.jpg:1"} << QStringList{"img_p001.jpg"} << percents({100});
    QTest::newRow("three boxes are numbered")
        << QStringList{"r/img_p002.jpg:3"}
        << QStringList{"img_p002-1.jpg", "img_p002-2.jpg", "img_p002-3.jpg"} << percents({33, 66, 100});
    // Progress counts crops, not pages: four crops over two pages advance by 25 each.
    QTest::newRow("one box then three")
        << QStringList{"r/img_p001.png:1", "r/img_p002.png:3"}
        << QStringList{"img_p001.png", "img_p002-1.png", "img_p002-2.png", "img_p002-3.png"}
        << percents({25, 50, 75, 100});
    // The first page takes a-1.jpg, which is also the name due for the first crop of a.jpg. That
    // crop gets the suffix _2, and its neighbour keeps the undisturbed name a-2.jpg.
    QTest::newRow("a-1.jpg then a.jpg")
        << QStringList{"r/a-1.jpg:1", "r/a.jpg:2"} << QStringList{"a-1.jpg", "a-1_2.jpg", "a-2.jpg"}
        << percents({33, 66, 100});
    // A single box whose plain name is taken falls back to the numbered form with a version:
    // b-1_2, then b-1_3 for a third page.
    QTest::newRow("b.png in two folders")
        << QStringList{"x/b.png:1", "y/b.png:1"} << QStringList{"b.png", "b-1_2.png"} << percents({50, 100});
    QTest::newRow("b.png in three folders")
        << QStringList{"x/b.png:1", "y/b.png:1", "z/b.png:1"} << QStringList{"b.png", "b-1_2.png", "b-1_3.png"}
        << percents({33, 66, 100});
    QTest::newRow("upper-case extension")
        << QStringList{"r/img_p003.PNG:2"} << QStringList{"img_p003-1.PNG", "img_p003-2.PNG"} << percents({50, 100});
    // The leading dot does not start an extension here, so the number goes at the very end.
    QTest::newRow("name without extension")
        << QStringList{"r/.jpg:2"} << QStringList{".jpg-1", ".jpg-2"} << percents({50, 100});
    // An empty list and a missing entry are treated alike: no crop and no progress, but the job
    // still finishes.
    QTest::newRow("no box anywhere")
        << QStringList{"r/img_p001.jpg:0", "r/img_p002.jpg:-"} << QStringList{} << QStringList{};
}

void TestWorkers::export_naming()
{
    QFETCH(QStringList, pages);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, progress);

    QTemporaryDir dir;
    QStringList images;
    BoxMap coords;
    for (const QString& entry : pages) {
        const QString rel = entry.section(':', 0, 0);
        const QString boxes = entry.section(':', 1);
        const QString path = dir.filePath(rel);
        const bool png = rel.endsWith(".png", Qt::CaseInsensitive);
        make_page(path, QColor(200, 30, 30), QSize(200, 100), png ? "PNG" : "JPEG");
        images << path;
        if (boxes == "-")
            continue;
        QVector<Box> list;
        // Each box is 50 x 40 pixels and starts 20 to the right of the last. The right and bottom
        // edges are exclusive, which gives the exact crop size checked below.
        for (int k = 0; k < boxes.toInt(); ++k)
            list << Box{10 + k * 20, 10, 60 + k * 20, 50};
        coords.insert(QFileInfo(path).fileName(), list);
    }

    // Neither level of this path exists, so the job has to create both, even when there is nothing
    // to crop.
    const QString crop = dir.filePath("out/crop");
    CropThread job(images, coords, crop, false, 10, 150, 85);
    const Trace t = run_job(job);
    QCOMPARE(t.events, progress + QStringList{"finished"});
    // The finishing signal returns the page images it was given; the crop files are available from
    // written().
    QCOMPARE(t.result, images);
    QVERIFY(QFileInfo(crop).isDir());

    QStringList written;
    for (const QString& name : expected)
        written << QDir(crop).filePath(name);
    QCOMPARE(job.written(), written);
    // The job lists crops in order of writing, the folder listing is sorted by name, so the second
    // comparison needs a sorted copy.
    QStringList sorted = expected;
    sorted.sort();
    QCOMPARE(names_in(crop), sorted);
    for (const QString& path : written) {
        const bool png = path.endsWith(".png", Qt::CaseInsensitive);
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), QByteArray(png ? "png" : "jpeg"));
        QCOMPARE(reader.size(), QSize(50, 40));
        check_resolution(path, 150, 3);
    }
}

void TestWorkers::export_fill_beyond_edge_data()
{
    QTest::addColumn<bool>("trim");
    QTest::newRow("without trimming") << false;
    QTest::newRow("with trimming") << true;
}

void TestWorkers::export_fill_beyond_edge()
{
    QFETCH(bool, trim);
    QTemporaryDir dir;
    const QColor colour(200, 30, 30);
    const QString page = make_page(dir.filePath("r/p.png"), colour, QSize(100, 80));
    // The box runs from 50 to 150 on a page 100 pixels wide, so its right half lies outside. The
    // crop keeps the full 100 x 40 size.
    CropThread job({page}, {{"p.png", {Box{50, 10, 150, 50}}}}, dir.filePath("crop"), trim, 10, 72, 90);
    const Trace t = run_job(job);
    QCOMPARE(t.events, (QStringList{"100", "finished"}));
    const QImage cut(dir.filePath("crop/p.png"));
    QCOMPARE(cut.size(), QSize(100, 40));
    QCOMPARE(cut.pixelColor(0, 0), colour);
    // Column 49 is the last one on the page and 50 the first beyond it, so these checks pin the
    // border to the pixel. Exact colours can be compared because PNG is lossless.
    QCOMPARE(cut.pixelColor(49, 39), colour);
    QCOMPARE(cut.pixelColor(50, 0), QColor(Qt::black));
    QCOMPARE(cut.pixelColor(99, 39), QColor(Qt::black));
    check_resolution(dir.filePath("crop/p.png"), 72, 3);
}

void TestWorkers::export_greyscale_jpeg_data()
{
    QTest::addColumn<bool>("trim");
    QTest::addColumn<int>("components");
    QTest::newRow("without trimming stays grey") << false << 1;
    QTest::newRow("trimming makes it RGB") << true << 3;
}

void TestWorkers::export_greyscale_jpeg()
{
    QFETCH(bool, trim);
    QFETCH(int, components);
    QTemporaryDir dir;
    const QString page = make_page(dir.filePath("r/g.jpg"), QColor(90, 90, 90), QSize(120, 90), "JPEG",
                                   QImage::Format_Grayscale8);
    // Makes sure that the fixture really has a single component; otherwise the row that expects
    // grey would test nothing.
    QCOMPARE(read_jpeg_header(read_file(page)).sampling.size(), 1);
    CropThread job({page}, {{"g.jpg", {Box{10, 10, 70, 50}}}}, dir.filePath("crop"), trim, 10, 200, 90);
    run_job(job);
    QCOMPARE(job.written(), QStringList{dir.filePath("crop/g.jpg")});
    check_resolution(dir.filePath("crop/g.jpg"), 200, components);
}

void TestWorkers::export_replaces_existing_entry_data()
{
    QTest::addColumn<bool>("symlink");
    QTest::newRow("file from an earlier export") << false;
    QTest::newRow("symbolic link, not followed") << true;
}

void TestWorkers::export_replaces_existing_entry()
{
    QFETCH(bool, symlink);
    QTemporaryDir dir;
    const QString page = make_page(dir.filePath("r/p.png"));
    const QString crop = dir.filePath("crop");
    QVERIFY(QDir().mkpath(crop));
    const QString target = dir.filePath("elsewhere.txt");
    write_file(target, "keep me");
    const QString entry = QDir(crop).filePath("p.png");
    // The link points out of the crop folder. Writing through it would overwrite the other file,
    // which the test reads again at the end.
    if (symlink)
        QVERIFY(QFile::link(target, entry));
    else
        write_file(entry, "old crop");

    CropThread job({page}, {{"p.png", {Box{0, 0, 30, 20}}}}, crop, false, 10, 72, 90);
    const Trace t = run_job(job);
    QCOMPARE(t.events, (QStringList{"100", "finished"}));
    const QFileInfo info(entry);
    // The link itself must be gone, with a regular file in its place. Checking only that a file
    // can be opened would also accept a link that was followed.
    QVERIFY(!info.isSymLink());
    QVERIFY(info.isFile());
    QCOMPARE(QImage(entry).size(), QSize(30, 20));
    QCOMPARE(read_file(target), QByteArray("keep me"));
    QCOMPARE(names_in(crop), QStringList{"p.png"}); // no temporary file left behind
}

void TestWorkers::export_failures_reported()
{
    QTemporaryDir dir;
    const QString good = make_page(dir.filePath("r/good.png"));
    const QString bad = dir.filePath("r/bad.png");
    write_file(bad, "not an image at all");
    const QString more = make_page(dir.filePath("r/more.jpg"), Qt::blue, QSize(200, 100), "JPEG");
    const QString crop = dir.filePath("crop");
    // A folder in the way of one crop name: that crop cannot be written.
    QVERIFY(QDir().mkpath(crop + "/more-2.jpg"));

    // Four boxes in all: one on a good page, one on a page that cannot be decoded, and two on a
    // page whose second crop name is blocked.
    const BoxMap coords{{"good.png", {Box{0, 0, 20, 20}}},
                        {"bad.png", {Box{0, 0, 20, 20}}},
                        {"more.jpg", {Box{0, 0, 20, 20}, Box{20, 0, 40, 20}}}};
    const QStringList images{good, bad, more};
    CropThread job(images, coords, crop, true, 10, 72, 90);
    const Trace t = run_job(job);
    // Failed crops advance the progress as well, so it reaches 100. The failures are reported
    // together at the end, just before the finishing signal.
    QCOMPARE(t.events, (QStringList{"25", "50", "75", "100", "failed", "finished"}));
    QCOMPARE(t.result, images);
    // Lists only files that were really written. The first crop keeps its number although the
    // second one failed.
    QCOMPARE(job.written(), (QStringList{crop + "/good.png", crop + "/more-1.jpg"}));
    QCOMPARE(t.failures.size(), 2);
    // A page that cannot be decoded is reported under the page's name, a crop that cannot be
    // written under the crop's name.
    QVERIFY2(t.failures[0].startsWith("bad.png: "), qPrintable(t.failures[0]));
    QVERIFY2(t.failures[1].startsWith("more-2.jpg: "), qPrintable(t.failures[1]));
    QVERIFY(QFileInfo(crop + "/more-2.jpg").isDir());
    // The folder named more-2.jpg is missing from this list because only files are listed.
    QCOMPARE(names_in(crop), (QStringList{"good.png", "more-1.jpg"}));
    QCOMPARE(QImage(crop + "/more-1.jpg").size(), QSize(20, 20));
}

// Supplies main() with the application object that fonts and events need. The definitions that
// follow still belong to the tests, since the class already declares them.
QTEST_MAIN(TestWorkers)

// A page is decoded once for all its boxes; every crop file comes out byte
// for byte as an export of that box alone (which decodes the page for it)
// writes it.
void TestWorkers::export_bytes_match_per_box_decoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("grey");
    QTest::addColumn<bool>("trim");
    // The rows mix format, colour and trimming so that each setting occurs both ways without
    // trying all eight combinations.
    QTest::newRow("colour JPEG, trimmed") << "page.jpg" << false << true;
    QTest::newRow("colour PNG, untrimmed") << "page.png" << false << false;
    QTest::newRow("greyscale JPEG, untrimmed") << "page.jpg" << true << false;
    QTest::newRow("greyscale PNG, trimmed") << "page.png" << true << true;
}

void TestWorkers::export_bytes_match_per_box_decoding()
{
    QFETCH(QString, name);
    QFETCH(bool, grey);
    QFETCH(bool, trim);
    QTemporaryDir dir;
    QImage drawn(600, 800, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter p(&drawn);
        QLinearGradient g(0, 0, 600, 800);
        g.setColorAt(0, QColor(200, 40, 30));
        g.setColorAt(1, QColor(20, 90, 210));
        p.fillRect(QRect(40, 30, 300, 260), g);
        p.fillRect(QRect(380, 420, 180, 300), QColor(30, 140, 60));
        p.setPen(QPen(Qt::black, 3));
        p.drawEllipse(QRect(100, 400, 220, 160));
    }
    // Converted before saving so that the page file itself is grey and the export meets a true
    // greyscale source.
    if (grey)
        drawn = drawn.convertToFormat(QImage::Format_Grayscale8);
    QVERIFY(QDir().mkpath(dir.filePath("r")));
    const QString page = dir.filePath("r/" + name);
    QVERIFY(drawn.save(page, nullptr, 90));
    // Boxes over ink, over white paper, past the page's edge, and the page.
    const QVector<Box> boxes{{20, 10, 360, 310}, {360, 40, 590, 300}, {500, 650, 700, 900}, {0, 0, 600, 800}};
    // Listing the page twice makes eight crops from four boxes and also shows that a second use of
    // the page gives the same bytes.
    CropThread all({page, page}, {{name, boxes}}, dir.filePath("all"), trim, 10, 300, 90);
    QCOMPARE(run_job(all).failures, QStringList());
    QCOMPARE(all.written().size(), 2 * boxes.size());
    const QString base = QFileInfo(name).completeBaseName();
    const QString ext = "." + QFileInfo(name).suffix();
    for (int k = 0; k < boxes.size(); ++k) {
        // A folder for each run, because a single box keeps the page's own name and every run
        // would write the same file.
        const QString one_dir = dir.filePath(QString("one%1").arg(k));
        CropThread one({page}, {{name, {boxes[k]}}}, one_dir, trim, 10, 300, 90);
        QCOMPARE(run_job(one).failures, QStringList());
        const QByteArray expected = read_file(one_dir + "/" + name);
        // Two empty results would compare as equal, so the reference must be shown to hold data
        // first.
        QVERIFY(!expected.isEmpty());
        // Numbers start at 1: box 0 is page-1 in the joint export, and page in its own folder.
        const QString numbered = QString("%1-%2").arg(base).arg(k + 1);
        QVERIFY2(read_file(dir.filePath("all/" + numbered + ext)) == expected, qPrintable(numbered));
        // The page listed twice: the same crops again, under versioned names.
        QVERIFY2(read_file(dir.filePath("all/" + numbered + "_2" + ext)) == expected, qPrintable(numbered));
    }
}

#include "test_workers.moc"
