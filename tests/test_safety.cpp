// Nothing lost, nothing let in: what the window removes and writes in its
// working folders, followed through symbolic links, sub-folders and folders
// it cannot write, and a settings file it cannot use.

#include "config.h"
#include "main_window.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// A white page with a dark block.
void write_block_page(const QString& path, QSize size = QSize(300, 400))
{
    write_page(path, size, {QRect(40, 40, 120, 90)}, QColor(30, 30, 30));
}

void write_pdf(const QString& path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRectF(100, 200, 300, 200), QColor(30, 30, 30));
    painter.end();
    QVERIFY(QFileInfo(path).size() > 0);
}

// Also keeps the detailed text of the box it answers.
class DetailAnswerer : public BoxAnswerer {
public:
    using BoxAnswerer::BoxAnswerer;
    QString detail;

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && !answered)
            detail = box->detailedText();
        BoxAnswerer::timerEvent(e);
    }
};

}  // namespace

class TestSafety : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempCwd> tmp;
    QString root;

    // A window showing the image folder `pages` with the given boxes; its
    // crop folder is `crop` beside it.
    std::unique_ptr<DornavyApp> window_on_pages(const BoxMap& coords)
    {
        auto w = std::make_unique<DornavyApp>();
        w->show();
        w->cfg["crop_white_margin"] = false;
        w->_load_images_from_path(root + "/pages");
        w->coords = coords;
        return w;
    }

