// score-figures: how well the two detectors find the labelled figures and
// tables of real documents, side by side.
//
//   score-figures [--root DIR] [--ppi N] [--width N] [--precision P]
//                 [--no-caption] [--verbose] LABELS.json
//   score-figures --stress N      time one page of N drawn paths
//   --draw DIR     writes each page image with the labelled boxes in green
//                  and the figure detector's in red, for checking labels
//   --tighten OUT  writes the labels again to OUT with every labelled box
//                  shrunk to the ink inside it (any channel below 230); no detector runs
//   --render DIR   only writes each labelled page's image to DIR, with no
//                  box drawn and no detector run, for labelling pages
//                  without seeing what the detector makes of them
//
// LABELS lists documents (a PDF path relative to --root, see
// bench/fetch_figure_docs.sh) and for each labelled page its boxes in page
// image pixels. Every page is rendered as the rasterizer renders it, both
// detectors run on it, and boxes are matched one to one, greedily by
// intersection over union. Pages without a text layer get the ink
// detector's boxes in the figures column too, as in the analysis.

#include "figure_detector.h"
#include "image_processor.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

extern "C" {
#include <mupdf/fitz.h>
}

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

namespace {

double iou(const Box& a, const Box& b)
{
    const double iw = std::max(0, std::min(a[2], b[2]) - std::max(a[0], b[0]));
    const double ih = std::max(0, std::min(a[3], b[3]) - std::max(a[1], b[1]));
    const double in = iw * ih;
    const double ua = double(a[2] - a[0]) * (a[3] - a[1]) + double(b[2] - b[0]) * (b[3] - b[1]) - in;
    return ua > 0 ? in / ua : 0;
}

// Greedy one-to-one matching, best pairs first.
int matches(const QVector<Box>& found, const QVector<Box>& truth, double at)
{
    struct Pair {
        double v;
        int f, t;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < found.size(); ++i)
        for (int j = 0; j < truth.size(); ++j) {
            const double v = iou(found[i], truth[j]);
            if (v >= at)
                pairs.push_back({v, i, j});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.v > b.v; });
    std::vector<char> fu(found.size()), tu(truth.size());
    int n = 0;
    for (const Pair& p : pairs)
        if (!fu[p.f] && !tu[p.t]) {
            fu[p.f] = tu[p.t] = 1;
            ++n;
        }
    return n;
}

struct Tally {
    int found = 0, truth = 0, m50 = 0, m80 = 0;
    void add(const QVector<Box>& f, const QVector<Box>& t)
    {
        found += f.size();
        truth += t.size();
        m50 += matches(f, t, 0.5);
        m80 += matches(f, t, 0.8);
    }
    QString row() const
    {
        const auto ratio = [](int a, int b) { return b ? QString::number(double(a) / b, 'f', 2) : QString("-"); };
        return QString("%1 / %2   %3 / %4")
            .arg(ratio(m50, found), ratio(m50, truth), ratio(m80, found), ratio(m80, truth));
    }
};

// The page as the rasterizer writes it: rendered at ppi/72, scaled to width.
QImage render_page(fz_context* ctx, fz_document* doc, int index, int ppi, int width)
{
    QImage out;
    fz_pixmap* pix = nullptr;
    fz_page* page = nullptr;
    fz_var(pix);
    fz_var(page);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, index);
        pix = fz_new_pixmap_from_page(ctx, page, fz_scale(ppi / 72.0f, ppi / 72.0f), fz_device_rgb(ctx), 0);
    }
    fz_always(ctx) { fz_drop_page(ctx, page); }
    fz_catch(ctx) { return out; }
    const QImage img(fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix),
                     int(fz_pixmap_stride(ctx, pix)), QImage::Format_RGB888);
    const double ratio = double(width) / img.width();
    out = img.scaled(width, int(img.height() * ratio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    fz_drop_pixmap(ctx, pix);
    return out;
}

// The smallest box round the pixels of `b` with any channel below 230; `b`
// itself when it holds none.
Box ink_bounds(const QImage& img, const Box& b)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = std::max(0, b[1]); y < std::min(rgb.height(), b[3]); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int x = std::max(0, b[0]); x < std::min(rgb.width(), b[2]); ++x) {
            const uchar* px = row + 3 * x;
            if (px[0] < 230 || px[1] < 230 || px[2] < 230) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    return x1 < 0 ? b : Box{x0, y0, x1 + 1, y1 + 1};
}

