// Mutated PDFs through the rasterizer job, at 10 dots per inch and 32 pixels
// wide so every input stays small: the job always ends, sends finished once
// (after at most one failed), reports progress once per written page, and
// the files it lists are exactly the PNG pages in its folder. The figure
// detector then reads every written page, and its boxes lie on the page.
#include "figure_detector.h"
#include "fuzz_util.h"
#include "pdf_limits.h"
#include "workers.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

const int WIDTH = 32;
const int PPI = 10;

// Never destroyed: tearing it down after Qt's own globals are gone at exit
// crashes inside Qt.
QCoreApplication* app = nullptr;
std::unique_ptr<QTemporaryDir> work;

// The job renders whatever size a page claims, and a page box (or
// UserUnit) of a few hundred thousand points keeps it busy for minutes even
// at 10 dots per inch. Such inputs are measured first and skipped, so every
// input that runs is bounded; the job's own limits are not what this
// target is about.
const double MAX_RENDERED_PIXELS = 16.0 * 1024 * 1024;
const double MAX_PAGE_PIXELS = 4.0 * 1024 * 1024;

struct Survey {
    bool small = true;
    int pages = -1;      // page count, -1 when the document did not open
    bool error = false;  // MuPDF failed on the first ten pages
};

Survey survey_pages(const QString& path)
{
    Survey result;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        std::abort();
    fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
    const QByteArray name = QFile::encodeName(path);
    const fz_matrix ctm = fz_scale(PPI / 72.0f, PPI / 72.0f);
    pdf_document* doc = nullptr;
    fz_page* page = nullptr;
    int small = 1;
    int pages = -1;
    int error = 0;
    fz_var(doc);
    fz_var(page);
    fz_var(small);
    fz_var(pages);
    fz_try(ctx)
    {
        // Opened as the job opens it: as a PDF, whatever the bytes are.
        doc = pdf_open_document(ctx, name.constData());
        pages = fz_count_pages(ctx, &doc->super);
        for (int i = 0; i < pages && i < 10 && small; ++i) {
            page = fz_load_page(ctx, &doc->super, i);
            const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
            const double w = double(box.x1) - box.x0;
            const double h = double(box.y1) - box.y0;
            if (w * h > MAX_RENDERED_PIXELS || (w > 0 && WIDTH * (h * WIDTH / w) > MAX_PAGE_PIXELS))
                small = 0;
            fz_drop_page(ctx, page);
            page = nullptr;
        }
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        error = 1; // the job meets the same error and has to report it
    }
    fz_drop_context(ctx);
    result.small = small != 0;
    result.pages = pages;
    result.error = error != 0;
    return result;
}

// Pages this small never reach the job's banded rendering on their own; a
// tiny band budget on every other input sends them through it too. Only
// when the job has that knob.
template <typename Job, typename = void> struct HasBandBudget : std::false_type {};
template <typename Job>
struct HasBandBudget<Job, std::void_t<decltype(Job::set_band_budget_for_testing(std::size_t()))>>
    : std::true_type {};

template <typename Job> void choose_bands(bool banded)
{
    if constexpr (HasBandBudget<Job>::value)
        Job::set_band_budget_for_testing(banded ? 1 : std::size_t(128) << 20);
}