private slots:
    void init()
    {
        tmp = std::make_unique<TempCwd>();
        QVERIFY(tmp->isValid());
        root = tmp->path();
        QVERIFY(QDir().mkpath("pages"));
        QVERIFY(QDir().mkpath("outside/album"));
        write_file("outside/album/kept.txt", "kept");
        write_block_page("outside/album/photo.png", QSize(20, 20));
        write_file("outside/precious.png", "not even an image");
    }

    void cleanup()
    {
        QFile::setPermissions(root + "/crop", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        tmp.reset();
    }

    // The guard empties a working folder of its files: a sub-folder, a link
    // to a folder (even one named like an image) and everything behind them
    // stay; a link to a file goes, its target stays.
    void guard_keeps_folders_and_link_targets_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("resources, emptied by the PDF route") << "resources";
        QTest::newRow("crop, emptied on consent by Run") << "crop";
    }

    void guard_keeps_folders_and_link_targets()
    {
        QFETCH(QString, road);
        const QString guarded = root + '/' + road;
        QVERIFY(QDir().mkpath(guarded + "/keep.png/deeper"));
        // In the resources folder only image names pass without a question.
        const QString sub = road == "resources" ? "scans.jpeg" : "sub";
        QVERIFY(QDir().mkpath(guarded + '/' + sub));
        write_file(guarded + "/keep.png/inner.txt", "inner");
        write_block_page(guarded + "/keep.png/deeper/x.jpg", QSize(10, 10));
        write_file(guarded + '/' + sub + "/notes.txt", "sub notes");
        write_block_page(guarded + "/old.png", QSize(10, 10));
        QVERIFY(QFile::link(root + "/outside/album", guarded + "/linked.jpg"));
        QVERIFY(QFile::link(root + "/outside/precious.png", guarded + "/page.png"));
        QVERIFY(QFile::link(root + "/outside/nowhere.png", guarded + "/gone.jpg"));
        // A link to a folder under the name the job is about to write.
        const QString written = road == "resources" ? "img_p001.jpg" : "p.png";
        QVERIFY(QFile::link(root + "/outside/album", guarded + '/' + written));

        std::unique_ptr<DornavyApp> w;
        std::unique_ptr<BoxAnswerer> answer;
        if (road == "resources") {
            write_pdf(root + "/doc.pdf");
            w = std::make_unique<DornavyApp>();
            w->show();
            // Only image names and folders: no question.
            answer = std::make_unique<BoxAnswerer>("<Escape>");
            QTest::keyClicks(w->txt_pdf, root + "/doc.pdf");
            QTest::keyClick(w->txt_pdf, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(answer->answered || (idle(*w) && !w->images.isEmpty()), 60000);
            QVERIFY2(!answer->answered, qPrintable(answer->text));
            QCOMPARE(w->images, QStringList{guarded + "/img_p001.jpg"});
        } else {
            // "sub" is no image name: the guard asks, and is told yes.
            write_block_page(root + "/pages/p.png");
            w = window_on_pages({{"p.png", {Box{0, 0, 50, 60}}}});
            answer = std::make_unique<BoxAnswerer>("확인");
            w->run_crop();
            QVERIFY(answer->answered);
            QCOMPARE(answer->title, QString("경고"));
            QTRY_VERIFY_WITH_TIMEOUT(idle(*w), 60000);
        }

        QStringList left{"keep.png", "linked.jpg", sub, written};
        left.sort();
        QCOMPARE(entries(guarded), left);
        QVERIFY(QFileInfo(guarded + "/keep.png").isDir() && !QFileInfo(guarded + "/keep.png").isSymLink());
        QCOMPARE(read_file(guarded + "/keep.png/inner.txt"), QByteArray("inner"));
        QCOMPARE(QImageReader(guarded + "/keep.png/deeper/x.jpg").size(), QSize(10, 10));
        QCOMPARE(read_file(guarded + '/' + sub + "/notes.txt"), QByteArray("sub notes"));
        QVERIFY(QFileInfo(guarded + "/linked.jpg").isSymLink());
        QCOMPARE(read_file(guarded + "/linked.jpg/kept.txt"), QByteArray("kept"));
        // The name the job wrote is its own file now; the folder that the
        // link named is untouched.
        QVERIFY(!QFileInfo(guarded + '/' + written).isSymLink());
        QVERIFY(QFileInfo(guarded + '/' + written).isFile());
        QVERIFY(!QImageReader(guarded + '/' + written).size().isEmpty());
        QCOMPARE(entries(root + "/outside/album"), (QStringList{"kept.txt", "photo.png"}));
        QCOMPARE(read_file(root + "/outside/album/kept.txt"), QByteArray("kept"));
        QCOMPARE(QImageReader(root + "/outside/album/photo.png").size(), QSize(20, 20));
        QCOMPARE(read_file(root + "/outside/precious.png"), QByteArray("not even an image"));
        QCOMPARE(entries(root + "/outside"), (QStringList{"album", "precious.png"}));
    }

    // A link under a crop file's name is replaced by the crop file; nothing
    // is written through it.
    void export_replaces_link_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("link to a file outside") << "outside/precious.png";
        QTest::newRow("link to the page image itself") << "pages/p.png";
        QTest::newRow("link to a folder") << "outside/album";
        QTest::newRow("dangling link") << "outside/nowhere.png";
    }

    void export_replaces_link()
    {
        QFETCH(QString, target);
        write_block_page(root + "/pages/p.png");
        QVERIFY(QDir().mkpath("crop"));
        QVERIFY(QFile::link(root + '/' + target, root + "/crop/p-1.png"));
        const QByteArray page_bytes = read_file(root + "/pages/p.png");

        auto w = window_on_pages({{"p.png", {Box{0, 0, 50, 60}, Box{10, 10, 40, 40}}}});
        BoxAnswerer no_box("<Escape>");
        w->run_crop();
        QTRY_VERIFY_WITH_TIMEOUT(no_box.answered || idle(*w), 60000);
        QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));

        QCOMPARE(entries(root + "/crop"), (QStringList{"p-1.png", "p-2.png"}));
        const QFileInfo crop(root + "/crop/p-1.png");
        QVERIFY(!crop.isSymLink());
        QVERIFY(crop.isFile());
        QCOMPARE(QImageReader(crop.filePath()).size(), QSize(50, 60));
        QCOMPARE(read_file(root + "/pages/p.png"), page_bytes);
        QCOMPARE(read_file(root + "/outside/precious.png"), QByteArray("not even an image"));
        QCOMPARE(entries(root + "/outside"), (QStringList{"album", "precious.png"}));
        QCOMPARE(entries(root + "/outside/album"), (QStringList{"kept.txt", "photo.png"}));
    }

    // A crop folder that takes no file: one warning after the job, naming
    // every crop file that could not be written; nothing else is touched and
    // the window goes on working.
    void crop_folder_not_writable_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("folder without write permission") << "permission";
        // Root writes anywhere; a folder in the way of every crop name fails
        // for root too, and takes the same road.
        QTest::newRow("folders in the way of every name") << "folders";
    }

    void crop_folder_not_writable()
    {
        QFETCH(QString, obstacle);
        if (obstacle == "permission" && geteuid() == 0)
            QSKIP("root writes into folders without write permission");

        write_block_page(root + "/pages/p1.png");
        write_block_page(root + "/pages/p2.png");
        write_block_page(root + "/pages/p3.png");
        const BoxMap coords{{"p1.png", {Box{0, 0, 50, 60}}},
                            {"p2.png", {Box{0, 0, 30, 30}, Box{5, 5, 40, 40}, Box{0, 100, 90, 200}}},
                            {"p3.png", {Box{1, 1, 20, 20}, Box{2, 2, 30, 30}, Box{3, 3, 40, 40}}}};
        const QStringList names{"p1.png", "p2-1.png", "p2-2.png", "p2-3.png",
                                "p3-1.png", "p3-2.png", "p3-3.png"};
        auto w = window_on_pages(coords);
        QVERIFY(QDir().mkpath("crop"));
        if (obstacle == "permission") {
            QVERIFY(QFile::setPermissions("crop", QFile::ReadOwner | QFile::ExeOwner));
        } else {
            for (const QString& name : names)
                QVERIFY(QDir().mkpath("crop/" + name));
        }
        const QStringList before = entries("crop");

        DetailAnswerer box("확인");
        w->run_crop();
        QTRY_VERIFY_WITH_TIMEOUT(box.answered, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(idle(*w), 60000);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.title, QString("저장 오류"));
        QVERIFY2(box.text.contains(QString::number(names.size())), qPrintable(box.text));
        const QString listed = box.text + '\n' + box.detail;
        for (const QString& name : names)
            QVERIFY2(listed.contains(name), qPrintable(name + " missing in:\n" + listed));
        QCOMPARE(entries("crop"), before);
        QCOMPARE(w->coords, coords);

        // The obstacle gone, the same window writes every file.
        QVERIFY(QFile::setPermissions("crop", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (const QString& name : names)
            QDir("crop").rmdir(name);
        BoxAnswerer no_box("<Escape>");
        w->run_crop();
        QTRY_VERIFY_WITH_TIMEOUT(no_box.answered || idle(*w), 60000);
        QVERIFY2(!no_box.answered, qPrintable(no_box.title + ": " + no_box.text));
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(entries("crop"), sorted);
    }

    // A settings file that cannot be used gives the defaults and one
    // warning naming it once the window is up; a link to a readable file is
    // read as the file. Closing never loses what was there.
    void settings_file_at_start_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("unreadable") << "unreadable";
        QTest::newRow("link to a readable file") << "link";
    }

    void settings_file_at_start()
    {
        QFETCH(QString, kind);
        const QByteArray linked = "{\"ppi\": 123, \"window_width\": 700, \"window_height\": 500}";
        if (kind == "folder") {
            QVERIFY(QDir().mkpath("settings.json/inner"));
            write_file("settings.json/inner/keep.txt", "keep");
        } else if (kind == "dangling link") {
            QVERIFY(QFile::link("nowhere.json", "settings.json"));
        } else if (kind == "unreadable") {
            if (geteuid() == 0)
                QSKIP("root reads files without read permission");
            write_file("settings.json", "{\"ppi\": 600}");
            QVERIFY(QFile::setPermissions("settings.json", QFileDevice::Permissions()));
        } else {
            QVERIFY(QDir().mkpath("conf"));
            write_file("conf/real.json", linked);
            QVERIFY(QFile::link("conf/real.json", "settings.json"));
        }

        BoxAnswerer start("확인");
        auto w = std::make_unique<DornavyApp>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (kind == "link") {
            QTest::qWait(200);  // time for a warning to come up, if any did
            QVERIFY2(!start.answered, qPrintable(start.text));
            QCOMPARE(w->cfg.value("ppi", 0), 123);
            QCOMPARE(w->size(), QSize(700, 500));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(start.answered, 10000);
            QCOMPARE(start.title, QString("설정 오류"));
            QCOMPARE(start.icon, QMessageBox::Warning);
            QVERIFY2(start.text.contains("settings.json"), qPrintable(start.text));
            QCOMPARE(dump_config(w->cfg), dump_config(default_config()));
            // The default size, within the screen (the test platform's is 800 x 600).
            QCOMPARE(w->size(), QSize(1100, 650).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
        }

        // A folder in the way cannot be replaced: a second warning at close,
        // and the folder stays as it was.
        BoxAnswerer at_close("확인");
        QVERIFY(w->close());
        const QSize size = w->size();
        w.reset();
        if (kind == "folder") {
            QVERIFY(at_close.answered);
            QCOMPARE(at_close.title, QString("저장 오류"));
            QVERIFY2(at_close.text.contains("settings.json"), qPrintable(at_close.text));
            QCOMPARE(read_file("settings.json/inner/keep.txt"), QByteArray("keep"));
            QCOMPARE(entries("."), (QStringList{"outside", "pages", "settings.json"}));
            return;
        }
        QVERIFY2(!at_close.answered, qPrintable(at_close.text));
        QString warning;
        const Config saved = load_config(&warning);
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
        QCOMPARE(saved.value("window_width", 0), size.width());
        QCOMPARE(saved.value("window_height", 0), size.height());
        if (kind == "dangling link") {
            // The old link is kept aside, pointing where it did.
            QVERIFY(QFileInfo("settings.json.bak").isSymLink());
            QVERIFY(!QFileInfo("settings.json").isSymLink());
        } else if (kind == "unreadable") {
            QVERIFY(QFile::setPermissions("settings.json.bak", QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(read_file("settings.json.bak"), QByteArray("{\"ppi\": 600}"));
        } else {
            QCOMPARE(saved.value("ppi", 0), 123);
            // Whether through the link or beside it, the linked file is
            // still whole settings.
            const Config real = Config::parse(read_file("conf/real.json").toStdString(), nullptr, false);
            QVERIFY(real.is_object());
            QCOMPARE(real.value("ppi", 0), 123);
        }
    }
};

QTEST_MAIN(TestSafety)
#include "test_safety.moc"
