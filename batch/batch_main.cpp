// dornavy-batch: the window's work flow without a window. A PDF (or a folder
// of page images) goes through the same rasterizer, analysis and export that
// the window's jobs run, with the same settings file and the same folder
// guard, and ends in the same crop files.

#include "analysis.h"
#include "config.h"
#include "export_crops.h"
#include "page_image.h"
#include "pdf_limits.h"
#include "rasterize.h"
#include "settings.h"
#include "work_folders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum ExitCode { EXIT_DONE = 0, EXIT_WORK_FAILED = 1, EXIT_USAGE = 2 };

const char* const USAGE =
    "Usage: dornavy-batch [--settings FILE] [--detector figures|ink] [--clear] [--json]\n"
    "                     [--page-seconds N] [--pages N|all] [--out DIR] [--quiet] INPUT\n"
    "       dornavy-batch [options] [--from FILE] [--recursive] [--jobs N]\n"
    "                     [--manifest FILE [--resume [--retry-failed]]] [--shard I/N]\n"
    "                     [INPUT...]\n"
    "\n"
    "INPUT is a PDF (its first pages are rasterized into 'resources' beside it)\n"
    "or a folder of page images. Every page is analyzed and every box found is\n"
    "written into the 'crop' folder beside the input.\n"
    "\n"
    "  --settings FILE  read settings from FILE instead of ./settings.json\n"
    "  --detector KIND  'figures' reads a PDF's figures and tables, with their\n"
    "                   captions, from the PDF itself; 'ink' boxes the dark\n"
    "                   regions of the page images (the default, unless the\n"
    "                   settings file says \"detector\": \"figures\"). A folder\n"
    "                   of page images is always read by ink.\n"
    "  --clear          allow removing the files of a working folder that holds\n"
    "                   anything but images (sub-folders are never touched)\n"
    "  --json           print one JSON object describing pages, boxes and crops;\n"
    "                   each box has its kind (figure, table, listing, algorithm,\n"
    "                   or region from the ink detector) and its caption's first\n"
    "                   line; a page that could not be read carries its \"error\"\n"
    "  --page-seconds N stop drawing a PDF page after N seconds and report it as\n"
    "                   failed (default 60)\n"
    "  --pages N|all    rasterize the first N pages of a PDF, or all (default 10)\n"
    "  --out DIR        write each input's 'resources' and 'crop' under\n"
    "                   DIR/<name>, where <name> is the input's file name made\n"
    "                   safe, with 8 hex digits of a hash of its absolute path;\n"
    "                   nothing is then written beside the inputs\n"
    "  --quiet          print failures only\n"
    "\n"
    "Many documents (more than one INPUT, or any of these options):\n"
    "  --from FILE      read more INPUTs from FILE, one path a line ('-': stdin)\n"
    "  --recursive      a folder INPUT is searched for PDFs instead\n"
    "  --jobs N         documents at once, each in a process of its own\n"
    "                   (default: the number of cores)\n"
    "  --manifest FILE  append one JSON line per finished document: input,\n"
    "                   status (ok or failed), error, pages, crops, times_ms\n"
    "  --resume         skip the documents the manifest already records\n"
    "  --retry-failed   with --resume, run those recorded as failed again\n"
    "  --shard I/N      only the I-th (0 to N-1) of N parts of the inputs, by a\n"
    "                   stable hash of each path as given\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 done, 1 some work failed, 2 usage or folder guard error\n"
    "(with many documents, a document refused by the folder guard is failed).\n";

// One line on a terminal, updated after each page or crop of a stage.
struct StageLine {
    bool show = false;
    QString stage;

    Progress progress() const
    {
        Progress p;
        if (show)
            p.step = [this](int done, int total) {
                std::fprintf(stderr, "\r%s %3d%%", qPrintable(stage), int(double(done) / total * 100));
            };
        return p;
    }
    void done() const
    {
        if (show)
            std::fprintf(stderr, "\r%s done\n", qPrintable(stage));
    }
};

void fail_line(const QString& line)
{
    std::cerr << line.toStdString() << std::endl;
}

