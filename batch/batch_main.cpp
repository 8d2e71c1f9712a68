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
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

// main starts from EXIT_DONE and raises it to EXIT_WORK_FAILED when a stage reports a failure, yet
// goes on, so a run that partly failed still leaves its other crops. EXIT_USAGE is returned at
// once, before the step that removes files.
enum ExitCode { EXIT_DONE = 0, EXIT_WORK_FAILED = 1, EXIT_USAGE = 2 };

// Goes to stdout when asked for with --help, and to stderr after a bad argument, so that an error
// does not mix into output that is being piped.
const char* const USAGE =
    "Usage: dornavy-batch [--settings FILE] [--detector figures|ink] [--clear] [--json]\n"
    "                     [--page-seconds N] [--quiet] INPUT\n"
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
    "  --quiet          print failures only\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 done, 1 some work failed, 2 usage or folder guard error.\n";

// One line on a terminal, updated after each page or crop of a stage.
struct StageLine {
    // While false, progress() hands out a Progress without a step callback and done() prints
    // nothing.
    bool show = false;
    QString stage;

    // The callback captures this, so the StageLine has to outlive the job it is passed to; the
    // stage name is read at each call. Dividing as double matters: 3 of 8 gives 37%, where integer
    // division would show 0% until the end. The carriage return makes each update overwrite the
    // last.
    Progress progress() const
    {
        Progress p;
        if (show)
            p.step = [this](int done, int total) {
                std::fprintf(stderr, "\r%s %3d%%", qPrintable(stage), int(double(done) / total * 100));
            };
        return p;
    }
    // " done" is as wide as the " 100%" it overwrites, so nothing of the percentage is left
    // behind; the newline then frees the terminal line for the next stage.
    void done() const
    {
        if (show)
            std::fprintf(stderr, "\r%s done\n", qPrintable(stage));
    }
};

// Does not look at --quiet: failures are reported in either mode. They go to stderr, apart from
// the JSON on stdout.
void fail_line(const QString& line)
{
    std::cerr << line.toStdString() << std::endl;
}

// Returns the text with its quotes and escapes, so a"b becomes "a\"b". Non-ASCII characters stay
// as UTF-8, and the replace handler puts U+FFFD in place of invalid bytes where the default
// handler would throw and lose the whole report.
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
    // Tested before the clean flag: a folder that could not be examined is refused even with
    // --clear.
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
    // Only permission is given here. main removes the files later, once both folders have passed.
    return true;
}

}  // namespace

