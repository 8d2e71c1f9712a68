// dornavy-bench: times the three jobs against the bare library calls that
// they cannot do without (their floors), on the same pages, side by side.
//
// Every measured stage runs in a fresh child process (this program again,
// with --child), so that its peak resident memory is its own and one stage's
// allocations cannot warm or fragment the next one's heap.

#include "config.h"
#include "image_processor.h"
#include "analysis.h"
#include "export_crops.h"
#include "mupdf_checked.h"
#include "pdf_document.h"
#include "rasterize.h"
#include "settings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}
#include <zimg.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The default settings, which the benchmark measures.
const Settings DEFAULTS;
// These are filled at startup from DEFAULTS, which has to stay above them: within one source file,
// globals are initialized in the order they are written.
const int PPI = DEFAULTS.ppi;
const int WIDTH = DEFAULTS.output_width;
const int QUALITY = DEFAULTS.image_quality;
const double PRECISION = DEFAULTS.object_precision;
const bool INCLUDE_CAPTION = DEFAULTS.include_caption;
const bool TRIM = DEFAULTS.crop_white_margin;
const double TOLERANCE = DEFAULTS.white_margin_tolerance;

// The default settings are spelled out in this text by hand, so a change of the defaults in
// Settings has to be repeated here.
const char* const USAGE =
    "Usage: dornavy-bench PDF [--pages N] [--repeat R] [--stages LIST] [--raw]\n"
    "       dornavy-bench --make-sample FILE [--pages N]\n"
    "\n"
    "Times the rasterizer, analysis and export jobs on the first N pages of PDF\n"
    "(at most 10, the default) against their floors, R times each (default 3),\n"
    "with the default settings: 300 ppi, width 1600, JPEG quality 95, precision\n"
    "50, caption on, trimming on at tolerance 10.\n"
    "\n"
    "  --stages LIST  comma-separated subset of: render-job, mupdf, zimg, jpeg,\n"
    "                 analyze-job, analyze-floor, export-job, export-floor\n"
    "  --raw          print 'stage min_ms median_ms cpu_median_ms peak_rss_kb'\n"
    "                 lines only\n"
    "  --make-sample  write a document of N pages (default 10) with text,\n"
    "                 vector drawings and a photo-like image, then exit\n";

// Serves as the list of names --stages accepts and as the default running order. The same
// spellings are tested in child() and used as keys for the labels and groups of the report.
const std::vector<std::string> ALL_STAGES{"render-job", "mupdf",       "zimg",       "jpeg",
                                          "analyze-job", "analyze-floor", "export-job", "export-floor"};

using Clock = std::chrono::steady_clock;

// Wall time, and the CPU time of the whole process (every thread: the
// jobs run on their own). The CPU figure hardly moves when other programs
// load the machine; the wall figure is what a person waits.
struct Sample {
    // Both in milliseconds.
    double wall = 0, cpu = 0;
};

// Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give 2500.
double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Starts on construction. stop() only reads the clocks and resets nothing, so the untimed work has
// to be placed before the object is made or after stop().
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = cpu_ms();
    Sample stop() const
    {
        return {std::chrono::duration<double, std::milli>(Clock::now() - wall).count(), cpu_ms() - cpu};
    }
};

// For the parent process; child() throws instead, and main turns that into a failed exit. Being
// noreturn lets fact() end in this call without a return value.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "dornavy-bench: %s\n", message.c_str());
    std::exit(1);
}

// ------------------------------------------------------------------ MuPDF

// Writes the first `count` pages of `from` into a new document `to`.
void write_first_pages(const std::string& from, const std::string& to, int count)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        throw std::runtime_error("no MuPDF context");
    pdf_document* src = nullptr;
    pdf_document* dst = nullptr;
    pdf_graft_map* map = nullptr;
    std::optional<std::string> reason;
    // fz_try is built on setjmp and longjmp. Without fz_var the compiler may keep these pointers
    // in registers, and the cleanup after an error could see their old null values and leak the
    // documents.
    fz_var(src);
    fz_var(dst);
    fz_var(map);
    // No C++ object with a destructor is created inside this block, because a longjmp out of it
    // would skip the destructor.
    fz_try(ctx)
    {
        src = pdf_open_document(ctx, from.c_str());
        dst = pdf_create_document(ctx);
        map = pdf_new_graft_map(ctx, dst);
        // One graft map serves all the pages, so a font or image they share is copied once rather
        // than once per page. The -1 appends each page at the end.
        for (int i = 0; i < count; ++i)
            pdf_graft_mapped_page(ctx, map, -1, src, i);
        pdf_save_document(ctx, dst, to.c_str(), nullptr);
    }
    // Runs on success and on error alike. Pointers that were not reached are still null, which the
    // MuPDF drop functions accept.
    fz_always(ctx)
    {
        pdf_drop_graft_map(ctx, map);
        pdf_drop_document(ctx, dst);
        pdf_drop_document(ctx, src);
    }
    // The message belongs to the context, so it is copied into a string before the context is
    // dropped. The C++ exception is thrown only after that, outside the MuPDF block.
    fz_catch(ctx) { reason = fz_caught_message(ctx); }
    fz_drop_context(ctx);
    if (reason)
        throw std::runtime_error(*reason);
}

// ------------------------------------------------------------------- zimg

struct Planes {
    int width = 0, height = 0;
    // Bytes from one row to the next, which may be more than width.
    size_t stride = 0;
    // These point into memory. Moving a Planes keeps them valid, as the heap block stays where it
    // is; copying is ruled out by the unique_ptr.
    std::vector<unsigned char*> plane;  // three, each stride * height bytes
    std::unique_ptr<unsigned char, decltype(&std::free)> memory{nullptr, &std::free};