std::string json_text(const QString& s)
{
    return nlohmann::json(s.toStdString()).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

// The folder guard without a person to ask: a folder with anything but
// images passes only with --clear, which removes its files.
bool guard(const QString& dir, bool clear, QString* message)
{
    QString error;
    const auto [clean, offending] = check_folder_clean(dir, &error);
    if (!error.isEmpty()) {
        *message = QString("%1: %2").arg(QDir::toNativeSeparators(dir), error);
        return false;
    }
    if (clean)
        return true;
    if (!clear) {
        *message = QString("%1: holds '%2', which is not an image; "
                           "run again with --clear to remove the folder's files")
                       .arg(QDir::toNativeSeparators(dir), offending);
        return false;
    }
    return true;
}


// How one document is run.
struct RunOptions {
    bool clear = false;
    bool stage_lines = false; // a progress line per stage on the terminal
    int max_pages = MAX_PAGES;
    QString out_dir;             // empty: beside the input
    std::optional<bool> figures; // the detector chosen on the command line
    std::function<void(const QString&)> on_failure;
};

// What became of one document.
struct DocumentRun {
    // Set when the document was refused before any work: not a PDF or a
    // folder, or a working folder the guard does not let through.
    QString refusal;
    QStringList failures; // one line each, in the order they happened
    QStringList images, crops;
    QString crop_dir;
    std::string pages_json = "[]";
    qint64 render_ms = 0, analyze_ms = 0, export_ms = 0;

    bool ok() const { return refusal.isEmpty() && failures.isEmpty(); }
};

// A folder name for an input under --out: its file name with anything but
// letters, digits, '.', '-' and '_' made '_' (and no leading dot), then 8 hex
// digits of a hash of its absolute path, so that two inputs of one name in
// different folders never share a folder.
QString output_name(const QString& input)
{
    const QString absolute = QDir::cleanPath(QFileInfo(input).absoluteFilePath());
    QString base = QFileInfo(absolute).fileName();
    for (QChar& c : base)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-' && c != '_')
            c = '_';
    while (base.startsWith('.'))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("input");
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(absolute), QCryptographicHash::Sha1);
    return base.left(80) + '-' + QString::fromLatin1(hash.toHex().left(8));
}

// The "pages" list of the JSON output: each page's file, size, boxes, their
// kinds and captions, and the reason it could not be read.
std::string pages_json(const QStringList& images, const AnalyzeResult& analyzed)
{
    std::string out = "[";
    for (int i = 0; i < images.size(); ++i) {
        if (i)
            out += ',';
        PageFile file;
        QString reason;
        const bool readable = read_page_file(images[i], &file, &reason);
        out += "{\"path\":" + json_text(images[i]);
        out += ",\"width\":" + std::to_string(readable ? file.size.width() : 0);
        out += ",\"height\":" + std::to_string(readable ? file.size.height() : 0);
        const auto failure = analyzed.unreadable.constFind(images[i]);
        if (failure != analyzed.unreadable.constEnd())
            out += ",\"error\":" + json_text(*failure);
        out += ",\"boxes\":[";
        const QString name = QFileInfo(images[i]).fileName();
        const QVector<Box> boxes = analyzed.coords.value(name);
        for (int k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            if (k)
                out += ',';
            out += '[' + std::to_string(b[0]) + ',' + std::to_string(b[1]) + ',' +
                   std::to_string(b[2]) + ',' + std::to_string(b[3]) + ']';
        }
        // What each box is and its caption's first line, in the order of
        // the boxes: a box of the ink detector is a "region" with no
        // caption ("").
        const QVector<BoxLabel> page_labels = analyzed.labels.value(name);
        std::string kinds, captions;
        for (int k = 0; k < boxes.size(); ++k) {
            const BoxLabel label = k < page_labels.size() ? page_labels[k] : BoxLabel{};
            if (k) {
                kinds += ',';
                captions += ',';
            }
            kinds += '"' + std::string(label.kind ? object_kind_name(*label.kind) : "region") + '"';
            captions += json_text(label.caption);
        }
        out += "],\"kinds\":[" + kinds + "],\"captions\":[" + captions + "]}";
    }
    return out + "]";
}

