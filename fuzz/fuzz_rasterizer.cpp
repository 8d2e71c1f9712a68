// Mutated PDFs through the rasterizer job, at 10 dots per inch and 32 pixels
// wide so every input stays small: the job always ends, sends finished once
// (after at most one failed), reports progress once per written page, and
// the files it lists are exactly the PNG pages in its folder.
#include "fuzz_util.h"
#include "workers.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

namespace {

const int WIDTH = 32;
const int PPI = 10;

// Never destroyed: tearing it down after Qt's own globals are gone at exit
// crashes inside Qt.
QCoreApplication* app = nullptr;
std::unique_ptr<QTemporaryDir> work;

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString pdf = work->filePath(QStringLiteral("input.pdf"));
    const QString out = work->filePath(QStringLiteral("pages"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    write_bytes(pdf, data, size);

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
    if (!r.failures.isEmpty())
        FUZZ_CHECK(!r.failures.first().isEmpty(), "failure without a message");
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
    }
    // Nothing half-written or unlisted is left in the folder.
    FUZZ_CHECK(dir_entries(out) == names, "folder holds %s",
               qPrintable(dir_entries(out).join(QLatin1Char(' '))));
    return 0;
}
