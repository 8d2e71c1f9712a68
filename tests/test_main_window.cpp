// The main window driven as a user would: construction and layout, reset,
// close, the settings dialog, the page browser and the box bookkeeping.

#include "config.h"
#include "figure_detector.h"
#include "image_processor.h"
#include "main_window.h"
#include "page_image.h"
#include "test_util.h"
#include "ui_components.h"
#include "workers.h"

#include <QAction>
#include <QBuffer>
#include <QButtonGroup>
#include <QDir>
#include <QTranslator>
#include <QKeyEvent>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QScreen>
#include <QSemaphore>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Writes a page image: white with a dark block, so it has something to show.
QString make_page(const QString& dir, const QString& name, int width, int height)
{
    // The block covers the middle quarter of the area: a 200 x 300 page gets it at (50, 75), 100
    // wide and 150 high. The returned path goes into the window's image list, while box maps are
    // keyed by the bare file name, so tests that need both keep `name` short and fixed.
    const QString path = dir + '/' + name;
    write_page(path, QSize(width, height),
               {QRect(width / 4, height / 4, width / 2, height / 2)}, QColor(40, 40, 40));
    return path;
}

// Has to run before the window is constructed wherever the window is meant to see the values,
// since the settings are taken over at construction. A short write counts as a failure, and qFatal
// ends the whole test program, because later checks against a half-written file would mislead.
void write_settings(const QByteArray& json)
{
    QFile f(CONFIG_PATH);
    if (!f.open(QIODevice::WriteOnly) || f.write(json) != json.size())
        qFatal("cannot write settings.json");
}

// Gives back a null value when there is no file, and a discarded one when the text does not parse,
// because exceptions are switched off in the parse call. Neither is an object, so a caller that
// indexes the result relies on the file having been written.
Config read_settings()
{
    QFile f(CONFIG_PATH);
    if (!f.open(QIODevice::ReadOnly))
        return Config();
    return Config::parse(f.readAll().toStdString(), nullptr, false);
}

// Runs `act` on the next modal message box, once; records what it showed.
class BoxActor : public QObject {
public:
    // A modal box blocks the code that opened it and runs its own event loop, so the actor has to
    // be made before the call under test. Its timer then fires inside that nested loop every 10 ms
    // and finds the box from there.
    explicit BoxActor(std::function<void(QMessageBox*)> act) : act(std::move(act))
    {
        timer_id = startTimer(10);
    }
    // The id is still set when no box came up during the actor's life. After the actor has acted
    // it is 0, and there is nothing left to stop.
    ~BoxActor() override
    {
        if (timer_id)
            killTimer(timer_id);
    }
    // Stays false when no message box appeared, which is how the tests show that a question was
    // not asked.
    bool acted = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList button_texts;

protected:
    void timerEvent(QTimerEvent*) override
    {
        // The cast gives null both when no modal widget is active and when the active one is
        // another kind of dialog. In either case, and for a box not yet on screen, the timer keeps
        // running and looks again 10 ms later.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before `act` is called: an action that runs events of its own would otherwise
        // bring the timer back in here for the same box. It also limits the actor to one box, so a
        // notice that follows a question is left to another helper.
        killTimer(timer_id);
        timer_id = 0;
        acted = true;
        // The texts are copied before the action, since the action usually closes the box, and the
        // box may be gone by the time the test compares them.
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            button_texts << b->text();
        act(box);
    }

private:
    std::function<void(QMessageBox*)> act;
    int timer_id = 0;
};

// Matches the whole text, shortcut markers included, so "예" does not find a button labelled
// "예(&Y)". The result is null when nothing matches, and reset_answers uses it without a check, so
// the labels in its table must be exact.
QAbstractButton* button_with_text(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A window size as the window opens at it: within the screen's available
// area (the test platform's screen is 800 x 600).
QSize on_screen(QSize size)
{
    // Each side is limited on its own. With an available area of 800 x 600, a size of 1100 x 650
    // becomes 800 x 600, while 5000 x 400 becomes 800 x 400 and keeps its height.
    return size.boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
}

// The transform of a fit-in-view of a page of `page` pixels, without zoom.
// The view's whole inside counts, scroll bars or not.
double fit_scale(const QGraphicsView* view, const QSizeF& page)
{
    // Takes 2 pixels off each edge, the margin that QGraphicsView::fitInView leaves, then the
    // smaller of the two ratios so that the whole page shows. For an inside of 604 x 404 and a
    // page of 200 x 300 the ratios are 600 / 200 = 3 and 400 / 300 = 1.33, and 1.33 is the scale.
    const QRectF r = QRectF(QPointF(0, 0), QSizeF(view->contentsRect().size()))
                         .adjusted(2, 2, -2, -2);
    return std::min(r.width() / page.width(), r.height() / page.height());
}

// The pixel delta is left empty and `delta` goes in as the angle delta, where one notch of an
// ordinary wheel is 120. The event goes to the viewport, because that is the widget under the
// pointer in a scroll area, and sendEvent returns only after it was handled.
void send_wheel(QWidget* viewport, int delta, Qt::KeyboardModifiers mods)
{
    const QPointF pos = QPointF(viewport->rect().center());
    QWheelEvent wheel(pos, QPointF(viewport->mapToGlobal(pos.toPoint())), QPoint(),
                      QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

// A radio button reacts to clicks on its indicator and text only, not on the
// empty width that its row gives it.
void click_radio(QRadioButton* radio)
{
    // The style knows where it draws the indicator, so the option is filled from the real button
    // and the style is asked for the rectangle. This keeps the click on target whatever the style
    // or the width of the row. The button needs its final geometry, which is why the callers show
    // the dialog first.
    QStyleOptionButton opt;
    opt.initFrom(radio);
    const QRect indicator =
        radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, radio);
    QTest::mouseClick(radio, Qt::LeftButton, {}, indicator.center());
}

// The reference for how the window turns a drawn rectangle into a box of left, top, right and
// bottom. Cutting goes towards zero, so -3.7 becomes -3 and not -4, and 110.7 becomes 110. The far
// edges are cut as edges and not as sizes: a left of 10.9 with a width of 99.8 ends at 110, not at
// 10 + 99.
Box truncated(const QRectF& r)
{
    return {int(std::trunc(r.left())), int(std::trunc(r.top())),
            int(std::trunc(r.left() + r.width())), int(std::trunc(r.top() + r.height()))};
}

// The widgets and texts of a layout, depth first, in layout order.
void describe_layout(QLayout* layout, QStringList& out)
{
    // A nested layout adds its entries in place, so a row inside a column reads as one flat list.
    // The types are tried one after another and anything not named, such as the zoom slider, comes
    // out as "widget". Spacers of either kind, stretching or fixed, are written as "stretch".
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->layout()) {
            describe_layout(item->layout(), out);
        } else if (QWidget* wid = item->widget()) {
            if (auto* l = qobject_cast<QLabel*>(wid))
                out << "label:" + l->text();
            else if (auto* r = qobject_cast<QRadioButton*>(wid))
                out << "radio:" + r->text();
            else if (auto* b = qobject_cast<QPushButton*>(wid))
                out << "button:" + b->text();
            else if (qobject_cast<QLineEdit*>(wid))
                out << "edit";
            else if (qobject_cast<QSpinBox*>(wid))
                out << "spin";
            else
                out << "widget";
        } else if (item->spacerItem()) {
            out << "stretch";
        }
    }
}

// A letter-size PDF of `pages` pages, each with a dark block.
void write_plain_pdf(const QString& path, int pages)
{
    // At a resolution of 72 one painter unit is one point, so the block is 300 x 200 points
    // whatever ppi the window later rasterises with.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer starts with a first page already open, so a new one is begun only from the
        // second turn on. Calling it on every turn would put a blank page in front.
        if (i > 0)
            writer.newPage();
        painter.fillRect(QRectF(100, 200, 300, 200), QColor(30, 30, 30));
    }
}

// What a key press, or a held key's repeats, sends to a widget, stamped
// with a time in milliseconds.
void send_key(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods, bool repeat,
              ulong time)
{
    // The repeat flag and the timestamp are set by hand because the window has two ways to tell a
    // held key from separate presses, the flag and the time between events. QTest::keyClick gives
    // no hold on the pair of them.
    QKeyEvent event(type, key, mods, QString(), repeat);
    event.setTimestamp(time);
    QApplication::sendEvent(to, &event);
}

}  // namespace

// Takes the URLs that the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Has to be a slot: QDesktopServices::setUrlHandler is given the receiver and the method's
    // name as text, and finds it through the meta-object.
    void open(const QUrl& url) { urls << url; }
};

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot with the same name, which then runs once for each row. Settings are
// read from a file in the working folder, so a test that needs its own writes them first and makes
// the window second.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that it can be dropped and made anew around each test, which keeps the
    // settings and pages of one test out of the next.
    std::unique_ptr<TempCwd> tmp;

    QString dir() const { return tmp->path(); }

    // A shown window; geometry, clicks and fits need one on screen.
    std::unique_ptr<DornavyApp> shown_window()
    {
        // Returns the window even when it was not exposed in time. QVERIFY cannot be used here,
        // since on failure it returns without a value and this method has one to return, so the
        // trouble is only logged and the test's own checks decide.
        auto w = std::make_unique<DornavyApp>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("window not exposed");
        return w;
    }

    // Puts pages and boxes straight into the window's fields, past the loader and the analysis, so
    // a test starts from a known state without a worker thread. Both fields are set before the two
    // calls, because the thumbnails take their marks and the shown page its box items from
    // `coords`. The keys of `coords` are file names without their folder.
    static void load_pages(DornavyApp& w, const QStringList& pages, const BoxMap& coords)
    {
        w.images = pages;
        w.coords = coords;
        w.update_thumbnails();
        w.show_page(0);
    }