std::string crops_json(const QStringList& crops)
{
    std::string out = "[";
    for (int i = 0; i < crops.size(); ++i) {
        if (i)
            out += ',';
        out += json_text(crops[i]);
    }
    return out + "]";
}

std::string times_json(const DocumentRun& run)
{
    return "{\"render\":" + std::to_string(run.render_ms) + ",\"analyze\":" + std::to_string(run.analyze_ms) +
           ",\"export\":" + std::to_string(run.export_ms) + "}";
}

DocumentRun run_document(const QString& input, const Settings& settings, const RunOptions& options)
{
    DocumentRun run;
    const QFileInfo input_info(input);
    const bool is_pdf = input_info.isFile() && input.toLower().endsWith(".pdf");
    if (!is_pdf && !input_info.isDir()) {
        run.refusal = QDir::toNativeSeparators(input) + ": not a PDF file or a folder";
        return run;
    }

    // "pages/." and "." name their folder only once resolved; the folders
    // beside them are derived from that.
    WorkFolders folders = work_folders(input, is_pdf);
    if (!options.out_dir.isEmpty()) {
        // Under the output folder, never beside the input.
        const QString own = join_path(options.out_dir, output_name(input));
        folders.crop = join_path(own, "crop");
        if (is_pdf)
            folders.pages = join_path(own, "resources");
    }
    const QString& source = folders.source;
    const QString& crop_dir = folders.crop;
    const QString& source_dir = folders.pages;
    if (!is_pdf && same_folder(source_dir, crop_dir)) {
        run.refusal = QDir::toNativeSeparators(source_dir) +
                      ": the page folder is the crop folder itself; its pages would be overwritten "
                      "by their own cut-outs";
        return run;
    }

    // Every guard is passed before anything is removed. The input images
    // of a folder run are never removed, --clear or not.
    QStringList to_clear;
    for (const QString& dir : {source_dir, crop_dir}) {
        const bool input_folder = !is_pdf && dir == source_dir;
        QString message;
        if (!guard(dir, options.clear && !input_folder, &message)) {
            if (input_folder && options.clear)
                message += "; --clear never applies to the input folder of a folder run";
            else if (input_folder)
                message.replace("; run again with --clear to remove the folder's files", "");
            run.refusal = message;
            return run;
        }
        if (!check_folder_clean(dir, nullptr).first)
            to_clear << dir;
    }
    for (const QString& dir : to_clear)
        remove_folder_files(dir);

    const auto fail_line = [&run, &options](const QString& line) {
        run.failures << line;
        if (options.on_failure)
            options.on_failure(line);
    };
    StageLine line;
    line.show = options.stage_lines;
    QElapsedTimer timer;
    run.crop_dir = crop_dir;
    QStringList& images = run.images;
    if (is_pdf) {
        // As the window's continuation: empty resources, then rasterize.
        QDir().mkpath(crop_dir);
        remove_folder_files(source_dir);
        line.stage = "render";
        timer.start();
        const RasterizeResult rasterized =
            rasterize_pdf({source, source_dir, settings.output_format, settings.output_width, settings.ppi,
                           settings.image_quality, options.max_pages},
                          line.progress());
        run.render_ms = timer.elapsed();
        images = rasterized.images;
        if (rasterized.failure)
            fail_line(rasterized.failure->line());
        line.done();
    } else {
        images = list_page_images(source_dir);
        QDir().mkpath(crop_dir);
        for (const QString& name : undecodable_names(source_dir))
            fail_line(QString("%1: file name is not valid UTF-8; skipped")
                          .arg(QDir::toNativeSeparators(join_path(source_dir, name))));
        if (images.isEmpty())
            fail_line(QString("%1: no page images").arg(QDir::toNativeSeparators(source_dir)));
    }

    AnalyzeRequest analysis;
    analysis.images = images;
    analysis.precision = settings.object_precision;
    analysis.include_caption = settings.include_caption;
    const bool figures = options.figures ? *options.figures : settings.figure_detector;
    if (is_pdf && figures) {
        analysis.figures_pdf = source;
        analysis.figures_ppi = settings.ppi;
    }
    line.stage = "analyze";
    timer.start();
    const AnalyzeResult analyzed = analyze_pages(analysis, line.progress());
    run.analyze_ms = timer.elapsed();
    for (const Failure& f : analyzed.failures)
        fail_line(f.line());
    const BoxMap& coords = analyzed.coords;
    line.done();

    line.stage = "export";
    timer.start();
    const ExportResult exported =
        export_crops({images, coords, crop_dir, settings.crop_white_margin, settings.white_margin_tolerance,
                      settings.ppi, settings.image_quality},
                     line.progress());
    run.export_ms = timer.elapsed();
    for (const Failure& f : exported.failures)
        fail_line(f.line());
    run.crops = exported.written;
    line.done();
    run.pages_json = pages_json(images, analyzed);
    return run;

}

