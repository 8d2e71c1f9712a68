#pragma once

// The three jobs of the window, each running its part of the work on a
// thread of its own and reporting through signals.

#include "analysis.h"

#include <QHash>
#include <QStringList>
#include <QThread>

#include <cstddef>

// Rasterizes the first (at most ten) pages of a PDF into page images.
class PDFLoadThread : public QThread {
    Q_OBJECT
public:
    PDFLoadThread(QString pdf_path, QString output_dir, QString fmt, int width,
                  int ppi, int quality, QObject* parent = nullptr);

    // Pages whose whole rendering would exceed `bytes` (128 MB unless
    // changed) are rendered in bands; tests lower it to compare the two.
    static void set_band_budget_for_testing(size_t bytes);
    // Pages rendered in bands by all jobs of this process so far.
    static int banded_pages_for_testing();

signals:
    void progress_changed(int percent);
    // Sent at most once, before finished, when the job had to stop early;
    // the message names the file (and page) and the reason.
    void failed(const QString& message);
    void finished(const QStringList& images);

protected:
    void run() override;

private:
    QString pdf_path, output_dir, fmt;
    int width, ppi, quality;
};

// Runs the detector over every page.
class AnalyzeThread : public QThread {
    Q_OBJECT
public:
    AnalyzeThread(QStringList images, double precision, bool include_caption,
                  QObject* parent = nullptr);

    // Reads the pages with the figure detector instead, before start(): page
    // image img_pNNN is page NNN of `pdf_path`, rendered at `ppi` and scaled
    // to `width` (the page image's own width, when it can be read). Pages of
    // other names, or all of them when the PDF cannot be opened, keep the
    // ink detector, and so do pages without a text layer (scanned pages),
    // where the document's structure tells nothing.
    void use_figure_detector(const QString& pdf_path, int ppi, int width);

    // Page path -> why it could not be read, for the pages the failed
    // lines name; read after the job has finished.
    QHash<QString, QString> unreadable_pages() const { return unreadable; }

    // Page file name -> a label for each of its boxes, in the order of the
    // boxes that finished sends; read after the job has finished.
    QHash<QString, QVector<BoxLabel>> box_labels() const { return labels; }

signals:
    void progress_changed(int percent);
    // Sent once before finished when pages could not be read: one line per
    // page naming the file and the reason. Those pages have no boxes.
    void failed(const QStringList& failures);
    // Sent just before finished when the figure detector read the pages:
    // how many of its boxes are tables and how many not (figures, listings
    // and algorithms), and how many pages the ink detector took over with
    // how many boxes.
    void kinds_counted(int figures, int tables, int ink_pages, int ink_boxes);
    void finished(const BoxMap& coords);

protected:
    void run() override;

private:
    QStringList images;
    double precision;
    bool include_caption;
    QString figures_pdf;
    int figures_ppi = 0;
    QHash<QString, QString> unreadable;
    QHash<QString, QVector<BoxLabel>> labels;
};

// Cuts every box out of its page image and writes the crop files.
class CropThread : public QThread {
    Q_OBJECT
public:
    CropThread(QStringList images, BoxMap coords, QString crop_dir,
               bool crop_white_margin, double white_margin_tolerance, int ppi,
               int quality, QObject* parent = nullptr);

    // Paths of the crop files written, in order of writing; read after the
    // job has finished.
    QStringList written() const { return written_files; }

signals:
    void progress_changed(int percent);
    // Sent once before finished when any task failed: one line per failure
    // naming the file and the reason.
    void failed(const QStringList& failures);
    void finished(const QStringList& images);

protected:
    void run() override;

private:
    QStringList images;
    BoxMap coords;
    QString crop_dir;
    bool crop_white_margin;
    double white_margin_tolerance;
    int ppi, quality;
    QStringList written_files;
};