private slots:
    void initTestCase() { quiet_size_hint_warnings(); }

    void init()
    {
        // Qt Test calls this before each test and before each row of a table. cleanup() has
        // emptied the pointer by then; if it had not, the new folder object would be built here
        // before the old one was destroyed.
        tmp = std::make_unique<TempCwd>();
        QVERIFY(tmp->isValid());
    }

    // Runs after the test's local variables are gone, so the windows are already destroyed when
    // their folder goes.
    void cleanup() { tmp.reset(); }

    // ------------------------------------------------------------------
    // Construction and layout

    void construction_layout()
    {
        // This window is never shown. Everything checked below is therefore what the constructor
        // alone set up, and the checks ask for properties that do not need a window on screen.
        DornavyApp w;
        QCOMPARE(w.windowTitle(), QString("Dornavy"));
        QCOMPARE(w.size(), on_screen(QSize(1100, 650)));
        QVERIFY(!QFile::exists(CONFIG_PATH));  // reading never writes

        QCOMPARE(w.btn_settings->text(), QString("설정"));
        QCOMPARE(w.lbl_pdf->text(), QString("경로:"));
        QVERIFY(w.txt_pdf->text().isEmpty());
        QCOMPARE(w.txt_pdf->placeholderText(),
                 QString("PDF 파일 또는 리소스 폴더 경로를 입력 후 Enter"));
        QCOMPARE(w.btn_load->text(), QString("불러오기"));
        QCOMPARE(w.btn_load->menu(), w.load_menu);
        // Inside this test the name hides the helper entries() that other tests use to list a
        // folder.
        QStringList entries;
        for (QAction* a : w.load_menu->actions())
            entries << a->text();
        QCOMPARE(entries, QStringList({"PDF 파일 선택", "이미지 폴더 선택 (리소스)"}));
        QCOMPARE(w.btn_reset->text(), QString("초기화"));
        QCOMPARE(w.btn_analyze->text(), QString("분석"));
        QCOMPARE(w.btn_run->text(), QString("실행"));

        QCOMPARE(w.lbl_page->text(), QString("< 1 >"));
        QCOMPARE(w.btn_fit_width->text(), QString("너비 맞춤"));
        QCOMPARE(w.btn_fit_height->text(), QString("높이 맞춤"));
        QCOMPARE(w.btn_zoom_out->text(), QString("-"));
        QCOMPARE(w.btn_zoom_in->text(), QString("+"));
        QCOMPARE(w.slider_zoom->orientation(), Qt::Horizontal);
        QCOMPARE(w.slider_zoom->minimum(), 10);
        QCOMPARE(w.slider_zoom->maximum(), 400);
        // The slider counts in percent and `zoom` is the factor made from it, so 100 goes with
        // 1.0. The two have to move together, and the zoom tests below compare them as a pair.
        QCOMPARE(w.slider_zoom->value(), 100);
        QCOMPARE(w.zoom, 1.0);
        // The casts give the braced list a single element type, which the loop needs. Equal
        // minimum and maximum widths are what makes a widget's width fixed.
        for (QWidget* fixed : {static_cast<QWidget*>(w.btn_zoom_out),
                               static_cast<QWidget*>(w.btn_zoom_in)}) {
            QCOMPARE(fixed->minimumWidth(), 32);
            QCOMPARE(fixed->maximumWidth(), 32);
        }
        QCOMPARE(w.slider_zoom->minimumWidth(), 140);
        QCOMPARE(w.slider_zoom->maximumWidth(), 140);

        // Asked with isHidden(), which is true only for a widget hidden on its own account. In a
        // window that was not shown, isVisible() is false for every child and would prove nothing.
        QVERIFY(w.progress_bar->isHidden());
        QCOMPARE(w.progress_bar->minimum(), 0);
        QCOMPARE(w.progress_bar->maximum(), 100);
        QCOMPARE(w.progress_bar->value(), 0);

        QCOMPARE(w.center_splitter->orientation(), Qt::Horizontal);
        QCOMPARE(w.center_splitter->count(), 2);
        QCOMPARE(w.center_splitter->widget(0), static_cast<QWidget*>(w.thumb_list));
        QCOMPARE(w.thumb_list->minimumWidth(), 100);
        QCOMPARE(w.thumb_list->maximumWidth(), 350);
        QCOMPARE(w.thumb_list->iconSize(), QSize(160, 240));
        QCOMPARE(w.graphics_view->scene(), w.scene);
        QVERIFY(w.scene->items().isEmpty());
        // Null stands for "no page shown". The reset test expects the same null again after a
        // reset.
        QVERIFY(!w.pixmap_item);
        // menuWidget() only reports the menu bar. Asking menuBar() would create one and so spoil
        // the check.
        QVERIFY(w.menuWidget() == nullptr);

        // Row order of the central column: row 1, progress, splitter, row 4.
        auto* column = w.centralWidget()->layout();
        // The indices 0 to 3 used below depend on this count, so it is checked before the rows are
        // taken apart.
        QCOMPARE(column->count(), 4);
        QCOMPARE(column->itemAt(0)->layout()->itemAt(0)->widget(),
                 static_cast<QWidget*>(w.btn_settings));
        // The progress bar shares its row with the stop button only.
        QCOMPARE(column->itemAt(1)->layout()->count(), 2);
        QCOMPARE(column->itemAt(1)->layout()->itemAt(0)->widget(), static_cast<QWidget*>(w.progress_bar));
        QCOMPARE(column->itemAt(1)->layout()->itemAt(1)->widget(), static_cast<QWidget*>(w.btn_stop));
        QCOMPARE(w.btn_stop->text(), QString("중지"));
        QVERIFY(w.btn_stop->isHidden());
        QCOMPARE(column->itemAt(2)->widget(), static_cast<QWidget*>(w.center_splitter));
        QCOMPARE(column->itemAt(3)->layout()->itemAt(0)->widget(),
                 static_cast<QWidget*>(w.lbl_page));
        QStringList row1;
        describe_layout(column->itemAt(0)->layout(), row1);
        QCOMPARE(row1, QStringList({"button:설정", "label:경로:", "edit", "button:불러오기",
                                    "button:초기화", "button:분석", "button:실행"}));
        QStringList row4;
        // The "widget" between the minus and plus buttons is the zoom slider, a type that
        // describe_layout has no name for.
        describe_layout(column->itemAt(3)->layout(), row4);
        QCOMPARE(row4, QStringList({"label:< 1 >", "stretch", "button:너비 맞춤",
                                    "button:높이 맞춤", "button:-", "widget", "button:+"}));
    }

    void splitter_sizes()
    {
        // The window has to be on screen, because a splitter shares out its width only once it has
        // been laid out.
        auto w = shown_window();
        const QList<int> sizes = w->center_splitter->sizes();
        QCOMPARE(sizes.size(), 2);
        // 250 : 850 of the width the splitter got.
        const int total = sizes[0] + sizes[1];
        // The shares are relative, since the window may open narrower than 1100. With a total of
        // 770 the list should get 770 * 250 / 1100 = 175. Two pixels either way allow for the
        // splitter's own rounding.
        QVERIFY2(std::abs(sizes[0] - total * 250 / 1100) <= 2,
                 qPrintable(QString("%1 %2").arg(sizes[0]).arg(sizes[1])));
    }

    // Files dropped anywhere on the window reach the window itself: the path
    // field, the thumbnails and the canvas all refuse drops.
    void drops_reach_the_window()
    {
        auto w = shown_window();
        QVERIFY(w->acceptDrops());
        for (QWidget* refusing : {static_cast<QWidget*>(w->txt_pdf),
                                  static_cast<QWidget*>(w->thumb_list),
                                  static_cast<QWidget*>(w->graphics_view)}) {
            QVERIFY(!refusing->acceptDrops());
            // Qt hands a drag to the innermost widget under it that accepts
            // drops, looking outwards from the child at the cursor.
            const QPoint at = refusing->mapTo(w.get(), refusing->rect().center());
            // childAt() returns the innermost child, which for the list and the canvas is their
            // viewport and not the widget named in the loop. The walk outwards then passes each
            // parent that refuses drops and should end at the window.
            QWidget* target = w->childAt(at);
            QVERIFY(target);
            while (target && !target->acceptDrops() && !target->isWindow())
                target = target->parentWidget();
            QCOMPARE(target, static_cast<QWidget*>(w.get()));
        }

        QMimeData pdf;
        // The extension is in capitals, so the check that lets the drag in has to ignore case. No
        // such file exists in the folder, which means that the drag is judged by its URL alone.
        pdf.setUrls({QUrl::fromLocalFile(dir() + "/doc.PDF")});
        // The event keeps a pointer to the mime data and not a copy, so the data is a local that
        // outlives the event.
        QDragEnterEvent enter_pdf(QPoint(5, 5), Qt::CopyAction, &pdf, Qt::LeftButton,
                                  Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter_pdf);
        QVERIFY(enter_pdf.isAccepted());

        QMimeData text;
        text.setUrls({QUrl::fromLocalFile(dir() + "/notes.txt")});
        QDragEnterEvent enter_text(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton,
                                   Qt::NoModifier);
        QApplication::sendEvent(w.get(), &enter_text);
        QVERIFY(!enter_text.isAccepted());
    }

    void background_colour_data()
    {
        // `settings` is the file's content, with empty meaning no file. `scene_valid` and
        // `scene_colour` describe the brush that the window gives its scene, and `painted` is what
        // a pixel of the canvas really shows. The last row keeps the two apart: "zzz" gives an
        // invalid brush colour, yet the canvas still paints #e6e6e6.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("scene_valid");
        QTest::addColumn<QColor>("scene_colour");
        QTest::addColumn<QColor>("painted");

        QTest::newRow("no settings file") << QByteArray() << true << QColor("#e6e6e6")
                                          << QColor("#e6e6e6");
        QTest::newRow("own colour") << QByteArray("{\"bg_color\": \"#204060\"}") << true
                                    << QColor("#204060") << QColor("#204060");
        QTest::newRow("no colour") << QByteArray("{\"bg_color\": \"zzz\"}") << false
                                   << QColor() << QColor("#e6e6e6");
    }

    void background_colour()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, scene_valid);
        QFETCH(QColor, scene_colour);
        QFETCH(QColor, painted);
        // Written ahead of the window, which takes its background over while it is being
        // constructed.
        if (!settings.isEmpty())
            write_settings(settings);

        auto w = shown_window();
        const QColor scene_bg = w->scene->backgroundBrush().color();
        QCOMPARE(scene_bg.isValid(), scene_valid);
        if (scene_valid)
            QCOMPARE(scene_bg, scene_colour);
        // The configuration keeps the text as it was in the file, also when it is no colour: the
        // fallback belongs to painting and does not correct the stored value.
        QCOMPARE(QString::fromStdString(w->cfg["bg_color"].get<std::string>()),
                 QString::fromUtf8(settings.isEmpty() ? "#e6e6e6"
                                                      : scene_valid ? "#204060" : "zzz"));

        // Grabbing the viewport renders what the user would see, so this covers the way from the
        // setting to the screen and not just the brush. With no page loaded the centre pixel is
        // background.
        const QImage shot = w->graphics_view->viewport()->grab().toImage();
        QCOMPARE(QColor(shot.pixel(shot.rect().center())), painted);

        // The background belongs to the scene: a shown page keeps it.
        const QString page = make_page(dir(), "p.png", 40, 40);
        load_pages(*w, {page}, {});
        const QImage with_page = w->graphics_view->viewport()->grab().toImage();
        // The fit leaves a margin of 2 pixels around the page, so pixel (1, 1) lies beside it and
        // still has to show the background.
        QCOMPARE(QColor(with_page.pixel(1, 1)), painted);
    }

    void window_size_from_settings_data()
    {
        // `size` is what the settings ask for, before the limit of the screen, which on_screen()
        // applies in the test. A value that is text, a fraction or null is not converted: 800.5
        // does not become 800 but falls back to the default of 1100, and in the same way a height
        // of 480.25 falls back to 650.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QSize>("size");

        QTest::newRow("whole numbers") << QByteArray("{\"window_width\": 700, \"window_height\": 500}")
                                       << QSize(700, 500);
        QTest::newRow("larger than the screen")
            << QByteArray("{\"window_width\": 5000, \"window_height\": 4000}") << QSize(5000, 4000);
        QTest::newRow("wider than the screen")
            << QByteArray("{\"window_width\": 5000, \"window_height\": 400}") << QSize(5000, 400);
        QTest::newRow("text width") << QByteArray("{\"window_width\": \"abc\"}") << QSize(1100, 650);
        QTest::newRow("fraction width") << QByteArray("{\"window_width\": 800.5}")
                                        << QSize(1100, 650);
        QTest::newRow("null width") << QByteArray("{\"window_width\": null}") << QSize(1100, 650);
        QTest::newRow("fraction height") << QByteArray("{\"window_height\": 480.25}")
                                         << QSize(1100, 650);
    }

    void window_size_from_settings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QSize, size);
        write_settings(settings);
        // A value of the wrong kind is told about once the window is up.
        BoxAnswerer answer_any("확인");
        // Not every row brings up a box, so the answerer above is not checked for an answer. It is
        // there so that the rows with a wrong kind of value do not wait for a click.
        DornavyApp w;
        // Compared before and after showing, because both the constructor and the first layout on
        // screen have a say in the size.
        QCOMPARE(w.size(), on_screen(size));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), on_screen(size));
    }

    // A window that opened smaller than its stored size stores what it had.
    void window_larger_than_the_screen_stores_its_size()
    {
        write_settings("{\"window_width\": 5000, \"window_height\": 4000}");
        // Worked out before the window exists, since the check on the saved file runs after the
        // window is gone.
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        {
            auto w = shown_window();
            QCOMPARE(w->size(), available);
            QVERIFY(w->close());
        }
        // The file now has the size the window really had, so with an available area of 800 x 600
        // the stored 5000 x 4000 has been replaced by 800 x 600.
        const Config saved = read_settings();
        QCOMPARE(saved["window_width"].get<int>(), available.width());
        QCOMPARE(saved["window_height"].get<int>(), available.height());
    }

    // ------------------------------------------------------------------
    // Reset

    void reset_with_nothing_loaded()
    {
        DornavyApp w;
        // Rejecting is a safeguard here. If a question did come up, click() would block inside it,
        // and the actor would close it and set `acted`, so the test would fail and not hang.
        BoxActor actor([](QMessageBox* box) { box->reject(); });
        w.btn_reset->click();
        QCoreApplication::processEvents();
        QVERIFY(!actor.acted);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void reset_answers_data()
    {
        // An answer is either the text of a button or one of two marks in angle brackets, which
        // stand for the Escape key and the window's close box. Both have to count as a no, so that
        // dismissing the question cannot lose work.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("yes") << "예" << true;
        QTest::newRow("no") << "아니오" << false;
        QTest::newRow("escape") << "<Escape>" << false;
        QTest::newRow("close box") << "<Close>" << false;
    }

    void reset_answers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, cleared);
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "a.png", 200, 300),
                                   make_page(dir(), "b.png", 300, 200)};
        const BoxMap coords{{"a.png", {{10, 10, 50, 50}}}, {"b.png", {}}};
        // The state is built up by hand so that each field differs from its value after a reset:
        // the second page is current, the slider is at 150, the progress bar is visible at 40 and
        // all the paths are filled. A field that the reset forgot, or that a refusal touched, then
        // shows.
        load_pages(*w, pages, coords);
        // Chosen in the list: clearing the list later reports row -1.
        w->thumb_list->setCurrentRow(1);
        // Confirms that choosing a row went through to the shown page, which the checks after a
        // refusal depend on.
        QCOMPARE(w->current_idx, 1);
        w->pdf_path = dir() + "/doc.pdf";
        w->resource_dir = dir();
        w->crop_dir = dir() + "/crop";
        w->txt_pdf->setText(w->pdf_path);
        w->slider_zoom->setValue(150);
        w->progress_bar->setValue(40);
        w->progress_bar->show();
        // Kept for the rows that refuse: the view must look exactly the same afterwards, so the
        // whole transform is compared and not just the zoom.
        const QTransform before_transform = w->graphics_view->transform();

        BoxActor question([answer](QMessageBox* box) {
            if (answer == "<Escape>")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (answer == "<Close>")
                box->close();
            else
                button_with_text(box, answer)->click();
        });
        BoxAnswerer notice("확인");
        // The click returns only when the question has been closed, and after a yes the notice as
        // well. That is why both helpers are set up beforehand.
        QTest::mouseClick(w->btn_reset, Qt::LeftButton);

        QVERIFY(question.acted);
        QCOMPARE(question.title, QString("초기화 확인"));
        QCOMPARE(question.text,
                 QString("초기화 하시겠습니까?\n"
                         "초기화를 해도 이미 작업을 한 resources와 crop 폴더는 삭제하지 않습니다."));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.button_texts, QStringList({"예", "아니오"}));
        // The notice belongs to a reset that took place. After a refusal no second box may appear.
        QCOMPARE(notice.answered, cleared);

        if (cleared) {
            QCOMPARE(notice.title, QString("알림"));
            QCOMPARE(notice.text, QString("모든 데이터가 초기화되었습니다."));
            QCOMPARE(notice.button_texts, QStringList({"확인"}));
            QVERIFY(w->pdf_path.isEmpty());
            QVERIFY(w->images.isEmpty());
            QVERIFY(w->coords.isEmpty());
            QCOMPARE(w->current_idx, 0);
            QVERIFY(w->resource_dir.isEmpty());
            QVERIFY(w->crop_dir.isEmpty());
            QVERIFY(w->txt_pdf->text().isEmpty());
            QCOMPARE(w->thumb_list->count(), 0);
            QVERIFY(w->scene->items().isEmpty());
            // The scene deletes its items when it is cleared, so the pointer to the page and the
            // list of box items have to be emptied too, or later calls would follow them to
            // deleted objects.
            QVERIFY(!w->pixmap_item);
            QVERIFY(w->resizable_rect_items.isEmpty());
            QCOMPARE(w->lbl_page->text(), QString("< 1 >"));
            QVERIFY(w->progress_bar->isHidden());
            QCOMPARE(w->progress_bar->value(), 0);
            QCOMPARE(w->slider_zoom->value(), 100);
            QCOMPARE(w->zoom, 1.0);
            QCOMPARE(w->scene->backgroundBrush().color(), QColor("#e6e6e6"));
            // Files on disk stay.
            QVERIFY(QFile::exists(pages[0]));
            QVERIFY(QFile::exists(pages[1]));
            // Without a page the zoom controls move only the slider.
            const QTransform t = w->graphics_view->transform();
            // One step takes the slider from 100 to 110 although no page is there. The fit that
            // follows has no page to measure, so the slider stays at 110 and the transform as it
            // was.
            w->zoom_in();
            QCOMPARE(w->slider_zoom->value(), 110);
            w->fit_to_width();
            QCOMPARE(w->slider_zoom->value(), 110);
            QCOMPARE(w->graphics_view->transform(), t);
            // A later reset has nothing to ask about.
            BoxActor none([](QMessageBox* box) { box->reject(); });
            // Called directly and not through the button. The state is empty by now, so it takes
            // the same quiet way out as reset_with_nothing_loaded.
            w->reset_app();
            QVERIFY(!none.acted);
        } else {
            QCOMPARE(w->pdf_path, dir() + "/doc.pdf");
            QCOMPARE(w->images, pages);
            QCOMPARE(w->coords, coords);
            QCOMPARE(w->current_idx, 1);
            QCOMPARE(w->resource_dir, dir());
            QCOMPARE(w->crop_dir, dir() + "/crop");
            QCOMPARE(w->txt_pdf->text(), dir() + "/doc.pdf");
            QCOMPARE(w->thumb_list->count(), 2);
            QVERIFY(w->pixmap_item);
            // 300 x 200 is the size of b.png, so the second page is still the one on the canvas.
            QCOMPARE(w->pixmap_item->pixmap().size(), QSize(300, 200));
            QCOMPARE(w->lbl_page->text(), QString("< 2 >"));
            QVERIFY(!w->progress_bar->isHidden());
            QCOMPARE(w->progress_bar->value(), 40);
            QCOMPARE(w->slider_zoom->value(), 150);
            QCOMPARE(w->graphics_view->transform(), before_transform);
        }
    }

    // A PDF chosen whose pages have not arrived yet still counts as loaded.
    void reset_asks_with_only_a_pdf_path()
    {
        DornavyApp w;
        // The path is the only thing set, without pages or boxes. It must be enough by itself for
        // the question to come up, and a no has to leave it in place.
        w.pdf_path = dir() + "/doc.pdf";
        BoxAnswerer no("아니오");
        w.reset_app();
        QVERIFY(no.answered);
        QCOMPARE(no.title, QString("초기화 확인"));
        QCOMPARE(w.pdf_path, dir() + "/doc.pdf");

        BoxAnswerer yes("예");
        BoxAnswerer notice("확인");
        w.reset_app();
        QVERIFY(yes.answered);
        QVERIFY(notice.answered);
        QVERIFY(w.pdf_path.isEmpty());
    }

    void reset_keeps_a_raised_slider_maximum()
    {
        auto w = shown_window();
        // The page is 16 times as wide as high, so its width limits the view of the whole page. In
        // a view of 600 x 450 it shows about 37 pixels high, and filling the height takes roughly
        // 1200 percent, far beyond the slider's usual end of 400.
        load_pages(*w, {make_page(dir(), "wide.png", 1600, 100)}, {});
        w->fit_to_height();
        const int raised = w->slider_zoom->maximum();
        QVERIFY2(raised > 400, qPrintable(QString::number(raised)));

        BoxAnswerer yes("예");
        BoxAnswerer notice("확인");
        w->reset_app();
        QVERIFY(notice.answered);
        // A reset puts the value back to 100 but leaves the range alone.
        QCOMPARE(w->slider_zoom->maximum(), raised);
        QCOMPARE(w->slider_zoom->value(), 100);
    }

    // ------------------------------------------------------------------
    // Close

    void close_writes_size_and_settings()
    {
        // Neither value is the default one, so finding them again after the close shows that they
        // were carried through the window and not filled in anew.
        write_settings("{\"image_quality\": 80, \"bg_color\": \"#102030\"}");
        auto w = shown_window();
        // Odd numbers that fit on an 800 x 600 screen, and that no default or limit would give by
        // chance.
        w->resize(737, 511);
        // A window system may apply a resize later, so the test waits for it. Closing too early
        // would store the size from before.
        QTRY_COMPARE(w->size(), QSize(737, 511));
        QVERIFY(w->close());

        const Config saved = read_settings();
        // Checked first because the indexing below needs an object that has the keys; a missing
        // file would have given a null value.
        QVERIFY(saved.is_object());
        QCOMPARE(saved["window_width"].get<int>(), w->width());
        QCOMPARE(saved["window_height"].get<int>(), w->height());
        QCOMPARE(saved["window_width"].get<int>(), 737);
        QCOMPARE(saved["window_height"].get<int>(), 511);
        // The whole map is written, as the window holds it.
        QCOMPARE(saved["image_quality"].get<int>(), 80);
        QCOMPARE(saved["bg_color"].get<std::string>(), std::string("#102030"));
        // The window puts its size into its own map as part of closing, so the map and the file
        // agree completely and not just in the keys above.
        QVERIFY(saved == w->cfg);

        // The next start opens at that size.
        DornavyApp again;
        QCOMPARE(again.size(), QSize(737, 511));
    }

    void first_run_leaves_the_default_file()
    {
        // Started in an empty folder and closed untouched: the file written
        // is the default file, byte for byte, with the size the window had
        // (the default one where the screen has room for it).
        auto w = shown_window();
        QCOMPARE(w->size(), on_screen(QSize(1100, 650)));
        QVERIFY(w->close());
        // The name is written out here where other tests use CONFIG_PATH, which pins the file's
        // actual name in the working folder as well.
        QFile file("settings.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        Config expected = default_config();
        expected["window_width"] = w->width();
        expected["window_height"] = w->height();
        // Bytes are compared and not parsed values, so the order of the keys, the indentation and
        // the end of the file are fixed along with the content.
        QCOMPARE(bytes, QByteArray::fromStdString(dump_config(expected)));
    }

    // ------------------------------------------------------------------
    // Settings dialog

    void settings_dialog_layout_and_defaults()
    {
        // The dialog works on the caller's map through a reference and writes into it when it is
        // confirmed. The map therefore has to outlive the dialog, and a test can read the result
        // from it directly.
        Config cfg = default_config();
        SettingsDialog dlg(cfg);
        QCOMPARE(dlg.windowTitle(), QString("출력 설정"));
        QStringList items;
        describe_layout(dlg.layout(), items);
        QCOMPARE(items, QStringList({
                            "label:출력 유형", "radio:JPG", "radio:PNG",
                            "label:해상도 (페이지 너비)", "edit",
                            "label:이미지 품질 (JPG/JPEG, 1~100)", "spin", "stretch",
                            "label:변환 PPI (PDF 래스터화 해상도)", "spin",
                            "label:객체 분석 정밀도 (1~100, 높을수록 더 많이 검출됨)", "spin",
                            "label:흰색 여백 오토크롭 허용오차(%)", "spin",
                            "label:흰색 여백 크롭", "radio:예", "radio:아니오",
                            "label:캡션 포함 (분석 시 영역 확장)", "radio:예", "radio:아니오",
                            "label:배경색 (Hex 코드. 예: #e6e6e6)", "edit",
                            "label:검출 방식", "radio:잉크 영역", "radio:그림·표 (PDF 구조)",
                            "button:확인",
                        }));

        QVERIFY(dlg.type_jpg->isChecked());
        QVERIFY(!dlg.type_png->isChecked());
        QCOMPARE(dlg.width_edit->text(), QString("1600"));
        QCOMPARE(dlg.quality_spin->value(), 95);
        QCOMPARE(dlg.ppi_spin->value(), 300);
        QCOMPARE(dlg.precision_spin->value(), 50);
        QCOMPARE(dlg.white_margin_spin->value(), 10);
        QVERIFY(dlg.w_crop_yes->isChecked());
        QVERIFY(dlg.cap_yes->isChecked());
        QCOMPARE(dlg.bg_color_edit->text(), QString("#e6e6e6"));
        QVERIFY(dlg.det_ink->isChecked());
        QVERIFY(!dlg.det_figures->isChecked());

        // The spin boxes enforce these limits themselves. settings_dialog_spin_clamping shows what
        // that means for a stored value outside them.
        QCOMPARE(dlg.quality_spin->minimum(), 1);
        QCOMPARE(dlg.quality_spin->maximum(), 100);
        QCOMPARE(dlg.ppi_spin->minimum(), 72);
        QCOMPARE(dlg.ppi_spin->maximum(), 1200);
        QCOMPARE(dlg.precision_spin->minimum(), 1);
        QCOMPARE(dlg.precision_spin->maximum(), 100);
        QCOMPARE(dlg.white_margin_spin->minimum(), 0);
        QCOMPARE(dlg.white_margin_spin->maximum(), 50);
    }

    // Three pairs, three groups: a choice in one pair leaves the others.
    void settings_dialog_radio_groups_are_independent()
    {
        Config cfg = default_config();
        SettingsDialog dlg(cfg);
        // click_radio needs the buttons laid out, so the dialog is really shown in this test.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Radio buttons with the same parent exclude one another by default, so without a group
        // for each pair a click on "아니오" for the crop would also clear the chosen file format.
        QVERIFY(dlg.format_group->exclusive());
        QVERIFY(dlg.format_group != dlg.crop_group && dlg.crop_group != dlg.caption_group);
        QVERIFY(dlg.detector_group->exclusive());
        QCOMPARE(dlg.detector_group->buttons(),
                 (QList<QAbstractButton*>{dlg.det_ink, dlg.det_figures}));

        // After each click the pairs set earlier are checked again as well, since the thing to
        // prove is what a click does not change.
        click_radio(dlg.w_crop_no);
        QVERIFY(dlg.w_crop_no->isChecked());
        QVERIFY(!dlg.w_crop_yes->isChecked());
        QVERIFY(dlg.cap_yes->isChecked());
        QVERIFY(dlg.type_jpg->isChecked());

        click_radio(dlg.cap_no);
        QVERIFY(dlg.cap_no->isChecked());
        QVERIFY(dlg.w_crop_no->isChecked());
        QVERIFY(dlg.type_jpg->isChecked());

        click_radio(dlg.type_png);
        QVERIFY(dlg.type_png->isChecked());
        QVERIFY(!dlg.type_jpg->isChecked());
        QVERIFY(dlg.w_crop_no->isChecked());
        QVERIFY(dlg.cap_no->isChecked());
        QVERIFY(dlg.det_ink->isChecked());

        click_radio(dlg.det_figures);
        QVERIFY(dlg.det_figures->isChecked());
        QVERIFY(!dlg.det_ink->isChecked());
        QVERIFY(dlg.type_png->isChecked());
        QVERIFY(dlg.w_crop_no->isChecked());
        QVERIFY(dlg.cap_no->isChecked());

        QTest::mouseClick(dlg.btn_ok, Qt::LeftButton);
        // Only from here on is the map looked at: the clicks were choices in the dialog, and
        // confirming is what carries them over.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(cfg["output_format"].get<std::string>(), std::string("png"));
        QCOMPARE(cfg["crop_white_margin"].get<bool>(), false);
        QCOMPARE(cfg["include_caption"].get<bool>(), false);
    }

    void settings_dialog_format_data()
    {
        // `confirmed` is what the map has after the dialog was accepted untouched. Only the exact
        // words "jpg" and "png" select a button. With "jpeg" or "JPG" neither is on, and since the
        // JPG button is not checked, confirming stores "png".
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("jpg_on");
        QTest::addColumn<bool>("png_on");
        QTest::addColumn<QString>("confirmed");
        QTest::newRow("jpg") << "jpg" << true << false << "jpg";
        QTest::newRow("png") << "png" << false << true << "png";
        QTest::newRow("jpeg") << "jpeg" << false << false << "png";
        QTest::newRow("capitals") << "JPG" << false << false << "png";
    }

    void settings_dialog_format()
    {
        QFETCH(QString, stored);
        QFETCH(bool, jpg_on);
        QFETCH(bool, png_on);
        QFETCH(QString, confirmed);
        Config cfg = default_config();
        cfg["output_format"] = stored.toStdString();
        SettingsDialog dlg(cfg);
        QCOMPARE(dlg.type_jpg->isChecked(), jpg_on);
        QCOMPARE(dlg.type_png->isChecked(), png_on);
        // accept() works without the dialog being shown, because it reads the state of the
        // controls and needs no geometry.
        dlg.accept();
        QCOMPARE(QString::fromStdString(cfg["output_format"].get<std::string>()), confirmed);
    }

    void settings_dialog_spin_clamping_data()
    {
        // Each spin box is tried on both sides of its range. The expected number is the nearest
        // limit, so a ppi of 50 shows as 72 and one of 5000 as 1200.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("quality 0") << "image_quality" << 0 << 1;
        QTest::newRow("quality 150") << "image_quality" << 150 << 100;
        QTest::newRow("ppi 50") << "ppi" << 50 << 72;
        QTest::newRow("ppi 5000") << "ppi" << 5000 << 1200;
        QTest::newRow("precision 0") << "object_precision" << 0 << 1;
        QTest::newRow("precision 101") << "object_precision" << 101 << 100;
        QTest::newRow("tolerance -1") << "white_margin_tolerance" << -1 << 0;
        QTest::newRow("tolerance 80") << "white_margin_tolerance" << 80 << 50;
    }

    void settings_dialog_spin_clamping()
    {
        QFETCH(QString, key);
        QFETCH(int, stored);
        QFETCH(int, shown);
        Config cfg = default_config();
        const std::string k = key.toStdString();
        // Set before the dialog is made, since the controls are filled in its constructor.
        cfg[k] = stored;
        SettingsDialog dlg(cfg);
        QSpinBox* spin = key == "image_quality" ? dlg.quality_spin
                         : key == "ppi"         ? dlg.ppi_spin
                         : key == "object_precision" ? dlg.precision_spin
                                                     : dlg.white_margin_spin;
        QCOMPARE(spin->value(), shown);
        dlg.accept();
        // The limit is not just for show: confirming without an edit writes the shown number back,
        // so a stored quality of 150 becomes 100 in the map and in the file.
        QCOMPARE(cfg[k].get<int>(), shown);
        QCOMPARE(read_settings()[k].get<int>(), shown);
    }

    void settings_dialog_width_accepted_data()
    {
        // The width is a free text field, so it is parsed and not limited by a control. Blanks
        // around the number and a leading plus are accepted, and 1 is the smallest width that goes
        // through.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("blanks around") << " 2000 " << 2000;
        QTest::newRow("plus sign") << "+300" << 300;
        QTest::newRow("one") << "1" << 1;
    }

    void settings_dialog_width_accepted()
    {
        QFETCH(QString, text);
        QFETCH(int, stored);
        Config cfg = default_config();
        SettingsDialog dlg(cfg);
        dlg.width_edit->setText(text);
        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The kind is checked next to the value, because the field delivers text and a width
        // stored as text would be of the wrong kind for whoever reads it later.
        QVERIFY(cfg["output_width"].is_number_integer());
        QCOMPARE(cfg["output_width"].get<int>(), stored);
        const Config saved = read_settings();
        QVERIFY(saved["output_width"].is_number_integer());
        QCOMPARE(saved["output_width"].get<int>(), stored);
    }

    void settings_dialog_width_refused_data()
    {
        // Zero and negative numbers are whole numbers but no widths. A fraction is refused and not
        // cut to 12, and 99999999999 is more than the 2147483647 that a 32-bit int can take.
        QTest::addColumn<QString>("text");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        QTest::newRow("empty") << "";
        QTest::newRow("fraction") << "12.5";
        QTest::newRow("beyond int") << "99999999999";
    }

    // The map is the window's own: a refused width must leave all of it.
    void settings_dialog_width_refused()
    {
        QFETCH(QString, text);
        Config cfg = default_config();
        const Config before = cfg;
        SettingsDialog dlg(cfg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The format and the quality are changed validly next to the bad width. If the dialog
        // wrote its fields one by one before checking the width, these two would turn up in the
        // map.
        click_radio(dlg.type_png);
        dlg.quality_spin->setValue(60);
        dlg.width_edit->setText(text);

        BoxAnswerer warning("확인");
        QTest::mouseClick(dlg.btn_ok, Qt::LeftButton);
        QVERIFY(warning.answered);
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.title, QString("입력 오류"));
        QVERIFY(!warning.text.isEmpty());
        QVERIFY(dlg.isVisible());
        // Rejected is also the result of a dialog that has not finished, so it is the visibility
        // above that shows the dialog is still open.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // focusWidget() names the child that has or would get the keyboard inside the dialog, so
        // the check does not depend on the dialog being the active window.
        QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(dlg.width_edit));
        QVERIFY(cfg == before);
        QVERIFY(!QFile::exists(CONFIG_PATH));

        // Corrected, the same dialog then goes through.
        dlg.width_edit->setText("1200");
        QTest::mouseClick(dlg.btn_ok, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(cfg["output_width"].get<int>(), 1200);
        // The format and quality chosen before the refusal are still in the controls, so the user
        // does not have to enter them again.
        QCOMPARE(cfg["output_format"].get<std::string>(), std::string("png"));
        QCOMPARE(cfg["image_quality"].get<int>(), 60);
    }

    // Confirming writes exactly the nine edited keys, the text of the colour
    // as typed, and the file even when nothing changed.
    void settings_dialog_accept_writes()
    {
        Config cfg = default_config();
        // Neither key can be edited in the dialog, and "extra" is unknown to it. Both have to come
        // through a confirmation unharmed, which shows that the map is updated in place and not
        // rebuilt from the controls.
        cfg["window_width"] = 777;
        cfg["extra"] = "kept";
        SettingsDialog dlg(cfg);
        dlg.accept();
        QVERIFY(QFile::exists(CONFIG_PATH));
        QVERIFY(read_settings() == cfg);
        QCOMPARE(cfg["window_width"].get<int>(), 777);

        // A second dialog on the same map starts from what the first one left there, as it does
        // when the user opens the settings again.
        SettingsDialog second(cfg);
        second.bg_color_edit->setText(" zzz ");
        second.ppi_spin->setValue(600);
        second.precision_spin->setValue(70);
        second.white_margin_spin->setValue(20);
        second.accept();
        // The colour is neither trimmed nor checked, unlike the width. background_colour shows
        // what the canvas does with text that is no colour.
        QCOMPARE(cfg["bg_color"].get<std::string>(), std::string(" zzz "));
        QCOMPARE(cfg["ppi"].get<int>(), 600);
        QCOMPARE(cfg["object_precision"].get<int>(), 70);
        QCOMPARE(cfg["white_margin_tolerance"].get<int>(), 20);
        QCOMPARE(cfg["window_width"].get<int>(), 777);
        QVERIFY(read_settings() == cfg);
    }

    void settings_dialog_detector_data()
    {
        QTest::addColumn<QByteArray>("file");     // settings.json before; empty: none
        QTest::addColumn<bool>("figures_shown");
        QTest::addColumn<QString>("choose");      // the radio clicked; empty: none
        QTest::addColumn<bool>("escape");         // closed with Escape instead of "확인"
        QTest::addColumn<QString>("stored");      // "detector" afterwards; empty: no key

        const QByteArray figures = R"({"detector": "figures"})";
        QTest::newRow("no file, untouched") << QByteArray() << false << "" << false << "";
        // Clicking the button that is already on is no choice, so the key stays out of the map,
        // just as when nothing was touched.
        QTest::newRow("no file, ink clicked") << QByteArray() << false << "ink" << false << "";
        QTest::newRow("no file, figures chosen")
            << QByteArray() << false << "figures" << false << "figures";
        QTest::newRow("no file, figures then Escape")
            << QByteArray() << false << "figures" << true << "";
        QTest::newRow("other keys kept, untouched")
            << QByteArray(R"({"ppi": 600, "extra": [1, 2]})") << false << "" << false << "";
        QTest::newRow("figures stored, untouched") << figures << true << "" << false << "figures";
        // Once the key is in the file it is kept up to date, even when the choice goes back to
        // "ink". Leaving it out is for files that did not have it.
        QTest::newRow("figures stored, ink chosen") << figures << true << "ink" << false << "ink";
        QTest::newRow("figures stored, ink then Escape")
            << figures << true << "ink" << true << "figures";
        QTest::newRow("ink stored, untouched")
            << QByteArray(R"({"detector": "ink"})") << false << "" << false << "ink";
        // A word or a kind that the dialog does not know shows as ink. Confirming then stores what
        // was shown, so "ocr" is replaced by "ink".
        QTest::newRow("unknown word stored")
            << QByteArray(R"({"detector": "ocr"})") << false << "" << false << "ink";
        QTest::newRow("number stored")
            << QByteArray(R"({"detector": 5})") << false << "figures" << false << "figures";
    }

    // The key is written once chosen or once in the file: a file that never
    // had it keeps its bytes, the default file included.
    void settings_dialog_detector()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, figures_shown);
        QFETCH(QString, choose);
        QFETCH(bool, escape);
        QFETCH(QString, stored);
        if (!file.isEmpty())
            write_settings(file);
        // Read the way the window reads it, so that the defaults are filled in around whatever the
        // row's file holds.
        Config cfg = load_config();
        const Config before = cfg;
        // Taken before the dialog exists. When the row has no file this is simply what reading a
        // missing file gives, and after Escape the same comparison still holds.
        const QByteArray bytes_before = read_file(CONFIG_PATH);

        SettingsDialog dlg(cfg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.det_figures->isChecked(), figures_shown);
        QCOMPARE(dlg.det_ink->isChecked(), !figures_shown);
        if (!choose.isEmpty())
            click_radio(choose == "ink" ? dlg.det_ink : dlg.det_figures);
        // The choice has been clicked by now, so Escape has something to throw away: neither the
        // map nor the file may show a trace of it, and no file may appear where there was none.
        if (escape) {
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QVERIFY(cfg == before);
            QCOMPARE(read_file(CONFIG_PATH), bytes_before);
            QCOMPARE(QFile::exists(CONFIG_PATH), !file.isEmpty());
            return;
        }
        QTest::mouseClick(dlg.btn_ok, Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        const Config saved = read_settings();
        QVERIFY(saved == cfg);
        if (stored.isEmpty()) {
            QVERIFY(!cfg.contains("detector"));
            QVERIFY(cfg == before);
            // The file is still written when nothing changed, so it is compared with the map from
            // before as dump_config prints it.
            QCOMPARE(read_file(CONFIG_PATH), QByteArray::fromStdString(dump_config(before)));
            // Without a file to start from, this is the default file, which is held to its exact
            // size so that a key slipping into it is noticed.
            if (file.isEmpty())
                QCOMPARE(read_file(CONFIG_PATH).size(), 276);
        } else {
            QCOMPARE(QString::fromStdString(cfg.value("detector", std::string())), stored);
            // A new key goes last; one from the file keeps its place.
            Config rest = cfg;
            // With the key taken out on both sides, the remaining settings must match, so the
            // detector is the one thing that changed.
            rest.erase("detector");
            Config old_rest = before;
            old_rest.erase("detector");
            QVERIFY(rest == old_rest);
            // Gives the position of a key in the order in which the map is walked, or -1 when it
            // is not there. A new key should sit at size - 1; one that came from the file should
            // have the same position as before.
            const auto key_at = [](const Config& c, const char* key) {
                int i = 0;
                for (auto it = c.begin(); it != c.end(); ++it, ++i)
                    if (it.key() == key)
                        return i;
                return -1;
            };
            QCOMPARE(key_at(cfg, "detector"),
                     before.contains("detector") ? key_at(before, "detector") : int(cfg.size()) - 1);
        }
    }

    void open_settings_accept_applies_background()
    {
        DornavyApp w;
        // Set up before the click, because the settings dialog is modal and the click does not
        // return until the dialog has been closed. The cast relies on the settings dialog being
        // the one that opens.
        DialogDriver driver([](QDialog* d) {
            auto* dlg = static_cast<SettingsDialog*>(d);
            dlg->bg_color_edit->setText("#336699");
            QTest::mouseClick(dlg->btn_ok, Qt::LeftButton);
        });
        QTest::mouseClick(w.btn_settings, Qt::LeftButton);
        QVERIFY(driver.done);
        // The brush has changed on the running window, so a new colour needs no restart. The map
        // and the file follow in the next two checks.
        QCOMPARE(w.scene->backgroundBrush().color(), QColor("#336699"));
        QCOMPARE(w.cfg["bg_color"].get<std::string>(), std::string("#336699"));
        QCOMPARE(read_settings()["bg_color"].get<std::string>(), std::string("#336699"));
    }

    void open_settings_escape_changes_nothing()
    {
        DornavyApp w;
        const Config before = w.cfg;
        DialogDriver driver([](QDialog* d) {
            auto* dlg = static_cast<SettingsDialog*>(d);
            // Every control of the dialog is moved away from its default, so an edit that reached
            // the map before the confirmation would be found whichever field it came from.
            dlg->type_png->setChecked(true);
            dlg->width_edit->setText("800");
            dlg->quality_spin->setValue(40);
            dlg->ppi_spin->setValue(150);
            dlg->precision_spin->setValue(90);
            dlg->white_margin_spin->setValue(30);
            dlg->w_crop_no->setChecked(true);
            dlg->cap_no->setChecked(true);
            dlg->bg_color_edit->setText("#000000");
            dlg->det_figures->setChecked(true);
            QTest::keyClick(dlg, Qt::Key_Escape);
        });
        w.open_settings();
        QVERIFY(driver.done);
        QVERIFY(w.cfg == before);
        QVERIFY(!QFile::exists(CONFIG_PATH));
        QCOMPARE(w.scene->backgroundBrush().color(), QColor("#e6e6e6"));
    }

    void open_settings_refused_width_keeps_dialog_open()
    {
        DornavyApp w;
        const Config before = w.cfg;
        // The results are noted in variables and checked after the dialog is gone. A failing
        // QVERIFY inside the callback would leave only the callback, and the dialog would stay
        // open.
        bool stayed_open = false;
        bool focused = false;
        DialogDriver driver([&](QDialog* d) {
            auto* dlg = static_cast<SettingsDialog*>(d);
            dlg->width_edit->setText("abc");
            BoxAnswerer warning("확인");
            QTest::mouseClick(dlg->btn_ok, Qt::LeftButton);
            stayed_open = warning.answered && dlg->isVisible();
            focused = dlg->focusWidget() == dlg->width_edit;
            // Closes the dialog that the refused width has kept open; without this open_settings()
            // would not return.
            dlg->reject();
        });
        w.open_settings();
        QVERIFY(driver.done);
        QVERIFY(stayed_open);
        QVERIFY(focused);
        QVERIFY(w.cfg == before);
        QVERIFY(!QFile::exists(CONFIG_PATH));
    }

    // ------------------------------------------------------------------
    // Choosing the detector, and what Analyze tells at the foot

    // Analyze runs the detector the dialog last confirmed; a page of the PDF
    // without text goes to the ink detector all the same.
    void analyze_switches_detector_through_the_dialog()
    {
        // The small ppi and width keep the pages quick to render. The same two numbers are handed
        // to detect_figures below, and they have to agree, since the boxes are in pixels of the
        // rendered page.
        write_settings(R"({"ppi": 150, "output_width": 800})");
        const QString pdf = dir() + "/doc.pdf";
        write_figure_table_pdf(pdf, "TS");
        auto w = shown_window();
        w->_load_pdf_from_drop(pdf);
        // Loading runs on a worker thread, so the test waits for both the pages and the end of the
        // job while events are handled.
        QTRY_VERIFY_WITH_TIMEOUT(w->images.size() == 2 && idle(*w), 60000);
        const QString text_page = w->images[0], scan = w->images[1];
        const QString text_name = QFileInfo(text_page).fileName(), scan_name = QFileInfo(scan).fileName();

        // The expected boxes come from calling the detectors directly on the page files that the
        // window produced. The test is therefore about which detector the window runs on which
        // page, and not about how good a detector is.
        const QVector<Box> scan_ink = detect_objects(scan, 50, true);
        BoxMap ink{{text_name, detect_objects(text_page, 50, true)}, {scan_name, scan_ink}};
        BoxMap figures{{text_name, detect_figures(pdf, 0, 150, 800, text_page)}, {scan_name, scan_ink}};
        QCOMPARE(figures[text_name].size(), 2);
        QVERIFY(!scan_ink.isEmpty());
        // A guard for the test itself: if both detectors found the same boxes, switching between
        // them could not be seen.
        QVERIFY(ink != figures);
        const int ink_total = ink[text_name].size() + scan_ink.size();

        // One round of choosing a detector, analysing and comparing. The rounds share a window and
        // depend on their order: the first uses the default, the second switches, and the third
        // shows that the switch works backwards too.
        struct Step {
            QString choose;  // radio clicked in the dialog; empty: dialog not opened
            BoxMap want;
            QString summary;
        };
        const QVector<Step> steps{
            {"", ink, QString("분석 완료: 2쪽에서 상자 %1개").arg(ink_total)},
            {"figures", figures,
             QString("분석 완료: 2쪽에서 상자 %1개 (그림 1, 표 1, 텍스트 없는 1쪽의 잉크 영역 %2)")
                 .arg(2 + scan_ink.size())
                 .arg(scan_ink.size())},
            {"ink", ink, QString("분석 완료: 2쪽에서 상자 %1개").arg(ink_total)},
        };
        for (const Step& step : steps) {
            if (!step.choose.isEmpty()) {
                DialogDriver driver([&](QDialog* d) {
                    auto* dlg = static_cast<SettingsDialog*>(d);
                    click_radio(step.choose == "ink" ? dlg->det_ink : dlg->det_figures);
                    QTest::mouseClick(dlg->btn_ok, Qt::LeftButton);
                });
                QTest::mouseClick(w->btn_settings, Qt::LeftButton);
                QVERIFY(driver.done);
                QCOMPARE(QString::fromStdString(read_settings()["detector"].get<std::string>()),
                         step.choose);
            }
            // The question before a new analysis stays a message box.
            const bool asks = !w->coords.isEmpty();
            // The first round has no boxes yet, so nothing may ask. In the later rounds there are
            // boxes to lose and the question has to come, which `asks` tells apart.
            BoxAnswerer again("다시 분석");
            QTest::mouseClick(w->btn_analyze, Qt::LeftButton);
            QCOMPARE(again.answered, asks);
            QTRY_VERIFY_WITH_TIMEOUT(idle(*w) && !w->coords.isEmpty(), 60000);
            QCOMPARE(w->coords, step.want);
            QCOMPARE(w->lbl_summary->text(), step.summary);
            QVERIFY(w->statusBar()->isVisible());
        }

        // A reset forgets the summary with the rest.
        BoxAnswerer yes("예");
        BoxAnswerer notice("확인");
        QTest::mouseClick(w->btn_reset, Qt::LeftButton);
        QVERIFY(yes.answered);
        QVERIFY(w->lbl_summary->text().isEmpty());
    }

    void analysis_summary_data()
    {
        // In a PDF source each letter is one page, T with text and S scanned. In a folder source
        // the number is how many dark blocks its single page gets. A summary may have %1 twice, as
        // in the row with the scanned page, and one arg() call fills both.
        QTest::addColumn<QString>("source");    // "pdf:<page kinds>" or "folder:<dark blocks>"
        QTest::addColumn<QString>("detector");
        QTest::addColumn<QString>("summary");   // %1: the boxes that the ink detector finds

        QTest::newRow("ink, a page of text") << "pdf:T" << "ink" << "분석 완료: 1쪽에서 상자 %1개";
        QTest::newRow("figures, a page of text")
            << "pdf:T" << "figures" << "분석 완료: 1쪽에서 상자 2개 (그림 1, 표 1)";
        QTest::newRow("figures, two pages of text")
            << "pdf:TT" << "figures" << "분석 완료: 2쪽에서 상자 4개 (그림 2, 표 2)";
        QTest::newRow("figures, a scanned page")
            << "pdf:S" << "figures" << "분석 완료: 1쪽에서 상자 %1개 (그림 0, 표 0, 텍스트 없는 1쪽의 잉크 영역 %1)";
        QTest::newRow("figures, an image folder") << "folder:1" << "figures" << "분석 완료: 1쪽에서 상자 %1개";
        QTest::newRow("nothing found") << "folder:0" << "ink" << "분석 완료: 상자 없음";
    }

    void analysis_summary()
    {
        QFETCH(QString, source);
        QFETCH(QString, detector);
        QFETCH(QString, summary);
        write_settings(QString(R"({"ppi": 150, "output_width": 800, "detector": "%1"})")
                           .arg(detector)
                           .toUtf8());
        // Splits "pdf:TT" into "pdf" and "TT", or "folder:1" into "folder" and "1".
        const QString kind = source.section(':', 0, 0), what = source.section(':', 1);
        auto w = shown_window();
        if (kind == "pdf") {
            write_figure_table_pdf(dir() + "/doc.pdf", what);
            w->_load_pdf_from_drop(dir() + "/doc.pdf");
        } else {
            QDir().mkpath(dir() + "/pages");
            // The blocks are placed 250 pixels apart, so the first covers rows 50 to 200 of the
            // page. With 0 the list stays empty and the page is blank, which makes the row where
            // nothing is found.
            QList<QRect> blocks;
            for (int i = 0; i < what.toInt(); ++i)
                blocks << QRect(50, 50 + i * 250, 300, 150);
            write_page(dir() + "/pages/img_p001.png", QSize(400, 500), blocks);
            w->_load_images_from_path(dir() + "/pages");
        }
        // Each letter of a PDF source is a page, so "TT" means two. A folder source has a single
        // image file.
        const int pages = kind == "pdf" ? what.size() : 1;
        QTRY_VERIFY_WITH_TIMEOUT(w->images.size() == pages && idle(*w), 60000);
        QCOMPARE(w->lbl_summary->text(),
                 QString("불러옴: %1 (%2쪽)").arg(kind == "pdf" ? "doc.pdf" : "pages").arg(pages));
        // Counted with the ink detector for every row, but used only where the summary has a place
        // for it.
        int ink = 0;
        for (const QString& page : w->images)
            ink += detect_objects(page, 50, true).size();

        w->analyze();
        QTRY_VERIFY_WITH_TIMEOUT(idle(*w), 60000);
        // A summary without a marker is compared as it stands, because arg() on such a text warns
        // that an argument is missing.
        QCOMPARE(w->lbl_summary->text(), summary.contains("%1") ? summary.arg(ink) : summary);
        // At the foot of the window, under everything else, and no box.
        QCOMPARE(w->lbl_summary->window(), static_cast<QWidget*>(w.get()));
        QVERIFY(w->lbl_summary->isVisible());
        // Both widgets are children of the main window, so their geometries share one coordinate
        // system and can be compared directly.
        QVERIFY(w->statusBar()->geometry().top() >= w->centralWidget()->geometry().bottom());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // ------------------------------------------------------------------
    // Page browser

    void thumbnails()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "p1.png", 200, 300),
                                   make_page(dir(), "p2.png", 800, 400),
                                   make_page(dir(), "p3.jpg", 300, 200)};
        // The three pages cover the three cases of a mark: p1 has a box, p2 has an entry without
        // boxes and p3 has no entry. Only the first may be marked.
        const BoxMap coords{{"p1.png", {{10, 10, 60, 60}}}, {"p2.png", {}}};
        load_pages(*w, pages, coords);

        QCOMPARE(w->thumb_list->count(), 3);
        // Each page is scaled to fit into 300 x 450 with its proportions kept. 200 x 300 grows by
        // 1.5 to 300 x 450, 800 x 400 shrinks to 300 x 150, and 300 x 200 keeps its size because
        // it already has the full width.
        const QList<QSize> icon_sizes = {{300, 450}, {300, 150}, {300, 200}};
        for (int i = 0; i < 3; ++i) {
            QListWidgetItem* item = w->thumb_list->item(i);
            QCOMPARE(item->text(), QString::number(i + 1));
            QVERIFY(!item->icon().isNull());
            // value(0) gives an invalid size for an icon without pictures, so the comparison fails
            // cleanly where indexing an empty list would abort.
            QCOMPARE(item->icon().availableSizes().value(0), icon_sizes[i]);
        }
        QVERIFY(has_mark(w->thumb_list->item(0)));
        QVERIFY(!w->thumb_list->item(1)->data(Qt::BackgroundRole).isValid());
        QVERIFY(!w->thumb_list->item(2)->data(Qt::BackgroundRole).isValid());

        // The first page is shown, the list's current row is left alone.
        QCOMPARE(w->thumb_list->currentRow(), -1);
        QCOMPARE(w->current_idx, 0);
        QCOMPARE(w->lbl_page->text(), QString("< 1 >"));
        QCOMPARE(w->pixmap_item->pixmap().size(), QSize(200, 300));
        QCOMPARE(w->pixmap_item->pos(), QPointF(0, 0));
        QCOMPARE(boxes_of_items(*w), coords["p1.png"]);

        // Icons follow the list's width.
        const int vw = w->thumb_list->viewport()->width();
        // The icon is 50 pixels narrower than the list's inside but at least 50 wide, and one and
        // a half times as high. A list 180 pixels wide inside gives 130 x 195.
        const int iw = std::max(50, vw - 50);
        QCOMPARE(w->thumb_list->iconSize(), QSize(iw, int(iw * 1.5)));
    }

    // A thumbnail is decoded at its own size from the checked bytes of its
    // page file: JPEG or PNG whatever the name says, enlarged when the page
    // is smaller, and no picture for a file cut short.
    void thumbnail_decoding_data()
    {
        // `thumb` is the size after fitting into 300 x 450: 4000 x 2600 is scaled by 0.075 to 300
        // x 195, and 1000 x 3000 by 0.15 to 150 x 450. For the file cut short it is an invalid
        // size, which the test takes as "no picture expected".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("page");
        QTest::addColumn<QSize>("thumb");
        QTest::addColumn<bool>("cut_short");
        QTest::newRow("large JPEG") << "p.jpg" << QByteArray("JPEG") << QSize(4000, 2600) << QSize(300, 195) << false;
        QTest::newRow("tall PNG") << "p.png" << QByteArray("PNG") << QSize(1000, 3000) << QSize(150, 450) << false;
        QTest::newRow("small PNG, enlarged") << "p.png" << QByteArray("PNG") << QSize(100, 150) << QSize(300, 450) << false;
        QTest::newRow("PNG named .jpg") << "p.jpg" << QByteArray("PNG") << QSize(600, 900) << QSize(300, 450) << false;
        QTest::newRow("JPEG cut short") << "p.jpg" << QByteArray("JPEG") << QSize(600, 900) << QSize() << true;
    }

    void thumbnail_decoding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(QSize, page);
        QFETCH(QSize, thumb);
        QFETCH(bool, cut_short);
        // White, with a dark block over the middle third of each side.
        QImage image(page, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The painter is a temporary and ends with this statement, so the drawing is finished
        // before the image is saved.
        QPainter(&image).fillRect(QRect(page.width() / 3, page.height() / 3, page.width() / 3,
                                        page.height() / 3),
                                  QColor(30, 30, 30));
        const QString path = dir() + '/' + name;
        // The format is passed explicitly, since by default Qt would pick it from the extension
        // and the row with a PNG named .jpg could not be made.
        QVERIFY(image.save(path, format.constData(), 95));
        // Half of the file leaves a valid start. A decoder might return the upper part of such a
        // picture, but the thumbnail has to stay empty.
        if (cut_short) {
            const QByteArray bytes = read_file(path);
            write_file(path, bytes.left(bytes.size() / 2));
        }

        auto w = shown_window();
        load_pages(*w, {path}, {});
        const QIcon icon = w->thumb_list->item(0)->icon();
        if (!thumb.isValid()) {
            QVERIFY(icon.isNull());
            return;
        }
        QCOMPARE(icon.availableSizes().value(0), thumb);
        const QImage shown = icon.pixmap(thumb).toImage();
        QCOMPARE(shown.size(), thumb);
        // The centre lies in the dark block, and the points at one and seven eighths lie in the
        // white around it. The limits of 80 and 220 leave room for what scaling and JPEG do to 30
        // and 255, and together the points catch a picture that is empty or shifted.
        QVERIFY(qGray(shown.pixel(thumb.width() / 2, thumb.height() / 2)) < 80);
        QVERIFY(qGray(shown.pixel(thumb.width() / 8, thumb.height() / 8)) > 220);
        QVERIFY(qGray(shown.pixel(thumb.width() * 7 / 8, thumb.height() * 7 / 8)) > 220);

        // The decoding itself, at any size asked for.
        PageFile file;
        QString reason;
        QVERIFY2(read_page_file(path, &file, &reason), qPrintable(reason));
        // 40 x 25 matches none of the decoded pages in shape, so this shows that the size asked
        // for is met exactly and proportions are the caller's business.
        QCOMPARE(decode_page_file_scaled(file, QSize(40, 25), &reason).size(), QSize(40, 25));
    }

    // A rebuild takes the thumbnail of an unchanged page as it was made; a
    // page file that was replaced or written anew is decoded again, also
    // when it kept its size and its modification time was set back.
    void thumbnails_follow_changed_files_data()
    {
        QTest::addColumn<bool>("in_place");
        QTest::newRow("replaced by another file") << false;
        QTest::newRow("written anew, size and time kept") << true;
    }

    void thumbnails_follow_changed_files()
    {
        QFETCH(bool, in_place);
        // Draws a page with a middle of the given colour and returns it as an uncompressed
        // picture. write_png turns it into a page file, again without compression, so that two
        // files with different colours come out equally long.
        const auto page_bytes = [](QColor middle) {
            QImage image(200, 300, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).fillRect(QRect(50, 75, 100, 150), middle);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "BMP");  // uncompressed: same size whatever the colour
            return bytes;
        };
        // Reads the grey value in the middle of the first thumbnail, where page_bytes put its
        // block. Dark against light then tells which version of the file the thumbnail was made
        // from.
        const auto middle_grey = [](const DornavyApp& w) {
            const QImage shown = w.thumb_list->item(0)->icon().pixmap(QSize(300, 450)).toImage();
            return qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
        };
        const QString path = dir() + "/p.png";
        const auto write_png = [&](QColor middle, const QString& to) {
            QImage image;
            image.loadFromData(page_bytes(middle), "BMP");
            // A failure in here leaves only the lambda and not the test, but Qt Test still records
            // it.
            QVERIFY(image.save(to, "PNG", 0));  // no compression: the size follows the pixels only
        };
        write_png(QColor(20, 20, 20), path);
        auto w = shown_window();
        load_pages(*w, {path}, {});
        QVERIFY(middle_grey(*w) < 60);
        // A second build with nothing changed on disk has to give the same picture, whether it is
        // decoded again or reused.
        w->update_thumbnails();
        QVERIFY(middle_grey(*w) < 60);

        if (in_place) {
            struct stat before {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
            const QString other = dir() + "/other.png";
            write_png(QColor(230, 230, 230), other);
            // The in-place case depends on this: with different sizes the change would be easy to
            // notice and the row would not test what it is for.
            QCOMPARE(QFileInfo(other).size(), qint64(before.st_size));
            QFile file(path);
            // ReadWrite opens the existing file without emptying it, so the new bytes go over the
            // old ones and the file keeps its inode.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(read_file(other)), qint64(before.st_size));
            // Closed before the times are set, because a write still waiting in the buffer would
            // go out afterwards and move the modification time again.
            file.close();
            // The modification time set back to the nanosecond.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
            struct stat after {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
            // Proves that the inode and the modification time are as before, on top of the size.
            // What utimensat cannot set back is the change time of the inode, so the file can
            // still be told from its earlier state.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        } else {
            const QString other = dir() + "/other.png";
            write_png(QColor(230, 230, 230), other);
            // QFile::rename does not replace an existing file, so the old one is removed first.
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(other, path));
        }
        w->update_thumbnails();
        // The new middle is 230 and the old one 20, so a value above 200 can come only from the
        // new file.
        QVERIFY(middle_grey(*w) > 200);
    }

    void thumbnail_click_and_keys_show_pages()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "p1.png", 200, 300),
                                   make_page(dir(), "p2.png", 800, 400),
                                   make_page(dir(), "p3.png", 300, 200)};
        const BoxMap coords{{"p3.png", {{1, 2, 30, 40}, {50, 60, 90, 100}}}};
        load_pages(*w, pages, coords);

        QListWidgetItem* third = w->thumb_list->item(2);
        // The third item may lie below the visible part of the list, and a click outside the
        // viewport would hit nothing.
        w->thumb_list->scrollToItem(third);
        QTest::mouseClick(w->thumb_list->viewport(), Qt::LeftButton, {},
                          w->thumb_list->visualItemRect(third).center());
        QCOMPARE(w->current_idx, 2);
        QCOMPARE(w->lbl_page->text(), QString("< 3 >"));
        QCOMPARE(w->pixmap_item->pixmap().size(), QSize(300, 200));
        QCOMPARE(boxes_of_items(*w), coords["p3.png"]);
        // Each box stands for five items in the scene, its rectangle and the four corner handles,
        // so two boxes and the page make 11.
        QCOMPARE(w->scene->items().size(), 1 + 2 * 5);  // page, boxes, handles

        w->thumb_list->setFocus();
        // Up from the third row goes to the second. Page p2 has no boxes, so the items of p3 have
        // to be gone and the page is alone in the scene.
        QTest::keyClick(w->thumb_list, Qt::Key_Up);
        QCOMPARE(w->current_idx, 1);
        QCOMPARE(w->lbl_page->text(), QString("< 2 >"));
        QCOMPARE(w->pixmap_item->pixmap().size(), QSize(800, 400));
        QVERIFY(w->resizable_rect_items.isEmpty());
        QCOMPARE(w->scene->items().size(), 1);
    }

    void show_page_out_of_range_data()
    {
        // The test loads two pages, so index 2 is the first one past the end. In the last row
        // nothing is loaded and even 0 is out of range.
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("idx");
        QTest::newRow("minus one") << true << -1;
        QTest::newRow("one past the end") << true << 2;
        QTest::newRow("far past the end") << true << 100;
        QTest::newRow("no pages") << false << 0;
    }

    void show_page_out_of_range()
    {
        QFETCH(bool, loaded);
        QFETCH(int, idx);
        DornavyApp w;
        if (loaded) {
            load_pages(w, {make_page(dir(), "a.png", 50, 60), make_page(dir(), "b.png", 70, 80)},
                       {});
            // Page 1 and not page 0 is on show, so a call that fell back to the first page would
            // be noticed.
            w.show_page(1);
        }
        // Null in the row without pages; there the comparison below shows that the call did not
        // make an item.
        QGraphicsPixmapItem* shown = w.pixmap_item;
        const int before_idx = w.current_idx;
        const QString label = w.lbl_page->text();
        const int items = w.scene->items().size();
        w.show_page(idx);
        QCOMPARE(w.pixmap_item, shown);
        QCOMPARE(w.current_idx, before_idx);
        QCOMPARE(w.lbl_page->text(), label);
        QCOMPARE(w.scene->items().size(), items);
    }

    // Zoom steps, the slider and Ctrl+wheel all end in a refit at
    // fit scale times slider / 100, centred.
    void zoom_steps_data()
    {
        // A step is 10 percent and is cut at the ends of the slider: 395 goes to 400 and 15 goes
        // to 10. With Ctrl held, a wheel delta above zero zooms in and anything else zooms out,
        // which is why a delta of 0 gives 90. Without Ctrl the wheel leaves the zoom alone.
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected");
        QTest::newRow("in") << 100 << "in" << 110;
        QTest::newRow("in at maximum") << 400 << "in" << 400;
        QTest::newRow("in near maximum") << 395 << "in" << 400;
        QTest::newRow("out") << 100 << "out" << 90;
        QTest::newRow("out at minimum") << 10 << "out" << 10;
        QTest::newRow("out near minimum") << 15 << "out" << 10;
        QTest::newRow("ctrl wheel up") << 100 << "wheel 120" << 110;
        QTest::newRow("ctrl wheel down") << 100 << "wheel -120" << 90;
        QTest::newRow("ctrl wheel zero") << 100 << "wheel 0" << 90;
        QTest::newRow("wheel without ctrl") << 100 << "plain wheel -120" << 100;
        QTest::newRow("plus button") << 200 << "button +" << 210;
        QTest::newRow("minus button") << 200 << "button -" << 190;
        QTest::newRow("slider 250") << 100 << "slider 250" << 250;
    }

    void zoom_steps()
    {
        QFETCH(int, start);
        QFETCH(QString, action);
        QFETCH(int, expected);
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300)}, {});
        w->slider_zoom->setValue(start);
        const QTransform before = w->graphics_view->transform();

        QWidget* vp = w->graphics_view->viewport();
        // The action is a small command text. Where a number follows, mid() cuts off the words
        // before it: 6 characters for "wheel ", 12 for "plain wheel " and 7 for "slider ".
        if (action == "in")
            w->zoom_in();
        else if (action == "out")
            w->zoom_out();
        else if (action.startsWith("wheel "))
            send_wheel(vp, action.mid(6).toInt(), Qt::ControlModifier);
        else if (action.startsWith("plain wheel "))
            send_wheel(vp, action.mid(12).toInt(), Qt::NoModifier);
        else if (action == "button +")
            QTest::mouseClick(w->btn_zoom_in, Qt::LeftButton);
        else if (action == "button -")
            QTest::mouseClick(w->btn_zoom_out, Qt::LeftButton);
        else if (action.startsWith("slider "))
            w->slider_zoom->setValue(action.mid(7).toInt());

        QCOMPARE(w->slider_zoom->value(), expected);
        QCOMPARE(w->zoom, expected / 100.0);
        // These rows stop at an end of the slider or do not zoom at all, so the transform has to
        // be exactly the one from before.
        if (expected == start) {
            QCOMPARE(w->graphics_view->transform(), before);
            return;
        }
        // Refit from scratch at the new zoom.
        w->graphics_view->resetTransform();
        const double fit = fit_scale(w->graphics_view, {200, 300});
        // Called on a view whose transform was just reset, so the result depends on the page and
        // the slider alone. At 110 percent a fit of 1.5 has to give a scale of 1.65.
        w->fitImageToViewer();
        const QTransform t = w->graphics_view->transform();
        QVERIFY2(qFuzzyCompare(t.m11(), fit * expected / 100.0),
                 qPrintable(QString("%1 vs %2").arg(t.m11()).arg(fit * expected / 100.0)));
        QVERIFY(qFuzzyCompare(t.m22(), t.m11()));
        const QPoint centre = w->graphics_view->mapFromScene(QPointF(100, 150));
        const QPoint vp_centre = vp->rect().center();
        // When scroll bars appear they take space from one side and move the viewport's centre, so
        // the page's centre may be off by their thickness in each direction, plus 2 pixels for
        // rounding.
        QVERIFY2((centre - vp_centre).manhattanLength() <= 2 + 2 * vp->style()->pixelMetric(
                                                                     QStyle::PM_ScrollBarExtent),
                 qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
    }

    // The slider's value is what the transform shows, before any refit by hand.
    void slider_value_sets_transform()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300)}, {});
        // The slider is at 100 here, so this scale is the plain fit that the later factors are
        // measured against.
        const double fit = w->graphics_view->transform().m11();
        QVERIFY(qFuzzyCompare(fit, fit_scale(w->graphics_view, {200, 300})));
        w->slider_zoom->setValue(250);
        QVERIFY(qFuzzyCompare(w->graphics_view->transform().m11(), fit * 2.5));
        QVERIFY(qFuzzyCompare(w->graphics_view->transform().m22(), fit * 2.5));
        // The zoom survives a change of page.
        load_pages(*w, {make_page(dir(), "q.png", 300, 200)}, {});
        // Loading other pages leaves the slider where it was. The new page has its own fit, so it
        // is read at 100 first and then compared at 250 with the factor 2.5.
        QCOMPARE(w->slider_zoom->value(), 250);
        w->slider_zoom->setValue(100);
        const double fit_q = w->graphics_view->transform().m11();
        w->slider_zoom->setValue(250);
        QVERIFY(qFuzzyCompare(w->graphics_view->transform().m11(), fit_q * 2.5));
    }

    // The same zoom shows the same view whatever was shown before it, with
    // or without the scroll bars that a larger zoom brought up.
    void refit_ignores_scroll_bars()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300)}, {});
        QGraphicsView* view = w->graphics_view;
        const double fit = fit_scale(view, {200, 300});
        QVERIFY(qFuzzyCompare(view->transform().m11(), fit));

        w->slider_zoom->setValue(250);
        // Qt shows and hides scroll bars through queued events, so they appear only after the loop
        // has run.
        QCoreApplication::processEvents();
        QVERIFY(view->verticalScrollBar()->isVisible());
        w->zoom_in();
        QCoreApplication::processEvents();
        const QTransform from_above = view->transform();
        // The step goes from 250 to 260 while the bars are visible. If the fit were measured on
        // the viewport, which the bars make smaller, the scale would come out below 2.6 times the
        // fit.
        QVERIFY2(qFuzzyCompare(from_above.m11(), fit * 2.6),
                 qPrintable(QString("%1 vs %2").arg(from_above.m11()).arg(fit * 2.6)));

        w->slider_zoom->setValue(100);
        QCoreApplication::processEvents();
        QVERIFY(!view->verticalScrollBar()->isVisible());
        QVERIFY(qFuzzyCompare(view->transform().m11(), fit));
        // The same 260 percent, now reached from a view without scroll bars, has to give the
        // identical transform.
        w->slider_zoom->setValue(260);
        QCOMPARE(view->transform(), from_above);
    }

    void fit_twice_is_stable_data()
    {
        // Tall and wide pages are both tried, because the side that limits the whole-page view
        // changes, and with it whether a fit has to enlarge at all.
        QTest::addColumn<bool>("width");
        QTest::addColumn<QSize>("page");
        QTest::newRow("width, tall page") << true << QSize(200, 300);
        QTest::newRow("width, wide page") << true << QSize(800, 400);
        QTest::newRow("height, tall page") << false << QSize(200, 300);
        QTest::newRow("height, wide page") << false << QSize(800, 400);
    }

    void fit_twice_is_stable()
    {
        QFETCH(bool, width);
        QFETCH(QSize, page);
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", page.width(), page.height())}, {});
        QPushButton* button = width ? w->btn_fit_width : w->btn_fit_height;

        // Between the presses the event loop runs, as it does for a user:
        // the view then shows the scroll bars that the zoomed page needs.
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        const int first_value = w->slider_zoom->value();
        const QTransform first = w->graphics_view->transform();
        // 100 percent shows the whole page and so uses the smaller of the two ratios. Filling one
        // chosen side needs at least that much.
        QVERIFY(first_value >= 100);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(w->slider_zoom->value(), first_value);
        QCOMPARE(w->graphics_view->transform(), first);
        QCoreApplication::processEvents();

        // Even with the view disturbed in between, the second press refits.
        w->graphics_view->resetTransform();
        QCoreApplication::processEvents();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(w->slider_zoom->value(), first_value);
        QCOMPARE(w->graphics_view->transform(), first);
    }

    // The fitted side spans the viewport less 2 pixels, short only by the cut
    // to a whole percent.
    void fit_value_data()
    {
        QTest::addColumn<bool>("width");
        QTest::addColumn<QSize>("page");
        QTest::newRow("width") << true << QSize(200, 300);
        QTest::newRow("height") << false << QSize(800, 400);
    }

    void fit_value()
    {
        QFETCH(bool, width);
        QFETCH(QSize, page);
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", page.width(), page.height())}, {});
        QWidget* vp = w->graphics_view->viewport();
        // Measured before the fit, because the enlarged page may bring up scroll bars that change
        // the viewport.
        const int avail = (width ? vp->width() : vp->height()) - 2;
        const double shown = (width ? page.width() : page.height()) *
                             fit_scale(w->graphics_view, page);
        // The percentage that stretches the side as shown at 100 to the available length, cut to a
        // whole number. If 598 pixels are available and the side shows 300 long, 598 / 300 is
        // 199.3 percent, and the slider gets 199.
        const int val = int(std::trunc(avail / shown * 100));
        width ? w->fit_to_width() : w->fit_to_height();
        QCOMPARE(w->slider_zoom->value(), val);
        const double fitted = (width ? page.width() : page.height()) *
                              w->graphics_view->transform().m11();
        // Cutting means that the side cannot be too long, and at 100 percent or more the lost
        // fraction is under one hundredth of the length. 0.011 adds a little room for rounding.
        QVERIFY(fitted <= avail + 1e-6);
        QVERIFY(fitted > avail * (1 - 0.011));
    }

    void fit_to_height_raises_the_maximum()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "wide.png", 1600, 100),
                                   make_page(dir(), "tall.png", 200, 300)};
        load_pages(*w, pages, {});
        w->fit_to_height();
        const int raised = w->slider_zoom->maximum();
        QVERIFY2(raised > 400, qPrintable(QString::number(raised)));
        // The maximum is raised just as far as this fit needs, so the value sits at the new end.
        QCOMPARE(w->slider_zoom->value(), raised);

        // Nothing lowers it: a smaller fit, another page.
        w->fit_to_width();
        QVERIFY(w->slider_zoom->value() < raised);
        QCOMPARE(w->slider_zoom->maximum(), raised);
        w->show_page(1);
        w->fit_to_height();
        QCOMPARE(w->slider_zoom->maximum(), raised);

        // The zoom steps reach it.
        w->slider_zoom->setValue(raised - 5);
        // Ten more than raised - 5 would be past the end, so the step stops at the raised maximum
        // and not at the original 400.
        w->zoom_in();
        QCOMPARE(w->slider_zoom->value(), raised);
        w->zoom_in();
        QCOMPARE(w->slider_zoom->value(), raised);
    }

    void resize_refits_but_splitter_does_not()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 800, 400)}, {});
        w->slider_zoom->setValue(50);
        const QTransform before = w->graphics_view->transform();
        const int vp_width = w->graphics_view->viewport()->width();

        QList<int> sizes = w->center_splitter->sizes();
        // Moves 100 pixels from the canvas to the list. The list's new width stays below its limit
        // of 350, so the splitter can carry it out.
        w->center_splitter->setSizes({sizes[0] + 100, sizes[1] - 100});
        QTRY_VERIFY(w->graphics_view->viewport()->width() != vp_width);
        // Moving the splitter makes the canvas smaller but leaves the scale as the user had it.
        // Resizing the window further down does fit the page again.
        QCOMPARE(w->graphics_view->transform(), before);

        const QSize old_size = w->size();
        w->resize(old_size.width() - 200, old_size.height() - 100);
        QTRY_COMPARE(w->size(), QSize(old_size.width() - 200, old_size.height() - 100));
        const QTransform after = w->graphics_view->transform();
        QVERIFY(after != before);
        QCOMPARE(w->slider_zoom->value(), 50);
        // The new scale is the fit for the smaller window times the unchanged 50 percent, so the
        // slider's meaning survives the resize.
        QVERIFY(qFuzzyCompare(after.m11(), fit_scale(w->graphics_view, {800, 400}) * 0.5));
    }

    // A corner dragged on the canvas rewrites its page's entry from all its
    // items, in item order; other pages keep theirs.
    void corner_drag_writes_back()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "a.png", 200, 300),
                                   make_page(dir(), "b.png", 200, 300)};
        const BoxMap coords{{"a.png", {{10, 10, 60, 60}, {100, 150, 150, 200}}},
                            {"b.png", {{5, 5, 20, 20}}}};
        load_pages(*w, pages, coords);
        // Half size leaves free canvas around the page, which the second drag below needs in order
        // to end beyond the page's corner.
        w->slider_zoom->setValue(50);
        QCoreApplication::processEvents();
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();

        ResizableRectItem* second = w->resizable_rect_items[1];
        const QPoint grab = view->mapFromScene(second->rect().bottomRight());
        const QPoint inside = view->mapFromScene(QPointF(180.3, 260.7));
        // mapFromScene rounds to whole pixels, so the pixel is mapped back to get the scene point
        // the drag will really reach. Comparing with (180.3, 260.7) itself could be off by one.
        const QPointF inside_scene = view->mapToScene(inside);
        drag(vp, grab, inside, Qt::NoModifier);
        // The corner opposite the dragged one stays at (100, 150), and the dragged one goes to the
        // pointer's scene point. The result is then cut to whole numbers as in the window.
        const Box moved = truncated(QRectF(QPointF(100, 150), inside_scene).normalized());
        QCOMPARE(w->coords["a.png"], QVector<Box>({{10, 10, 60, 60}, moved}));
        QCOMPARE(boxes_of_items(*w), w->coords["a.png"]);
        QCOMPARE(w->coords["b.png"], coords["b.png"]);

        // Past the page's corner the box stops at the last pixel.
        const QPoint from = view->mapFromScene(second->rect().bottomRight());
        const QPoint beyond = view->mapFromScene(QPointF(260, 380));
        QVERIFY(vp->rect().contains(beyond));
        drag(vp, from, beyond, Qt::NoModifier);
        // On a page of 200 x 300 the last pixel is (199, 299), and a dragged corner is held there.
        // A newly drawn box is not limited in this way.
        QCOMPARE(w->coords["a.png"], QVector<Box>({{10, 10, 60, 60}, {100, 150, 199, 299}}));
        QCOMPARE(w->coords["b.png"], coords["b.png"]);
        QCOMPARE(w->coords.size(), 2);
    }

    // An unreadable page shows nothing and breaks nothing.
    void unreadable_page()
    {
        auto w = shown_window();
        QFile bad(dir() + "/broken.png");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a picture");
        bad.close();
        const QStringList pages = {bad.fileName(), make_page(dir(), "good.png", 200, 300)};
        // The page that cannot be read has a box all the same, so the mark and the box item can be
        // checked without a picture behind them.
        load_pages(*w, pages, {{"broken.png", {{10, 10, 40, 40}}}});

        QCOMPARE(w->thumb_list->count(), 2);
        QCOMPARE(w->thumb_list->item(0)->text(), QString("1"));
        QVERIFY(has_mark(w->thumb_list->item(0)));
        // An item is there but its picture is empty. That is a state of its own, different from no
        // page at all, where the pointer is null.
        QVERIFY(w->pixmap_item);
        QVERIFY(w->pixmap_item->pixmap().isNull());
        QCOMPARE(w->resizable_rect_items.size(), 1);
        QCOMPARE(w->lbl_page->text(), QString("< 1 >"));

        w->fit_to_width();
        w->fit_to_height();
        // An empty picture has no side that could be fitted, so both fits leave the value and the
        // range alone. The zoom steps below still move the slider.
        QCOMPARE(w->slider_zoom->value(), 100);
        QCOMPARE(w->slider_zoom->maximum(), 400);
        w->zoom_in();
        QCOMPARE(w->slider_zoom->value(), 110);
        send_wheel(w->graphics_view->viewport(), -120, Qt::ControlModifier);
        QCOMPARE(w->slider_zoom->value(), 100);

        // A corner drag on it stays within the empty image.
        ResizableRectItem* item = w->resizable_rect_items[0];
        QGraphicsView* view = w->graphics_view;
        const QPoint grab = view->mapFromScene(item->rect().bottomRight());
        drag(view->viewport(), grab, grab + QPoint(30, 30), Qt::NoModifier);
        QCOMPARE(w->coords["broken.png"], QVector<Box>({{10, 10, 40, 40}}));

        // The next page has to show normally after all this, so the empty page left nothing
        // behind.
        w->show_page(1);
        QCOMPARE(w->pixmap_item->pixmap().size(), QSize(200, 300));
    }

    // ------------------------------------------------------------------
    // Box bookkeeping

    void shift_drag_adds_a_box()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "a.png", 200, 300),
                                   make_page(dir(), "b.png", 200, 300)};
        load_pages(*w, pages, {{"b.png", {{1, 1, 20, 20}}}});
        // Below 100 percent the page lies wholly inside the view, so both ends of the drags are on
        // the canvas.
        w->slider_zoom->setValue(70);
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();
        QVERIFY(!has_mark(w->thumb_list->item(0)));

        // The points are turned into pixels here and back into scene points for the expected box,
        // so the rounding is the same on both sides.
        const QPoint from = view->mapFromScene(QPointF(20.5, 30.5));
        const QPoint to = view->mapFromScene(QPointF(120.5, 170.5));
        const Box expected =
            truncated(QRectF(view->mapToScene(from), view->mapToScene(to)).normalized());
        drag(vp, from, to, Qt::ShiftModifier);
        QCOMPARE(w->coords["a.png"], QVector<Box>({expected}));
        QVERIFY(has_mark(w->thumb_list->item(0)));
        QVERIFY(has_mark(w->thumb_list->item(1)));
        QCOMPARE(boxes_of_items(*w), QVector<Box>({expected}));
        QCOMPARE(w->resizable_rect_items[0]->scene(), w->scene);
        // Once the button is released the drawing state has to end and the temporary outline to be
        // gone from the scene; only the finished box stays.
        QVERIFY(!w->graphics_view->drawing);
        QVERIFY(!view_has_outline(w->scene));
        QCOMPARE(w->coords["b.png"], QVector<Box>({{1, 1, 20, 20}}));

        // A second box goes last; the first loses its selection on the rebuild.
        w->resizable_rect_items[0]->setSelected(true);
        const QPoint from2 = view->mapFromScene(QPointF(150, 10));
        const QPoint to2 = view->mapFromScene(QPointF(190, 60));
        const Box second =
            truncated(QRectF(view->mapToScene(from2), view->mapToScene(to2)).normalized());
        drag(vp, from2, to2, Qt::ShiftModifier);
        QCOMPARE(w->coords["a.png"], QVector<Box>({expected, second}));
        QCOMPARE(boxes_of_items(*w), w->coords["a.png"]);
        QVERIFY(w->scene->selectedItems().isEmpty());
    }

    // A box drawn partly beside the page keeps coordinates outside it.
    void shift_drag_past_the_page_is_not_clamped()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "a.png", 200, 300)}, {});
        // At half size there is room beside the page, so both ends of a drag that starts left of
        // it and ends below and right of it are still inside the viewport.
        w->slider_zoom->setValue(50);
        QGraphicsView* view = w->graphics_view;
        const QPoint from = view->mapFromScene(QPointF(-30.6, 250.2));
        const QPoint to = view->mapFromScene(QPointF(260.4, 390.8));
        QVERIFY(view->viewport()->rect().contains(from));
        QVERIFY(view->viewport()->rect().contains(to));
        // Taken before the drag: the page shown again with the new box is
        // fitted anew.
        const QRectF drawn = QRectF(view->mapToScene(from), view->mapToScene(to)).normalized();
        drag(view->viewport(), from, to, Qt::ShiftModifier);
        const Box expected = truncated(drawn);
        // Checks that the drag really left the page on three sides; otherwise a window that did
        // limit the box could pass.
        QVERIFY(expected[0] < 0);
        QVERIFY(expected[2] > 200 && expected[3] > 300);
        QCOMPARE(w->coords["a.png"], QVector<Box>({expected}));
        QCOMPARE(boxes_of_items(*w), QVector<Box>({expected}));
    }

    // The scene is the page shown, with what its boxes reach past its edges
    // (alike on both sides, so the page stays centred), however large the
    // page shown before it was.
    void scene_is_the_page_shown()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "a.png", 2400, 3000), make_page(dir(), "b.png", 400, 500)},
                   {{"b.png", {{-30, 20, 100, 120}}}});
        QCOMPARE(w->scene->sceneRect(), QRectF(0, 0, 2400, 3000));
        w->show_page(1);
        // The box begins 30 pixels left of the page. The same 30 are added on the right, which
        // gives a left edge of -30 and a width of 30 + 400 + 30 = 460. No box passes the top or
        // bottom, so the height stays 500.
        QCOMPARE(w->scene->sceneRect(), QRectF(-30, 0, 460, 500));
        QGraphicsView* view = w->graphics_view;
        // Both far corners of the small page are in view. A scene still as large as the first page
        // would have left it in a corner or scrolled away.
        QVERIFY(view->viewport()->rect().contains(view->mapFromScene(QPointF(0, 0))));
        QVERIFY(view->viewport()->rect().contains(view->mapFromScene(QPointF(399, 499))));
    }

    // While a Shift-drag runs past the page's edge, with the events in
    // between handled as a real pointer has them, the page stays under the
    // pointer and the box ends where the button was released.
    void drawing_never_scrolls_the_view()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "a.png", 400, 500)}, {});
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();
        QApplication::processEvents();
        // The pixel where the page's corner lies. It serves as the sign of scrolling: while it
        // stays the same, the page has not moved.
        const QPoint origin = view->mapFromScene(QPointF(0, 0));
        const QPoint from = view->mapFromScene(QPointF(300.5, 100.5));
        const QPoint to = view->mapFromScene(QPointF(470.5, 300.5));  // 70 past the right edge
        QVERIFY(vp->rect().contains(to));
        // Worked out before the drag, when the view is known to be still.
        const QRectF drawn = QRectF(view->mapToScene(from), view->mapToScene(to)).normalized();

        QTest::mousePress(vp, Qt::LeftButton, Qt::ShiftModifier, from);
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = from + (to - from) * i / 8;
            // Built by hand so that it reports the left button and Shift as held, as a real move
            // during a drag does.
            QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton,
                             Qt::LeftButton, Qt::ShiftModifier);
            QApplication::sendEvent(vp, &move);
            // Scrolling caused by the outline growing past the edge would come through queued
            // events, so they are handled after each move and before the corner is looked at.
            QApplication::processEvents();
            QCOMPARE(view->mapFromScene(QPointF(0, 0)), origin);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::ShiftModifier, to);
        QCOMPARE(w->coords["a.png"], QVector<Box>({truncated(drawn)}));
        // Nor does the box that comes in move the page.
        QApplication::processEvents();
        QCOMPARE(view->mapFromScene(QPointF(0, 0)), origin);
    }

    void add_new_rect_truncates_data()
    {
        // Coordinates are cut towards zero, so -3.7 gives -3. They are not held to the page
        // either: on the 200 x 300 page the last row ends at (420, 380).
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<Box>("box");
        QTest::newRow("fractions") << QRectF(QPointF(10.9, 20.2), QPointF(110.7, 120.99))
                                   << Box{10, 20, 110, 120};
        QTest::newRow("left of the page") << QRectF(QPointF(-3.7, 5.5), QPointF(40.2, 60.9))
                                          << Box{-3, 5, 40, 60};
        QTest::newRow("beyond the page") << QRectF(QPointF(150.5, 250.5), QPointF(420.9, 380.1))
                                         << Box{150, 250, 420, 380};
    }

    void add_new_rect_truncates()
    {
        QFETCH(QRectF, rect);
        QFETCH(Box, box);
        DornavyApp w;
        load_pages(w, {make_page(dir(), "a.png", 200, 300)}, {});
        // The page has no entry at first, so add_new_rect has to create it and add the first box
        // to it. contains() is used because indexing the map would itself insert an entry.
        QVERIFY(!w.coords.contains("a.png"));
        w.add_new_rect(rect);
        QCOMPARE(w.coords["a.png"], QVector<Box>({box}));
        QCOMPARE(boxes_of_items(w), QVector<Box>({box}));
        QVERIFY(has_mark(w.thumb_list->item(0)));
    }

    void add_new_rect_without_pages_does_nothing()
    {
        DornavyApp w;
        // Without a page there is no file name to store the box under, so the call must leave the
        // map and the scene empty.
        w.add_new_rect(QRectF(10, 10, 50, 50));
        QVERIFY(w.coords.isEmpty());
        QVERIFY(w.scene->items().isEmpty());
    }

    // Items 0 and 2 of three selected with the mouse, then Delete.
    void delete_selected_boxes()
    {
        auto w = shown_window();
        const QStringList pages = {make_page(dir(), "a.png", 200, 300),
                                   make_page(dir(), "b.png", 200, 300)};
        const BoxMap coords{{"a.png", {{10, 10, 60, 60}, {80, 80, 130, 130}, {20, 180, 90, 260}}},
                            {"b.png", {{5, 5, 20, 20}}}};
        load_pages(*w, pages, coords);
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();
        // The pointers are kept to compare identity later: after a delete the page and the
        // remaining box have to be the same objects, and not copies from showing the page again.
        QGraphicsPixmapItem* page_item = w->pixmap_item;
        ResizableRectItem* middle = w->resizable_rect_items[1];

        // (35, 35) is the middle of the first box and (55, 220) the middle of the third. The
        // second click holds Ctrl, which adds to the selection where a plain click would replace
        // it.
        QTest::mouseClick(vp, Qt::LeftButton, {}, view->mapFromScene(QPointF(35, 35)));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier,
                          view->mapFromScene(QPointF(55, 220)));
        QCOMPARE(w->scene->selectedItems().size(), 2);
        QVERIFY(w->resizable_rect_items[0]->isSelected());
        QVERIFY(w->resizable_rect_items[2]->isSelected());

        // The key goes where the keyboard is: the canvas, after the clicks.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(w->coords["a.png"], QVector<Box>({{80, 80, 130, 130}}));
        QCOMPARE(w->resizable_rect_items.size(), 1);
        QCOMPARE(w->resizable_rect_items[0], middle);
        QCOMPARE(w->pixmap_item, page_item);  // not shown again
        // One page, and one box with its four handles. A handle left behind by a deleted box would
        // raise the count.
        QCOMPARE(w->scene->items().size(), 1 + 5);
        QVERIFY(has_mark(w->thumb_list->item(0)));
        QCOMPARE(w->coords["b.png"], coords["b.png"]);

        // Nothing selected: nothing changes.
        QVERIFY(w->scene->selectedItems().isEmpty());
        // Sent with an empty selection. It has to pass without removing the box that is left.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(w->coords["a.png"], QVector<Box>({{80, 80, 130, 130}}));
        QCOMPARE(w->resizable_rect_items.size(), 1);
        QCOMPARE(w->scene->items().size(), 1 + 5);

        // The last box goes; the entry stays, empty, and the mark with it.
        middle->setSelected(true);
        QTest::keyClick(view, Qt::Key_Delete);
        // Asked before the indexing below, which would insert a missing entry and hide that it was
        // gone.
        QVERIFY(w->coords.contains("a.png"));
        QVERIFY(w->coords["a.png"].isEmpty());
        QVERIFY(w->resizable_rect_items.isEmpty());
        QCOMPARE(w->scene->items().size(), 1);
        // The mark depends on the boxes in the entry and not on the entry existing, so it goes
        // together with the last box.
        QVERIFY(!w->thumb_list->item(0)->data(Qt::BackgroundRole).isValid());
        QVERIFY(has_mark(w->thumb_list->item(1)));
        QCOMPARE(w->coords["b.png"], coords["b.png"]);
    }

    // ------------------------------------------------------------------
    // Qt's own texts, the status bar, keys and pointer

    void qt_texts_are_korean_data()
    {
        // The buttons are kept as plain ints in the table and turned back into the enum in the
        // test.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Ok") << int(QMessageBox::Ok) << "확인";
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << "취소";
        QTest::newRow("Yes") << int(QMessageBox::Yes) << "예(&Y)";
        QTest::newRow("No") << int(QMessageBox::No) << "아니요(&N)";
    }

    void qt_texts_are_korean()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        // Comes before the box and the dialog, whose button texts are looked up when the buttons
        // are made. The translation has to be in place by then.
        DornavyApp w;
        QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::StandardButton(button), &w);
        QCOMPARE(box.button(QMessageBox::StandardButton(button))->text(), text);
        // Qt's own folder dialog speaks Korean too.
        QFileDialog dialog(&w);
        // Without this option the platform may put up its own dialog, and then there would be no
        // Qt button box inside to look at.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("취소"));
        QVERIFY(install_qt_korean());  // again: still one translator
        // Installing again must not add a second translator: one for the whole application is
        // enough, however many windows were made before.
        QCOMPARE(qApp->findChildren<QTranslator*>().size(), 1);
    }

    void status_after_load_and_run_data()
    {
        QTest::addColumn<QString>("source");  // "pdf:<name>" or "folder:<name>"
        QTest::addColumn<bool>("run");
        QTest::addColumn<QString>("status");  // %1: the crop folder
        QTest::newRow("pdf") << "pdf:doc.pdf" << false << "불러옴: doc.pdf (2쪽)";
        // The file name holds "%2", which is also a marker for arg(). If the name were put in
        // first and the page count second, the count would replace part of the name. The expected
        // text shows the name untouched.
        QTest::newRow("pdf with a place marker in its name")
            << "pdf:a%2b.pdf" << false << "불러옴: a%2b.pdf (2쪽)";
        QTest::newRow("folder") << "folder:pages" << false << "불러옴: pages (2쪽)";
        QTest::newRow("folder typed with a slash") << "folder:pages/" << false << "불러옴: pages (2쪽)";
        QTest::newRow("run") << "folder:pages" << true << "실행 완료: 파일 3개를 %1에 저장했습니다";
    }

    void status_after_load_and_run()
    {
        QFETCH(QString, source);
        QFETCH(bool, run);
        QFETCH(QString, status);
        write_settings(R"({"ppi": 72, "output_width": 300})");
        const QString kind = source.section(':', 0, 0), name = source.section(':', 1);
        auto w = shown_window();
        if (kind == "pdf") {
            write_plain_pdf(dir() + '/' + name, 2);
            w->_load_pdf_from_drop(dir() + '/' + name);
        } else {
            QDir().mkpath(dir() + "/pages");
            make_page(dir() + "/pages", "a.png", 200, 300);
            make_page(dir() + "/pages", "b.png", 200, 300);
            w->_load_images_from_path(dir() + '/' + name);
        }
        QTRY_VERIFY_WITH_TIMEOUT(w->images.size() == 2 && idle(*w), 60000);
        QVERIFY(!w->btn_open_folder->isVisible());
        if (run) {
            // Two boxes on one page and one on the other, set directly without an analysis. Each
            // box becomes one file, which gives the 3 in the status text.
            w->coords = {{"a.png", {{10, 10, 60, 60}, {70, 70, 120, 120}}}, {"b.png", {{5, 5, 50, 50}}}};
            w->run_crop();
            QTRY_VERIFY_WITH_TIMEOUT(idle(*w), 60000);
            // The expected text has a place for the folder, because the temporary folder's path is
            // known only while the test runs.
            status = status.arg(QDir::toNativeSeparators(dir() + "/crop"));
            QCOMPARE(entries(dir() + "/crop").size(), 3);
            QVERIFY(w->btn_open_folder->isVisible());
            QCOMPARE(w->btn_open_folder->text(), QString("폴더 열기"));
            // While the handler is set, opening a file URL calls the catcher and no file manager
            // starts. It is unset again before the catcher goes out of scope, so that no handler
            // points to a destroyed object.
            UrlCatcher catcher;
            QDesktopServices::setUrlHandler("file", &catcher, "open");
            QTest::mouseClick(w->btn_open_folder, Qt::LeftButton);
            QDesktopServices::unsetUrlHandler("file");
            QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(dir() + "/crop")});
        } else {
            QVERIFY(!w->btn_open_folder->isVisible());
        }
        QCOMPARE(w->lbl_summary->text(), status);

        // A reset forgets it, folder button and all.
        BoxAnswerer yes("예");
        BoxAnswerer notice("확인");
        w->reset_app();
        QVERIFY(w->lbl_summary->text().isEmpty());
        QVERIFY(!w->btn_open_folder->isVisible());
    }

    void arrow_keys_move_selected_boxes_data()
    {
        // In `keys`, presses are separated by blanks: an optional S for Shift, then L, R, U or D.
        // An arrow moves a box by 1 pixel, with Shift by 10. "R*5" is one press and five repeats,
        // so 50 becomes 56, and a single undo takes all six back.
        QTest::addColumn<Box>("box");        // on a 200 x 300 page, selected
        QTest::addColumn<QString>("focus");  // "view", "list" or "path"
        // Presses; "*n": held, repeating n times. "marked" repeats are flagged
        // as such; "timed" ones only share their time with the release before.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<Box>("moved");
        QTest::addColumn<Box>("after_undo");  // after one Ctrl+Z

        const Box b{50, 60, 100, 120};
        QTest::newRow("right") << b << "view" << "R" << Box{51, 60, 101, 120} << b;
        QTest::newRow("shift+down") << b << "view" << "SD" << Box{50, 70, 100, 130} << b;
        QTest::newRow("left, up") << b << "view" << "L U" << Box{49, 59, 99, 119} << Box{49, 60, 99, 120};
        QTest::newRow("from the thumbnails") << b << "list" << "L" << Box{49, 60, 99, 120} << b;
        QTest::newRow("held key is one step") << b << "view" << "R*5" << Box{56, 60, 106, 120} << b;
        QTest::newRow("held key, repeats told by time")
            << b << "view" << "R*5t" << Box{56, 60, 106, 120} << b;
        QTest::newRow("two presses are two steps")
            << b << "view" << "R R" << Box{52, 60, 102, 120} << Box{51, 60, 101, 120};
        // The box touches the left edge, so the move comes to nothing and the test also expects no
        // undo step for it.
        QTest::newRow("left edge") << Box{0, 10, 40, 50} << "view" << "L" << Box{0, 10, 40, 50}
                                   << Box{0, 10, 40, 50};
        // The last column of a page 200 wide is 199. From 195 only 4 of the 10 pixels are left,
        // and both sides move by 4, so the box keeps its width of 45.
        QTest::newRow("shift+right to the last column")
            << Box{150, 10, 195, 50} << "view" << "SR" << Box{154, 10, 199, 50} << Box{150, 10, 195, 50};
        QTest::newRow("shift+up to the top")
            << Box{30, 4, 80, 40} << "view" << "SU" << Box{30, 0, 80, 36} << Box{30, 4, 80, 40};
        QTest::newRow("shift+down to the last row")
            << Box{30, 250, 80, 293} << "view" << "SD" << Box{30, 256, 80, 299} << Box{30, 250, 80, 293};
        // The box already sticks out on the left. A step further out is refused, a step back in is
        // allowed, and the box is not pulled to the edge by force: -20 becomes -19.
        QTest::newRow("past the edge, not further out")
            << Box{-20, 10, 40, 50} << "view" << "L R" << Box{-19, 10, 41, 50} << Box{-20, 10, 40, 50};
        QTest::newRow("path field keeps its arrows") << b << "path" << "R L" << b << b;
    }

    void arrow_keys_move_selected_boxes()
    {
        QFETCH(Box, box);
        QFETCH(QString, focus);
        QFETCH(QString, keys);
        QFETCH(Box, moved);
        QFETCH(Box, after_undo);
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300), make_page(dir(), "q.png", 200, 300)},
                   {{"p.png", {box, {150, 200, 190, 280}}}});
        w->thumb_list->setCurrentRow(0);
        QWidget* target = focus == "view" ? static_cast<QWidget*>(w->graphics_view)
                          : focus == "list" ? static_cast<QWidget*>(w->thumb_list)
                                            : static_cast<QWidget*>(w->txt_pdf);
        // setText leaves the cursor at the end, position 3. In the row where the path field has
        // the focus, Right cannot go further and Left brings it to 2, which is checked below as
        // proof that the field got its keys.
        w->txt_pdf->setText("abc");
        target->setFocus();
        w->resizable_rect_items[0]->setSelected(true);
        const int steps_before = w->undo_stack->count();

        ulong time = 1000;
        for (QString press : keys.split(' ')) {
            // The trailing t is taken off first, so that the number after the star can be read as
            // it stands.
            const bool timed = press.endsWith('t');
            if (timed)
                press.chop(1);
            const bool shift = press.startsWith('S');
            const QChar dir = press.at(shift ? 1 : 0);
            const int key = dir == 'L' ? Qt::Key_Left : dir == 'R' ? Qt::Key_Right
                            : dir == 'U' ? Qt::Key_Up : Qt::Key_Down;
            const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
            const int repeats = press.contains('*') ? press.section('*', 1).toInt() : 0;
            // The clock moves on by 100 ms before each fresh press and each final release, so
            // separate presses are clearly apart in time.
            send_key(target, QEvent::KeyPress, key, mods, false, time += 100);
            for (int i = 0; i < repeats; ++i) {
                time += 40;
                // A held key arrives as pairs of release and press with one common time. With "t"
                // the pairs have no repeat flag, and the shared time is all that tells them from
                // new presses.
                send_key(target, QEvent::KeyRelease, key, mods, !timed, time);
                send_key(target, QEvent::KeyPress, key, mods, !timed, time);
            }
            send_key(target, QEvent::KeyRelease, key, mods, false, time += 100);
        }

        QCOMPARE(w->coords["p.png"][0], moved);
        QCOMPARE(w->resizable_rect_items[0]->get_box(), moved);
        QVERIFY(w->resizable_rect_items[0]->isSelected());
        QCOMPARE(w->coords["p.png"][1], (Box{150, 200, 190, 280}));  // not selected
        // Also holds when the list has the focus, where an arrow would normally go to another
        // page: a selected box takes the key first.
        QCOMPARE(w->current_idx, 0);
        if (focus == "path")
            QCOMPARE(w->txt_pdf->cursorPosition(), 2);
        // Nothing moved, so there must be nothing to undo. An empty step would make the user press
        // Ctrl+Z without effect.
        if (moved == box) {
            QCOMPARE(w->undo_stack->count(), steps_before);
            return;
        }
        // Takes back the last step. For a held key that is the whole run, for two presses only the
        // second, as `after_undo` says.
        w->undo_edit();
        QCOMPARE(w->coords["p.png"][0], after_undo);
        QCOMPARE(w->resizable_rect_items[0]->get_box(), after_undo);
    }

    // Without a selected box the thumbnail list keeps its arrows.
    void arrow_keys_without_a_selection()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300), make_page(dir(), "q.png", 200, 300)},
                   {{"p.png", {{50, 60, 100, 120}}}});
        w->thumb_list->setCurrentRow(0);
        w->thumb_list->setFocus();
        QTest::keyClick(w->thumb_list, Qt::Key_Down);
        // The same key that moves a selected box changes the page here, because the box on this
        // page is not selected.
        QCOMPARE(w->current_idx, 1);
        QCOMPARE(w->coords["p.png"], (QVector<Box>{{50, 60, 100, 120}}));
        QCOMPARE(w->undo_stack->count(), 0);
    }

    void ctrl_wheel_zooms_under_the_pointer_data()
    {
        // The pointer positions are given as fractions, so they suit any viewport size. They lie
        // away from the centre, since a zoom about the centre would pass there by accident.
        QTest::addColumn<int>("start");
        QTest::addColumn<QPointF>("at");  // fraction of the viewport
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("zoom");
        QTest::newRow("in, top left") << 150 << QPointF(0.2, 0.25) << 120 << 160;
        QTest::newRow("in, bottom right") << 200 << QPointF(0.85, 0.8) << 120 << 210;
        QTest::newRow("out, left") << 300 << QPointF(0.1, 0.5) << -120 << 290;
    }

    void ctrl_wheel_zooms_under_the_pointer()
    {
        QFETCH(int, start);
        QFETCH(QPointF, at);
        QFETCH(int, delta);
        QFETCH(int, zoom);
        auto w = shown_window();
        // Larger than the view both ways at every zoom of the table, so that
        // both scroll bars have room to keep the point in place.
        load_pages(*w, {make_page(dir(), "p.png", 600, 600)}, {});
        w->slider_zoom->setValue(start);
        QApplication::processEvents();  // the scroll bars come and go queued
        QWidget* vp = w->graphics_view->viewport();
        const QPointF pos(vp->width() * at.x(), vp->height() * at.y());
        // The scene point under the pointer before the zoom. Mapping it forward again after the
        // zoom shows how far it has slipped.
        const QPointF under = w->graphics_view->viewportTransform().inverted().map(pos);

        // Made here and not with send_wheel, which puts the pointer in the middle of the viewport.
        QWheelEvent wheel(pos, QPointF(vp->mapToGlobal(pos.toPoint())), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &wheel);
        QApplication::processEvents();

        QCOMPARE(w->slider_zoom->value(), zoom);
        const QPointF now = w->graphics_view->viewportTransform().map(under);
        // Scroll bars move in whole pixels, so the point cannot be held exactly; 2 pixels in all
        // are allowed.
        QVERIFY2((now - pos).manhattanLength() <= 2,
                 qPrintable(QString("(%1, %2) went to (%3, %4)")
                                .arg(pos.x()).arg(pos.y()).arg(now.x()).arg(now.y())));
        QCOMPARE(w->slider_zoom->toolTip(), QString("확대/축소 %1% (Ctrl + 휠)").arg(zoom));
    }

    void every_button_has_a_tooltip()
    {
        auto w = shown_window();
        QStringList missing;
        // findChildren goes through all levels, so a button added anywhere in the window later
        // falls under this rule. The names are collected first, and one failure then lists all
        // buttons that lack a tooltip.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->toolTip().isEmpty())
                missing << b->text() + b->metaObject()->className();
        for (QSlider* s : w->findChildren<QSlider*>())
            if (s->toolTip().isEmpty())
                missing << "slider";
        QCOMPARE(missing, QStringList());
        QVERIFY(w->btn_zoom_in->toolTip().contains("Ctrl + 휠"));
        QVERIFY(w->btn_zoom_out->toolTip().contains("Ctrl + 휠"));
        QCOMPARE(w->slider_zoom->toolTip(), QString("확대/축소 100% (Ctrl + 휠)"));
        // The dialog is a window of its own and made on demand, so the search above does not reach
        // it.
        SettingsDialog dialog(w->cfg, w.get());
        QVERIFY(!dialog.btn_ok->toolTip().isEmpty());
    }

    // The shown page's thumbnail is framed, whether or not the list has a
    // current row; a page with boxes keeps its pink mark under the frame.
    void shown_thumbnail_keeps_its_mark()
    {
        auto w = shown_window();
        load_pages(*w, {make_page(dir(), "p.png", 200, 300), make_page(dir(), "q.png", 200, 300)},
                   {{"p.png", {{50, 60, 100, 120}}}, {"q.png", {{50, 60, 100, 120}}}});
        // The frame is painted in the palette's highlight colour, so the test asks the palette and
        // does not depend on a theme.
        const QColor frame = w->thumb_list->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor pink(255, 200, 200);
        for (const int shown : {0, 1}) {
            if (shown == 1) {
                w->thumb_list->setFocus();
                QTest::keyClick(w->thumb_list, Qt::Key_Down);  // to the current row, then the next
                if (w->current_idx != 1)
                    QTest::keyClick(w->thumb_list, Qt::Key_Down);
                QCOMPARE(w->current_idx, 1);
            }
            QApplication::processEvents();
            const QImage shot = w->thumb_list->viewport()->grab().toImage();
            // Right of the page's icon, above its number.
            const auto at = [&](int row, int in_from_right) {
                // The picture from grab() is in device pixels and the item rectangle in logical
                // ones, hence the ratio. The inset counts from the right edge: 2 pixels in lies on
                // the frame, 10 pixels in lies on the background inside it.
                const QRect r = w->thumb_list->visualItemRect(w->thumb_list->item(row));
                const double ratio = shot.devicePixelRatio();
                return shot.pixelColor(int((r.right() - in_from_right) * ratio), int((r.top() + 20) * ratio));
            };
            // With two rows, the one not shown is 1 - shown. Both pages have a box, so the other
            // row has to be pink right to its edge.
            const int other = 1 - shown;
            QCOMPARE(at(shown, 2), frame);  // the frame of the shown page
            QCOMPARE(at(shown, 10), pink);  // its mark inside the frame
            QCOMPARE(at(other, 2), pink);   // another marked page: no frame
            QCOMPARE(at(other, 10), pink);
        }
    }

    // ------------------------------------------------------------------
    // Stopping a job

    void stop_a_job_data()
    {
        QTest::addColumn<QString>("job");  // "pdf", "analysis" or "export"
        QTest::addColumn<QString>("how");  // "button" or "Esc"
        QTest::newRow("pdf, 중지") << "pdf" << "button";
        QTest::newRow("pdf, Esc") << "pdf" << "Esc";
        QTest::newRow("analysis, 중지") << "analysis" << "button";
        QTest::newRow("export, 중지") << "export" << "button";
        QTest::newRow("export, Esc") << "export" << "Esc";
    }

    // Stopped after its first page or crop file: what it finished is taken
    // over as after a failure, whole, and the status bar says it stopped.
    void stop_a_job()
    {
        // The job is stopped from inside its first progress report. Two handlers share the
        // semaphore: one holds the worker after its first unit, the other stops the job in the
        // window's thread and then lets the worker go on.
        QFETCH(QString, job);
        QFETCH(QString, how);
        // Pages that take a while to draw, so the stop lands mid-document.
        write_settings(R"({"ppi": 600, "output_width": 300, "output_format": "png"})");
        // The job waits after its first unit until the stop was given, so
        // that it cannot finish first on a busy machine. Made before the
        // window, which waits for the job as it goes.
        QSemaphore stop_given;
        auto w = shown_window();
        QVERIFY(w->btn_stop->isHidden());
        QVERIFY(!w->action_stop->isEnabled());
        const QString pages_dir = dir() + "/pages";
        int total = 0;
        if (job == "pdf") {
            write_plain_pdf(dir() + "/doc.pdf", 10);
            total = 10;
        } else {
            QDir().mkpath(pages_dir);
            // An analysis counts pages, so it gets 80 of them. An export counts boxes, so a single
            // page with 300 boxes will do.
            total = job == "analysis" ? 80 : 300;
            const int page_count = job == "analysis" ? total : 1;
            for (int i = 0; i < page_count; ++i)
                make_page(pages_dir, QString("p%1.png").arg(i, 3, 10, QLatin1Char('0')), 900, 900);
            w->_load_images_from_path(pages_dir);
            if (job == "export") {
                QVector<Box> boxes;
                // A grid of 20 columns with overlapping boxes. Number 21 is in column 1 of row 1
                // and becomes (40, 50, 100, 120). The last one ends at (820, 770), so all of them
                // lie on the 900 x 900 page.
                for (int i = 0; i < total; ++i)
                    boxes << Box{(i % 20) * 40, (i / 20) * 50, (i % 20) * 40 + 60, (i / 20) * 50 + 70};
                w->coords = {{"p000.png", boxes}};
            }
        }

        // Stop when the first page or crop is reported done.
        QString format_seen;
        bool asked = false;
        // More reports may already be on their way when the stop is given, so anything after the
        // first is ignored. The button has to be usable at that moment and be disabled at once by
        // the stop, so that it cannot be given twice.
        const auto stop_at_first = [&](int done, int of) {
            if (asked)
                return;
            asked = true;
            QCOMPARE(done, 1);
            // Read while the job is still running, since the bar is hidden again by the time the
            // test can check its text.
            format_seen = w->progress_bar->text();
            QVERIFY(w->btn_stop->isVisible());
            QVERIFY(w->btn_stop->isEnabled());
            QCOMPARE(of, total);
            if (how == "button")
                QTest::mouseClick(w->btn_stop, Qt::LeftButton);
            else
                QTest::keyClick(w->graphics_view, Qt::Key_Escape);
            QVERIFY(!w->btn_stop->isEnabled());
        };
        const auto wait_for_stop = [&](int done, int) {
            // Runs in the worker's thread and blocks it there. The time limit lets the job go on
            // after a minute if the stop did not come, so a failure ends the test and does not
            // freeze it.
            if (done == 1)
                stop_given.tryAcquire(1, 60000);
        };
        // The release stands outside stop_at_first on purpose: a failed check in there returns
        // early, and the worker would otherwise stay blocked.
        const auto stop_and_release = [&](int done, int of) {
            stop_at_first(done, of);
            stop_given.release();
        };
        // The first connection names `this` as its context, so the call is queued to the window's
        // thread. The second has no context and runs directly in the worker. Their order matters:
        // slots are called as connected, so the stop is posted before the worker blocks. The other
        // way round, the worker would wait out its full minute first.
        if (job == "pdf") {
            w->_load_pdf_from_drop(dir() + "/doc.pdf");
            connect(w->loader_thread, &PDFLoadThread::progress_counted, this, stop_and_release);
            connect(w->loader_thread, &PDFLoadThread::progress_counted, wait_for_stop);
        } else if (job == "analysis") {
            w->analyze();
            connect(w->analyze_thread, &AnalyzeThread::progress_counted, this, stop_and_release);
            connect(w->analyze_thread, &AnalyzeThread::progress_counted, wait_for_stop);
        } else {
            w->run_crop();
            connect(w->crop_thread, &CropThread::progress_counted, this, stop_and_release);
            connect(w->crop_thread, &CropThread::progress_counted, wait_for_stop);
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle(*w), 120000);
        QVERIFY(asked);
        // The text is expected to end in the count, for example "% (1 / 10)" for the PDF, whatever
        // percentage stands before it.
        QVERIFY2(format_seen.endsWith(QString("% (1 / %1)").arg(total)), qPrintable(format_seen));
        QVERIFY(w->btn_stop->isHidden());
        QVERIFY(!w->action_stop->isEnabled());
        QVERIFY(!QApplication::activeModalWidget());  // a stop is no failure to report

        if (job == "pdf") {
            const QStringList files = entries(dir() + "/resources");
            // At least one page was finished and not all of them, which shows that the stop landed
            // in the middle of the job.
            QVERIFY2(!files.isEmpty() && files.size() < total, qPrintable(files.join(' ')));
            // The window has to take over exactly the files that were written. A file without a
            // thumbnail, or a thumbnail without a file, would be left from the interrupted page.
            QCOMPARE(w->images.size(), files.size());
            for (const QString& page : w->images)
                QVERIFY2(!QImage(page).isNull(), qPrintable(page));
            QCOMPARE(w->thumb_list->count(), files.size());
            QCOMPARE(w->lbl_summary->text(),
                     QString("불러오기 중지됨: doc.pdf (%1쪽까지)").arg(files.size()));
        } else if (job == "analysis") {
            QVERIFY2(!w->coords.isEmpty() && w->coords.size() < total,
                     qPrintable(QString::number(w->coords.size())));
            // The sum is taken from what the window holds, so the status text is checked against
            // the boxes that were really kept.
            int boxes = 0;
            for (const QVector<Box>& page : qAsConst(w->coords))
                boxes += page.size();
            QCOMPARE(w->lbl_summary->text(),
                     QString("분석 중지됨: %1쪽에서 상자 %2개").arg(w->coords.size()).arg(boxes));
        } else {
            const QStringList files = entries(dir() + "/crop");
            QVERIFY2(!files.isEmpty() && files.size() < total, qPrintable(QString::number(files.size())));
            // The names show that the crops belong to the page p000, and loading each one shows
            // that the stop left no half-written picture.
            for (const QString& name : files) {
                QVERIFY2(name.startsWith("p000-") && name.endsWith(".png"), qPrintable(name));
                QVERIFY2(!QImage(dir() + "/crop/" + name).isNull(), qPrintable(name));
            }
            QCOMPARE(w->lbl_summary->text(),
                     QString("실행 중지됨: 파일 %1개를 %2에 저장했습니다")
                         .arg(files.size())
                         .arg(QDir::toNativeSeparators(dir() + "/crop")));
            QVERIFY(w->btn_open_folder->isVisible());
            QCOMPARE(w->images.size(), 1);
        }
    }

    // Closing the window while a page is being drawn at 1200 ppi cuts the
    // page short: no page of it is written, and every job has ended when
    // the close returns.
    void close_during_a_long_job()
    {
        write_settings(R"({"ppi": 1200, "output_width": 300, "output_format": "png"})");
        write_plain_pdf(dir() + "/doc.pdf", 10);
        auto w = shown_window();
        w->_load_pdf_from_drop(dir() + "/doc.pdf");
        // A guarded pointer, because the thread object may be deleted while the window closes. It
        // then turns to null, and the check below accepts that as finished.
        QPointer<PDFLoadThread> job = w->loader_thread;
        QVERIFY(job);
        // Closing has to meet a job that is really running, otherwise the test would pass without
        // cutting anything short.
        QTRY_VERIFY(job->isRunning());
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QVERIFY(!job || job->isFinished());
        // The folder has to be empty, so a partly written page would count against the close as
        // much as a finished one.
        QCOMPARE(entries(dir() + "/resources"), QStringList());
        w.reset();
    }

    void delete_without_pages_does_nothing()
    {
        DornavyApp w;
        // Tried by the key and by the direct call, since both ways have to cope with a window that
        // has no page and no selection.
        QTest::keyClick(w.graphics_view, Qt::Key_Delete);
        w.delete_selected_items();
        QVERIFY(w.coords.isEmpty());
        QVERIFY(w.scene->items().isEmpty());
    }

private:
    // Looks for the temporary rectangle that is shown while a box is being drawn. It stands
    // outside the slots section, so Qt Test does not take it for a test.
    static bool view_has_outline(QGraphicsScene* scene)
    {
        for (QGraphicsItem* item : scene->items())
            if (qgraphicsitem_cast<TempRectItem*>(item))
                return true;
        return false;
    }
};

// Generates main() with an application object and runs the class above. The moc output is included
// right after it because the classes with Q_OBJECT are defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