    // The row length is rounded up to a multiple of 64 so that every row starts aligned for zimg's
    // vector code: a width of 2550 gives a stride of 2560, while 1600 stays 1600.
    Planes(int w, int h) : width(w), height(h), stride((size_t(w) + 63) / 64 * 64)
    {
        // aligned_alloc wants a size that is a multiple of the alignment, which holds because
        // stride is one. The three planes lie one after another in this single block.
        memory.reset(static_cast<unsigned char*>(std::aligned_alloc(64, stride * size_t(h) * 3)));
        if (!memory)
            throw std::bad_alloc();
        for (int p = 0; p < 3; ++p)
            plane.push_back(memory.get() + p * stride * size_t(h));
    }
};

// The one interleaved-to-planar pass zimg needs; outside the zimg floor.
Planes planar_copy(fz_context* ctx, fz_pixmap* pix)
{
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    // The pixmap's own row length is used, since rows need not be packed to three bytes per pixel.
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    Planes planes(w, h);
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = samples + y * stride;
        unsigned char* r = planes.plane[0] + y * planes.stride;
        unsigned char* g = planes.plane[1] + y * planes.stride;
        unsigned char* b = planes.plane[2] + y * planes.stride;
        // Steps three bytes per pixel, so the pixmap must be RGB without an alpha channel.
        for (int x = 0; x < w; ++x, s += 3) {
            r[x] = s[0];
            g[x] = s[1];
            b[x] = s[2];
        }
    }
    return planes;
}

// zimg keeps its last error per thread, so this must be called on the thread that failed, before
// another zimg call there.
std::string zimg_reason()
{
    char text[512] = {};
    zimg_get_last_error(text, sizeof text);
    return text;
}

// Lanczos-3, 8-bit planar RGB in and out, whole planes; one graph per size.
class ZimgResize {
public:
    // Freeing a null graph is allowed, so an object that was never prepared can be destroyed. The
    // unique_ptr member rules out copies, so no two objects free the same graph.
    ~ZimgResize() { zimg_filter_graph_free(graph); }

    // Must be called before run(), with the sizes of the planes run() will get. The graph is kept
    // while the sizes repeat, so a document of equal pages builds it once.
    void prepare(int sw, int sh, int dw, int dh)
    {
        if (graph && sw == src_w && sh == src_h && dw == dst_w && dh == dst_h)
            return;
        zimg_filter_graph_free(graph);
        zimg_image_format in, out;
        zimg_image_format_default(&in, ZIMG_API_VERSION);
        zimg_image_format_default(&out, ZIMG_API_VERSION);
        // Both ends get the same format and differ only in size, so the graph has no colour or
        // depth conversion to do and the floor measures resizing alone.
        for (zimg_image_format* f : {&in, &out}) {
            f->pixel_type = ZIMG_PIXEL_BYTE;
            f->depth = 8;
            f->color_family = ZIMG_COLOR_RGB;
            f->matrix_coefficients = ZIMG_MATRIX_RGB;
            f->pixel_range = ZIMG_RANGE_FULL;
        }
        in.width = unsigned(sw);
        in.height = unsigned(sh);
        out.width = unsigned(dw);
        out.height = unsigned(dh);
        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        params.resample_filter = ZIMG_RESIZE_LANCZOS;
        // The number of lobes of the Lanczos kernel.
        params.filter_param_a = 3;
        graph = zimg_filter_graph_build(&in, &out, &params);
        size_t tmp_size = 0;
        // The null test comes first, so a failed build is not asked for its buffer size; either
        // failure leaves its text for zimg_reason().
        if (!graph || zimg_filter_graph_get_tmp_size(graph, &tmp_size) != ZIMG_ERROR_SUCCESS)
            throw std::runtime_error(zimg_reason());
        // Rounded up to a multiple of 64 as aligned_alloc requires, plus one more block so that
        // the size is not zero: 100 becomes 192, and 0 becomes 64.
        tmp.reset(static_cast<unsigned char*>(std::aligned_alloc(64, (tmp_size + 63) / 64 * 64 + 64)));
        src_w = sw;
        src_h = sh;
        dst_w = dw;
        dst_h = dh;
    }

    // Overwrites dst and allocates nothing here, so repeated calls on the same planes do the same
    // work, which is what the timing needs.
    void run(const Planes& src, Planes& dst)
    {
        zimg_image_buffer_const in;
        zimg_image_buffer out;
        in.version = out.version = ZIMG_API_VERSION;
        // zimg's buffers have a fourth plane for alpha. It is unused for plain RGB, and clearing
        // all four keeps stray pointers out of the structure.
        for (int p = 0; p < 4; ++p) {
            in.plane[p] = {nullptr, 0, 0};
            out.plane[p] = {nullptr, 0, 0};
        }
        for (int p = 0; p < 3; ++p) {
            // ZIMG_BUFFER_MAX says that the whole plane is in memory, so row numbers are used
            // directly and not wrapped around as in a small line buffer.
            in.plane[p] = {src.plane[p], ptrdiff_t(src.stride), ZIMG_BUFFER_MAX};
            out.plane[p] = {dst.plane[p], ptrdiff_t(dst.stride), ZIMG_BUFFER_MAX};
        }
        // The null arguments are the callbacks that would supply or collect rows piece by piece;
        // whole planes need none.
        if (zimg_filter_graph_process(graph, &in, &out, tmp.get(), nullptr, nullptr, nullptr, nullptr)
            != ZIMG_ERROR_SUCCESS)
            throw std::runtime_error(zimg_reason());
    }

private:
    zimg_filter_graph* graph = nullptr;
    // The sizes the current graph was built for, compared by prepare().
    int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
    // Scratch space for run(), replaced whenever a new graph is built.
    std::unique_ptr<unsigned char, decltype(&std::free)> tmp{nullptr, &std::free};
};

