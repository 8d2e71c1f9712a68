// Editing on the real window through keys and the mouse: undo and redo of
// every kind of box edit, copy and paste between pages, page keys, snapping
// a box to the ink inside it.

#include "main_window.h"
#include "test_util.h"
#include "ui_components.h"

#include <QAction>
#include <QClipboard>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <memory>

namespace {

// Dark enough for the detector to find and a snap to sit on.
const QColor INK(40, 40, 40);

// A key as the keyboard sends it: to whichever widget has the focus, so
// the window's shortcuts see it as they would a real key.
void key(int k, Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(k), mods);
}

QString page_name(const DornavyApp& w, int idx)
{
    return QFileInfo(w.images[idx]).fileName();
}

// The window shows its state truly: the page's items match its entry, and
// every thumbnail is marked exactly when its page has boxes.
bool consistent(const DornavyApp& w)
{
    if (boxes_of_items(w) != w.coords.value(page_name(w, w.current_idx)))
        return false;
    for (int i = 0; i < w.images.size(); ++i)
        if (has_mark(w.thumb_list->item(i)) != !w.coords.value(page_name(w, i)).isEmpty())
            return false;
    return true;
}

// Double-clicks a scene point as the mouse does: click, then the second press.
void double_click(QGraphicsView* view, const QPointF& scene_point)
{
    const QPoint p = view->mapFromScene(scene_point);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
}

}  // namespace

class TestEditing : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempCwd> tmp;

    // Two pages of 200 x 300 in the folder "pages": a.png with two blocks,
    // each inside a box with a white margin (the detector finds the larger
    // one), b.png with one block.
    const QRect block_a1{40, 50, 80, 60};
    const QRect block_a2{25, 150, 150, 140};
    const BoxMap start_map{{"a.png", {{30, 40, 130, 120}, {15, 140, 185, 295}}},
                           {"b.png", {{5, 5, 60, 60}}}};

    std::unique_ptr<DornavyApp> window_on_pages()
    {
        QDir().mkpath("pages");
        write_page("pages/a.png", QSize(200, 300), {block_a1, block_a2}, INK);
        write_page("pages/b.png", QSize(200, 300), {QRect(60, 80, 90, 120)}, INK);
        auto w = std::make_unique<DornavyApp>();
        w->show();
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("window not active");
        w->_load_images_from_path("pages");
        w->coords = start_map;
        w->update_thumbnails();
        w->show_page(0);
        w->slider_zoom->setValue(50);
        w->graphics_view->setFocus();
        return w;
    }

    static bool wait_for_analysis(DornavyApp& w)
    {
        return QTest::qWaitFor([&w] { return w.progress_bar->isHidden(); }, 30000);
    }

