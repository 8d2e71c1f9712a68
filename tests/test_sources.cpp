// The main window's sources and commands, driven through the real window:
// the folder guard, image folders, PDF import by path field and drag and
// drop, and the Analyze and Run commands with their jobs.

#include "main_window.h"
#include "test_util.h"
#include "ui_components.h"
#include "workers.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <dirent.h>
#include <functional>
#include <memory>

namespace {

// marked() compares a list item's background with this colour, so it has to equal the colour the
// window gives pages with boxes; if the two differ, every check that a page is marked fails.
const QColor THUMB_MARK(255, 200, 200);

// Answers every message box that shows up, in order, and records what it
// showed: a button by its text, or "<Escape>", "<Enter>" (the key, which
// presses the box's default button) or "<Close>". A box beyond the given
// answers is answered with Escape, so an unexpected box never hangs a test;
// it is still recorded.
class BoxLog : public QObject {
public:
    // A copy of what the box showed, taken while it is up, because the box may be gone by the time
    // a test looks at it.
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons standard;
        QStringList buttons;
    };

    // The timer starts with the object and fires every 10 ms. A modal box runs its own event loop,
    // which delivers these timer events, so a test can call a function that blocks in a box and
    // still get it answered. The object must therefore exist before the call that opens the box.
    explicit BoxLog(QStringList answers = {}) : answers(std::move(answers)) { startTimer(10); }

    // Used up from the front, one per box. A test may append more while the object lives, as
    // analyze_refused_while_running() does before its last question.
    QStringList answers;
    QList<Seen> seen;
    // Runs while a box is up, before it is answered.
    std::function<void()> on_box;

    QStringList titles() const
    {
        QStringList out;
        for (const Seen& s : seen)
            out << s.title;
        return out;
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Handling a box can itself run events, in on_box or through the simulated key and click,
        // and so fire this timer again with the same box still up. The busy flag keeps that box
        // from being recorded and answered twice.
        if (!box || !box->isVisible() || busy)
            return;
        busy = true;
        Seen s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        s.standard = box->standardButtons();
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        // Recorded before on_box and before the answer, so on_box can already find the current box
        // as the last entry.
        seen << s;
        if (on_box)
            on_box();
        // Past the end of the list the answer is Escape, and the extra entry in seen makes a test
        // that counts boxes fail instead of hang.
        const QString answer = answers.isEmpty() ? QString("<Escape>") : answers.takeFirst();
        QAbstractButton* target = nullptr;
        // A button matches only by its exact text. An answer that matches no button and is neither
        // "<Close>" nor "<Enter>" ends in the Escape branch below, so a mistyped button text shows
        // up as a declined box.
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer)
                target = b;
        if (target)
            target->click();
        else if (answer == "<Close>")
            box->close();
        else if (answer == "<Enter>")
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::keyClick(box, Qt::Key_Escape);
        busy = false;
    }

private:
    bool busy = false;
};

// Gives an empty string when the file cannot be opened, which looks the same as an empty file.
// Comparisons through it therefore use files with some content, so that a lost file fails the
// test.
QString read_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Decodes the whole picture instead of trusting the size in its header, so a file that does not
// decode gives 0 x 0 and fails a size check. Turning the automatic transform off reports the
// pixels as stored, without any rotation noted in the file.
QSize image_size(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().size();
}