// Keeps the aspect ratio at the output width and drops the fraction: with WIDTH at 1600, a page of
// 2550 by 3300 gives 2070, from 2070.6.
int scaled_height(int w, int h) { return int(h * (double(WIDTH) / w)); }

// The reverse of planar_copy(), needed because QImage and its JPEG writer take interleaved pixels.
// scanLine() is asked for each row, since QImage pads rows to a multiple of four bytes.
QImage interleaved(const Planes& planes)
{
    QImage image(planes.width, planes.height, QImage::Format_RGB888);
    for (int y = 0; y < planes.height; ++y) {
        unsigned char* d = image.scanLine(y);
        for (int x = 0; x < planes.width; ++x, d += 3) {
            d[0] = planes.plane[0][y * planes.stride + x];
            d[1] = planes.plane[1][y * planes.stride + x];
            d[2] = planes.plane[2][y * planes.stride + x];
        }
    }
    // Qt stores resolution in dots per metre: 300 ppi is 300 / 0.0254, rounded to 11811.
    const int dpm = qRound(PPI / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// JPEG into memory, as the jobs' writer is set up.
QByteArray encode_jpeg(const QImage& image)
{
    // Declared before the buffer that writes into it, so it is destroyed later than the buffer.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(QUALITY);
    if (!writer.write(image))
        throw std::runtime_error("JPEG encode: " + writer.errorString().toStdString());
    return bytes;
}

// --------------------------------------------------------------- children

QStringList page_images(const QString& work)
{
    QStringList pages;
    // Sorted by name so that each stage sees the pages in the same order. The pattern has to match
    // the names rasterize_pdf() gives its JPEG files; otherwise the list is empty.
    for (const QString& name : QDir(work + "/pages").entryList({"img_p*.jpg"}, QDir::Files, QDir::Name))
        pages << work + "/pages/" + name;
    return pages;
}

// Reads back what the prepare-pages stage wrote: an object from page file name to a list of
// four-number boxes. This way the export stages can run without an analysis in their own process.
BoxMap load_boxes(const QString& work)
{
    QFile file(work + "/boxes.json");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no boxes.json");
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    BoxMap boxes;
    for (auto it = json.begin(); it != json.end(); ++it) {
        QVector<Box> list;
        for (const auto& b : it.value())
            list.append(Box{b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>()});
        boxes.insert(QString::fromStdString(it.key()), list);
    }
    return boxes;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(path.toStdString() + ": " + file.errorString().toStdString());
    return file.readAll();
}

// Writes the "t wall cpu" lines that spawn() parses in the parent; a change of format has to be
// made in both places.
void print_times(const std::vector<Sample>& times)
{
    for (const Sample& t : times)
        std::printf("t %.3f %.3f\n", t.wall, t.cpu);
}

// Per page, prepare and run `measure` once untimed, then time it R times;
// the figure of a repeat is the sum over the pages.
void per_page(int pages, int repeat, const std::function<std::function<void()>(int)>& prepare)
{
    // One entry per repeat, not per page.
    std::vector<Sample> times(static_cast<size_t>(repeat));
    for (int i = 0; i < pages; ++i) {
        // Loading and converting happen in prepare, outside the stopwatch. The function it returns
        // may refer to data held by the caller, which stays as it is until the next page is
        // prepared.
        const std::function<void()> measure = prepare(i);
        measure();
        for (int r = 0; r < repeat; ++r) {
            const Stopwatch watch;
            measure();
            const Sample t = watch.stop();
            // With two pages taking 40 and 60 ms in the first repeat, times[0].wall ends at 100,
            // comparable to a job that runs over both pages.
            times[size_t(r)].wall += t.wall;
            times[size_t(r)].cpu += t.cpu;
        }
    }
    print_times(times);
}

// Runs one stage and reports on stdout, which the parent parses, so nothing else may be printed
// there. Failures are thrown. Setup, checks and cleanup are kept outside the stopwatches.
int child(const std::string& stage, const QString& work, const QString& pdf, int pages, int repeat)
{
    const std::string pdf_path = QFile::encodeName(pdf).toStdString();
    std::vector<Sample> times;

    if (stage == "prepare" || stage == "prepare-pages") {
        // The pages to measure: the first `pages`, in a document of their own
        // when the job would otherwise render more.
        int count = 0;
        {
            PdfDocument doc(pdf);
            // The document is opened in a block of its own so that it is closed again before the
            // pages are copied or rendered.
            count = std::min(doc.page_count(), MAX_PAGES);
        }
        QString used = pdf;
        // With MAX_PAGES at 10, asking for 4 pages of a 30-page file writes a 4-page copy, since
        // the job takes no page count and would render 10. Asking for 500 uses the file itself and
        // lowers pages to 10.
        if (pages < count) {
            used = work + "/measured.pdf";
            write_first_pages(pdf_path, QFile::encodeName(used).toStdString(), pages);
        } else {
            pages = count;
        }
        // Tells the parent which file and how many pages the later stages should use; both may
        // differ from what was asked.
        std::printf("pdf %s\npages %d\n", QFile::encodeName(used).constData(), pages);
        if (stage == "prepare-pages") {
            QDir().mkpath(work + "/pages");
            rasterize_pdf({used, work + "/pages", "jpg", WIDTH, PPI, QUALITY});
            const QStringList images = page_images(work);
            AnalyzeRequest analysis;
            analysis.images = images;
            analysis.precision = PRECISION;
            analysis.include_caption = INCLUDE_CAPTION;
            const BoxMap boxes = analyze_pages(analysis).coords;
            nlohmann::json json = nlohmann::json::object();
            int tasks = 0;
            for (auto it = boxes.begin(); it != boxes.end(); ++it) {
                nlohmann::json list = nlohmann::json::array();
                for (const Box& b : it.value())
                    list.push_back({b[0], b[1], b[2], b[3]});
                // Counts boxes over all pages, which is the number of crops the export stages have
                // to make.
                tasks += it.value().size();
                json[it.key().toStdString()] = list;
            }
            QFile file(work + "/boxes.json");
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(json.dump())) < 0)
                throw std::runtime_error("cannot write boxes.json");
            std::printf("images %d\ntasks %d\n", int(images.size()), tasks);
        }
    } else if (stage == "idle") {
        // Does no work and reports zeros; what counts is the process's peak memory, the baseline
        // for the other stages.
        print_times(std::vector<Sample>(size_t(repeat)));
    } else if (stage == "render-job") {
        for (int r = -1; r < repeat; ++r) {  // the first run warms up
            // A new folder for each run, with 0 for the warm-up, so no run pays for overwriting
            // the files of the one before.
            const QString out = work + QString("/render-job-%1").arg(r + 1);
            QDir().mkpath(out);
            const Stopwatch watch;
            const RasterizeResult result = rasterize_pdf({pdf, out, "jpg", WIDTH, PPI, QUALITY});
            const Sample took = watch.stop();
            if (r >= 0)
                times.push_back(took);
            if (result.failure)
                throw std::runtime_error(result.failure->line().toStdString());
            QDir(out).removeRecursively();
        }
        print_times(times);
    } else if (stage == "mupdf") {
        for (int r = -1; r < repeat; ++r) {  // the first run warms up
            // Opening the document is timed here, because the rasterizer job has to open it as
            // well.
            const Stopwatch watch;
            PdfDocument doc(pdf);
            for (int i = 0; i < pages; ++i) {
                // Declared inside the loop so that a page's pixels are released before the next
                // page is drawn.
                RenderedPage page;
                // PDF units are 1/72 inch, so the scale is PPI / 72: at 300 ppi a Letter page of
                // 612 by 792 becomes 2550 by 3300 pixels.
                doc.render(i, PPI / 72.0, page, nullptr);
            }
            const Sample took = watch.stop();
            if (r >= 0)
                times.push_back(took);
        }
        print_times(times);
    } else if (stage == "zimg" || stage == "jpeg") {
        PdfDocument doc(pdf);
        ZimgResize resize;
        // Declared outside the lambda because the functions it returns use them by reference after
        // it has ended.
        std::unique_ptr<Planes> src, dst;
        QImage image;
        per_page(pages, repeat, [&](int i) -> std::function<void()> {
            {
                // The rendered page is freed at the end of this block, once its pixels are in src,
                // so the timed part does not run with both copies held.
                RenderedPage page;
                doc.render(i, PPI / 72.0, page, nullptr);
                src = std::make_unique<Planes>(planar_copy(doc.context(), page.pix));
            }
            const int h = scaled_height(src->width, src->height);
            dst = std::make_unique<Planes>(WIDTH, h);
            resize.prepare(src->width, src->height, WIDTH, h);
            // The returned function may use resize, src, dst and image, which outlive the lambda,
            // but not i or h, which are gone by the time it is called.
            if (stage == "zimg")
                return [&] { resize.run(*src, *dst); };
            // For the jpeg stage the resize is untimed preparation. The planes are released as
            // soon as they are used, leaving the interleaved image for the encoder.
            resize.run(*src, *dst);
            src.reset();
            image = interleaved(*dst);
            dst.reset();
            return [&] { encode_jpeg(image); };
        });
    } else if (stage == "analyze-job") {
        const QStringList images = page_images(work);
        for (int r = -1; r < repeat; ++r) {  // the first run warms up
            // The request names page images and no PDF, so the job works from the same files as
            // its floor.
            AnalyzeRequest analysis;
            analysis.images = images;
            analysis.precision = PRECISION;
            analysis.include_caption = INCLUDE_CAPTION;
            const Stopwatch watch;
            analyze_pages(analysis);
            const Sample took = watch.stop();
            if (r >= 0)
                times.push_back(took);
        }
        print_times(times);
    } else if (stage == "analyze-floor") {
        const QStringList images = page_images(work);
        // The kernel and threshold come from the detector's own functions, so the floor does its
        // filtering with the same parameters as the job.
        const int side = int(detector_kernel(PRECISION));
        const double level = detector_threshold(PRECISION);
        per_page(images.size(), repeat, [&](int i) -> std::function<void()> {
            // Reading the file is left out of the timing. The shared pointer keeps the closure
            // copyable, as std::function requires, and still gives a writable data pointer inside
            // a const lambda.
            auto bytes = std::make_shared<QByteArray>(read_all(images[i]));
            return [bytes, side, level] {
                // A header over the bytes already in memory; nothing is copied.
                const cv::Mat buffer(1, bytes->size(), CV_8UC1, bytes->data());
                cv::Mat page = cv::imdecode(buffer, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
                // Each image goes as soon as the next one is made: with less
                // held at once, glibc keeps the freed memory for the next page
                // instead of handing it back and faulting it in again.
                cv::Mat grey, binary;
                cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
                page.release();
                // Inverted so that dark content becomes white foreground: at a level of 200 a
                // pixel of 30 turns to 255 and one of 230 to 0.
                cv::threshold(grey, binary, level, 255, cv::THRESH_BINARY_INV);
                grey.release();
                // Closing fills gaps smaller than the square kernel, which joins nearby marks into
                // one region, so a box surrounds an object and not its single strokes.
                cv::morphologyEx(binary, binary, cv::MORPH_CLOSE,
                                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
                std::vector<std::vector<cv::Point>> contours;
                // Outer outlines only; holes inside a region give no contours of their own.
                cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
                for (const auto& c : contours)
                    cv::boundingRect(c);
            };
        });
    } else if (stage == "export-job") {
        const QStringList images = page_images(work);
        const BoxMap boxes = load_boxes(work);
        for (int r = -1; r < repeat; ++r) {  // the first run warms up
            const QString out = work + QString("/export-job-%1").arg(r + 1);
            const Stopwatch watch;
            const ExportResult result = export_crops({images, boxes, out, TRIM, TOLERANCE, PPI, QUALITY});
            const Sample took = watch.stop();
            if (r >= 0)
                times.push_back(took);
            if (!result.failures.isEmpty())
                throw std::runtime_error(result.failures.first().line().toStdString());
            QDir(out).removeRecursively();
        }
        print_times(times);
    } else if (stage == "export-floor") {
        const QStringList images = page_images(work);
        const BoxMap boxes = load_boxes(work);
        // The boxes of a page share one copy of its compressed bytes, read before the timing
        // starts.
        std::vector<std::pair<std::shared_ptr<QByteArray>, Box>> tasks;
        for (const QString& path : images) {
            // A page that has no entry gives no tasks and is not even read.
            const auto entry = boxes.constFind(QFileInfo(path).fileName());
            if (entry == boxes.constEnd())
                continue;
            auto bytes = std::make_shared<QByteArray>(read_all(path));
            for (const Box& b : *entry)
                tasks.emplace_back(bytes, b);
        }
        const int dpm = qRound(PPI / 0.0254);
        for (int r = -1; r < repeat; ++r) {  // the first run warms up
            const Stopwatch watch;
            for (const auto& [bytes, b] : tasks) {
                QImage page;
                // Decoded anew for each box, so a page with three boxes is decoded three times
                // within the timing.
                page.loadFromData(*bytes, "JPEG");
                // QRect takes a width and a height where the box holds edges: {100, 200, 400, 260}
                // cuts a piece of 300 by 60.
                QImage cut = page.copy(QRect(b[0], b[1], b[2] - b[0], b[3] - b[1]));
                // Lets go of the full page before trimming, since cut is a copy with pixels of its
                // own.
                page = QImage();
                cut = autocrop_white(cut, TOLERANCE);
                cut.setDotsPerMeterX(dpm);
                cut.setDotsPerMeterY(dpm);
                encode_jpeg(cut);
            }
            const Sample took = watch.stop();
            if (r >= 0)
                times.push_back(took);
        }
        print_times(times);
    } else {
        throw std::runtime_error("unknown stage " + stage);
    }
    // stdout is a pipe here and therefore fully buffered; this pushes the lines out to the parent.
    std::fflush(stdout);
    return 0;
}

// ----------------------------------------------------------------- parent

struct Outcome {
    std::vector<double> wall, cpu;  // one figure per repeat
    std::vector<std::pair<std::string, std::string>> facts;  // key, value
    // In kilobytes, as Linux reports ru_maxrss.
    long peak_kb = 0;
};

// Runs this program again as a child for one stage and gathers its lines.
Outcome spawn(const std::string& stage, const QString& work, const QString& pdf, int pages, int repeat)
{
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe failed");
    // Buffered text is written before the fork so that it appears ahead of what the child prints
    // to the same terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    // Seven entries in the order main reads them; main recognizes a child by argc == 7 and the
    // --child flag, so adding one means changing both ends.
    const std::vector<std::string> args{"dornavy-bench", "--child", stage, work.toStdString(),
                                        QFile::encodeName(pdf).toStdString(), std::to_string(pages),
                                        std::to_string(repeat)};
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Starts the very program that is running, whatever name or path it was called by.
        execv("/proc/self/exe", argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the buffers inherited from the parent, and the non-zero status makes the parent stop.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the read loop would never see the end of
    // the pipe.
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Drained before waiting: a child blocked on a full pipe would not exit, and the parent would
    // wait for it forever.
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // Gives the usage of exactly this child; getrusage() would report the largest peak among all
    // the children so far.
    if (wait4(pid, &status, 0, &usage) != pid)
        die("wait4 failed");
    // A child killed by a signal fails the first test, so it stops the benchmark just like a
    // non-zero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("stage " + stage + " failed");

    Outcome outcome;
    outcome.peak_kb = usage.ru_maxrss;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        // Split at the first space only, so a path with spaces stays whole: "pdf /tmp/a b.pdf"
        // gives the value "/tmp/a b.pdf".
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "t") {
            double wall = 0, cpu = 0;
            if (std::sscanf(value.c_str(), "%lf %lf", &wall, &cpu) != 2)
                die("stage " + stage + " said '" + line + "'");
            outcome.wall.push_back(wall);
            outcome.cpu.push_back(cpu);
        } else
            outcome.facts.emplace_back(key, value);
    }
    return outcome;
}

// Returns the first value under the key and ends the program if there is none, so callers need no
// check.
std::string fact(const Outcome& o, const std::string& key)
{
    for (const auto& [k, v] : o.facts)
        if (k == key)
            return v;
    die("stage did not report " + key);
}

// Needs at least one figure, as median_of() does; positive() guarantees this by refusing a repeat
// count below 1.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Takes a copy because it sorts. {5, 1, 4} gives 4; {9, 1, 6, 4} gives the mean of 4 and 6, which
// is 5.
double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ----------------------------------------------------------------- sample

// A photo-like picture: smooth colour fields with fine grain, no flat areas.
QImage photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    // A fixed seed, so the picture is the same in every sample and results stay comparable.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        unsigned char* d = image.scanLine(y);
        for (int x = 0; x < w; ++x, d += 3) {
            seed = seed * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, shifted to -16 to 15. The high bits are taken
            // because the low bits of such a generator repeat with short periods.
            const int grain = int(seed >> 27) - 16;
            const double u = double(x) / w, v = double(y) / h;
            const double sky = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v * v);
            const double hill = 0.5 + 0.5 * std::cos(9.0 * u * v + 2.0 * std::sin(5.0 * u));
            d[0] = uchar(std::clamp(int(60 + 150 * sky * (1 - v)) + grain, 0, 255));
            d[1] = uchar(std::clamp(int(80 + 120 * hill * v + 40 * u) + grain, 0, 255));
            d[2] = uchar(std::clamp(int(120 + 110 * (1 - hill) * (1 - v)) + grain, 0, 255));
        }
    }
    return image;
}