QString boxes_text(const QVector<Box>& boxes)
{
    QStringList parts;
    for (const Box& b : boxes)
        parts << QString("[%1,%2,%3,%4]").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    return parts.join(' ');
}

int stress(int n_paths)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("stress.pdf");
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter p(&writer);
        p.setFont(QFont("DejaVu Sans", 10));
        p.drawText(QRectF(60, 40, 470, 14), "A page with a dense scatter plot");
        QRandomGenerator rng(7);
        for (int i = 0; i < n_paths; ++i) {
            const double x = 80 + rng.bounded(400.0), y = 120 + rng.bounded(400.0);
            p.drawLine(QPointF(x, y), QPointF(x + 1.5, y + 1.5));
        }
        p.drawText(QRectF(60, 540, 470, 14), "Figure 1: Fifty thousand points.");
    }
    FigureDetector det(pdf);
    QElapsedTimer t;
    t.start();
    const auto boxes = det.detect_points(0);
    std::printf("%d paths: %.0f ms, %d boxes\n", n_paths, double(t.nsecsElapsed()) / 1e6, int(boxes.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption root_opt("root", "folder the documents were unpacked into", "DIR", ".");
    const QCommandLineOption ppi_opt("ppi", "rendering resolution", "N", "300");
    const QCommandLineOption width_opt("width", "page image width", "N", "1600");
    const QCommandLineOption prec_opt("precision", "ink detector precision", "P", "50");
    const QCommandLineOption nocap_opt("no-caption", "ink detector without caption margins");
    const QCommandLineOption verbose_opt("verbose", "print the boxes of every page");
    const QCommandLineOption stress_opt("stress", "time one page of N paths", "N");
    const QCommandLineOption draw_opt("draw", "write pages with both box sets drawn into DIR", "DIR");
    const QCommandLineOption tighten_opt("tighten", "write the labels with boxes shrunk to their ink to OUT", "OUT");
    const QCommandLineOption render_opt("render", "only write the labelled pages' images to DIR", "DIR");
    parser.addOptions({root_opt, ppi_opt, width_opt, prec_opt, nocap_opt, verbose_opt, stress_opt, draw_opt, tighten_opt,
                       render_opt});
    parser.addPositionalArgument("LABELS", "labels file");
    parser.process(app);
    if (parser.isSet(stress_opt))
        return stress(parser.value(stress_opt).toInt());
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    const int ppi = parser.value(ppi_opt).toInt(), width = parser.value(width_opt).toInt();
    const double precision = parser.value(prec_opt).toDouble();
    const bool caption = !parser.isSet(nocap_opt), verbose = parser.isSet(verbose_opt);
    const QDir root(parser.value(root_opt));
    const QString draw_dir = parser.value(draw_opt);
    const bool tighten = parser.isSet(tighten_opt);
    const std::string tighten_out = parser.value(tighten_opt).toStdString();
    const QString render_dir = parser.value(render_opt);
    // Labelling runs neither detector: labels must not be shaped by their boxes.
    const bool labelling = tighten || !render_dir.isEmpty();

    nlohmann::json labels;
    try {
        std::ifstream in(parser.positionalArguments()[0].toStdString());
        labels = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "score-figures: %s\n", e.what());
        return 2;
    }
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    QTemporaryDir tmp;

    Tally fig_all, ink_all;
    int pages = 0;
    double fig_ms = 0, fig_worst = 0, points_ms = 0, points_worst = 0;
    if (!labelling)
        std::printf("%-12s %5s %7s   %-27s   %-27s\n", "document", "pages", "objects", "figures P/R @.5  P/R @.8",
                "ink P/R @.5  P/R @.8");
    for (const auto& [name, doc_json] : labels["documents"].items()) {
        const QString path = root.filePath(QString::fromStdString(doc_json["file"].get<std::string>()));
        fz_document* doc = nullptr;
        fz_try(ctx) { doc = fz_open_document(ctx, path.toUtf8().constData()); }
        fz_catch(ctx)
        {
            std::fprintf(stderr, "score-figures: cannot open %s (run bench/fetch_figure_docs.sh)\n",
                         qPrintable(path));
            continue;
        }
        FigureDetector det(path);
        Tally fig, ink;
        int doc_pages = 0;
        for (const auto& [page_text, boxes_json] : doc_json["pages"].items()) {
            const int page = std::stoi(page_text) - 1;
            QVector<Box> truth;
            for (const auto& b : boxes_json)
                truth.push_back({b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>()});
            const QImage img = render_page(ctx, doc, page, ppi, width);
            if (tighten) {
                for (int k = 0; k < truth.size(); ++k) {
                    truth[k] = ink_bounds(img, truth[k]);
                    labels["documents"][name]["pages"][page_text][k] = {truth[k][0], truth[k][1], truth[k][2], truth[k][3]};
                }
            }
            if (!render_dir.isEmpty())
                img.save(QDir(render_dir).filePath(QString("%1_p%2.png").arg(QString::fromStdString(name)).arg(page + 1)));
            if (labelling)
                continue;
            const QString img_path = tmp.filePath(QString("%1_p%2.png").arg(QString::fromStdString(name)).arg(page + 1));
            img.save(img_path);
            QElapsedTimer t;
            t.start();
            det.detect_points(page);
            const double pts_ms = double(t.nsecsElapsed()) / 1e6;
            points_ms += pts_ms;
            points_worst = std::max(points_worst, pts_ms);
            t.restart();
            QVector<Box> found = det.detect(page, ppi, width, img_path);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            fig_ms += ms;
            fig_worst = std::max(fig_worst, ms);
            const QVector<Box> inked = detect_objects(img_path, precision, caption);
            // As the analysis does: a page without a text layer on which the
            // drawings give nothing (a scan, a page that is one picture) gets
            // the ink detector's boxes.
            if (found.isEmpty() && !det.page_has_text(page))
                found = inked;
            if (!draw_dir.isEmpty()) {
                QImage shown = img.convertToFormat(QImage::Format_RGB32);
                QPainter p(&shown);
                p.setBrush(Qt::NoBrush);
                for (const auto& [set, colour] : {std::make_pair(static_cast<const QVector<Box>*>(&truth), QColor(0, 170, 0)), std::make_pair(static_cast<const QVector<Box>*>(&found), QColor(220, 0, 0))}) {
                    p.setPen(QPen(colour, 3));
                    for (const Box& b : *set)
                        p.drawRect(b[0], b[1], b[2] - b[0], b[3] - b[1]);
                }
                p.end();
                shown.save(QDir(draw_dir).filePath(QString("%1_p%2.png").arg(QString::fromStdString(name)).arg(page + 1)));
            }
            fig.add(found, truth);
            ink.add(inked, truth);
            ++doc_pages;
            if (verbose)
                std::printf("  %s p%d (%.0f ms, %.0f ms with trim)\n    truth:   %s\n    figures: %s\n", qPrintable(QString::fromStdString(name)),
                            page + 1, pts_ms, ms, qPrintable(boxes_text(truth)), qPrintable(boxes_text(found)));
        }
        fz_drop_document(ctx, doc);
        if (labelling)
            continue;
        std::printf("%-12s %5d %7d   %-27s   %-27s\n", name.c_str(), doc_pages, fig.truth, qPrintable(fig.row()),
                    qPrintable(ink.row()));
        for (Tally* t : {&fig_all, &ink_all}) {
            const Tally& s = t == &fig_all ? fig : ink;
            t->found += s.found;
            t->truth += s.truth;
            t->m50 += s.m50;
            t->m80 += s.m80;
        }
        pages += doc_pages;
    }
    if (labelling) {
        if (tighten)
            std::ofstream(tighten_out) << labels.dump(1) << "\n";
        return 0;
    }
    std::printf("%-12s %5d %7d   %-27s   %-27s\n", "all", pages, fig_all.truth, qPrintable(fig_all.row()),
                qPrintable(ink_all.row()));
    // The first timing of a page reads its neighbours too (for decorations
    // that repeat); the second finds them read already and adds the trim.
    std::printf("figure detector: %.1f ms a page on average, worst %.1f ms; "
                "again with the trim to the page image: %.1f ms, worst %.1f ms\n",
                pages ? points_ms / pages : 0.0, points_worst, pages ? fig_ms / pages : 0.0, fig_worst);
    fz_drop_context(ctx);
    return 0;
}