// Runs in a fixed order: arguments, settings, input, folder guards, then pages, analysis and
// export. The checks that end in EXIT_USAGE all come before the first removal.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("dornavy-batch");
    QCoreApplication::setApplicationVersion(PROJECT_VERSION);

    QCommandLineParser parser;
    // With this mode -settings means --settings; by default Qt would read it as a cluster of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption settings_opt("settings", "settings file", "FILE");
    const QCommandLineOption detector_opt("detector", "figures or ink", "KIND");
    const QCommandLineOption clear_opt("clear", "remove files of unclean folders");
    const QCommandLineOption json_opt("json", "print JSON");
    const QCommandLineOption quiet_opt("quiet", "failures only");
    const QCommandLineOption seconds_opt("page-seconds", "time budget of a page", "N");
    const QCommandLineOption help_opt(QStringList{"help", "h"}, "help");
    const QCommandLineOption version_opt("version", "version");
    parser.addOptions({settings_opt, detector_opt, clear_opt, json_opt, quiet_opt, seconds_opt, help_opt,
                       version_opt});
    parser.addPositionalArgument("INPUT", "PDF or folder of page images");

    // parse() only reports a bad option, where process() would end the program itself. That leaves
    // main to choose the exit code and to print its own usage text.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::cerr << "dornavy-batch: " << parser.errorText().toStdString() << "\n\n" << USAGE;
        return EXIT_USAGE;
    }
    // Help and version are answered before INPUT is counted, so they work alone. They come after
    // the parse, so an unknown option beside --help is still an error.
    if (parser.isSet(help_opt)) {
        std::cout << USAGE;
        return EXIT_DONE;
    }
    if (parser.isSet(version_opt)) {
        std::cout << "dornavy-batch " << PROJECT_VERSION << "\n";
        return EXIT_DONE;
    }
    if (parser.positionalArguments().size() != 1) {
        std::cerr << "dornavy-batch: expected exactly one INPUT\n\n" << USAGE;
        return EXIT_USAGE;
    }

    // A redirected stderr counts as quiet too: the carriage returns of the progress lines would
    // clutter a log. This drops the closing summary as well, but not the failures or the JSON.
    const bool quiet = parser.isSet(quiet_opt) || !isatty(STDERR_FILENO);
    const bool want_json = parser.isSet(json_opt);
    const bool clear = parser.isSet(clear_opt);
    const QString input = parser.positionalArguments().first();
    const QString detector_choice = parser.value(detector_opt);
    // Checked only when the option was given; otherwise its value is empty and the settings decide
    // further down.
    if (parser.isSet(detector_opt) && detector_choice != "figures" && detector_choice != "ink") {
        std::cerr << "dornavy-batch: --detector takes 'figures' or 'ink', not '"
                  << detector_choice.toStdString() << "'\n\n" << USAGE;
        return EXIT_USAGE;
    }

    if (parser.isSet(seconds_opt)) {
        bool ok = false;
        const int seconds = parser.value(seconds_opt).toInt(&ok);
        // toInt clears ok for text such as "10s" or an empty value. The upper limit also keeps the
        // conversion to milliseconds in range: 86400 * 1000 is 86,400,000, well inside an int.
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
    // Problems come back at two levels: an unusable file ends the run, while a message alone is a
    // warning after which the run continues with the returned values.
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

    const QFileInfo input_info(input);
    // The ending is matched in any case, so "Report.PDF" counts. A directory called "scans.pdf"
    // fails isFile() and is taken as a folder of page images.
    const bool is_pdf = input_info.isFile() && input.toLower().endsWith(".pdf");
    if (!is_pdf && !input_info.isDir()) {
        std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(input).toStdString()
                  << ": not a PDF file or a folder\n";
        return EXIT_USAGE;
    }

    // "pages/." and "." name their folder only once resolved; the folders
    // beside them are derived from that.
    const WorkFolders folders = work_folders(input, is_pdf);
    // These are references into folders, which therefore has to stay alive for the rest of main.
    const QString& source = folders.source;
    const QString& crop_dir = folders.crop;
    const QString& source_dir = folders.pages;
    // For a PDF the page folder is a working folder that gets emptied anyway; the clash matters
    // when the pages are the user's own input.
    if (!is_pdf && same_folder(source_dir, crop_dir)) {
        std::cerr << "dornavy-batch: " << QDir::toNativeSeparators(source_dir).toStdString()
                  << ": the page folder is the crop folder itself; its pages would be overwritten "
                     "by their own cut-outs\n";
        return EXIT_USAGE;
    }

    // Every guard is passed before anything is removed. The input images
    // of a folder run are never removed, --clear or not.
    QStringList to_clear;
    for (const QString& dir : {source_dir, crop_dir}) {
        // True for the folder that holds the user's own pages. It masks --clear in the call below,
        // so such a folder is refused if it holds anything but images, whatever the options say.
        const bool input_folder = !is_pdf && dir == source_dir;
        QString message;
        if (!guard(dir, clear && !input_folder, &message)) {
            // guard() words its advice without knowing whose folder it is, so the advice is
            // corrected here. The replace looks for guard's exact text: change one string and the
            // other has to follow.
            if (input_folder && clear)
                message += "; --clear never applies to the input folder of a folder run";
            else if (input_folder)
                message.replace("; run again with --clear to remove the folder's files", "");
            std::cerr << "dornavy-batch: " << message.toStdString() << "\n";
            return EXIT_USAGE;
        }
        // An unclean folder gets this far only if guard() let it through because of --clear, so
        // just those folders are noted for removal.
        if (!check_folder_clean(dir, nullptr).first)
            to_clear << dir;
    }
    // Both guards have passed by now, so the page folder cannot be emptied and the run then be
    // refused over the crop folder.
    for (const QString& dir : to_clear)
        remove_folder_files(dir);

    int exit_code = EXIT_DONE;
    StageLine line;
    line.show = !quiet;
    // render_ms stays 0 in a folder run, where nothing is rasterized.
    qint64 render_ms = 0, analyze_ms = 0, export_ms = 0;
    QElapsedTimer timer;

    QStringList images;
    if (is_pdf) {
        // As the window's continuation: empty resources, then rasterize.
        QDir().mkpath(crop_dir);
        // Done even for a folder that passed as clean: the pages of an earlier, longer document
        // would otherwise remain beside the new ones.
        remove_folder_files(source_dir);
        line.stage = "render";
        timer.start();
        const RasterizeResult rasterized =
            rasterize_pdf({source, source_dir, settings.output_format, settings.output_width, settings.ppi,
                           settings.image_quality},
                          line.progress());
        render_ms = timer.elapsed();
        // Taken before the failure is looked at, so the pages listed in a partly failed result
        // still go on to analysis and export.
        images = rasterized.images;
        if (rasterized.failure) {
            fail_line(rasterized.failure->line());
            exit_code = EXIT_WORK_FAILED;
        }
        line.done();
    } else {
        images = list_page_images(source_dir);
        QDir().mkpath(crop_dir);
        // These files are reported one by one and count as failed work, so skipping them shows in
        // the exit code.
        for (const QString& name : undecodable_names(source_dir)) {
            fail_line(QString("%1: file name is not valid UTF-8; skipped")
                          .arg(QDir::toNativeSeparators(join_path(source_dir, name))));
            exit_code = EXIT_WORK_FAILED;
        }
        // Not a reason to stop: the later stages run on an empty list, and --json still prints a
        // complete object with an empty pages array.
        if (images.isEmpty()) {
            fail_line(QString("%1: no page images").arg(QDir::toNativeSeparators(source_dir)));
            exit_code = EXIT_WORK_FAILED;
        }
    }

    AnalyzeRequest analysis;
    analysis.images = images;
    analysis.precision = settings.object_precision;
    analysis.include_caption = settings.include_caption;
    // The command line wins over the settings file. In a folder run a choice of figures has no
    // effect, because figures_pdf is then left unset.
    const bool figures = parser.isSet(detector_opt) ? detector_choice == "figures" : settings.figure_detector;
    if (is_pdf && figures) {
        analysis.figures_pdf = source;
        analysis.figures_ppi = settings.ppi;
    }
    line.stage = "analyze";
    timer.start();
    const AnalyzeResult analyzed = analyze_pages(analysis, line.progress());
    analyze_ms = timer.elapsed();
    for (const Failure& f : analyzed.failures)
        fail_line(f.line());
    if (!analyzed.failures.isEmpty())
        exit_code = EXIT_WORK_FAILED;
    const BoxMap& coords = analyzed.coords;
    line.done();

    line.stage = "export";
    timer.start();
    const ExportResult exported =
        export_crops({images, coords, crop_dir, settings.crop_white_margin, settings.white_margin_tolerance,
                      settings.ppi, settings.image_quality},
                     line.progress());
    export_ms = timer.elapsed();
    for (const Failure& f : exported.failures)
        fail_line(f.line());
    if (!exported.failures.isEmpty())
        exit_code = EXIT_WORK_FAILED;
    const QStringList& crops = exported.written;
    line.done();

    // The object is put together as text, so strings have to pass through json_text() while
    // numbers go in as they are. It is the only thing a normal run writes to stdout.
    if (want_json) {
        std::string out = "{\"pages\":[";
        for (int i = 0; i < images.size(); ++i) {
            if (i)
                out += ',';
            PageFile file;
            QString reason;
            // A page that cannot be read is listed as 0 by 0, which keeps the pages array in step
            // with images. The error text below comes from the analysis, not from reason.
            const bool readable = read_page_file(images[i], &file, &reason);
            out += "{\"path\":" + json_text(images[i]);
            out += ",\"width\":" + std::to_string(readable ? file.size.width() : 0);
            out += ",\"height\":" + std::to_string(readable ? file.size.height() : 0);
            // This map is keyed by the full path, whereas boxes and labels are looked up by bare
            // file name.
            const auto failure = analyzed.unreadable.constFind(images[i]);
            if (failure != analyzed.unreadable.constEnd())
                out += ",\"error\":" + json_text(*failure);
            out += ",\"boxes\":[";
            const QString name = QFileInfo(images[i]).fileName();
            const QVector<Box> boxes = coords.value(name);
            for (int k = 0; k < boxes.size(); ++k) {
                const Box& b = boxes[k];
                if (k)
                    out += ',';
                // The numbers are edges, not sizes: left, top, right, bottom, with width as b[2] -
                // b[0].
                out += '[' + std::to_string(b[0]) + ',' + std::to_string(b[1]) + ',' +
                       std::to_string(b[2]) + ',' + std::to_string(b[3]) + ']';
            }
            // What each box is and its caption's first line, in the order of
            // the boxes: a box of the ink detector is a "region" with no
            // caption ("").
            const QVector<BoxLabel> page_labels = analyzed.labels.value(name);
            std::string kinds, captions;
            for (int k = 0; k < boxes.size(); ++k) {
                // The bounds check keeps kinds and captions exactly as long as boxes when a page
                // has fewer labels, so a reader can match the three arrays by index.
                const BoxLabel label = k < page_labels.size() ? page_labels[k] : BoxLabel{};
                if (k) {
                    kinds += ',';
                    captions += ',';
                }
                // The kind name is quoted without escaping, so it must not contain a quote or a
                // backslash.
                kinds += '"' + std::string(label.kind ? object_kind_name(*label.kind) : "region") + '"';
                captions += json_text(label.caption);
            }
            out += "],\"kinds\":[" + kinds + "],\"captions\":[" + captions + "]}";
        }
        out += "],\"crops\":[";
        for (int i = 0; i < crops.size(); ++i) {
            if (i)
                out += ',';
            out += json_text(crops[i]);
        }
        out += "],\"times_ms\":{\"render\":" + std::to_string(render_ms) +
               ",\"analyze\":" + std::to_string(analyze_ms) +
               ",\"export\":" + std::to_string(export_ms) + "}}";
        std::cout << out << std::endl;
    } else if (!quiet) {
        std::cerr << images.size() << " pages, " << crops.size() << " crop files in "
                  << QDir::toNativeSeparators(crop_dir).toStdString() << "\n";
    }
    return exit_code;
}