// One line of the manifest.
std::string manifest_line(const QString& input, const DocumentRun& run)
{
    std::string out = "{\"input\":" + json_text(input);
    out += std::string(",\"status\":") + (run.ok() ? "\"ok\"" : "\"failed\"");
    if (!run.ok())
        out += ",\"error\":" + json_text(run.refusal.isEmpty() ? run.failures.first() : run.refusal);
    out += ",\"pages\":" + run.pages_json + ",\"crops\":" + crops_json(run.crops) +
           ",\"times_ms\":" + times_json(run) + "}";
    return out;
}

// FNV-1a over the path's bytes: the same part on every machine and run.
quint64 stable_hash(const QString& path)
{
    quint64 h = 1469598103934665603ull;
    for (const char c : path.toUtf8()) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool write_all(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The manifest's records by input: true when the last one for it is ok.
std::map<QString, bool> read_manifest(const QString& path)
{
    std::map<QString, bool> done;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return done;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line cut short by a killed run is no record.
        const auto record = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!record.is_object() || !record.contains("input") || !record["input"].is_string()
            || !record.contains("status"))
            continue;
        done[QString::fromStdString(record["input"].get<std::string>())] = record["status"] == "ok";
    }
    return done;
}

// Runs many documents, each in a process of its own, at most `jobs` at once,
// appending each finished one to the manifest. Returns the exit code.
int run_corpus(const QStringList& inputs, const Settings& settings, const RunOptions& options, int jobs,
               const QString& manifest, bool show_progress)
{
    int manifest_fd = -1;
    if (!manifest.isEmpty()) {
        manifest_fd = ::open(QFile::encodeName(manifest).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (manifest_fd < 0) {
            std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(manifest).toStdString() << ": "
                      << std::strerror(errno) << "\n";
            return EXIT_USAGE;
        }
        // A record cut short by a killed run gets its line ended first.
        QFile existing(manifest);
        if (existing.open(QIODevice::ReadOnly) && existing.size() > 0 && existing.seek(existing.size() - 1)
            && existing.read(1) != "\n")
            write_all(manifest_fd, "\n");
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::cerr << "dornavy-batch: no temporary folder\n";
        return EXIT_USAGE;
    }

    struct Child {
        int index;
        QString result_path;
    };
    std::map<pid_t, Child> running;
    int next = 0, finished = 0, failed = 0, pages = 0;
    QElapsedTimer clock;
    clock.start();
    const auto progress = [&] {
        if (!show_progress)
            return;
        const double seconds = std::max(0.001, clock.elapsed() / 1000.0);
        const double left = finished ? seconds / finished * (inputs.size() - finished) : 0;
        std::fprintf(stderr, "\r%d / %d documents, %.1f pages/s, %d failed, %.0f s left   ", finished,
                     int(inputs.size()), pages / seconds, failed, left);
    };
    progress();
    while (next < inputs.size() || !running.empty()) {
        while (next < inputs.size() && int(running.size()) < jobs) {
            const int index = next++;
            const QString result_path = scratch.filePath(QString::number(index));
            std::cout.flush();
            std::cerr.flush();
            const pid_t pid = ::fork();
            if (pid < 0) {
                std::cerr << "dornavy-batch: cannot start a worker: " << std::strerror(errno) << "\n";
                return EXIT_WORK_FAILED;
            }
            if (pid == 0) {
                // The worker: one document, its record and failure lines
                // into a file of its own, then gone without touching what
                // the parent owns.
                const DocumentRun run = run_document(inputs[index], settings, options);
                std::string text = manifest_line(inputs[index], run) + "\n";
                text += std::to_string(run.images.size()) + "\n";
                for (const QString& line : run.refusal.isEmpty() ? run.failures : QStringList{run.refusal})
                    text += line.toStdString() + "\n";
                const int fd = ::open(QFile::encodeName(result_path).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                const bool written = fd >= 0 && write_all(fd, text);
                if (fd >= 0)
                    ::close(fd);
                ::_exit(written ? 0 : 3);
            }
            running[pid] = {index, result_path};
        }
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const auto child = running.find(pid);
        if (child == running.end())
            continue;
        const QString input = inputs[child->second.index];
        QFile result(child->second.result_path);
        std::string record;
        QStringList lines;
        int page_count = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.open(QIODevice::ReadOnly)) {
            record = result.readLine().trimmed().toStdString();
            page_count = result.readLine().trimmed().toInt();
            while (!result.atEnd())
                lines << QString::fromUtf8(result.readLine()).chopped(1);
        } else {
            // A worker that died leaves the document failed, and the run goes on.
            const QString reason = WIFSIGNALED(status)
                                       ? QString("the worker stopped on signal %1").arg(WTERMSIG(status))
                                       : QString("the worker ended with code %1").arg(WEXITSTATUS(status));
            lines << QDir::toNativeSeparators(input) + ": " + reason;
            DocumentRun dead;
            dead.refusal = lines.first();
            record = manifest_line(input, dead);
        }
        result.remove();
        running.erase(child);
        ++finished;
        pages += page_count;
        const bool ok = record.find("\"status\":\"ok\"") != std::string::npos && lines.isEmpty();
        if (!ok)
            ++failed;
        if (show_progress && !lines.isEmpty())
            std::fprintf(stderr, "\r\033[K");
        for (const QString& line : lines)
            std::cerr << line.toStdString() << std::endl;
        if (manifest_fd >= 0 && !write_all(manifest_fd, record + "\n")) {
            std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(manifest).toStdString() << ": "
                      << std::strerror(errno) << "\n";
            ::close(manifest_fd);
            manifest_fd = -1;
        }
        progress();
    }
    if (show_progress)
        std::fprintf(stderr, "\n");
    if (manifest_fd >= 0)
        ::close(manifest_fd);
    return failed ? EXIT_WORK_FAILED : EXIT_DONE;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("dornavy-batch");
    QCoreApplication::setApplicationVersion(PROJECT_VERSION);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption settings_opt("settings", "settings file", "FILE");
    const QCommandLineOption detector_opt("detector", "figures or ink", "KIND");
    const QCommandLineOption clear_opt("clear", "remove files of unclean folders");
    const QCommandLineOption json_opt("json", "print JSON");
    const QCommandLineOption quiet_opt("quiet", "failures only");
    const QCommandLineOption seconds_opt("page-seconds", "time budget of a page", "N");
    const QCommandLineOption pages_opt("pages", "pages to rasterize", "N");
    const QCommandLineOption out_opt("out", "output folder", "DIR");
    const QCommandLineOption from_opt("from", "list of inputs", "FILE");
    const QCommandLineOption recursive_opt("recursive", "search folders for PDFs");
    const QCommandLineOption jobs_opt("jobs", "documents at once", "N");
    const QCommandLineOption manifest_opt("manifest", "manifest file", "FILE");
    const QCommandLineOption resume_opt("resume", "skip recorded documents");
    const QCommandLineOption retry_opt("retry-failed", "run failed documents again");
    const QCommandLineOption shard_opt("shard", "part of the inputs", "I/N");
    const QCommandLineOption help_opt(QStringList{"help", "h"}, "help");
    const QCommandLineOption version_opt("version", "version");
    parser.addOptions({settings_opt, detector_opt, clear_opt, json_opt, quiet_opt, seconds_opt, pages_opt, out_opt,
                       from_opt, recursive_opt, jobs_opt, manifest_opt, resume_opt, retry_opt, shard_opt, help_opt,
                       version_opt});
    parser.addPositionalArgument("INPUT", "PDF or folder of page images");

    if (!parser.parse(QCoreApplication::arguments())) {
        std::cerr << "dornavy-batch: " << parser.errorText().toStdString() << "\n\n" << USAGE;
        return EXIT_USAGE;
    }
    if (parser.isSet(help_opt)) {
        std::cout << USAGE;
        return EXIT_DONE;
    }
    if (parser.isSet(version_opt)) {
        std::cout << "dornavy-batch " << PROJECT_VERSION << "\n";
        return EXIT_DONE;
    }
    const auto usage_error = [](const std::string& text) {
        std::cerr << "dornavy-batch: " << text << "\n\n" << USAGE;
        return EXIT_USAGE;
    };
    const bool many = parser.positionalArguments().size() != 1 || parser.isSet(from_opt)
                      || parser.isSet(recursive_opt) || parser.isSet(jobs_opt) || parser.isSet(manifest_opt)
                      || parser.isSet(shard_opt);
    if (parser.positionalArguments().isEmpty() && !parser.isSet(from_opt))
        return usage_error("expected an INPUT");
    if (many && parser.isSet(json_opt))
        return usage_error("--json describes one INPUT; many documents are described by --manifest");
    if ((parser.isSet(resume_opt) || parser.isSet(retry_opt)) && !parser.isSet(manifest_opt))
        return usage_error("--resume and --retry-failed need --manifest");
    if (parser.isSet(retry_opt) && !parser.isSet(resume_opt))
        return usage_error("--retry-failed goes with --resume");
    int max_pages = MAX_PAGES;
    if (parser.isSet(pages_opt)) {
        bool ok = parser.value(pages_opt) == "all";
        if (ok)
            max_pages = 0;
        else
            max_pages = parser.value(pages_opt).toInt(&ok);
        if (!ok || max_pages < 0 || (max_pages == 0 && parser.value(pages_opt) != "all"))
            return usage_error("--pages takes a whole number from 1, or 'all'");
    }
    int jobs = QThread::idealThreadCount();
    if (parser.isSet(jobs_opt)) {
        bool ok = false;
        jobs = parser.value(jobs_opt).toInt(&ok);
        if (!ok || jobs < 1 || jobs > 256)
            return usage_error("--jobs takes a whole number from 1 to 256");
    }
    int shard = 0, shards = 1;
    if (parser.isSet(shard_opt)) {
        const QStringList parts = parser.value(shard_opt).split('/');
        bool ok_i = false, ok_n = false;
        if (parts.size() == 2) {
            shard = parts[0].toInt(&ok_i);
            shards = parts[1].toInt(&ok_n);
        }
        if (!ok_i || !ok_n || shards < 1 || shard < 0 || shard >= shards)
            return usage_error("--shard takes I/N with 0 <= I < N");
    }

    const bool quiet = parser.isSet(quiet_opt) || !isatty(STDERR_FILENO);
    const bool want_json = parser.isSet(json_opt);
    const bool clear = parser.isSet(clear_opt);
    const QString detector_choice = parser.value(detector_opt);
    if (parser.isSet(detector_opt) && detector_choice != "figures" && detector_choice != "ink") {
        std::cerr << "dornavy-batch: --detector takes 'figures' or 'ink', not '"
                  << detector_choice.toStdString() << "'\n\n" << USAGE;
        return EXIT_USAGE;
    }

    if (parser.isSet(seconds_opt)) {
        bool ok = false;
        const int seconds = parser.value(seconds_opt).toInt(&ok);
        if (!ok || seconds < 1 || seconds > 24 * 3600) {
            std::cerr << "dornavy-batch: --page-seconds takes a whole number of seconds from 1 to 86400\n\n"
                      << USAGE;
            return EXIT_USAGE;
        }
        set_page_time_budget_ms(seconds * 1000);
    }

    // Settings, read only.
    const QString settings_path =
        parser.isSet(settings_opt) ? parser.value(settings_opt) : QString(CONFIG_PATH);
    // A file named on the command line must be there; only the default
    // settings.json may be missing.
    if (parser.isSet(settings_opt) && !QFileInfo::exists(settings_path)) {
        std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(settings_path).toStdString()
                  << ": no such settings file\n";
        return EXIT_USAGE;
    }
    ConfigProblem settings_problem;
    const Config cfg = load_config_file(settings_path, &settings_problem);
    if (settings_problem.unusable) {
        // The store's message speaks for the window, which goes on with the
        // defaults and keeps a backup when it saves; here only its file and
        // reason are true.
        std::cerr << "dornavy-batch: " << settings_problem.file.toStdString() << ": "
                  << settings_problem.reason.toStdString() << "\n";
        return EXIT_USAGE;
    }
    // A warning about the settings always shows: the run goes on with
    // defaults the user did not choose.
    if (!settings_problem.message.isEmpty())
        std::cerr << settings_problem.message.toStdString() << "\n";
    const Settings settings(cfg);

    RunOptions options;
    options.clear = clear;
    options.max_pages = max_pages;
    options.out_dir = parser.value(out_opt);
    if (parser.isSet(detector_opt))
        options.figures = detector_choice == "figures";
    if (parser.isSet(out_opt) && !QDir().mkpath(options.out_dir)) {
        std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(options.out_dir).toStdString()
                  << ": cannot make the output folder\n";
        return EXIT_USAGE;
    }

    if (!many) {
        const QString input = parser.positionalArguments().first();
        options.stage_lines = !quiet;
        options.on_failure = [](const QString& line) { fail_line(line); };
        const DocumentRun run = run_document(input, settings, options);
        if (!run.refusal.isEmpty()) {
            std::cerr << "dornavy-batch: " << run.refusal.toStdString() << "\n";
            return EXIT_USAGE;
        }
        if (want_json) {
            std::cout << "{\"pages\":" << run.pages_json << ",\"crops\":" << crops_json(run.crops)
                      << ",\"times_ms\":" << times_json(run) << "}" << std::endl;
        } else if (!quiet) {
            std::cerr << run.images.size() << " pages, " << run.crops.size() << " crop files in "
                      << QDir::toNativeSeparators(run.crop_dir).toStdString() << "\n";
        }
        return run.failures.isEmpty() ? EXIT_DONE : EXIT_WORK_FAILED;
    }

    // Many documents: the inputs as given, then those listed in --from.
    QStringList listed = parser.positionalArguments();
    if (parser.isSet(from_opt)) {
        QFile list;
        const QString from = parser.value(from_opt);
        const bool opened = from == "-" ? list.open(stdin, QIODevice::ReadOnly) : (list.setFileName(from), list.open(QIODevice::ReadOnly));
        if (!opened) {
            std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(from).toStdString() << ": "
                      << list.errorString().toStdString() << "\n";
            return EXIT_USAGE;
        }
        while (!list.atEnd()) {
            QString line = QString::fromUtf8(list.readLine());
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                listed << line;
        }
    }
    QStringList inputs;
    QSet<QString> seen;
    for (const QString& path : listed) {
        QStringList found{path};
        if (parser.isSet(recursive_opt) && QFileInfo(path).isDir()) {
            // Links to folders are not followed: a loop of links never ends.
            found.clear();
            QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (file.endsWith(".pdf", Qt::CaseInsensitive))
                    found << file;
            }
            std::sort(found.begin(), found.end());
        }
        for (const QString& f : found)
            if (!seen.contains(f) && stable_hash(f) % quint64(shards) == quint64(shard)) {
                seen.insert(f);
                inputs << f;
            }
    }
    const QString manifest = parser.value(manifest_opt);
    if (parser.isSet(resume_opt)) {
        const std::map<QString, bool> done = read_manifest(manifest);
        QStringList pending;
        for (const QString& input : inputs) {
            const auto record = done.find(input);
            if (record == done.end() || (!record->second && parser.isSet(retry_opt)))
                pending << input;
        }
        inputs = pending;
    }
    return run_corpus(inputs, settings, options, jobs, manifest, !quiet);
}