int make_sample(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(300);  // device units: 2550 x 3300 per page
    writer.setTitle("Dornavy benchmark sample");
    QPainter p;
    if (!p.begin(&writer)) {
        std::fprintf(stderr, "dornavy-bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Drawn once and reused on each page that shows it.
    const QImage picture = photo(1200, 800);
    const QStringList words = QString(
        "the measured pages carry ordinary running text set in two sizes with figures "
        "tables and plots between the paragraphs so that every part of the work is exercised "
        "rendering glyphs resampling edges encoding detail and finding the objects again")
                                  .split(' ');
    QFont body("DejaVu Serif");
    body.setPointSizeF(10.5);
    QFont heading("DejaVu Sans");
    heading.setPointSizeF(16);
    heading.setBold(true);
    // Runs on across paragraphs and pages and wraps around the word list, so text lines do not all
    // begin alike.
    int word = 0;
    const auto paragraph = [&](int top, int lines) {
        p.setFont(body);
        p.setPen(Qt::black);
        for (int l = 0; l < lines; ++l) {
            QString line;
            // Stops at the first whole word that reaches 88 characters, so lines differ a little
            // in length.
            while (line.size() < 88)
                line += words[word++ % words.size()] + ' ';
            p.drawText(QPointF(250, top + l * 52), line);
        }
        return top + lines * 52;
    };

    for (int page = 0; page < pages; ++page) {
        // begin() has already opened the first page, so a new one is needed only from the second
        // on.
        if (page > 0)
            writer.newPage();
        p.setFont(heading);
        p.drawText(QPointF(250, 320), QString("%1. Section on page %1").arg(page + 1));
        int y = paragraph(420, 9) + 60;

        // A figure: the photo, a plot or a table, in turn.
        const QRect frame(250, y, 2050, 1150);
        switch (page % 3) {
        case 0:
            // 1725 by 1150 has the 3:2 shape of the 1200 by 800 picture, so it is not distorted.
            p.drawImage(QRect(frame.left(), frame.top(), 1725, 1150), picture);
            break;
        case 1: {
            p.setPen(QPen(Qt::black, 4));
            p.drawRect(frame);
            p.setPen(QPen(QColor(200, 200, 200), 2));
            for (int g = 1; g < 10; ++g)
                p.drawLine(frame.left() + g * 205, frame.top(), frame.left() + g * 205, frame.bottom());
            QPainterPath curve;
            for (int x = 0; x <= 2050; x += 10) {
                // A fading sine wave whose phase moves with the page number, so one plot differs
                // from the next.
                const double v = std::sin(x / 180.0 + page) * std::exp(-x / 1500.0);
                // Subtracted because y grows downwards. The swing of 450 stays within half the
                // frame's height, 575.
                const QPointF pt(frame.left() + x, frame.center().y() - v * 450);
                // The first point has to be a moveTo, or the curve would begin with a line from
                // the origin of the page.
                x ? curve.lineTo(pt) : curve.moveTo(pt);
            }
            p.setPen(QPen(QColor(20, 60, 200), 8));
            p.drawPath(curve);
            p.setBrush(QColor(220, 60, 30));
            p.setPen(Qt::NoPen);
            for (int b = 0; b < 8; ++b)
                p.drawEllipse(QPointF(frame.left() + 120 + b * 250, frame.bottom() - 150 - b * 60), 30, 30);
            p.setBrush(Qt::NoBrush);
            break;
        }
        default: {
            QLinearGradient shade(frame.topLeft(), frame.topRight());
            shade.setColorAt(0, QColor(235, 240, 250));
            shade.setColorAt(1, QColor(205, 215, 240));
            p.fillRect(QRect(frame.left(), frame.top(), frame.width(), 115), shade);
            p.setPen(QPen(Qt::black, 3));
            p.setFont(body);
            // Ten rows of 115 and five columns of 410 fill the frame of 1150 by 2050 exactly; one
            // more line than rows or columns closes the grid.
            for (int r = 0; r <= 10; ++r)
                p.drawLine(frame.left(), frame.top() + r * 115, frame.right(), frame.top() + r * 115);
            for (int c = 0; c <= 5; ++c)
                p.drawLine(frame.left() + c * 410, frame.top(), frame.left() + c * 410, frame.top() + 1150);
            // Row 0 holds the headings. The other cells get numbers worked out from their place:
            // row 1, column index 2 on page index 2 gives 37 + 22 + 2 = 61, shown as 6.1.
            for (int r = 0; r < 10; ++r)
                for (int c = 0; c < 5; ++c)
                    p.drawText(QPointF(frame.left() + c * 410 + 30, frame.top() + r * 115 + 75),
                               r == 0 ? QString("Column %1").arg(c + 1)
                                      : QString::number((r * 37 + c * 11 + page) % 1000 / 10.0, 'f', 1));
            break;
        }
        }
        p.setFont(body);
        p.drawText(QPointF(250, frame.bottom() + 70),
                   QString("Figure %1. A caption right below the figure.").arg(page + 1));
        // QRect's bottom() is 2097 here, one less than top plus height. The text starts at 2297
        // and its 14 lines end at 3025, clear of the page number at 3150.
        y = paragraph(frame.bottom() + 200, 14);
        p.drawText(QPointF(1225, 3150), QString::number(page + 1));
    }
    // Closing the painter finishes the document, so an error at that point is reported here.
    if (!p.end()) {
        std::fprintf(stderr, "dornavy-bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

// Ends the program with status 2 on bad input, so the result is always within 1 to 1000000. The
// end pointer catches "12x", the first test an empty argument, and an overflowing number is
// clamped by strtol and fails the upper limit.
int positive(const char* text, const char* what)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 1 || v > 1000000) {
        std::fprintf(stderr, "dornavy-bench: %s must be a positive number, not '%s'\n\n%s", what,
                     text, USAGE);
        std::exit(2);
    }
    return int(v);
}

}  // namespace

// One program in three roles: a child that runs a single stage, a writer of the sample document,
// or the parent that spawns the children and prints the report.
int main(int argc, char* argv[])
{
    if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        try {
            // The jobs run on a thread of their own; so does every stage,
            // so that all of them allocate from the same kind of heap.
            int rc = 1;
            // An exception leaving a thread's function would end the process through
            // std::terminate, so it is caught inside. rc then keeps its 1, which the parent sees
            // as a failed stage.
            std::thread stage([&] {
                try {
                    rc = child(argv[2], QString::fromLocal8Bit(argv[3]), QFile::decodeName(argv[4]),
                               std::atoi(argv[5]), std::atoi(argv[6]));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "dornavy-bench: %s: %s\n", argv[2], e.what());
                }
            });
            // rc is written by the thread, so it may be read only after the join.
            stage.join();
            return rc;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "dornavy-bench: %s: %s\n", argv[2], e.what());
            return 1;
        }
    }

    QString pdf, sample;
    int pages = MAX_PAGES, repeat = 3;
    bool raw = false;
    std::vector<std::string> stages = ALL_STAGES;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value at the end of the line matches no branch that needs one
        // and is reported as unexpected.
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--pages" && has_value) {
            pages = positive(argv[++i], "--pages");
        } else if (a == "--repeat" && has_value) {
            repeat = positive(argv[++i], "--repeat");
        } else if (a == "--make-sample" && has_value) {
            sample = QFile::decodeName(argv[++i]);
        } else if (a == "--raw") {
            raw = true;
        } else if (a == "--stages" && has_value) {
            // The given list replaces the default, and its order becomes the order of the runs.
            stages.clear();
            for (const QString& s : QString(argv[++i]).split(',', Qt::SkipEmptyParts)) {
                if (std::find(ALL_STAGES.begin(), ALL_STAGES.end(), s.toStdString()) == ALL_STAGES.end()) {
                    std::fprintf(stderr, "dornavy-bench: unknown stage '%s'\n\n%s", qPrintable(s), USAGE);
                    return 2;
                }
                stages.push_back(s.toStdString());
            }
        } else if (a.rfind("-", 0) != 0 && pdf.isEmpty()) {
            pdf = QFile::decodeName(argv[i]);
        } else {
            std::fprintf(stderr, "dornavy-bench: unexpected '%s'\n\n%s", argv[i], USAGE);
            return 2;
        }
    }

    if (!sample.isEmpty()) {
        // Fonts and the PDF writer need the GUI side of Qt.
        QGuiApplication app(argc, argv);
        return make_sample(sample, pages);
    }
    if (pdf.isEmpty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!QFileInfo(pdf).isFile())
        die(pdf.toStdString() + ": no such file");
    pdf = QFileInfo(pdf).absoluteFilePath();

    // The folder the children share by path: it holds the copied PDF, the page images and
    // boxes.json. Qt removes it when main returns.
    QTemporaryDir work(QDir::tempPath() + "/dornavy-bench-XXXXXX");
    if (!work.isValid())
        die("cannot make a scratch folder");

    const auto wants = [&](const char* s) {
        return std::find(stages.begin(), stages.end(), s) != stages.end();
    };
    // The render stages and their floors read the PDF itself, so rasterizing and analyzing the
    // pages beforehand is skipped when nothing else was chosen.
    const bool need_pages = wants("analyze-job") || wants("analyze-floor") || wants("export-job")
                            || wants("export-floor");
    const Outcome prepared = spawn(need_pages ? "prepare-pages" : "prepare", work.path(), pdf, pages, 1);
    const QString measured = QFile::decodeName(fact(prepared, "pdf").c_str());
    // From here on this is the count really measured, which the per-page column divides by.
    pages = std::atoi(fact(prepared, "pages").c_str());
    if (pages < 1)
        die(pdf.toStdString() + ": no pages to measure");
    // The plain prepare stage prints no task count, and fact() would end the program on a missing
    // key.
    const int tasks = need_pages ? std::atoi(fact(prepared, "tasks").c_str()) : 0;

    // Repeats go round the stages, one child each, so that every stage sees
    // the same share of whatever else the machine is doing.
    std::vector<std::pair<std::string, Outcome>> results;
    for (const std::string& stage : stages)
        results.emplace_back(stage, Outcome());
    const Outcome idle = spawn("idle", work.path(), measured, pages, 1);
    // With stages A and B and three repeats the order is A B A B A B. Each child is asked for one
    // repeat and does its own warm-up.
    for (int r = 0; r < repeat; ++r) {
        if (!raw)
            std::fprintf(stderr, "round %d of %d\n", r + 1, repeat);
        for (auto& [stage, outcome] : results) {
            const Outcome one = spawn(stage, work.path(), measured, pages, 1);
            outcome.wall.insert(outcome.wall.end(), one.wall.begin(), one.wall.end());
            outcome.cpu.insert(outcome.cpu.end(), one.cpu.begin(), one.cpu.end());
            // The highest peak of the rounds is kept, not an average.
            outcome.peak_kb = std::max(outcome.peak_kb, one.peak_kb);
        }
    }
    // Returns null for a stage that was not chosen. The pointer goes into results, which must not
    // grow any more after this.
    const auto find = [&](const std::string& stage) -> const Outcome* {
        for (const auto& [s, o] : results)
            if (s == stage)
                return &o;
        return nullptr;
    };

    if (raw) {
        // The idle line has the same five fields as the others, so a script can read every line
        // alike.
        std::printf("idle 0 0 0 %ld\n", idle.peak_kb);
        for (const auto& [s, o] : results)
            std::printf("%s %.3f %.3f %.3f %ld\n", s.c_str(), min_of(o.wall), median_of(o.wall),
                        median_of(o.cpu), o.peak_kb);
        return 0;
    }

    std::printf("dornavy-bench: %s, %d page%s, %d repeat%s, %d crop task%s\n",
                qPrintable(QFileInfo(pdf).fileName()), pages, pages == 1 ? "" : "s", repeat,
                repeat == 1 ? "" : "s", tasks, tasks == 1 ? "" : "s");
    std::printf("settings: ppi %d, width %d, quality %d, precision %g, caption %s, trimming %s (tolerance %g)\n\n",
                PPI, WIDTH, QUALITY, PRECISION, INCLUDE_CAPTION ? "on" : "off", TRIM ? "on" : "off",
                TOLERANCE);
    std::printf("%-31s %9s %9s %9s %9s %9s\n", "", "wall ms", "wall ms", "wall ms", "CPU ms", "peak RSS");
    std::printf("%-31s %9s %9s %9s %9s %9s\n", "stage", "min", "median", "per page", "median", "MB");
    struct Figures {
        double min = 0, median = 0, cpu = 0;
    };
    const auto figures = [](const Outcome& o) {
        return Figures{min_of(o.wall), median_of(o.wall), median_of(o.cpu)};
    };
    // A negative kb leaves the memory column out, which the row of summed floors uses.
    const auto row = [&](const std::string& label, const Figures& f, long kb) {
        std::printf("%-31s %9.1f %9.1f %9.1f %9.1f", label.c_str(), f.min, f.median, f.median / pages, f.cpu);
        if (kb >= 0)
            std::printf(" %9.1f", kb / 1024.0);
        std::printf("\n");
    };
    const std::vector<std::pair<std::string, std::string>> labels{
        {"render-job", "rasterizer job"},       {"mupdf", "  floor: MuPDF render"},
        {"zimg", "  floor: zimg resize"},        {"jpeg", "  floor: JPEG encode"},
        {"analyze-job", "analysis job"},         {"analyze-floor", "  floor: OpenCV detect"},
        {"export-job", "export job"},            {"export-floor", "  floor: decode/cut/trim/encode"}};
    // A stage that has no entry in labels is shown by its own name.
    const auto label_of = [&](const std::string& stage) {
        for (const auto& [s, label] : labels)
            if (s == stage)
                return label;
        return stage;
    };
    // Gathered while the table is printed, then shown together below it.
    std::vector<std::string> ratios;
    // Prints a job and its floors, leaving out what was not measured, and adds a ratio when the
    // set is complete.
    const auto group = [&](const std::string& job, const std::vector<std::string>& floors,
                           const char* ratio_label) {
        const Outcome* j = find(job);
        if (j)
            row(label_of(job), figures(*j), j->peak_kb);
        Figures sum;
        int have = 0;
        for (const std::string& f : floors) {
            const Outcome* o = find(f);
            if (!o)
                continue;
            const Figures one = figures(*o);
            row(label_of(f), one, o->peak_kb);
            sum.min += one.min;
            sum.median += one.median;
            sum.cpu += one.cpu;
            ++have;
        }
        // A partial sum would make the job look slower than it is, so all the floors must be
        // present. Memory is left out because the peaks of separate processes do not add up.
        if (floors.size() > 1 && have == int(floors.size()))
            row("  sum of floors", sum, -1);
        // The tests above zero avoid dividing by zero. A job with a median of 1000 ms over floors
        // of 400, 150 and 250 ms gives 1.25.
        if (j && have == int(floors.size()) && sum.min > 0 && sum.median > 0 && sum.cpu > 0) {
            const Figures jf = figures(*j);
            char text[200];
            std::snprintf(text, sizeof text, "%-31s %5.2f (min)  %5.2f (median)  %5.2f (CPU)",
                          ratio_label, jf.min / sum.min, jf.median / sum.median, jf.cpu / sum.cpu);
            ratios.push_back(text);
        }
    };
    group("render-job", {"mupdf", "zimg", "jpeg"}, "rasterizer job / sum of floors");
    group("analyze-job", {"analyze-floor"}, "analysis job / floor");
    group("export-job", {"export-floor"}, "export job / floor");
    // The memory any stage uses just by starting this program, to be set against the peaks above.
    std::printf("%-31s %9s %9s %9s %9s %9.1f\n", "idle process (baseline)", "", "", "", "",
                idle.peak_kb / 1024.0);
    if (!ratios.empty()) {
        std::printf("\n");
        for (const std::string& r : ratios)
            std::printf("%s\n", r.c_str());
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("\nmachine: %ld cores", cpus);
    QFile cpuinfo("/proc/cpuinfo");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // Only the first processor's name is printed. Where the file has no "model name" entry,
        // the line ends after the core count.
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                std::printf(", %s", line.mid(line.indexOf(':') + 1).trimmed().constData());
                break;
            }
    }
    std::printf("\n");
    return 0;
}