// US Letter pages drawn in points: a line of text on each page and, on the
// pages listed in `boxed`, a large dark rectangle that the detector finds.
void write_pdf(const QString& path, int pages, QSet<int> boxed = {})
{
    QPdfWriter writer(path);
    // A Letter page is 612 by 792 points, so the dark rectangle drawn below covers 100 to 400
    // across and 200 to 400 down, well away from the text at 40 and the line at 760.
    set_letter_pages(writer, 72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    for (int i = 1; i <= pages; ++i) {
        // The writer already has its first page when painting starts. A newPage() before page 1
        // would put a blank page in front and make the file one page longer than asked.
        if (i > 1)
            writer.newPage();
        painter.drawText(QPointF(72, 40), QString("Page %1").arg(i));
        painter.setPen(QPen(Qt::darkGray, 1));
        painter.drawLine(QPointF(72, 760), QPointF(200, 760));
        if (boxed.contains(i))
            painter.fillRect(QRectF(100, 200, 300, 200), QColor(30, 30, 30));
    }
    // Ending the painter completes the document on disk; the size check after it, and any reader
    // of the file, depend on that.
    painter.end();
    // A failing QVERIFY in a helper returns from the helper only. The test is recorded as failed,
    // but its caller goes on with the next line.
    QVERIFY(QFileInfo(path).size() > 0);
}

// A well-formed PDF whose page tree holds no page.
void write_pageless_pdf(const QString& path)
{
    // The cross-reference table needs the byte offset of each object, so every offset is taken
    // from the length of the text just before its object is appended. The header is 9 bytes and
    // the first object 49, which gives the offsets 9 and 58. Changing any text here is fine as
    // long as the offsets are still taken in this order.
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    offsets << pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets << pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const int xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    // Each table entry must be exactly 20 bytes, line end included: ten digits of offset padded
    // with zeros, then " 00000 n" with a space and a newline. Offset 9 becomes "0000000009 00000
    // n" plus those two.
    for (int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // Size counts the two objects and the free entry 0, and startxref holds the offset at which
    // the word "xref" begins, noted before the table was added.
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    write_file(path, pdf);
}

// Entry names in the order the file system lists them, hidden ones included.
QStringList listing_order(const QString& dir)
{
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    QStringList names;
    DIR* d = opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    // readdir() hands out names unsorted, in an order that depends on the file system. Tests on
    // the guard's message therefore work out the expected name from this list instead of writing
    // it down.
    while (dirent* e = readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    closedir(d);
    return names;
}

// The tests' own statement of which names the guard lets pass. It looks at the end of the name
// only, in any letter case: "a.jpg.bak" and "b.pngx" fail, while a folder called "x.png" passes.
bool image_name(const QString& name)
{
    const QString lower = name.toLower();
    return lower.endsWith(".jpg") || lower.endsWith(".jpeg") || lower.endsWith(".png");
}

// The name the guard is expected to report, or an empty string when every entry passes. It reads
// the folder as it is now, so a test must call it before anything removes files.
QString first_offending(const QString& dir)
{
    for (const QString& name : listing_order(dir))
        if (!image_name(name))
            return name;
    return QString();
}

// Until every job has handed back its result and its object is gone.
bool wait_idle(DornavyApp& w, int ms = 120000)
{
    // qWaitFor() processes events while it waits, and the jobs' results need that to reach the
    // window. It returns at once if the window is idle already and false when the time runs out,
    // so the result has to be checked by the caller.
    return QTest::qWaitFor([&] { return idle(w); }, ms);
}

// The row must exist, since item() gives null for any other. The style is tested too because a
// brush with the right colour but no pattern paints nothing.
bool marked(const DornavyApp& w, int row)
{
    return w.thumb_list->item(row)->background().color() == THUMB_MARK &&
           w.thumb_list->item(row)->background().style() != Qt::NoBrush;
}

// Leaves out zeros, which are resets of the bar and not progress. What remains for three pages is
// 33, 66 and 100.
QList<int> progress_values(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toInt() != 0)
            values << args.at(0).toInt();
    return values;
}

// Drag enter, and the drop when the window took the drag.
bool send_drag_enter(DornavyApp& w, QMimeData* mime)
{
    // sendEvent() delivers directly and returns when the window has handled the event, so the
    // answer can be read from the event right after it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    return enter.isAccepted();
}

// As on a real desktop, a window that refused the drag never gets the drop; the false return tells
// the caller that nothing was dropped. The mime data can live on the stack because both events are
// delivered before this function returns.
bool drag_and_drop(DornavyApp& w, const QList<QUrl>& urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    if (!send_drag_enter(w, &mime))
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    return true;
}

// The page number is padded to three digits, so dir "r" and n = 2 give "r/img_p001.jpg" and
// "r/img_p002.jpg". With n = 0 the list is empty.
QStringList page_paths(const QString& dir, int n, const QString& ext = "jpg")
{
    QStringList paths;
    for (int i = 1; i <= n; ++i)
        paths << dir + QString("/img_p%1.%2").arg(i, 3, 10, QChar('0')).arg(ext);
    return paths;
}

// The scale at which the window's fit shows a page of `page` pixels in
// the canvas as it is laid out now: the view's whole inside less fitInView's
// margin of 2 pixels.
double fit_scale(const QGraphicsView* view, const QSizeF& page)
{
    // The margin comes off both sides, 4 pixels in each direction. An inside of 804 x 604 leaves
    // 800 x 600, so a page of 400 x 500 could grow by 2 across but only by 1.2 down, and the
    // smaller number is the scale.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(view->contentsRect().size())).adjusted(2, 2, -2, -2);
    return std::min(r.width() / page.width(), r.height() / page.height());
}

// Shows a box on the first page and returns where its bottom-right corner
// handle is on the canvas.
QPoint show_box_on_first_page(DornavyApp& w, const QString& name)
{
    // The mapping at the end depends on the size of the canvas, so the window should be on screen
    // and laid out first. A miss is only a warning here; the checks of the calling test decide.
    if (!QTest::qWaitForWindowExposed(&w))
        qWarning("window not exposed");
    // The box is written to the map first, then the marks and the page are drawn from the map, and
    // only then is the corner mapped, since showing the page sets the scale. The numbers are left,
    // top, right and bottom, so the bottom-right corner is (250, 300).
    w.coords[name] = {{50, 60, 250, 300}};
    w.update_thumbnails();
    w.show_page(0);
    return w.graphics_view->mapFromScene(QPointF(250, 300));
}

// Once the page list has ended empty, nothing of the previous pages is left
// on the canvas, and a drag where a corner handle was writes no box.
void check_canvas_empty(DornavyApp& w, QPoint old_corner)
{
    // The item pointers and the scene are checked separately: the window could have dropped its
    // pointers and still show the old page, or the other way round.
    QVERIFY(!w.pixmap_item);
    QVERIFY(w.resizable_rect_items.isEmpty());
    QVERIFY(w.scene->items().isEmpty());
    QCOMPARE(w.lbl_page->text(), QString("< 1 >"));
    // Pulls 40 pixels up and to the left from the old handle. A handle left behind would resize
    // its box and write it back into the map, which the last check would find.
    drag(w.graphics_view->viewport(), old_corner, old_corner - QPoint(40, 40), Qt::NoModifier);
    QVERIFY(w.coords.isEmpty());
}

}  // namespace

// Each private slot is a test, and a slot ending in "_data" supplies the rows for the test of the
// same name. Qt Test calls init() before and cleanup() after every row, so each row starts in a
// new, empty folder and no files pass from one to the next.
class TestSources : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that init() can make a new one for each run. The tests use relative paths
    // such as "pages" and absolute ones built from root for the same files, which works only while
    // this folder is the working folder.
    std::unique_ptr<TempCwd> tmp;
    QString root;

private slots:
    void init()
    {
        tmp = std::make_unique<TempCwd>();
        QVERIFY(tmp->isValid());
        root = tmp->path();
    }

    // Runs after the test function has returned, when the windows that were its local variables
    // are gone, so the folder is not taken away under a window that still works in it.
    void cleanup() { tmp.reset(); }

    // ------------------------------------------------------------ guard

    void check_dir_clean_creates_missing_folder()
    {
        DornavyApp w;
        // The result is a pair: whether the folder may be used as it is, and the name of the entry
        // that speaks against it. A missing folder is made with all its parents and counts as in
        // order.
        const auto [clean, name] = w.check_dir_clean("a/b/c");
        QVERIFY(clean);
        QVERIFY(name.isEmpty());
        QVERIFY(QFileInfo(root + "/a/b/c").isDir());
    }

    // The rows fix that the guard judges names, not contents or kinds: every file is written with
    // the same single letter in it, and a sub-folder is judged by its name just like a file.
    void check_dir_clean_judges_names_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("clean");

        QTest::newRow("empty folder") << QStringList() << QStringList() << true;
        QTest::newRow("suffix case ignored")
            << QStringList{"a.JPG", "b.Png", "c.jpeg", "d.JPEG", "e.png"} << QStringList() << true;
        QTest::newRow("text file")
            << QStringList{"a.png", "notes.txt", "b.jpg"} << QStringList() << false;
        QTest::newRow("hidden text file") << QStringList{"a.png", ".notes.txt"} << QStringList()
                                          << false;
        QTest::newRow("image-like but not image")
            << QStringList{"a.jpg.bak", "b.pngx"} << QStringList() << false;
        QTest::newRow("no suffix") << QStringList{"README"} << QStringList() << false;
        QTest::newRow("sub-folder") << QStringList{"a.png"} << QStringList{"sub"} << false;
        // The image-like name is enough for a folder to pass; "sub" in the row before is refused
        // for its name, not for being a folder.
        QTest::newRow("sub-folder with image name")
            << QStringList{"a.png"} << QStringList{"x.png"} << true;
        QTest::newRow("several offending, first in listing order")
            << QStringList{"z.txt", "a.png", "m.doc", "b.pdf", "c.JPG", "k"}
            << QStringList{"dir1", "dir2"} << false;
    }

    void check_dir_clean_judges_names()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(bool, clean);

        QDir().mkpath("guarded");
        for (const QString& f : files)
            write_file("guarded/" + f, "x");
        for (const QString& d : folders)
            QDir().mkpath("guarded/" + d);

        DornavyApp w;
        const auto result = w.check_dir_clean("guarded");
        QCOMPARE(result.first, clean);
        // Computed from the same folder the guard has just read, so the row with several bad names
        // holds on any file system. For an acceptable folder both sides are empty.
        QCOMPARE(result.second, first_offending("guarded"));
        // Judging never changes the folder.
        QStringList expected = files + folders;
        // Sorted to match the sorted list that the folder is compared with.
        expected.sort();
        QCOMPARE(entries("guarded"), expected);
    }

    void check_dir_clean_file_in_the_way()
    {
        write_file("blocked", "not a folder");
        DornavyApp w;
        QString error;
        // A plain file where a parent folder is needed makes creation fail. The filled error text
        // is what tells this case from a folder that merely holds a wrong name.
        const auto result = w.check_dir_clean("blocked/inner", &error);
        QVERIFY(!result.first);
        QVERIFY(!error.isEmpty());
        QCOMPARE(read_text("blocked"), QString("not a folder"));
    }

    void clean_warning_ok_removes_files_only()
    {
        // A folder with images, a text file, a hidden file, sub-folders (one
        // empty), a link to a folder and a link to a file outside.
        QDir().mkpath("guarded/sub/deeper");
        QDir().mkpath("guarded/empty_sub");
        QDir().mkpath("outside_dir");
        write_page("guarded/a.png");
        write_file("guarded/notes.txt", "notes");
        write_file("guarded/.hidden", "h");
        write_file("guarded/sub/inner.txt", "inner");
        write_file("guarded/sub/deeper/x.jpg", "x");
        write_file("outside_dir/kept.txt", "kept");
        write_file("outside.txt", "outside");
        // The link targets are absolute because a relative target is resolved from the folder of
        // the link: "outside_dir" would then mean "guarded/outside_dir".
        QVERIFY(QFile::link(root + "/outside_dir", "guarded/dir_link"));
        QVERIFY(QFile::link(root + "/outside.txt", "guarded/file_link"));
        // Taken now because the notes and the hidden file are gone once the box has been answered.
        const QString offending = first_offending("guarded");

        DornavyApp w;
        BoxLog boxes({"확인"});
        int runs = 0;
        QStringList seen_by_continuation;
        // The listing taken inside the continuation shows the order: the files are already removed
        // when it runs. A listing after the call alone could not tell removal before the work from
        // removal after it.
        w.show_clean_warning("guarded", [&] {
            ++runs;
            seen_by_continuation = entries("guarded");
        });

        QCOMPARE(boxes.seen.size(), 1);
        const BoxLog::Seen& box = boxes.seen.first();
        QCOMPARE(box.title, QString("경고"));
        QCOMPARE(box.text, QString("guarded\n폴더에 이미지 외 파일(%1)이 있습니다.\n"
                                   "계속 진행할 경우 모두 삭제됩니다.\n계속하시겠습니까?")
                               .arg(offending));
        QCOMPARE(box.standard, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.icon, QMessageBox::Warning);

        QCOMPARE(runs, 1);
        // Of the links only the one to a file goes, and its target is checked below to be still
        // there. The one to a folder stays, as do the real sub-folders, even the empty one.
        const QStringList left{"dir_link", "empty_sub", "sub"};
        QCOMPARE(seen_by_continuation, left);
        QCOMPARE(entries("guarded"), left);
        QCOMPARE(read_text("guarded/sub/inner.txt"), QString("inner"));
        QVERIFY(QFileInfo::exists("guarded/sub/deeper/x.jpg"));
        QCOMPARE(read_text("guarded/dir_link/kept.txt"), QString("kept"));
        QCOMPARE(read_text("outside_dir/kept.txt"), QString("kept"));
        QCOMPARE(read_text("outside.txt"), QString("outside"));
    }

    // Every way out of the box other than its Ok button has to count as a no.
    void clean_warning_declined_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Cancel") << "취소";
        QTest::newRow("Escape") << "<Escape>";
        QTest::newRow("closed") << "<Close>";
        // Its yes removes files, so a hasty Enter must not.
        QTest::newRow("Enter") << "<Enter>";
    }

    void clean_warning_declined()
    {
        QFETCH(QString, answer);
        QDir().mkpath("guarded/sub");
        write_page("guarded/a.png");
        write_file("guarded/notes.txt", "notes");
        const QStringList before = entries("guarded");

        DornavyApp w;
        BoxLog boxes({answer});
        int runs = 0;
        w.show_clean_warning("guarded", [&] { ++runs; });
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QString("경고"));
        // Declining must do neither half of the work: the continuation stays out and all entries
        // stay, including the image that would have passed the guard.
        QCOMPARE(runs, 0);
        QCOMPARE(entries("guarded"), before);
        QCOMPARE(read_text("guarded/notes.txt"), QString("notes"));
    }

    void clean_warning_clean_folder_runs_at_once_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("images only") << "guarded";
        QTest::newRow("missing, nested") << "new/deep/folder";
    }

    // With nothing to ask about, the continuation runs before the call returns, and exactly once.
    void clean_warning_clean_folder_runs_at_once()
    {
        QFETCH(QString, folder);
        if (folder == "guarded") {
            QDir().mkpath(folder);
            write_page(folder + "/a.PNG");
            write_page(folder + "/b.jpg");
        }
        // The listing is compared again after the call. For the missing folder this means that the
        // guard creates it and puts nothing in it.
        const QStringList before = entries(folder);

        DornavyApp w;
        BoxLog boxes;
        int runs = 0;
        w.show_clean_warning(folder, [&] { ++runs; });
        QCOMPARE(runs, 1);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(entries(folder), before);
    }

    void clean_warning_folder_cannot_be_made()
    {
        write_file("blocked", "in the way");
        DornavyApp w;
        BoxLog boxes;
        int runs = 0;
        // There is nothing a yes could solve here, so the box is a warning that names the folder,
        // and the continuation is never called.
        w.show_clean_warning(root + "/blocked", [&] { ++runs; });
        QCOMPARE(runs, 0);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QVERIFY2(boxes.seen.first().text.contains(root + "/blocked"),
                 qPrintable(boxes.seen.first().text));
        QCOMPARE(read_text("blocked"), QString("in the way"));
    }

    // ------------------------------------------------------- image folders

    void image_folder_crop_beside_data()
    {
        // A data function runs before init(), so the folder of the coming test is not known yet.
        // The rows carry "@" and the test puts root in its place.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("crop");
        // "@" stands for the test's own folder.
        QTest::newRow("absolute") << "@/work/pages" << "@/work/crop";
        // The trailing separator must not count as a further level. Taking everything before the
        // last "/" of "work/pages/" would leave "work/pages" and put the crop folder in among the
        // page images.
        QTest::newRow("absolute, trailing separator") << "@/work/pages/" << "@/work/crop";
        QTest::newRow("absolute, two trailing separators") << "@/work/pages//" << "@/work/crop";
        QTest::newRow("relative") << "work/pages" << "work/crop";
        QTest::newRow("relative, trailing separator") << "work/pages/" << "work/crop";
        // A bare name has no parent part, so the crop path is a bare name too, whereas the "./" of
        // the next row is kept.
        QTest::newRow("bare name") << "pages" << "crop";
        QTest::newRow("dot folder") << "./pages" << "./crop";
    }

    void image_folder_crop_beside()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, crop);
        chosen.replace("@", root);
        crop.replace("@", root);
        // The fixtures need the folder without its trailing separators, while the window gets the
        // path exactly as chosen.
        QString real = chosen;
        while (real.endsWith('/'))
            real.chop(1);
        QDir().mkpath(real);
        write_page(real + "/p1.png");
        write_page(real + "/p2.png");

        DornavyApp w;
        // Stands for a PDF opened before; loading a folder must clear it, as checked below.
        w.pdf_path = "earlier.pdf";
        BoxLog boxes;
        w._load_images_from_path(chosen);
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.crop_dir, crop);
        QVERIFY(QFileInfo(crop).isDir());
        QCOMPARE(w.images.size(), 2);
        QVERIFY(QFileInfo(w.images[0]).isFile());
        QCOMPARE(QFileInfo(w.images[0]).fileName(), QString("p1.png"));
        QCOMPARE(QFileInfo(w.images[1]).fileName(), QString("p2.png"));
        QVERIFY(w.pdf_path.isEmpty());
        // Compared after resolving both, so any spelling of the same folder is accepted. The text
        // field, in contrast, has to show the path exactly as it was chosen.
        QCOMPARE(QDir(w.resource_dir).canonicalPath(), QDir(real).canonicalPath());
        QCOMPARE(w.txt_pdf->text(), chosen);
        // Nothing is derived from the chosen folder's parent but crop.
        QVERIFY(!QFileInfo::exists(real + "/crop"));
        QVERIFY(!QFileInfo::exists(real + "/resources"));
    }

    void image_folder_pages_in_code_point_order()
    {
        QDir().mkpath("pages");
        const QStringList names{"p2.png", "a.png", "가.png", "B.png", "p10.png", "_x.jpeg", "C.JPG"};
        for (const QString& n : names)
            write_page("pages/" + n);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        w._load_images_from_path("pages");
        QVERIFY(boxes.seen.isEmpty());
        QStringList got;
        for (const QString& p : w.images)
            got << QFileInfo(p).fileName();
        // Plain code point order: capitals come before "_", which comes before small letters, and
        // the Korean name is last. "p10" stands before "p2" because the character "1" is less than
        // "2". Sorting by locale or by numeric value would fail here.
        QCOMPARE(got, (QStringList{"B.png", "C.JPG", "_x.jpeg", "a.png", "p10.png", "p2.png",
                                   "가.png"}));
        QCOMPARE(w.thumb_list->count(), names.size());
        QCOMPARE(w.current_idx, 0);
        QCOMPARE(w.lbl_page->text(), QString("< 1 >"));
    }

    void image_folder_progress_then_hidden()
    {
        QDir().mkpath("pages");
        for (const QString& n : {"a.png", "b.png", "c.png"})
            write_page("pages/" + QString(n));
        DornavyApp w;
        w.show();
        // A box under a name that the new folder has as well. If the load kept the old map, the
        // new "a.png" would inherit this box and its mark.
        w.coords["a.png"] = {{1, 1, 50, 50}};
        w.update_thumbnails();
        // Crop files of earlier work do not bring any box back.
        QDir().mkpath("crop");
        // The size matches what the old box from 1 to 50 would give, 49 x 49, so this file looks
        // just like the result of earlier work on the page.
        write_page("crop/a.png", QSize(49, 49));
        QSignalSpy spy(w.progress_bar, &QProgressBar::valueChanged);
        w._load_images_from_path("pages");
        // Whole percentages after each of the three pages, fractions cut: 1 of 3 is 33, 2 of 3 is
        // 66, 3 of 3 is 100.
        QCOMPARE(progress_values(spy), (QList<int>{33, 66, 100}));
        QVERIFY(w.progress_bar->isHidden());
        QVERIFY(w.coords.isEmpty());
        for (int row = 0; row < w.thumb_list->count(); ++row)
            QVERIFY(!marked(w, row));
        QCOMPARE(w.txt_pdf->text(), QString("pages"));
    }

    void image_folder_load_outlasts_job_results()
    {
        // Results of earlier jobs that arrive while the folder's pages are
        // taken in (its progress lets events through) must not mix into the
        // folder's page list or box map.
        QDir().mkpath("pages");
        for (const QString& n : {"a.png", "b.png", "c.png"})
            write_page("pages/" + QString(n));
        QDir().mkpath("old");
        write_page("old/img_p001.jpg");
        DornavyApp w;
        w.show();
        // Queued calls wait until events are processed, so both results arrive during the load
        // below. Called directly they would be over before it started and the test would show
        // nothing.
        QMetaObject::invokeMethod(
            &w, [&w] { w.finish_pdf_load({"old/img_p001.jpg"}); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &w, [&w] { w.finish_analyze({{"b.png", {{1, 1, 50, 50}}}}); },
            Qt::QueuedConnection);
        BoxLog boxes;
        w._load_images_from_path("pages");
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images, (QStringList{"pages/a.png", "pages/b.png", "pages/c.png"}));
        QVERIFY(w.coords.isEmpty());
        QCOMPARE(w.thumb_list->count(), 3);
        for (int row = 0; row < 3; ++row)
            QVERIFY(!marked(w, row));
        QVERIFY(w.progress_bar->isHidden());
    }

    void image_folder_without_images_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("empty folder") << QStringList() << QStringList();
        // The Ok makes the guard remove the images along with the text file, so the folder has no
        // image left and the same error follows as for the empty folder.
        QTest::newRow("Ok on images and a text file")
            << QStringList{"a.png", "b.jpg", "notes.txt"} << QStringList{"확인"};
    }

    void image_folder_without_images()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, answers);
        QDir().mkpath("first");
        write_page("first/p1.png");
        write_page("first/p2.png");
        QDir().mkpath("second");
        // With the guard's question, a sub-folder too: Ok leaves it alone.
        if (!answers.isEmpty())
            QDir().mkpath("second/sub");
        for (const QString& f : files) {
            if (image_name(f))
                write_page("second/" + f);
            else
                write_file("second/" + f, "text");
        }

        DornavyApp w;
        w._load_images_from_path("first");
        QCOMPARE(w.images.size(), 2);
        w.coords["p1.png"] = {{0, 0, 10, 10}};
        // The whole state of the first source is noted here. A second folder that turns out to be
        // unusable must not have changed any part of it, even though its files may be gone.
        const QStringList images = w.images;
        const QString crop = w.crop_dir, resources = w.resource_dir, field = w.txt_pdf->text();

        BoxLog boxes(answers);
        w._load_images_from_path("second");
        // The guard's question, where the row has one, comes before the error: one box for the
        // empty folder, two for the mixed one.
        QCOMPARE(boxes.seen.size(), answers.size() + 1);
        const BoxLog::Seen& last = boxes.seen.last();
        QCOMPARE(last.title, QString("오류"));
        QCOMPARE(last.text, QString("선택한 리소스 폴더에 이미지가 없습니다."));
        QCOMPARE(last.icon, QMessageBox::Warning);

        QCOMPARE(w.images, images);
        QCOMPARE(w.crop_dir, crop);
        QCOMPARE(w.resource_dir, resources);
        QCOMPARE(w.txt_pdf->text(), field);
        QCOMPARE(w.coords.size(), 1);
        // Ok removed the files but left the sub-folder.
        QCOMPARE(entries("second"), answers.isEmpty() ? QStringList() : QStringList{"sub"});
    }

    // ------------------------------------------------------- path entry

    void path_entry_opens_pdf()
    {
        QDir().mkpath("data");
        write_pdf(root + "/data/report.PDF", 3);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        // Covers blanks around the path and a suffix in capitals at once; the field must
        // afterwards hold the path without the blanks.
        const QString typed = " " + root + "/data/report.PDF ";
        QTest::keyClicks(w.txt_pdf, typed);
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        // Checked before any waiting: the paths and the crop folder change within the key press
        // itself, while the pages come only when the job has ended.
        QCOMPARE(w.pdf_path, root + "/data/report.PDF");
        QCOMPARE(w.resource_dir, root + "/data/resources");
        QCOMPARE(w.crop_dir, root + "/data/crop");
        QCOMPARE(w.txt_pdf->text(), root + "/data/report.PDF");
        QVERIFY(QFileInfo(root + "/data/crop").isDir());
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images, page_paths(root + "/data/resources", 3));
    }

    void path_entry_refused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("existing PNG") << "@/page.png";
        QTest::newRow("missing PDF") << "@/missing.pdf";
        QTest::newRow("missing folder") << "@/nowhere/";
        // The name has to end in the suffix; "pdf" somewhere inside it is not enough.
        QTest::newRow("file with pdf inside its name") << "@/notes.pdf.txt";
    }

    void path_entry_refused()
    {
        QFETCH(QString, typed);
        typed.replace("@", root);
        write_page("page.png");
        write_file("notes.pdf.txt", "text");
        QDir().mkpath("pages");
        write_page("pages/p1.png");

        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        const QStringList images = w.images;
        // The folder load has put its path into the field, and simulated typing adds to what is
        // there.
        w.txt_pdf->clear();
        BoxLog boxes;
        QTest::keyClicks(w.txt_pdf, typed);
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QString("경로 오류"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        // A refused path stays in the field just as it was typed, while pages, crop folder and PDF
        // path remain those of the folder loaded before.
        QCOMPARE(w.txt_pdf->text(), typed);
        QCOMPARE(w.images, images);
        QCOMPARE(w.crop_dir, QString("crop"));
        QVERIFY(w.pdf_path.isEmpty());
        QVERIFY(!QFileInfo::exists("resources"));
    }

    void path_entry_folder_loads_images()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png");
        write_page("pages/p2.jpg");
        DornavyApp w;
        w.show();
        BoxLog boxes;
        // Blanks and the trailing separator together: crop has to land beside "pages", not in it.
        QTest::keyClicks(w.txt_pdf, "  " + root + "/pages/  ");
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images.size(), 2);
        QCOMPARE(w.crop_dir, root + "/crop");
        QVERIFY(w.pdf_path.isEmpty());
        QVERIFY(!QFileInfo::exists("resources"));
        QVERIFY(!QFileInfo::exists("pages/resources"));
        QVERIFY(!QFileInfo::exists("pages/crop"));
    }

    void path_entry_blank_does_nothing()
    {
        DornavyApp w;
        w.show();
        BoxLog boxes;
        QTest::keyClicks(w.txt_pdf, "   ");
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        // Leaves time for a box or a job that would start late, so that the checks below do not
        // pass merely by being early.
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w.images.isEmpty());
        QVERIFY(w.crop_dir.isEmpty());
        QVERIFY(w.pdf_path.isEmpty());
        QVERIFY(w.loader_thread.isNull());
        QCOMPARE(entries("."), QStringList());
    }

    void path_entry_bare_file_name_stays_relative()
    {
        write_pdf("doc.pdf", 1);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        QTest::keyClicks(w.txt_pdf, "doc.pdf");
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        // No folder part is made up for a bare name, neither "./" nor the full path, and the page
        // paths further down are relative in the same way.
        QCOMPARE(w.resource_dir, QString("resources"));
        QCOMPARE(w.crop_dir, QString("crop"));
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images, QStringList{"resources/img_p001.jpg"});
        QVERIFY(QFileInfo(root + "/resources/img_p001.jpg").isFile());
        QVERIFY(QFileInfo(root + "/crop").isDir());
    }

    // ------------------------------------------------------- drag and drop

    void drag_enter_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        // The "@" is swapped for the test's folder in drag_enter(), because this function runs
        // before init() has made that folder.
        const auto local = [](const QString& name) { return QUrl::fromLocalFile("@/" + name); };
        QTest::newRow("mixed-case .Pdf") << QList<QUrl>{local("a.Pdf")} << true;
        QTest::newRow("PNG file") << QList<QUrl>{local("page.png")} << false;
        QTest::newRow("folder") << QList<QUrl>{local("pages")} << true;
        QTest::newRow("non-local URL") << QList<QUrl>{QUrl("https://example.org/a.pdf")} << false;
        QTest::newRow("no URLs") << QList<QUrl>{} << false;
        // Only the first URL decides, as this row and the next show with the same two files in
        // either order.
        QTest::newRow("PDF first, PNG second")
            << QList<QUrl>{local("a.Pdf"), local("page.png")} << true;
        QTest::newRow("PNG first, PDF second")
            << QList<QUrl>{local("page.png"), local("a.Pdf")} << false;
    }

    void drag_enter()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        write_file("a.Pdf", "x");
        write_page("page.png");
        QDir().mkpath("pages");
        for (QUrl& url : urls)
            if (url.isLocalFile())
                url = QUrl::fromLocalFile(url.toLocalFile().replace("@", root));

        DornavyApp w;
        // An empty URL list is sent as plain text, so that the drag carries something but no URL
        // at all.
        QMimeData mime;
        if (urls.isEmpty())
            mime.setText("just text");
        else
            mime.setUrls(urls);
        QCOMPARE(send_drag_enter(w, &mime), accepted);
    }

    void drop_three_pdfs_opens_first()
    {
        for (const QString& d : {"one", "two", "three"}) {
            QDir().mkpath(d);
            write_pdf(root + "/" + d + "/doc.pdf", 1);
        }
        DornavyApp w;
        w.show();
        BoxLog boxes;
        QVERIFY(drag_and_drop(w, {QUrl::fromLocalFile(root + "/one/doc.pdf"),
                                  QUrl::fromLocalFile(root + "/two/doc.pdf"),
                                  QUrl::fromLocalFile(root + "/three/doc.pdf")}));
        // The other two files are ignored altogether; that no resources folder appears beside
        // them, checked below, shows that they were not even prepared.
        QCOMPARE(w.pdf_path, root + "/one/doc.pdf");
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images, page_paths(root + "/one/resources", 1));
        QVERIFY(!QFileInfo::exists(root + "/two/resources"));
        QVERIFY(!QFileInfo::exists(root + "/three/resources"));
    }

    void drop_folder_loads_images()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png");
        DornavyApp w;
        w.show();
        BoxLog boxes;
        QVERIFY(drag_and_drop(w, {QUrl::fromLocalFile(root + "/pages/")}));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w.images.size(), 1);
        QCOMPARE(w.crop_dir, root + "/crop");
    }

    // ------------------------------------------------------- PDF route

    void pdf_pages_appear()
    {
        write_pdf("doc.pdf", 3);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        // Set up before the load so that no value is missed; it records every change of the bar
        // until the job has ended.
        QSignalSpy spy(w.progress_bar, &QProgressBar::valueChanged);
        w._load_pdf_from_drop(root + "/doc.pdf");
        // The continuation switched the folders at once; the pages come with
        // the job's end.
        QCOMPARE(w.pdf_path, root + "/doc.pdf");
        QVERIFY(!w.progress_bar->isHidden());
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(progress_values(spy), (QList<int>{33, 66, 100}));
        QCOMPARE(w.images, page_paths(root + "/resources", 3));
        QCOMPARE(w.thumb_list->count(), 3);
        QCOMPARE(w.current_idx, 0);
        QCOMPARE(w.lbl_page->text(), QString("< 1 >"));
        QVERIFY(w.pixmap_item);
        // A Letter page of 612 x 792 points at a width of 1600 pixels would be 2070.6 high. The
        // expected height is that number cut to 2070, not rounded to 2071.
        QCOMPARE(w.pixmap_item->pixmap().size(), QSize(1600, 2070));
        for (const QString& page : w.images)
            QCOMPARE(image_size(page), QSize(1600, 2070));
        QVERIFY(w.coords.isEmpty());
    }

    void pdf_reopen_replaces_pages()
    {
        write_pdf("doc.pdf", 2);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        w._load_pdf_from_drop(root + "/doc.pdf");
        QVERIFY(wait_idle(w));
        QCOMPARE(w.images.size(), 2);

        // A page left over from a longer document, and boxes of the old load.
        write_page("resources/img_p003.jpg");
        w.coords["img_p001.jpg"] = {{10, 10, 300, 300}};
        // An entry without boxes still counts as an entry of the map, which is why the size
        // checked below is 2.
        w.coords["img_p002.jpg"] = {};
        w.update_thumbnails();

        w._load_pdf_from_drop(root + "/doc.pdf");
        // Until the job ends the old pages and boxes stay.
        QCOMPARE(w.coords.size(), 2);
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        // The leftover third page is gone although no box came up: a folder holding only image
        // names is emptied without a question.
        QCOMPARE(entries("resources"), (QStringList{"img_p001.jpg", "img_p002.jpg"}));
        QCOMPARE(w.images, page_paths(root + "/resources", 2));
        QVERIFY(w.coords.isEmpty());
        QVERIFY(!marked(w, 0));
    }

    void pdf_resources_guard_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("loads");
        QTest::newRow("Ok") << "확인" << true;
        QTest::newRow("Cancel") << "취소" << false;
    }

    void pdf_resources_guard()
    {
        QFETCH(QString, answer);
        QFETCH(bool, loads);
        write_pdf("doc.pdf", 1);
        QDir().mkpath("resources/sub");
        write_page("resources/img_p005.jpg");
        write_file("resources/notes.txt", "notes");
        write_file("resources/sub/inner.txt", "inner");

        DornavyApp w;
        w.show();
        BoxLog boxes({answer});
        w._load_pdf_from_drop(root + "/doc.pdf");
        // The question is answered within the load call, so its title can be checked before any
        // waiting.
        QCOMPARE(boxes.titles(), QStringList{"경고"});
        QVERIFY(boxes.seen.first().text.startsWith(root + "/resources\n"));
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(read_text("resources/sub/inner.txt"), QString("inner"));
        if (loads) {
            // Consent removes the old image as well as the text file, while the sub-folder keeps
            // its place beside the new page.
            QCOMPARE(entries("resources"), (QStringList{"img_p001.jpg", "sub"}));
            QCOMPARE(w.images, page_paths(root + "/resources", 1));
            QCOMPARE(w.pdf_path, root + "/doc.pdf");
        } else {
            // A no leaves the window as if the PDF had never been opened: no paths, no text in the
            // field, no job and no crop folder.
            QCOMPARE(entries("resources"), (QStringList{"img_p005.jpg", "notes.txt", "sub"}));
            QVERIFY(w.images.isEmpty());
            QVERIFY(w.pdf_path.isEmpty());
            QVERIFY(w.crop_dir.isEmpty());
            QVERIFY(w.txt_pdf->text().isEmpty());
            QVERIFY(w.loader_thread.isNull());
            QVERIFY(!QFileInfo::exists("crop"));
        }
    }

    void pdf_resources_cannot_be_made()
    {
        write_pdf("doc.pdf", 1);
        write_file("resources", "a file in the way");
        DornavyApp w;
        BoxLog boxes;
        w._load_pdf_from_drop(root + "/doc.pdf");
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QVERIFY(boxes.seen.first().text.contains(root + "/resources"));
        QVERIFY(w.pdf_path.isEmpty());
        QVERIFY(w.crop_dir.isEmpty());
        // The failure is found before a job is made, so there is no job to wait for and the
        // progress bar never appears.
        QVERIFY(w.loader_thread.isNull());
        QVERIFY(w.progress_bar->isHidden());
        QCOMPARE(read_text("resources"), QString("a file in the way"));
    }

    void pdf_damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a PDF") << QByteArray("this is plain text, not a document\n");
        QTest::newRow("empty file") << QByteArray();
        // Has the opening and closing marks of a PDF but no objects between them.
        QTest::newRow("header only") << QByteArray("%PDF-1.4\n%%EOF\n");
    }

    void pdf_damaged()
    {
        QFETCH(QByteArray, bytes);
        write_file("broken.pdf", bytes);
        QDir().mkpath("pages");
        write_page("pages/p1.png");

        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        QCOMPARE(w.images.size(), 1);
        // Puts a box with its handles on the canvas, so that the check after the failure has
        // something that could be left behind.
        const QPoint corner = show_box_on_first_page(w, "p1.png");

        BoxLog boxes;
        bool hidden_at_box = false;
        // Starts at -1, a value no list size can have, so a notice that never came is not mistaken
        // for one that found 0 pages.
        int pages_at_box = -1;
        // Looks at the window while the notice is up: the progress bar must be hidden and the old
        // pages gone before the user is told, not only after the box is closed.
        boxes.on_box = [&] {
            hidden_at_box = w.progress_bar->isHidden();
            pages_at_box = w.images.size();
        };
        w._load_pdf_from_drop(root + "/broken.pdf");
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QVERIFY2(boxes.seen.first().text.contains("broken.pdf"),
                 qPrintable(boxes.seen.first().text));
        QVERIFY(hidden_at_box);
        QCOMPARE(pages_at_box, 0);
        QVERIFY(w.images.isEmpty());
        QCOMPARE(w.thumb_list->count(), 0);
        QVERIFY(w.coords.isEmpty());
        check_canvas_empty(w, corner);

        // Still usable: a good PDF loads afterwards without a notice.
        write_pdf("good.pdf", 1);
        // The same log is still listening, so the count staying at 1 below shows that the second
        // load raised no box.
        w._load_pdf_from_drop(root + "/good.pdf");
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(w.images, page_paths(root + "/resources", 1));
    }

    void pdf_second_load_while_running()
    {
        write_pdf("doc.pdf", 3);
        QDir().mkpath("other");
        write_pdf("other/second.pdf", 1);
        DornavyApp w;
        w.show();
        BoxLog boxes;
        w._load_pdf_from_drop(root + "/doc.pdf");
        QVERIFY(w.loader_thread);
        // The first job has not been taken over yet, so this call must end in a notice and change
        // nothing.
        w._load_pdf_from_drop(root + "/other/second.pdf");
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);
        QVERIFY(!boxes.seen.first().text.isEmpty());
        // Refused before its guard: the second PDF's folders never appear.
        QVERIFY(!QFileInfo::exists("other/resources"));
        QVERIFY(!QFileInfo::exists("other/crop"));
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(w.pdf_path, root + "/doc.pdf");
        QCOMPARE(w.images, page_paths(root + "/resources", 3));
        // Every page of the first document must be whole, which a second job writing or emptying
        // folders meanwhile could have spoiled.
        for (const QString& page : w.images)
            QCOMPARE(image_size(page), QSize(1600, 2070));
    }

    void pdf_without_pages()
    {
        write_pageless_pdf("empty.pdf");
        QDir().mkpath("pages");
        write_page("pages/p1.png");
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        const QPoint corner = show_box_on_first_page(w, "p1.png");
        BoxLog boxes;
        // A valid document without pages is not an error: there is no notice, unlike for a damaged
        // file, and the window moves to its folders with an empty page list.
        w._load_pdf_from_drop(root + "/empty.pdf");
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w.images.isEmpty());
        QVERIFY(w.coords.isEmpty());
        QCOMPARE(w.thumb_list->count(), 0);
        check_canvas_empty(w, corner);
        QCOMPARE(w.resource_dir, root + "/resources");
        QCOMPARE(entries("resources"), QStringList());
    }

    void close_while_pdf_job_runs()
    {
        // Ten pages: far more work than the few calls up to the close.
        write_pdf("doc.pdf", 10);
        {
            // The window lives in its own block, so its destructor has run before the final
            // checks.
            DornavyApp w;
            w.show();
            BoxLog boxes;
            w._load_pdf_from_drop(root + "/doc.pdf");
            QVERIFY(w.loader_thread);
            QVERIFY(w.loader_thread->isRunning());
            w.close();
            QVERIFY(w.isHidden());
            // A job may already have been deleted, which makes its pointer null; one that still
            // exists must have ended by the time close() returns.
            for (const QPointer<QThread>& job : w.live_jobs)
                QVERIFY(!job || job->isFinished());
            // The close stopped the job: the pages written before it are
            // whole, and the rest were never written.
            const QStringList written = entries(root + "/resources");
            QVERIFY(written.size() < 10);
            QStringList first_pages;
            // Asks for as many names as there are files, counted from page 1. With three files
            // they must be pages 1 to 3, so a gap or a stray temporary file fails the comparison.
            for (const QString& page : page_paths(root + "/resources", written.size()))
                first_pages << QFileInfo(page).fileName();
            QCOMPARE(written, first_pages);
            for (const QString& page : written)
                QCOMPARE(image_size(root + "/resources/" + page), QSize(1600, 2070));
            QVERIFY(boxes.seen.isEmpty());
        }
        // Objects released with deleteLater() wait for an event loop, and none is running here.
        // Sending these events by hand deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(QFileInfo("settings.json").isFile());
    }

    // ------------------------------------------------------- Analyze

    void analyze_without_pages_does_nothing()
    {
        DornavyApp w;
        BoxLog boxes;
        // The map has an entry although there are no pages. Analyze must stop at the missing pages
        // and not get as far as asking about existing data.
        w.coords["x.png"] = {};
        w.analyze();
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w.analyze_thread.isNull());
        QVERIFY(w.progress_bar->isHidden());
        QCOMPARE(w.coords.size(), 1);
    }

    void analyze_marks_pages_with_boxes()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(800, 1000), {QRect(100, 100, 300, 200)});
        write_page("pages/p2.png", QSize(800, 1000));
        write_page("pages/p3.png", QSize(800, 1000), {QRect(200, 500, 400, 300)});
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        // Shows the third page, index 2, so that the test can tell staying on the page from going
        // back to the first.
        w.show_page(2);
        BoxLog boxes;
        QSignalSpy spy(w.progress_bar, &QProgressBar::valueChanged);
        w.analyze();
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(!w.progress_bar->isHidden());
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(progress_values(spy), (QList<int>{33, 66, 100}));

        // Captions are on by default: 40 pixels above and below.
        QCOMPARE(w.coords.keys(), (QStringList{"p1.png", "p3.png"}));
        // The block drawn at (100, 100) is 300 x 200 and so reaches to (400, 300); with 40 added
        // above and below, top and bottom become 60 and 340. The block on the third page goes from
        // 500 to 800 and becomes 460 to 840. The empty second page gets no entry.
        QCOMPARE(w.coords["p1.png"], (QVector<Box>{{100, 60, 400, 340}}));
        QCOMPARE(w.coords["p3.png"], (QVector<Box>{{200, 460, 600, 840}}));
        QVERIFY(marked(w, 0));
        QVERIFY(!marked(w, 1));
        QVERIFY(marked(w, 2));
        // The page shown stays, now with its box.
        QCOMPARE(w.current_idx, 2);
        QCOMPARE(w.resizable_rect_items.size(), 1);
        QCOMPARE(w.resizable_rect_items.first()->get_box(), (Box{200, 460, 600, 840}));
    }

    void analyze_question_declined_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("취소") << "취소";
        QTest::newRow("Escape") << "<Escape>";
        QTest::newRow("closed") << "<Close>";
    }

    void analyze_question_declined()
    {
        QFETCH(QString, answer);
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(800, 1000), {QRect(100, 100, 300, 200)});
        write_page("pages/p2.png", QSize(800, 1000));
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        // One page with a box, the other with a drawn-and-deleted one.
        w.coords["p1.png"] = {{5, 5, 50, 60}};
        w.coords["p2.png"] = {};
        w.update_thumbnails();
        w.show_page(0);
        const BoxMap before = w.coords;

        BoxLog boxes({answer});
        w.analyze();
        QCOMPARE(boxes.seen.size(), 1);
        const BoxLog::Seen& box = boxes.seen.first();
        QCOMPARE(box.title, QString("재분석 확인"));
        QCOMPARE(box.text, QString("이미 분석된 데이터가 있습니다.\n다시 분석하시겠습니까?\n"
                                   "(기존 데이터는 초기화됩니다.)"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons.size(), 2);
        QVERIFY(box.buttons.contains("다시 분석"));
        QVERIFY(box.buttons.contains("취소"));

        QVERIFY(w.analyze_thread.isNull());
        QVERIFY(w.progress_bar->isHidden());
        // The whole map is compared, so the empty entry of the second page must survive a declined
        // question as well.
        QCOMPARE(w.coords, before);
        QVERIFY(marked(w, 0));
        QVERIFY(!marked(w, 1));
        QCOMPARE(w.current_idx, 0);
        QCOMPARE(w.resizable_rect_items.size(), 1);
    }

    void analyze_again_clears_before_job_ends()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(800, 1000));
        // The drawn boxes are on page 1 and the detectable block is on page 2, so the old marks
        // have to go and the new one has to come on different pages.
        write_page("pages/p2.png", QSize(800, 1000), {QRect(100, 100, 300, 200)});
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{5, 5, 50, 60}, {100, 100, 200, 200}};
        w.update_thumbnails();
        w.show_page(0);
        QCOMPARE(w.resizable_rect_items.size(), 2);

        BoxLog boxes({"다시 분석"});
        w.analyze();
        QCOMPARE(boxes.titles(), QStringList{"재분석 확인"});
        // Cleared at once; the job's result is not in yet.
        QVERIFY(w.coords.isEmpty());
        QVERIFY(!marked(w, 0));
        QVERIFY(w.resizable_rect_items.isEmpty());
        QVERIFY(!w.progress_bar->isHidden());
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        // Only the job's own findings are in the map; the page whose boxes were cleared has no
        // entry at all.
        QCOMPARE(w.coords.keys(), QStringList{"p2.png"});
        QVERIFY(!marked(w, 0));
        QVERIFY(marked(w, 1));
        QCOMPARE(w.current_idx, 0);
        QVERIFY(w.resizable_rect_items.isEmpty());
    }

    void analyze_refused_while_running()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(800, 1000), {QRect(100, 100, 300, 200)});
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        BoxLog boxes;
        w.analyze();
        QVERIFY(boxes.seen.isEmpty());
        // Remembers which job it is, so the test can see that the refused call did not put another
        // in its place.
        const QPointer<AnalyzeThread> first = w.analyze_thread;
        QVERIFY(first);

        // A box drawn meanwhile: the refusal comes before the question. (The
        // notice's own event loop may already take the first result over.)
        w.coords["p1.png"] = {{1, 2, 3, 4}};
        w.analyze();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);
        QVERIFY(!boxes.seen.first().text.isEmpty());
        // Still one job: the second call was turned away before a thread was made.
        QCOMPARE(w.live_jobs.size(), 1);
        QVERIFY(w.analyze_thread == first);

        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        // The result replaces the box drawn in the meantime; the two are not merged.
        QCOMPARE(w.coords["p1.png"], (QVector<Box>{{100, 60, 400, 340}}));
        // Taken over, so the next Analyze asks again.
        boxes.answers << "취소";
        w.analyze();
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.last().title, QString("재분석 확인"));
    }

    // Until a PDF's pages are taken over, the window shows the previous
    // pages under the PDF's folders: work on them then would mix the two.
    void work_refused_while_pdf_loads_data()
    {
        QTest::addColumn<bool>("run");
        QTest::newRow("분석") << false;
        QTest::newRow("실행") << true;
    }

    void work_refused_while_pdf_loads()
    {
        QFETCH(bool, run);
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        QDir().mkpath("doc");
        write_pdf("doc/doc.pdf", 2);
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        BoxLog boxes;
        w._load_pdf_from_drop(root + "/doc/doc.pdf");
        QVERIFY(w.loader_thread);
        // Its pages are written, but not yet taken over.
        w.loader_thread->wait();
        // The wait above ran no events, so the job's result is still queued: the window has the
        // old pages and the new document's folders at the same time. Run here would write the old
        // page's crops into the new document's crop folder.
        if (run)
            w.run_crop();
        else
            w.analyze();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);
        QVERIFY2(boxes.seen.first().text.contains("PDF"), qPrintable(boxes.seen.first().text));
        QVERIFY(w.crop_thread.isNull());
        QVERIFY(w.analyze_thread.isNull());
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(w.images, page_paths(root + "/doc/resources", 2));
        QVERIFY(w.coords.isEmpty());
        // The folder exists since the PDF was opened, and it must still be empty, although page
        // "p1.png" had a box when Run was called.
        QCOMPARE(entries("doc/crop"), QStringList());
    }

    // An export that ends after another source came in has written its
    // files, but the pages it started from do not come back.
    void export_of_an_earlier_source_stays_out()
    {
        QDir().mkpath("pages");
        // Enough work that the export outlasts opening a PDF without pages.
        write_page("pages/p1.png", QSize(3000, 3000), {QRect(100, 100, 800, 800)});
        QDir().mkpath("doc");
        write_pageless_pdf("doc/empty.pdf");
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 1000, 1000}, {1000, 1000, 2000, 2000}, {2000, 2000, 3000, 3000}};
        BoxLog boxes;
        w.run_crop();
        QVERIFY(w.crop_thread);
        // Unlike Analyze and Run during a PDF load, opening another source during an export is
        // allowed.
        w._load_pdf_from_drop(root + "/doc/empty.pdf");
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        // The job keeps the folder it was started with: all three crops are in the old one, and
        // the folder of the new document stays empty.
        QCOMPARE(entries("crop"), (QStringList{"p1-1.png", "p1-2.png", "p1-3.png"}));
        QCOMPARE(entries("doc/crop"), QStringList());
        QCOMPARE(w.crop_dir, root + "/doc/crop");
        QVERIFY(w.images.isEmpty());
        QCOMPARE(w.thumb_list->count(), 0);
        QVERIFY(!w.pixmap_item);
    }

    // The page shown when a load or a job ends is fitted to the canvas as it
    // is once the progress bar has given its row back, not to the shorter
    // canvas of the moment before.
    void fit_after_the_progress_bar_data()
    {
        QTest::addColumn<QString>("step");
        for (const char* step : {"folder", "PDF", "analysis", "export"})
            QTest::newRow(step) << QString(step);
    }

    void fit_after_the_progress_bar()
    {
        QFETCH(QString, step);
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(50, 50, 100, 100)});
        write_pdf("doc.pdf", 1);
        DornavyApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BoxLog boxes;
        if (step == "PDF")
            w._load_pdf_from_drop(root + "/doc.pdf");
        else
            w._load_images_from_path("pages");
        QVERIFY(wait_idle(w));
        if (step == "analysis")
            w.analyze();
        else if (step == "export")
            w.run_crop();
        // With nothing to wait for, as in the folder case, this returns at once. The export case
        // has no boxes, so its job runs and ends without writing a file.
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w.pixmap_item);
        // Read before the next events are handled. A page fitted to the canvas while the bar still
        // took up its row would show a smaller scale here than the settled layout allows.
        const double fitted = w.graphics_view->transform().m11();
        QApplication::processEvents();
        const double settled = fit_scale(w.graphics_view, w.pixmap_item->pixmap().size());
        QVERIFY2(std::abs(fitted - settled) < 1e-9,
                 qPrintable(QString("fitted %1, canvas fits %2").arg(fitted).arg(settled)));
    }

    // ------------------------------------------------------- Run

    void run_refused_while_running()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        DornavyApp w;
        w.show();
        // Cutting away white margins would make the crop size depend on the picture. With it off
        // the file is exactly as large as its box, here 120 x 130.
        w.cfg["crop_white_margin"] = false;
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        BoxLog boxes;
        w.run_crop();
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(w.crop_thread);

        // Refused before the guard, which would otherwise ask about this.
        write_file("crop/notes.txt", "notes");
        w.run_crop();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);
        QVERIFY(!boxes.seen.first().text.isEmpty());
        QCOMPARE(w.live_jobs.size(), 1);
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        // The text file is still there, so the refused call did not get as far as emptying the
        // folder.
        QCOMPARE(entries("crop"), (QStringList{"notes.txt", "p1.png"}));
        QCOMPARE(image_size("crop/p1.png"), QSize(120, 130));
    }

    void run_without_crop_folder()
    {
        DornavyApp w;
        BoxLog boxes;
        // No source has been loaded, so there is no crop folder. The check at the end makes sure
        // that none is created, nor anything else.
        w.run_crop();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QString("오류"));
        QCOMPARE(boxes.seen.first().text, QString("먼저 PDF 파일이나 리소스 폴더를 불러오세요."));
        QCOMPARE(boxes.seen.first().standard, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QVERIFY(w.crop_thread.isNull());
        QCOMPARE(entries("."), QStringList());
    }

    void run_guard_on_crop_folder_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("runs");
        QTest::newRow("Ok") << "확인" << true;
        QTest::newRow("Cancel") << "취소" << false;
    }

    void run_guard_on_crop_folder()
    {
        QFETCH(QString, answer);
        QFETCH(bool, runs);
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        // Written after the load, which has created the crop folder.
        write_page("crop/earlier.png");
        write_file("crop/notes.txt", "notes");

        BoxLog boxes({answer});
        w.run_crop();
        QCOMPARE(boxes.titles(), QStringList{"경고"});
        QVERIFY(boxes.seen.first().text.startsWith(w.crop_dir + "\n"));
        QVERIFY(boxes.seen.first().text.contains("(notes.txt)"));
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        if (runs) {
            // Ok removes the earlier crop too, not just the text file, so only the new crop
            // remains.
            QCOMPARE(entries("crop"), QStringList{"p1.png"});
        } else {
            QVERIFY(w.crop_thread.isNull());
            QCOMPARE(entries("crop"), (QStringList{"earlier.png", "notes.txt"}));
        }
    }

    void run_writes_named_crops()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        write_page("pages/p2.png", QSize(400, 500));
        write_page("pages/p3.jpg", QSize(400, 500), {QRect(50, 50, 200, 200)});
        DornavyApp w;
        w.show();
        w.cfg["crop_white_margin"] = false;
        w._load_images_from_path("pages");
        // One case for each naming rule. A single box gives a file named like its page, an empty
        // list gives no file, and two boxes give "p3-1.jpg" and "p3-2.jpg". The sizes are right
        // minus left and bottom minus top: 260 - 40 by 270 - 40 is 220 x 230.
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        w.coords["p2.png"] = {};
        w.coords["p3.jpg"] = {{40, 40, 260, 270}, {0, 300, 400, 500}};
        w.update_thumbnails();
        w.show_page(2);
        const BoxMap before = w.coords;
        const QStringList images = w.images;

        BoxLog boxes;
        QSignalSpy spy(w.progress_bar, &QProgressBar::valueChanged);
        w.run_crop();
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(progress_values(spy), (QList<int>{33, 66, 100}));
        QCOMPARE(entries("crop"), (QStringList{"p1.png", "p3-1.jpg", "p3-2.jpg"}));
        QCOMPARE(image_size("crop/p1.png"), QSize(120, 130));
        QCOMPARE(image_size("crop/p3-1.jpg"), QSize(220, 230));
        QCOMPARE(image_size("crop/p3-2.jpg"), QSize(400, 200));
        // Each crop is written in the format of its page, checked from the file's contents and not
        // from its name.
        QCOMPARE(QImageReader("crop/p1.png").format(), QByteArray("png"));
        QCOMPARE(QImageReader("crop/p3-1.jpg").format(), QByteArray("jpeg"));

        QCOMPARE(w.images, images);
        QCOMPARE(w.coords, before);
        // Page 3 was on show before the run; the end of an export goes back to the first page and
        // leaves pages and boxes as they were.
        QCOMPARE(w.current_idx, 0);
        QCOMPARE(w.lbl_page->text(), QString("< 1 >"));
        QCOMPARE(w.resizable_rect_items.size(), 1);
        QVERIFY(marked(w, 0));
        QVERIFY(!marked(w, 1));
        QVERIFY(marked(w, 2));
    }

    void run_empty_map_writes_nothing()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png");
        write_page("pages/p2.png");
        DornavyApp w;
        w.show();
        w._load_images_from_path("pages");
        w.show_page(1);
        BoxLog boxes;
        w.run_crop();
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(entries("crop"), QStringList());
        // The job runs even without any box, and its end returns to the first page as usual.
        QCOMPARE(w.current_idx, 0);
    }

    void run_twice_overwrites()
    {
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        DornavyApp w;
        w.show();
        w.cfg["crop_white_margin"] = false;
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        BoxLog boxes;
        w.run_crop();
        QVERIFY(wait_idle(w));
        QCOMPARE(image_size("crop/p1.png"), QSize(120, 130));

        // A foreign file with an image name raises no question, and because nobody is asked
        // nothing is emptied: it stays, and only the crop of the same name is replaced.
        write_page("crop/other.jpg", QSize(30, 40));
        w.coords["p1.png"] = {{0, 0, 200, 210}};
        w.run_crop();
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(entries("crop"), (QStringList{"other.jpg", "p1.png"}));
        QCOMPARE(image_size("crop/p1.png"), QSize(200, 210));
        QCOMPARE(image_size("crop/other.jpg"), QSize(30, 40));
    }

    void run_failures_reported_after_finish_data()
    {
        QTest::addColumn<QString>("failing");
        // Root may write anywhere, so neither case leans on permissions.
        QTest::newRow("page image not decodable") << "p2.png";
        QTest::newRow("folder in the way of a crop name") << "p2-1.png";
    }

    void run_failures_reported_after_finish()
    {
        QFETCH(QString, failing);
        QDir().mkpath("pages");
        write_page("pages/p1.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        write_page("pages/p2.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        write_page("pages/p3.png", QSize(400, 500), {QRect(10, 10, 100, 100)});
        DornavyApp w;
        w.show();
        w.cfg["crop_white_margin"] = false;
        w._load_images_from_path("pages");
        w.coords["p1.png"] = {{0, 0, 120, 130}};
        w.coords["p2.png"] = {{0, 0, 50, 60}, {0, 0, 70, 80}};
        w.coords["p3.png"] = {{0, 0, 90, 100}};
        w.show_page(2);
        // Spoiled only after the folder was loaded, so the page is in the list and the failure
        // arises in the export. The folder in the other case has an image-like name, which the
        // guard lets pass without a question.
        if (failing == "p2.png")
            write_file("pages/p2.png", "these bytes are no image");
        else
            QDir().mkpath("crop/" + failing);

        BoxLog boxes;
        bool finished_at_box = false;
        // The notice has to come after the job's end was dealt with: the bar hidden and the first
        // page shown, though the third was up before the run.
        boxes.on_box = [&] {
            finished_at_box = w.progress_bar->isHidden() && w.current_idx == 0 &&
                              w.lbl_page->text() == "< 1 >";
        };
        w.run_crop();
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QVERIFY(finished_at_box);
        const QString text = boxes.seen.first().text;
        // An unreadable page is reported by its own name, a crop that cannot be written by the
        // name of the crop.
        QVERIFY2(text.contains(failing == "p2.png" ? "p2.png" : "p2-1.png"), qPrintable(text));

        QCOMPARE(image_size("crop/p1.png"), QSize(120, 130));
        QCOMPARE(image_size("crop/p3.png"), QSize(90, 100));
        // An unreadable page loses all its crops, but a blocked name loses only that one: the
        // second box of the same page is still written. The other pages are exported in both
        // cases.
        if (failing == "p2.png") {
            QCOMPARE(entries("crop"), (QStringList{"p1.png", "p3.png"}));
        } else {
            QVERIFY(QFileInfo("crop/p2-1.png").isDir());
            QCOMPARE(image_size("crop/p2-2.png"), QSize(70, 80));
            QCOMPARE(entries("crop"), (QStringList{"p1.png", "p2-1.png", "p2-2.png", "p3.png"}));
        }
        // Usable afterwards: a later run with the obstacle gone is clean.
        if (failing == "p2.png")
            write_page("pages/p2.png", QSize(400, 500));
        else
            QDir("crop/" + failing).removeRecursively();
        w.run_crop();
        QVERIFY(wait_idle(w));
        QCOMPARE(boxes.seen.size(), 1);
        // The box count is still 1, so the repeated run raised no notice, and the crop that could
        // not be written before now has the size of its box.
        QCOMPARE(image_size("crop/p2-1.png"), QSize(50, 60));
    }

    // ------------------------------------------------------- whole road

    void pdf_to_crops()
    {
        write_pdf("doc.pdf", 3, {1, 3});
        DornavyApp w;
        w.show();
        BoxLog boxes;
        QTest::keyClicks(w.txt_pdf, root + "/doc.pdf");
        QTest::keyClick(w.txt_pdf, Qt::Key_Return);
        QVERIFY(wait_idle(w));
        w.analyze();
        QVERIFY(wait_idle(w));
        // The middle page has only text and a thin line, which must not be taken for a picture.
        QCOMPARE(w.coords.keys(), (QStringList{"img_p001.jpg", "img_p003.jpg"}));
        w.run_crop();
        QVERIFY(wait_idle(w));
        QVERIFY(boxes.seen.isEmpty());

        QStringList expected;
        // The expected names are built from the map because the test leaves open how many boxes
        // are found on a page. Taking ".jpg" off "img_p001.jpg" leaves the base, so two boxes
        // would give "img_p001-1.jpg" and "img_p001-2.jpg", and a single one the page's own name.
        for (auto it = w.coords.constBegin(); it != w.coords.constEnd(); ++it) {
            const QString base = it.key().chopped(4);
            const int n = it->size();
            for (int k = 1; k <= n; ++k)
                expected << (n == 1 ? it.key() : QString("%1-%2.jpg").arg(base).arg(k));
        }
        expected.sort();
        QCOMPARE(entries(root + "/crop"), expected);
        for (const QString& name : expected)
            QVERIFY(!image_size(root + "/crop/" + name).isEmpty());
    }
};

// The generated moc file has to be included after this because the class with Q_OBJECT is defined
// in a source file and not in a header; without it the program does not link.
QTEST_MAIN(TestSources)
#include "test_sources.moc"