private slots:
    void initTestCase() { quiet_size_hint_warnings(); }

    void init()
    {
        tmp = std::make_unique<TempCwd>();
        QVERIFY(tmp->isValid());
    }

    void cleanup() { tmp.reset(); }

    // Each edit is one step: undone it gives the box map back exactly, redone
    // the edited one, with canvas and thumbnails following.
    void undo_and_redo_data()
    {
        QTest::addColumn<QString>("edit");
        for (const char* edit : {"draw", "delete", "corner drag", "analyze", "paste", "snap"})
            QTest::newRow(edit) << QString(edit);
    }

    void undo_and_redo()
    {
        QFETCH(QString, edit);
        auto w = window_on_pages();
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();
        QCOMPARE(w->undo_stack->count(), 0);

        if (edit == "draw") {
            drag(vp, view->mapFromScene(QPointF(140, 10)), view->mapFromScene(QPointF(190, 40)),
                 Qt::ShiftModifier);
            QCOMPARE(w->coords["a.png"].size(), 3);
        } else if (edit == "delete") {
            QTest::mouseClick(vp, Qt::LeftButton, {}, view->mapFromScene(QPointF(60, 80)));
            QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier,
                              view->mapFromScene(QPointF(50, 200)));
            QCOMPARE(w->scene->selectedItems().size(), 2);
            key(Qt::Key_Delete, Qt::NoModifier);
            QVERIFY(w->coords["a.png"].isEmpty());
        } else if (edit == "corner drag") {
            // Several moves, one step.
            drag(vp, view->mapFromScene(QPointF(130, 120)), view->mapFromScene(QPointF(160, 150)),
                 Qt::NoModifier);
            QCOMPARE(w->coords["a.png"][1], start_map["a.png"][1]);
            QVERIFY(w->coords["a.png"][0] != start_map["a.png"][0]);
        } else if (edit == "analyze") {
            // Boxes exist, so it asks; the emptying and the result are one step.
            BoxAnswerer again("다시 분석");
            QTest::mouseClick(w->btn_analyze, Qt::LeftButton);
            QVERIFY(again.answered);
            QVERIFY(wait_for_analysis(*w));
            QVERIFY(!w->coords.isEmpty());
            // The question box had the keyboard; give it back to the canvas.
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            view->setFocus();
        } else if (edit == "paste") {
            key(Qt::Key_C);
            key(Qt::Key_PageDown);
            QCOMPARE(w->current_idx, 1);
            key(Qt::Key_V);
            QCOMPARE(w->coords["b.png"], start_map["b.png"] + start_map["a.png"]);
            QCOMPARE(w->scene->selectedItems().size(), 2);
            QVERIFY(!w->resizable_rect_items[0]->isSelected());
        } else if (edit == "snap") {
            double_click(view, QPointF(60, 80));
            QCOMPARE(w->coords["a.png"][0], (Box{40, 50, 120, 110}));
            QCOMPARE(w->resizable_rect_items[0]->get_box(), (Box{40, 50, 120, 110}));
            QVERIFY(w->resizable_rect_items[0]->isSelected());  // the click still selects
        }
        const BoxMap edited = w->coords;
        QVERIFY(edited != start_map);
        QCOMPARE(w->undo_stack->count(), 1);
        QVERIFY(consistent(*w));

        key(Qt::Key_Z);
        QCOMPARE(w->coords, start_map);
        QVERIFY(consistent(*w));
        key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->coords, edited);
        QVERIFY(consistent(*w));
        key(Qt::Key_Z);
        key(Qt::Key_Y);
        QCOMPARE(w->coords, edited);
        QVERIFY(consistent(*w));
        key(Qt::Key_Y);  // nothing left to redo
        QCOMPARE(w->coords, edited);
    }

    // Undo goes back to the page that it changes, as if its thumbnail was clicked.
    void undo_shows_the_changed_page()
    {
        auto w = window_on_pages();
        QGraphicsView* view = w->graphics_view;
        drag(view->viewport(), view->mapFromScene(QPointF(140, 10)),
             view->mapFromScene(QPointF(190, 40)), Qt::ShiftModifier);
        key(Qt::Key_PageDown);
        QCOMPARE(w->current_idx, 1);
        QCOMPARE(w->lbl_page->text(), QString("< 2 >"));

        key(Qt::Key_Z);
        QCOMPARE(w->current_idx, 0);
        QCOMPARE(w->thumb_list->currentRow(), 0);
        QCOMPARE(w->lbl_page->text(), QString("< 1 >"));
        QCOMPARE(w->coords, start_map);
        QVERIFY(consistent(*w));

        key(Qt::Key_End);
        QCOMPARE(w->current_idx, 1);
        key(Qt::Key_Y);
        QCOMPARE(w->current_idx, 0);
        QCOMPARE(w->coords["a.png"].size(), 3);
        QVERIFY(consistent(*w));
    }

    // A box pasted onto a smaller page keeps its size where the page has room
    // for it, moved just inside; only a side longer than the page's is cut to
    // the page. Every paste is one step of its own.
    void paste_onto_a_smaller_page_data()
    {
        QTest::addColumn<Box>("copied");
        QTest::addColumn<Box>("pasted");
        QTest::newRow("inside, stays") << Box{10, 10, 60, 60} << Box{10, 10, 60, 60};
        QTest::newRow("over the far edges, moved in") << Box{300, 200, 390, 290} << Box{110, 60, 200, 150};
        QTest::newRow("before the page, moved in") << Box{-20, -10, 40, 50} << Box{0, 0, 60, 60};
        QTest::newRow("wider than the page") << Box{150, 20, 390, 80} << Box{0, 20, 200, 80};
        QTest::newRow("taller, over the right edge") << Box{180, 10, 230, 290} << Box{150, 0, 200, 150};
        QTest::newRow("larger both ways") << Box{0, 0, 400, 300} << Box{0, 0, 200, 150};
    }

    void paste_onto_a_smaller_page()
    {
        QFETCH(Box, copied);
        QFETCH(Box, pasted);
        QDir().mkpath("pages");
        write_page("pages/a.png", QSize(400, 300));
        write_page("pages/b.png", QSize(200, 150));
        DornavyApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w._load_images_from_path("pages");
        const Box other{20, 200, 80, 260};
        w.coords = {{"a.png", {copied, other}}};
        w.update_thumbnails();
        w.show_page(0);
        w.graphics_view->setFocus();

        // An edit on the first page, then a copy: a selection copies only
        // itself, nothing selected copies every box.
        w.resizable_rect_items[1]->setSelected(true);
        key(Qt::Key_Delete, Qt::NoModifier);
        QCOMPARE(w.coords["a.png"], QVector<Box>({copied}));
        w.resizable_rect_items[0]->setSelected(true);
        key(Qt::Key_C);
        QCOMPARE(w.box_clipboard, QVector<Box>({copied}));
        w.resizable_rect_items[0]->setSelected(false);
        key(Qt::Key_C);
        QCOMPARE(w.box_clipboard, QVector<Box>({copied}));

        key(Qt::Key_End);
        key(Qt::Key_V);
        QCOMPARE(w.coords["b.png"], QVector<Box>({pasted}));
        QCOMPARE(boxes_of_items(w), QVector<Box>({pasted}));
        QCOMPARE(w.scene->selectedItems().size(), 1);
        QVERIFY(has_mark(w.thumb_list->item(1)));
        // A box that did not come over as it was is told of.
        QCOMPARE(w.statusBar()->currentMessage().isEmpty(), pasted == copied);

        // Undo takes the paste back, not the edit on the other page.
        key(Qt::Key_Z);
        QVERIFY(!w.coords.contains("b.png"));
        QCOMPARE(w.current_idx, 1);
        QVERIFY(!has_mark(w.thumb_list->item(1)));
        QCOMPARE(w.coords["a.png"], QVector<Box>({copied}));
    }

    // A page whose image cannot be read has no area to paste into: a notice
    // says so, and nothing changes.
    void paste_onto_an_unreadable_page_tells()
    {
        QDir().mkpath("pages");
        write_page("pages/a.png", QSize(400, 300));
        write_file("pages/b.png", "not an image");
        DornavyApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w._load_images_from_path("pages");
        w.coords = {{"a.png", {{10, 10, 60, 60}}}};
        w.update_thumbnails();
        w.show_page(0);
        w.graphics_view->setFocus();
        key(Qt::Key_C);
        key(Qt::Key_End);
        QCOMPARE(w.current_idx, 1);
        const int steps = w.undo_stack->count();
        BoxAnswerer notice("확인");
        key(Qt::Key_V);
        QVERIFY(QTest::qWaitFor([&] { return notice.answered; }, 5000));
        QVERIFY2(notice.text.contains("붙여"), qPrintable(notice.text));
        QVERIFY(!w.coords.contains("b.png"));
        QCOMPARE(w.undo_stack->count(), steps);
    }

    void page_keys_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("shown");
        QTest::newRow("next from the first") << 0 << int(Qt::Key_PageDown) << 1;
        QTest::newRow("previous at the first") << 0 << int(Qt::Key_PageUp) << 0;
        QTest::newRow("home at the first") << 0 << int(Qt::Key_Home) << 0;
        QTest::newRow("end from the first") << 0 << int(Qt::Key_End) << 2;
        QTest::newRow("next at the last") << 2 << int(Qt::Key_PageDown) << 2;
        QTest::newRow("end at the last") << 2 << int(Qt::Key_End) << 2;
        QTest::newRow("previous from the last") << 2 << int(Qt::Key_PageUp) << 1;
        QTest::newRow("home from the last") << 2 << int(Qt::Key_Home) << 0;
    }

    void page_keys()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, shown);
        QDir().mkpath("pages");
        for (const char* name : {"p1.png", "p2.png", "p3.png"})
            write_page("pages/" + QString(name), QSize(200, 300), {QRect(20, 20, 50, 50)}, INK);
        DornavyApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w._load_images_from_path("pages");
        w.coords = {{"p1.png", {{10, 10, 80, 80}}}};
        w.thumb_list->setCurrentRow(start);
        QCOMPARE(w.current_idx, start);
        w.graphics_view->setFocus();
        QGraphicsPixmapItem* page_item = w.pixmap_item;

        ::key(key);
        QCOMPARE(w.current_idx, shown);
        QCOMPARE(w.thumb_list->currentRow(), shown);
        QCOMPARE(w.lbl_page->text(), QString("< %1 >").arg(shown + 1));
        if (shown == start)
            QCOMPARE(w.pixmap_item, page_item);  // not even shown again
        QCOMPARE(w.undo_stack->count(), 0);
    }

    // Plain Page Down still scrolls the canvas and leaves the page alone.
    void plain_page_down_scrolls()
    {
        auto w = window_on_pages();
        w->slider_zoom->setValue(300);
        QScrollBar* bar = w->graphics_view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->minimum());
        key(Qt::Key_PageDown, Qt::NoModifier);
        QVERIFY(bar->value() > bar->minimum());
        QCOMPARE(w->current_idx, 0);
    }

    void select_all()
    {
        auto w = window_on_pages();
        key(Qt::Key_A);
        QCOMPARE(w->scene->selectedItems().size(), 2);
        for (const ResizableRectItem* item : w->resizable_rect_items)
            QVERIFY(item->isSelected());
        QCOMPARE(w->undo_stack->count(), 0);
    }

    // Ctrl+A selects every box wherever the focus is, and Delete removes the
    // selected boxes wherever the focus is, except in the path field, where
    // Delete is the text's own.
    void delete_wherever_the_focus_is_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("canvas") << "canvas" << true;
        QTest::newRow("thumbnail") << "thumbnail" << true;
        QTest::newRow("button") << "button" << true;
        QTest::newRow("zoom slider") << "slider" << true;
        QTest::newRow("path field") << "path" << false;
    }

    void delete_wherever_the_focus_is()
    {
        QFETCH(QString, focus);
        QFETCH(bool, deletes);
        auto w = window_on_pages();
        QWidget* target = focus == "canvas"      ? static_cast<QWidget*>(w->graphics_view)
                          : focus == "thumbnail" ? static_cast<QWidget*>(w->thumb_list)
                          : focus == "button"    ? static_cast<QWidget*>(w->btn_run)
                          : focus == "slider"    ? static_cast<QWidget*>(w->slider_zoom)
                                                 : static_cast<QWidget*>(w->txt_pdf);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        if (focus == "path") {
            w->txt_pdf->setText("pages");
            w->txt_pdf->setCursorPosition(0);
            for (ResizableRectItem* item : w->resizable_rect_items)
                item->setSelected(true);
        } else {
            key(Qt::Key_A);
        }
        QCOMPARE(w->scene->selectedItems().size(), 2);

        key(Qt::Key_Delete, Qt::NoModifier);
        if (deletes) {
            QCOMPARE(w->coords["a.png"], QVector<Box>());
            QVERIFY(w->resizable_rect_items.isEmpty());
            QVERIFY(!has_mark(w->thumb_list->item(0)));
            QCOMPARE(w->undo_stack->count(), 1);
        } else {
            QCOMPARE(w->coords, start_map);
            QCOMPARE(w->resizable_rect_items.size(), 2);
            QCOMPARE(w->txt_pdf->text(), QString("ages"));
            QCOMPARE(w->undo_stack->count(), 0);
        }
        QCOMPARE(w->current_idx, 0);
    }

    // A box over white paper only has no ink to snap to.
    void snap_without_ink_changes_nothing()
    {
        auto w = window_on_pages();
        w->coords["b.png"] = {{5, 5, 60, 60}, {150, 10, 190, 290}};
        key(Qt::Key_PageDown);
        QGraphicsView* view = w->graphics_view;
        ResizableRectItem* empty = w->resizable_rect_items[0];
        double_click(view, QPointF(10, 30));
        QVERIFY(empty->isSelected());
        QCOMPARE(empty->rect(), QRectF(5, 5, 55, 55));
        QCOMPARE(w->coords["b.png"], QVector<Box>({{5, 5, 60, 60}, {150, 10, 190, 290}}));
        QCOMPARE(w->undo_stack->count(), 0);

        // Beyond the page there is nothing to keep: the box comes onto the ink.
        w->coords["b.png"] = {{-40, 60, 400, 420}};
        w->show_page(1);
        double_click(view, QPointF(5, 100));
        QCOMPARE(w->coords["b.png"], QVector<Box>({{60, 80, 150, 200}}));
        QCOMPARE(boxes_of_items(*w), w->coords["b.png"]);
    }

    // The tolerance of the white-margin trimmer decides what is paper.
    void snap_follows_the_tolerance_data()
    {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<Box>("snapped");
        // A light grey frame (level 235) round the dark block.
        QTest::newRow("10: the grey is paper") << 10 << Box{50, 50, 100, 100};
        QTest::newRow("0: the grey is ink") << 0 << Box{40, 40, 110, 110};
    }

    void snap_follows_the_tolerance()
    {
        QFETCH(int, tolerance);
        QFETCH(Box, snapped);
        QDir().mkpath("pages");
        QImage img(200, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.fillRect(40, 40, 70, 70, QColor(235, 235, 235));
        p.fillRect(50, 50, 50, 50, Qt::black);
        p.end();
        QVERIFY(img.save("pages/g.png"));
        DornavyApp w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.cfg["white_margin_tolerance"] = tolerance;
        w._load_images_from_path("pages");
        w.coords = {{"g.png", {{10, 10, 190, 190}}}};
        w.show_page(0);
        double_click(w.graphics_view, QPointF(20, 20));
        QCOMPARE(w.coords["g.png"], QVector<Box>({snapped}));
    }

    // A restack is a step while its page's items stand; once the page has
    // been built again there is nothing to restack, and the step is skipped.
    void restack_from_the_context_menu()
    {
        auto w = window_on_pages();
        QGraphicsView* view = w->graphics_view;
        ResizableRectItem* first = w->resizable_rect_items[0];
        DornavyApp* win = w.get();
        const auto choose = [view, win](const QPointF& at, const QString& entry) {
            QTimer::singleShot(50, [entry] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (QAction* a : menu->actions())
                    if (a->text() == entry)
                        a->trigger();
                menu->close();
            });
            const QPoint p = view->mapFromScene(at);
            QContextMenuEvent event(QContextMenuEvent::Mouse, p, view->viewport()->mapToGlobal(p));
            QApplication::sendEvent(view->viewport(), &event);
            // The popup had the keyboard; give it back to the canvas.
            win->activateWindow();
            if (!QTest::qWaitForWindowActive(win))
                qWarning("window not active");
            view->setFocus();
        };
        choose(QPointF(60, 80), "맨 앞으로");
        QCOMPARE(first->zValue(), 2.0);
        QCOMPARE(w->undo_stack->count(), 1);
        key(Qt::Key_Z);
        QCOMPARE(first->zValue(), 1.0);
        key(Qt::Key_Y);
        QCOMPARE(first->zValue(), 2.0);
        QCOMPARE(w->coords, start_map);

        // A draw, a restack, then the page built again by a page change.
        drag(view->viewport(), view->mapFromScene(QPointF(140, 10)),
             view->mapFromScene(QPointF(190, 40)), Qt::ShiftModifier);
        choose(QPointF(60, 80), "맨 앞으로");
        QCOMPARE(w->undo_stack->count(), 3);
        key(Qt::Key_PageDown);
        key(Qt::Key_PageUp);
        key(Qt::Key_Z);  // the restack is gone with its items: the draw is undone
        QCOMPARE(w->coords, start_map);
        QCOMPARE(w->undo_stack->count(), 2);
    }

    // The path field keeps its own text keys; the boxes do not move.
    void path_field_keeps_its_keys()
    {
        auto w = window_on_pages();
        QGraphicsView* view = w->graphics_view;
        drag(view->viewport(), view->mapFromScene(QPointF(140, 10)),
             view->mapFromScene(QPointF(190, 40)), Qt::ShiftModifier);
        const BoxMap edited = w->coords;
        QApplication::clipboard()->clear();

        w->txt_pdf->setText(QString());
        w->txt_pdf->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txt_pdf));
        QTest::keyClicks(w->txt_pdf, "abc");
        key(Qt::Key_Z);
        QVERIFY(w->txt_pdf->text().isEmpty());
        QCOMPARE(w->coords, edited);

        QTest::keyClicks(w->txt_pdf, "xyz");
        key(Qt::Key_A);
        QCOMPARE(w->txt_pdf->selectedText(), QString("xyz"));
        QVERIFY(w->scene->selectedItems().isEmpty());
        key(Qt::Key_C);
        QCOMPARE(QApplication::clipboard()->text(), QString("xyz"));
        QVERIFY(w->box_clipboard.isEmpty());
        key(Qt::Key_End, Qt::NoModifier);
        key(Qt::Key_V);
        QCOMPARE(w->txt_pdf->text(), QString("xyzxyz"));
        QCOMPARE(w->coords, edited);
        QCOMPARE(w->undo_stack->index(), 1);

        // Elsewhere Ctrl+Z is the window's again.
        view->setFocus();
        key(Qt::Key_Z);
        QCOMPARE(w->coords, start_map);
    }

    // Two boxes drawn, one deleted, two undone, one redone, copied to the
    // next page, then Run: one crop file per box of the resulting map.
    void edited_boxes_reach_the_crop_files()
    {
        auto w = window_on_pages();
        w->coords.clear();
        w->update_thumbnails();
        w->show_page(0);
        w->cfg["crop_white_margin"] = false;  // files as large as their boxes
        QGraphicsView* view = w->graphics_view;
        QWidget* vp = view->viewport();
        drag(vp, view->mapFromScene(QPointF(20, 20)), view->mapFromScene(QPointF(120, 90)),
             Qt::ShiftModifier);
        drag(vp, view->mapFromScene(QPointF(30, 150)), view->mapFromScene(QPointF(170, 280)),
             Qt::ShiftModifier);
        const QVector<Box> drawn = w->coords["a.png"];
        QCOMPARE(drawn.size(), 2);
        QTest::mouseClick(vp, Qt::LeftButton, {}, view->mapFromScene(QPointF(60, 60)));
        key(Qt::Key_Delete, Qt::NoModifier);
        QCOMPARE(w->coords["a.png"], QVector<Box>({drawn[1]}));
        key(Qt::Key_Z);
        key(Qt::Key_Z);
        QCOMPARE(w->coords["a.png"], QVector<Box>({drawn[0]}));
        key(Qt::Key_Y);
        QCOMPARE(w->coords["a.png"], drawn);
        key(Qt::Key_C);
        key(Qt::Key_PageDown);
        key(Qt::Key_V);
        QCOMPARE(w->coords["b.png"], drawn);

        QTest::mouseClick(w->btn_run, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&w] { return w->progress_bar->isHidden(); }, 30000));
        QList<QSize> expected;
        for (const QVector<Box>& boxes : qAsConst(w->coords))
            for (const Box& b : boxes)
                expected << QSize(b[2] - b[0], b[3] - b[1]);
        QList<QSize> written;
        for (const QFileInfo& file : QDir("crop").entryInfoList(QDir::Files))
            written << QImage(file.filePath()).size();
        const auto by_size = [](const QSize& a, const QSize& b) {
            return std::make_pair(a.width(), a.height()) < std::make_pair(b.width(), b.height());
        };
        std::sort(expected.begin(), expected.end(), by_size);
        std::sort(written.begin(), written.end(), by_size);
        QCOMPARE(written, expected);
    }

    // Neither a reset nor a load can be taken back, nor what came before them.
    void reset_and_loads_clear_the_history()
    {
        auto w = window_on_pages();
        QGraphicsView* view = w->graphics_view;
        drag(view->viewport(), view->mapFromScene(QPointF(140, 10)),
             view->mapFromScene(QPointF(190, 40)), Qt::ShiftModifier);
        QCOMPARE(w->undo_stack->count(), 1);
        w->_load_images_from_path("pages");
        QCOMPARE(w->undo_stack->count(), 0);
        QVERIFY(w->coords.isEmpty());

        drag(view->viewport(), view->mapFromScene(QPointF(140, 10)),
             view->mapFromScene(QPointF(190, 40)), Qt::ShiftModifier);
        QCOMPARE(w->undo_stack->count(), 1);
        BoxAnswerer yes("예");
        BoxAnswerer ok("확인");
        QTest::mouseClick(w->btn_reset, Qt::LeftButton);
        QVERIFY(yes.answered && ok.answered);
        QCOMPARE(w->undo_stack->count(), 0);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        view->setFocus();
        key(Qt::Key_Z);
        QVERIFY(w->coords.isEmpty());
        QVERIFY(w->images.isEmpty());
        QVERIFY(w->scene->items().isEmpty());
    }
};

QTEST_MAIN(TestEditing)
#include "test_editing.moc"
