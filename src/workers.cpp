/*
 * Each job copies its inputs at construction, does its work in run on its own thread and answers
 * through signals. The rasterizing, analysis and export calls do the actual work, and a shared
 * adapter ties their progress and stop checks to the job. Extra results go into members before the
 * closing finished signal, with no lock, so readers must wait for that signal. Failures are
 * reported first and do not hold finished back.
 */
#include "workers.h"

#include "export_crops.h"
#include "rasterize.h"

namespace {

// Queued signals carry these by value; registering here spares every user
// of the jobs from doing it before the first connection.
void register_job_types()
{
    qRegisterMetaType<Box>("Box");
    qRegisterMetaType<BoxMap>("BoxMap");
}

// Dividing as double keeps the fraction that integer division would drop: 2 of 3 gives 66, cut
// down from 66.67, not 0. The total must not be zero.
int percent(int done, int total) { return int(double(done) / total * 100); }

// The work reports to the job's progress signal, and stops when the job is
// asked to.
template <typename Job> Progress job_progress(Job* job)
{
    Progress progress;
    // Both lambdas hold the bare job pointer, so the Progress must not outlive the job.
    progress.step = [job](int done, int total) { emit job->progress_changed(percent(done, total)); };
    progress.stop_requested = [job] { return job->isInterruptionRequested(); };
    return progress;
}

QStringList failure_lines(const QVector<Failure>& failures)
{
    QStringList lines;
    for (const Failure& f : failures)
        lines << f.line();
    return lines;
}

} // namespace

// ============================================================== PDFLoadThread

void PDFLoadThread::set_band_budget_for_testing(size_t bytes) { set_band_budget(bytes); }

int PDFLoadThread::banded_pages_for_testing() { return banded_pages(); }

PDFLoadThread::PDFLoadThread(QString pdf_path, QString output_dir, QString fmt, int width, int ppi,
                             int quality, QObject* parent)
    : QThread(parent), pdf_path(std::move(pdf_path)), output_dir(std::move(output_dir)),
      fmt(std::move(fmt)), width(width), ppi(ppi), quality(quality)
{
    register_job_types();
}

void PDFLoadThread::run()
{
    const RasterizeResult result =
        rasterize_pdf({pdf_path, output_dir, fmt, width, ppi, quality}, job_progress(this));
    if (result.failure)
        emit failed(result.failure->line());
    // This signal hides QThread's own finished and is sent from inside run, so the thread is still
    // running when it goes out. Wait for the thread before deleting the job.
    emit finished(result.images);
}

// ============================================================== AnalyzeThread

AnalyzeThread::AnalyzeThread(QStringList images, double precision, bool include_caption, QObject* parent)
    : QThread(parent), images(std::move(images)), precision(precision), include_caption(include_caption)
{
    register_job_types();
}

// Only stores the choice for run to copy into its request; a call after start would race with that
// read.
void AnalyzeThread::use_figure_detector(const QString& pdf_path, int ppi, int)
{
    figures_pdf = pdf_path;
    figures_ppi = ppi;
}

void AnalyzeThread::run()
{
    AnalyzeRequest request;
    request.images = images;
    request.precision = precision;
    request.include_caption = include_caption;
    request.figures_pdf = figures_pdf;
    request.figures_ppi = figures_ppi;
    const AnalyzeResult result = analyze_pages(request, job_progress(this));
    // Stored ahead of the signals, so that a slot reacting to them finds both maps filled.
    unreadable = result.unreadable;
    labels = result.labels;
    if (!result.failures.isEmpty())
        emit failed(failure_lines(result.failures));
    if (result.kinds)
        emit kinds_counted(result.kinds->figures, result.kinds->tables, result.kinds->ink_pages,
                           result.kinds->ink_boxes);
    emit finished(result.coords);
}

// ============================================================== CropThread

CropThread::CropThread(QStringList images, BoxMap coords, QString crop_dir, bool crop_white_margin,
                       double tol, int ppi, int quality, QObject* parent)
    : QThread(parent), images(std::move(images)), coords(std::move(coords)), crop_dir(std::move(crop_dir)),
      crop_white_margin(crop_white_margin), white_margin_tolerance(tol), ppi(ppi), quality(quality)
{
    register_job_types();
}

void CropThread::run()
{
    const ExportResult result = export_crops(
        {images, coords, crop_dir, crop_white_margin, white_margin_tolerance, ppi, quality}, job_progress(this));
    written_files = result.written;
    if (!result.failures.isEmpty())
        emit failed(failure_lines(result.failures));
    // Hands back the input page list, not the crops; their paths are in written_files, set above.
    emit finished(QStringList(images));
}