struct Report {
    QVector<int> progress;
    QStringList failures;
    QStringList images;
    int finished = 0;
    bool late = false; // anything sent after finished
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Image plugins and thread bookkeeping want an application object.
    static int app_argc = 1;
    static char app_name[] = "fuzz_rasterizer";
    static char* app_argv[] = {app_name, nullptr};
    app = new QCoreApplication(app_argc, app_argv);
    work = std::make_unique<QTemporaryDir>();
    if (!work->isValid())
        std::abort();
    // A page built never to finish is cut off well inside libFuzzer's
    // timeout; the job must still end with its failure.
    set_page_time_budget_ms(2000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString pdf = work->filePath(QStringLiteral("input.pdf"));
    const QString out = work->filePath(QStringLiteral("pages"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    write_bytes(pdf, data, size);
    const Survey survey = survey_pages(pdf);
    if (!survey.small) {
        note_outcome("skipped: pages too large");
        return -1; // not worth keeping in the corpus
    }

    choose_bands<PDFLoadThread>(size % 2 == 1);
    Report r;
    {
        PDFLoadThread job(pdf, out, QStringLiteral("png"), WIDTH, PPI, 90);
        QObject::connect(&job, &PDFLoadThread::progress_changed, &job,
                         [&r](int p) {
                             r.late |= r.finished > 0;
                             r.progress << p;
                         },
                         Qt::DirectConnection);
        QObject::connect(&job, &PDFLoadThread::failed, &job,
                         [&r](const QString& m) {
                             r.late |= r.finished > 0;
                             r.failures << m;
                         },
                         Qt::DirectConnection);
        QObject::connect(&job, &PDFLoadThread::finished, &job,
                         [&r](const QStringList& images) {
                             ++r.finished;
                             r.images = images;
                         },
                         Qt::DirectConnection);
        job.start();
        job.wait();
    }

    for (const QString& m : r.failures)
        note_outcome(m.toStdString());
    note_outcome("pages " + std::to_string(r.images.size()));

    FUZZ_CHECK(r.finished == 1, "finished sent %d times", r.finished);
    FUZZ_CHECK(!r.late, "a notification after finished");
    FUZZ_CHECK(r.failures.size() <= 1, "failed sent %d times", int(r.failures.size()));
    for (const QString& m : r.failures)
        FUZZ_CHECK(m.startsWith(QDir::toNativeSeparators(pdf)), "failure does not name the file: %s",
                   qPrintable(m));
    // What MuPDF could not open or measure, the job cannot have rendered;
    // without a failure every one of the first ten pages is there.
    if (survey.error)
        FUZZ_CHECK(r.failures.size() == 1, "MuPDF failed, the job reported no failure");
    if (r.failures.isEmpty())
        FUZZ_CHECK(r.images.size() == std::min(survey.pages, 10), "%d pages written of %d",
                   int(r.images.size()), survey.pages);
    FUZZ_CHECK(r.images.size() <= 10, "%d pages", int(r.images.size()));
    FUZZ_CHECK(r.progress.size() == r.images.size(), "%d progress reports for %d pages",
               int(r.progress.size()), int(r.images.size()));
    for (int i = 0; i < r.progress.size(); ++i) {
        FUZZ_CHECK(r.progress[i] >= 1 && r.progress[i] <= 100, "progress %d", r.progress[i]);
        FUZZ_CHECK(i == 0 || r.progress[i] > r.progress[i - 1], "progress goes back");
    }
    if (r.failures.isEmpty() && !r.progress.isEmpty())
        FUZZ_CHECK(r.progress.last() == 100, "done at %d percent", r.progress.last());

    QStringList names;
    for (int i = 0; i < r.images.size(); ++i) {
        const QString name = QStringLiteral("img_p%1.png").arg(i + 1, 3, 10, QLatin1Char('0'));
        FUZZ_CHECK(r.images[i] == QDir(out).filePath(name), "page %d listed as %s", i + 1,
                   qPrintable(r.images[i]));
        const QImage page(r.images[i]);
        FUZZ_CHECK(!page.isNull(), "%s does not load", qPrintable(name));
        FUZZ_CHECK(page.width() == WIDTH && page.height() >= 1, "%s is %dx%d", qPrintable(name),
                   page.width(), page.height());
        note_outcome("height " + std::to_string(page.height()));
        names << name;
        // The figure detector reads the same document: whatever it finds
        // lies on the page image, and is never empty.
        const QVector<Box> boxes = detect_figures(pdf, i, PPI, WIDTH, r.images[i]);
        note_outcome("figures " + std::to_string(boxes.size()));
        for (const Box& b : boxes)
            FUZZ_CHECK(b[0] >= 0 && b[1] >= 0 && b[0] < b[2] && b[1] < b[3] && b[2] <= page.width()
                           && b[3] <= page.height(),
                       "figure box [%d %d %d %d] on a %dx%d page", b[0], b[1], b[2], b[3], page.width(),
                       page.height());
    }
    // Nothing half-written or unlisted is left in the folder.
    FUZZ_CHECK(dir_entries(out) == names, "folder holds %s",
               qPrintable(dir_entries(out).join(QLatin1Char(' '))));
    return 0;
}
