// Box items, corner handles and the canvas view, driven through the real
// view with simulated mouse, wheel and key input.

#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

#include "ui_components.h"

namespace {

// Scene items of one type, topmost first.
template <typename T> QList<T*> items_of(QGraphicsScene* scene)
{
    QList<T*> found;
    // qgraphicsitem_cast compares T's Type value with the item's type(), so a class that merely
    // inherited the value of its Qt base would also match unrelated items. The scene's list
    // includes child items such as the corner handles.
    for (QGraphicsItem* item : scene->items(Qt::DescendingOrder))
        if (auto* typed = qgraphicsitem_cast<T*>(item))
            found.append(typed);
    return found;
}

// Counts the presses of one key that reach the scene.
struct KeyCounter : QObject {
    int key = 0;
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The cast to QKeyEvent is valid only after the type check, which the short-circuit
        // guarantees.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key)
            ++presses;
        // Returning false lets the event go on to the watched object, so counting does not change
        // what is being measured.
        return false;
    }
};

}  // namespace

// Fixture and test cases in one class. QtTest runs the parameterless private slots, feeds a slot
// from the rows of its _data partner, and calls init() and cleanup() around each row, so rows
// share no state.
class TestUiComponents : public QObject {
    Q_OBJECT

    std::unique_ptr<QGraphicsScene> scene;
    // Declared after the scene, so it would be destroyed first even without cleanup(); the view
    // may still have an outline to take out of the scene.
    std::unique_ptr<CustomGraphicsView> view;
    // Owned by the scene once added. A test that clears the scene leaves this pointer dangling and
    // must not use it afterwards.
    ResizableRectItem* box = nullptr;  // (100, 150) to (160, 210) on a 200 x 300 page
    QList<QRectF> handed;              // what the view passed to rect_add_callback
    int updates = 0;                   // calls of the box's update_callback

    // Replaces the transform instead of multiplying it, so zoom is absolute. Call it before
    // on_screen(), because zooming and scrolling change which pixel a scene point falls on.
    void set_zoom(double zoom, const QPointF& centre)
    {
        view->setTransform(QTransform::fromScale(zoom, zoom));
        view->centerOn(centre);
    }
    // Rounds to whole pixels, so tests that compare exact rectangles pick points that map back
    // without loss.
    QPoint on_screen(const QPointF& scene_point) const { return view->mapFromScene(scene_point); }
    void press(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods)
    {
        // Mouse input goes to the viewport, the child widget that receives it in a QGraphicsView,
        // and not to the view itself.
        QTest::mousePress(view->viewport(), button, mods, pos);
    }
    // QTest::mouseMove carries no buttons in Qt 5, and drags need them.
    void move(const QPoint& pos, Qt::MouseButtons held, Qt::KeyboardModifiers mods)
    {
        // A move has no button of its own, hence Qt::NoButton; the buttons still held travel in
        // the next argument.
        QMouseEvent event(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos),
                          Qt::NoButton, held, mods);
        // sendEvent() delivers synchronously, so the caller can check the outcome on its next
        // line.
        QApplication::sendEvent(view->viewport(), &event);
    }
    void release(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers mods)
    {
        QTest::mouseRelease(view->viewport(), button, mods, pos);
    }
    // angle is in eighths of a degree, so 120 is one notch of an ordinary wheel. The pixel delta
    // stays empty.
    void wheel(const QPoint& angle, Qt::KeyboardModifiers mods)
    {
        const QPoint pos = view->viewport()->rect().center();
        QWheelEvent event(pos, view->viewport()->mapToGlobal(pos), QPoint(), angle,
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }

private slots:
    // Builds a fresh page, box and visible view. The recorders are emptied last, so nothing that
    // happens during setup is counted.
    void init()
    {
        scene = std::make_unique<QGraphicsScene>();
        // A fixed scene rectangle does not grow when items are added or dragged. It leaves 100
        // units free left of and above the page, and at zoom 1 its 600 x 600 fits the 700 x 700
        // view, so positions do not scroll away during a drag.
        scene->setSceneRect(-100, -100, 600, 600);
        QPixmap page(200, 300);
        page.fill(Qt::white);
        scene->addPixmap(page);
        // The last two arguments repeat the page size; they bound corner drags to x 0..199 and y
        // 0..299.
        box = new ResizableRectItem(QRectF(100, 150, 60, 60),
                                    [this](ResizableRectItem*) { ++updates; }, 200, 300);
        scene->addItem(box);
        view = std::make_unique<CustomGraphicsView>();
        view->setScene(scene.get());
        view->rect_add_callback = [this](const QRectF& r) { handed.append(r); };
        view->resize(700, 700);
        view->show();
        // Mapping between scene and screen depends on the viewport's real size, so wait until the
        // window is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        handed.clear();
        updates = 0;
    }
    // Also runs after a failed check. The view goes first, while the scene it may need to clean up
    // still exists; the scene then deletes the items it holds. Resetting a view that a test
    // already destroyed does nothing.
    void cleanup()
    {
        view.reset();
        scene.reset();
    }

    // Checks a box that belongs to no scene. It lives on the stack, and its handles, being child
    // items, are destroyed with it.
    void construction()
    {
        // A drawn box may reach past the page; it keeps its rectangle.
        ResizableRectItem item(QRectF(-10.5, -20, 300, 400), {}, 200, 300);
        QCOMPARE(item.rect(), QRectF(-10.5, -20, 300, 400));
        QCOMPARE(item.pen().color(), QColor(255, 0, 0));
        QCOMPARE(item.pen().widthF(), 2.0);
        QCOMPARE(item.brush().style(), Qt::NoBrush);
        QCOMPARE(item.zValue(), 1.0);
        // The flags must match exactly: the box can be selected but not moved as a whole.
        QCOMPARE(item.flags(), QGraphicsItem::GraphicsItemFlags(QGraphicsItem::ItemIsSelectable));
        QVERIFY(!item._press_opposite_corner);

        const QRectF r = item.rect();
        // Corner numbering runs clockwise from the top left: 0, 1, 2, 3. Opposite corners
        // therefore differ by 2, so 0 faces 2 and 1 faces 3.
        const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        QCOMPARE(item.handles.size(), 4);
        for (int i = 0; i < 4; ++i) {
            HandleItem* handle = item.handles[i];
            QCOMPARE(handle->corner_index, i);
            QCOMPARE(handle->parentItem(), &item);
            QCOMPARE(handle->parent_rect_ref, &item);
            QCOMPARE(handle->pos(), corners[i]);
            // The rectangle is centred on the handle's own origin, so setting pos() to a corner
            // puts the middle of the handle on it.
            QCOMPARE(handle->rect(), QRectF(-9, -9, 18, 18));
            QCOMPARE(handle->brush().color(), QColor(100, 200, 255));
            QCOMPARE(handle->zValue(), 2.0);
            // ItemIgnoresTransformations keeps the handle the same size on screen at different
            // zooms, and ItemSendsGeometryChanges makes Qt report position changes to
            // itemChange().
            QCOMPARE(handle->flags(), QGraphicsItem::ItemIsMovable
                                          | QGraphicsItem::ItemSendsGeometryChanges
                                          | QGraphicsItem::ItemIgnoresTransformations);
            QCOMPARE(handle->cursor().shape(), Qt::SizeAllCursor);
            QVERIFY(handle->acceptHoverEvents());
            QVERIFY(!handle->mouse_is_dragging);
        }

        // Outside a scene the stacking commands have nothing to compare with.
        item.bring_to_front();
        item.send_to_back();
        QCOMPARE(item.zValue(), 1.0);
    }

    // The pen has to follow the selection state in both directions: deselecting brings back the
    // colour and the width, not just one of them.
    void selection_pens()
    {
        box->setSelected(true);
        QCOMPARE(box->pen().color(), QColor(0, 255, 0));
        QCOMPARE(box->pen().widthF(), 3.0);
        box->setSelected(false);
        QCOMPARE(box->pen().color(), QColor(255, 0, 0));
        QCOMPARE(box->pen().widthF(), 2.0);
    }

    // Expected values are left, top, right, bottom, each cut toward zero by itself. For
    // "fractions_down", right is 10.9 + 5.5 = 16.4, giving 16, and bottom is 20.2 + 5.5 = 25.7,
    // giving 25.
    void get_box_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("whole") << QRectF(10, 20, 30, 40) << QList<int>{10, 20, 40, 60};
        QTest::newRow("fractions_down") << QRectF(10.9, 20.2, 5.5, 5.5) << QList<int>{10, 20, 16, 25};
        // right = trunc(10.9 + 99.8) = 110, not 10 + 99 and not rounded to 111
        QTest::newRow("edges_on_their_own") << QRectF(10.9, 0.6, 99.8, 10.8)
                                            << QList<int>{10, 0, 110, 11};
        // Separates truncation from rounding down: -3.7 gives -3 and -0.5 gives 0, where a floor
        // would give -4 and -1. Right is -3.7 + 2.4 = -1.3, so -1.
        QTest::newRow("toward_zero_negative") << QRectF(-3.7, -0.5, 2.4, 10)
                                              << QList<int>{-3, 0, -1, 9};
    }
    void get_box()
    {
        QFETCH(QRectF, rect);
        QFETCH(QList<int>, expected);
        const ResizableRectItem item(rect);
        const std::array<int, 4> b = item.get_box();
        // The extra parentheses stop the commas inside the braces from being read as separators of
        // macro arguments.
        QCOMPARE((QList<int>{b[0], b[1], b[2], b[3]}), expected);
    }

    // Each row presses one corner, moves it to a target and states the resulting rectangle. The
    // corner opposite the pressed one is the anchor, so the result spans anchor and target,
    // limited to the page when both sizes are given.
    void move_corner_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<int>("img_width");  // -1: not given
        QTest::addColumn<int>("img_height");
        QTest::addColumn<int>("corner");  // -1: no press before the move
        QTest::addColumn<QPointF>("target");
        QTest::addColumn<QRectF>("expected");

        const QRectF r(50, 50, 50, 50);
        // The limits are the last pixel, not the size: 400 becomes 200 - 1 = 199 and 500 becomes
        // 300 - 1 = 299.
        QTest::newRow("past_right_bottom") << r << 200 << 300 << 2 << QPointF(400, 500)
                                           << QRectF(QPointF(50, 50), QPointF(199, 299));
        QTest::newRow("past_left_top") << r << 200 << 300 << 0 << QPointF(-30, -40)
                                       << QRectF(QPointF(0, 0), QPointF(100, 100));
        // Corner 1 is anchored by corner 3 at (50, 100), so moving it to (120, 20) changes the
        // right and top edges and leaves left and bottom alone.
        QTest::newRow("corner_1_against_3") << r << 200 << 300 << 1 << QPointF(120, 20)
                                            << QRectF(QPointF(50, 20), QPointF(120, 100));
        // One size alone is not enough to limit the drag, not even in the direction whose size is
        // known.
        QTest::newRow("free_with_width_only") << r << 200 << -1 << 0 << QPointF(-30, -40)
                                              << QRectF(QPointF(-30, -40), QPointF(100, 100));
        QTest::newRow("free_without_sizes") << r << -1 << -1 << 2 << QPointF(900, 900)
                                            << QRectF(QPointF(50, 50), QPointF(900, 900));
        // A size of 0 counts as given, unlike a missing one; the box then keeps its rectangle and
        // the callback stays silent.
        QTest::newRow("zero_size_image_refuses") << r << 0 << 0 << 2 << QPointF(150, 150) << r;
        QTest::newRow("width_4_refused") << r << 200 << 300 << 2 << QPointF(54, 150) << r;
        // The height would be 54.9 - 50 = 4.9. It is refused, so the minimum of 5 is compared with
        // the unrounded value.
        QTest::newRow("height_4_refused") << r << 200 << 300 << 2 << QPointF(150, 54.9) << r;
        QTest::newRow("width_5_accepted") << r << 200 << 300 << 2 << QPointF(55, 150)
                                          << QRectF(50, 50, 5, 100);
        // Dragging past the anchor at (50, 50) is allowed: the rectangle is normalised to 30 x 40
        // instead of getting a negative size.
        QTest::newRow("flipped_across") << r << 200 << 300 << 2 << QPointF(20, 10)
                                        << QRectF(QPointF(20, 10), QPointF(50, 50));
        // The first accepted drag pulls the opposite corner into the page too.
        QTest::newRow("drawn_box_outside_page") << QRectF(-20, -20, 100, 100) << 200 << 300 << 2
                                                << QPointF(150, 150) << QRectF(0, 0, 150, 150);
        // Without a press there is no anchor, so the move has nothing to span from and is ignored.
        QTest::newRow("no_press_no_change") << r << 200 << 300 << -1 << QPointF(150, 150) << r;
    }
    void move_corner()
    {
        QFETCH(QRectF, rect);
        QFETCH(int, img_width);
        QFETCH(int, img_height);
        QFETCH(int, corner);
        QFETCH(QPointF, target);
        QFETCH(QRectF, expected);

        int calls = 0;
        // The callback must receive the item itself. A wrong pointer adds 1000, so it cannot pass
        // for one correct call. Capturing item here is fine because the lambda runs only after
        // construction.
        ResizableRectItem item(
            rect, [&](ResizableRectItem* who) { calls += who == &item ? 1 : 1000; },
            img_width < 0 ? std::nullopt : std::optional<int>(img_width),
            img_height < 0 ? std::nullopt : std::optional<int>(img_height));
        // The press stores the anchor that move_corner() relies on. For rows with corner -1 it is
        // left out, and std::max below turns the index into 0.
        if (corner >= 0)
            item.on_handle_press(corner);
        // Kept to prove that a move does not touch the anchor. Taking it afresh from the changed
        // rectangle would make a drag drift once the box flips over.
        const auto remembered = item._press_opposite_corner;
        item.move_corner(std::max(corner, 0), target);

        QCOMPARE(item.rect(), expected);
        // An unchanged rectangle must mean no notification, and a changed one exactly one.
        QCOMPARE(calls, expected == rect ? 0 : 1);
        QCOMPARE(item._press_opposite_corner, remembered);
        const QPointF corners[4] = {expected.topLeft(), expected.topRight(),
                                    expected.bottomRight(), expected.bottomLeft()};
        // Handles sit on the corners of the normalised rectangle whether or not the move was
        // accepted. After "flipped_across", handle 2 is at (50, 50), not at the target (20, 10).
        for (int i = 0; i < 4; ++i)
            QCOMPARE(item.handles[i]->pos(), corners[i]);
    }

    // Takes the same rules through real mouse events: press stores the anchor, moves resize and
    // notify, release clears the anchor. Updates are counted cumulatively over both drags.
    void corner_drag_with_mouse()
    {
        // Bottom-right handle, dragged on screen at zoom 1.
        QPoint p = on_screen(QPointF(160, 210));
        press(p, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(box->handles[2]->mouse_is_dragging);
        QCOMPARE(box->_press_opposite_corner, std::optional<QPointF>(QPointF(100, 150)));

        move(on_screen(QPointF(170, 220)), Qt::LeftButton, Qt::NoModifier);
        QCOMPARE(box->rect(), QRectF(100, 150, 70, 70));
        QCOMPARE(updates, 1);
        // A refused move is skipped, not fatal: the box keeps its last accepted rectangle and the
        // drag goes on with the next move.
        move(on_screen(QPointF(102, 260)), Qt::LeftButton, Qt::NoModifier);  // 2 wide: refused
        QCOMPARE(box->rect(), QRectF(100, 150, 70, 70));
        QCOMPARE(updates, 1);
        p = on_screen(QPointF(250, 400));  // past the 200 x 300 page
        move(p, Qt::LeftButton, Qt::NoModifier);
        QCOMPARE(box->rect(), QRectF(QPointF(100, 150), QPointF(199, 299)));
        QCOMPARE(updates, 2);
        release(p, Qt::LeftButton, Qt::NoModifier);
        QCOMPARE(updates, 2);  // the release reports nothing
        QVERIFY(!box->handles[2]->mouse_is_dragging);
        QVERIFY(!box->_press_opposite_corner);
        // The mouse was let go at (250, 400), but the handle must rest on the limited corner
        // instead of under the pointer.
        QCOMPARE(box->handles[2]->pos(), QPointF(199, 299));
        const std::array<int, 4> b = box->get_box();
        QCOMPARE((QList<int>{b[0], b[1], b[2], b[3]}), (QList<int>{100, 150, 199, 299}));
        // Resizing does not select.
        QVERIFY(!box->isSelected());
        QCOMPARE(box->pen().color(), QColor(255, 0, 0));

        // The second drag takes handle 0, so its anchor is the corner the first drag left at (199,
        // 299). The target (-50, -50) is limited to (0, 0).
        p = on_screen(QPointF(100, 150));
        press(p, Qt::LeftButton, Qt::NoModifier);
        p = on_screen(QPointF(-50, -50));
        move(p, Qt::LeftButton, Qt::NoModifier);
        release(p, Qt::LeftButton, Qt::NoModifier);
        QCOMPARE(box->rect(), QRectF(QPointF(0, 0), QPointF(199, 299)));
        QCOMPARE(updates, 3);
    }

    // The grab area is tighter on the diagonal than the 18 pixel circle: (6, 6) is about 8.5 from
    // the centre, inside a radius of 9, yet must not grab, while (9, 0) must. Running both at zoom
    // 1 and 4 shows that distances are measured on screen.
    void handle_grab_area_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("offset");  // screen pixels from the top-left handle's centre
        QTest::addColumn<bool>("drags");
        QTest::newRow("6_6_zoom_1") << 1.0 << QPoint(6, 6) << false;
        QTest::newRow("6_6_zoom_4") << 4.0 << QPoint(6, 6) << false;
        QTest::newRow("9_right_zoom_1") << 1.0 << QPoint(9, 0) << true;
        QTest::newRow("9_right_zoom_4") << 4.0 << QPoint(9, 0) << true;
    }
    void handle_grab_area()
    {
        QFETCH(double, zoom);
        QFETCH(QPoint, offset);
        QFETCH(bool, drags);
        set_zoom(zoom, QPointF(100, 150));
        HandleItem* handle = box->handles[0];
        // The offset is added after mapping, so it counts screen pixels whatever the zoom.
        const QPoint p = on_screen(QPointF(100, 150)) + offset;
        press(p, Qt::LeftButton, Qt::NoModifier);

        QCOMPARE(handle->mouse_is_dragging, drags);
        // Compares with the handle rather than with null, since a press that falls through can
        // make the box the grabber.
        QCOMPARE(scene->mouseGrabberItem() == handle, drags);
        QCOMPARE(box->_press_opposite_corner.has_value(), drags);
        // Outside the grab area the press falls through to the box below.
        QCOMPARE(box->isSelected(), !drags);
        release(p, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!handle->mouse_is_dragging);
    }

    void handle_size_on_screen_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::newRow("10_percent") << 0.1;
        QTest::newRow("100_percent") << 1.0;
        QTest::newRow("2000_percent") << 20.0;
    }
    void handle_size_on_screen()
    {
        QFETCH(double, zoom);
        set_zoom(zoom, QPointF(100, 150));
        HandleItem* handle = box->handles[0];
        // deviceTransform() takes the view's transform into account and yields the handle's size
        // in pixels. Were the handle scaled with the scene, its 18 would become 1.8 at zoom 0.1
        // and 360 at zoom 20.
        const QRectF drawn = handle->deviceTransform(view->viewportTransform())
                                 .mapRect(handle->rect());
        QCOMPARE(drawn.size(), QSizeF(HANDLE_SIZE, HANDLE_SIZE));
        // The view finds it within its on-screen circle, and not beyond.
        const QPoint centre = on_screen(QPointF(100, 150));
        // 8 pixels lies within the radius of 9 and 12 lies beyond it. Both points are left of the
        // box's edge.
        QVERIFY(view->items(centre + QPoint(-8, 0)).contains(handle));
        QVERIFY(!view->items(centre + QPoint(-12, 0)).contains(handle));
    }

    // One step goes just past the nearest neighbour: from 1 over 2 to 2.1, or from 3 under 2 to
    // 1.9. Going to the front takes the highest other value plus 1, as in 3 + 1 = 4. Going
    // backward ends no lower than 0.1 here, which stays above the page at 0.
    void stacking_data()
    {
        QTest::addColumn<QList<double>>("start");
        QTest::addColumn<QStringList>("steps");  // "<box index> <command>"
        QTest::addColumn<QList<double>>("expected");
        const QList<double> ones{1, 1, 1}, abc{1, 2, 3};
        QTest::newRow("equal_forward") << ones << QStringList{"0 forward"} << QList<double>{2, 1, 1};
        QTest::newRow("equal_backward") << ones << QStringList{"0 backward"} << QList<double>{0.1, 1, 1};
        QTest::newRow("equal_front") << ones << QStringList{"0 front"} << QList<double>{2, 1, 1};
        QTest::newRow("equal_back") << ones << QStringList{"0 back"} << QList<double>{0.1, 1, 1};
        QTest::newRow("a_forward") << abc << QStringList{"0 forward"} << QList<double>{2.1, 2, 3};
        QTest::newRow("c_backward") << abc << QStringList{"2 backward"} << QList<double>{1, 2, 1.9};
        QTest::newRow("b_front") << abc << QStringList{"1 front"} << QList<double>{1, 4, 3};
        QTest::newRow("b_back") << abc << QStringList{"1 back"} << QList<double>{1, 0.1, 3};
        QTest::newRow("c_front_unchanged") << abc << QStringList{"2 front"} << abc;
        QTest::newRow("a_back_unchanged") << abc << QStringList{"0 back"} << abc;
        // The second box meets a lowest value of 0.1 already and gets 0.1 too, so equal values are
        // possible and insertion order then decides which is drawn above.
        QTest::newRow("two_to_back") << ones << QStringList{"0 back", "1 back"}
                                     << QList<double>{0.1, 0.1, 1};
        QTest::newRow("alone_unchanged") << QList<double>{1}
                                         << QStringList{"0 forward", "0 backward", "0 front", "0 back"}
                                         << QList<double>{1};
    }
    void stacking()
    {
        QFETCH(QList<double>, start);
        QFETCH(QStringList, steps);
        QFETCH(QList<double>, expected);
        // Only box items count as others; the page and the handles must not.
        scene->removeItem(box);
        // removeItem() hands ownership back to the caller, so the box has to be deleted here.
        delete box;
        box = nullptr;
        QList<ResizableRectItem*> boxes;
        for (double z : start) {
            boxes.append(new ResizableRectItem(QRectF(10, 10, 50, 50)));
            boxes.last()->setZValue(z);
            scene->addItem(boxes.last());
        }
        for (const QString& step : steps) {
            // A step such as "1 back" splits at the space into the index 1 and the command.
            ResizableRectItem* target = boxes[step.section(' ', 0, 0).toInt()];
            const QString command = step.section(' ', 1);
            if (command == "forward")
                target->bring_forward();
            else if (command == "backward")
                target->send_backward();
            else if (command == "front")
                target->bring_to_front();
            else
                target->send_to_back();
        }
        // QCOMPARE on doubles allows for rounding error, which sums with 0.1 need.
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(boxes[i]->zValue(), expected[i]);
        // Drawing order: higher value above, and the later box above at equal values.
        QList<ResizableRectItem*> order = boxes;
        // Ties are settled by position in boxes, the order of insertion. For values 0.1, 0.1, 1
        // the expected order from the top is box 2, box 1, box 0.
        std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) {
            return a->zValue() != b->zValue() ? a->zValue() > b->zValue()
                                              : boxes.indexOf(a) > boxes.indexOf(b);
        });
        // Compares against what the scene really reports, so it also proves that the values have
        // their effect on stacking.
        QCOMPARE(items_of<ResizableRectItem>(scene.get()), order);
    }

    void context_menu()
    {
        auto* other = new ResizableRectItem(QRectF(110, 160, 30, 30));
        // A value of 3 makes the result telling: moving the other box to the front has to give 3 +
        // 1 = 4.
        other->setZValue(3);
        scene->addItem(other);
        QStringList entries;
        // The menu runs modally; pick "맨 앞으로" from it once it is up.
        QTimer picker;
        // Sending the event below does not return while the menu is open, so the choice must come
        // from a timer, which keeps firing inside the menu's own event loop.
        connect(&picker, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The timer may fire before the menu has opened; leaving it running tries again after
            // 10 ms.
            if (!menu)
                return;
            // Stopped before anything is triggered, so the entries are collected and the command
            // runs only once.
            picker.stop();
            for (QAction* action : menu->actions())
                entries << action->text();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("맨 앞으로"))
                    action->trigger();
            // Ends the menu's event loop, which lets the sendEvent() call below return.
            menu->close();
        });
        picker.start(10);
        // The point is clear of the other box, which ends at (140, 190), and 10 pixels from the
        // bottom-right handle's centre in both directions.
        const QPoint pos = on_screen(QPointF(150, 200));  // inside the box only
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view->viewport(), &event);

        QCOMPARE(entries, (QStringList{QStringLiteral("앞으로 이동"), QStringLiteral("뒤로 이동"),
                                       QStringLiteral("맨 앞으로"), QStringLiteral("맨 뒤로")}));
        QCOMPARE(box->zValue(), 4.0);
        QCOMPARE(other->zValue(), 3.0);
    }

    // Drags are given in screen pixels and results in scene units, so at zoom 2 a drag of 21 x 22
    // gives 10.5 x 11. Both sides must exceed 10 scene units; exactly 10 is dropped.
    void draw_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("start");  // scene point
        QTest::addColumn<QPoint>("drag");    // screen pixels
        QTest::addColumn<int>("mods");
        QTest::addColumn<QRectF>("expected");  // empty: nothing handed over
        const int shift = Qt::ShiftModifier;
        QTest::newRow("down_right") << 1.0 << QPointF(20, 30) << QPoint(60, 40) << shift
                                    << QRectF(20, 30, 60, 40);
        QTest::newRow("up_left") << 1.0 << QPointF(80, 70) << QPoint(-60, -40) << shift
                                 << QRectF(20, 30, 60, 40);
        // Unlike a corner drag, drawing is not limited to the page: the result reaches (250, 350)
        // on a 200 x 300 page.
        QTest::newRow("past_page_unclamped") << 1.0 << QPointF(170, 250) << QPoint(80, 100)
                                             << shift << QRectF(170, 250, 80, 100);
        QTest::newRow("off_page") << 1.0 << QPointF(-50, -60) << QPoint(30, 20) << shift
                                  << QRectF(-50, -60, 30, 20);
        QTest::newRow("ctrl_shift") << 1.0 << QPointF(20, 30) << QPoint(50, 50)
                                    << int(Qt::ShiftModifier | Qt::ControlModifier)
                                    << QRectF(20, 30, 50, 50);
        QTest::newRow("exactly_10_wide") << 1.0 << QPointF(20, 30) << QPoint(10, 50) << shift
                                         << QRectF();
        QTest::newRow("exactly_10_high") << 1.0 << QPointF(20, 30) << QPoint(50, -10) << shift
                                         << QRectF();
        QTest::newRow("10.5_by_11") << 2.0 << QPointF(20, 30) << QPoint(21, 22) << shift
                                    << QRectF(20, 30, 10.5, 11);
        // 12 + 12 screen pixels off a corner: outside the handle on screen,
        // though within HANDLE_SIZE / 2 in scene pixels.
        QTest::newRow("beside_handle_zoom_4") << 4.0 << QPointF(97, 147) << QPoint(60, 60) << shift
                                              << QRectF(97, 147, 15, 15);
    }
    void draw()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, start);
        QFETCH(QPoint, drag);
        QFETCH(int, mods);
        QFETCH(QRectF, expected);
        const auto modifiers = Qt::KeyboardModifiers(mods);
        set_zoom(zoom, start);
        const QPoint from = on_screen(start), to = from + drag;
        // Checks the row itself: if rounding to a pixel had shifted the start, the expected
        // rectangles below would be off.
        QCOMPARE(view->mapToScene(from), start);

        press(from, Qt::LeftButton, modifiers);
        QVERIFY(view->drawing);
        QCOMPARE(view->start_pos, std::optional<QPointF>(start));
        // Used only until the release, which removes the outline; after that this pointer must not
        // be followed.
        TempRectItem* outline = view->temp_rect_item;
        QVERIFY(outline);
        QCOMPARE(items_of<TempRectItem>(scene.get()), QList<TempRectItem*>{outline});
        QCOMPARE(outline->pen().color(), QColor(0, 150, 255));
        QCOMPARE(outline->pen().widthF(), 1.0);
        QCOMPARE(outline->pen().style(), Qt::DashLine);
        // At 0 the outline lies below the boxes, which start at 1.
        QCOMPARE(outline->zValue(), 0.0);
        QVERIFY(!(outline->flags() & (QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable)));

        move(to, Qt::LeftButton, modifiers);
        const QRectF spanned = QRectF(start, view->mapToScene(to)).normalized();
        QCOMPARE(outline->rect(), spanned);
        QVERIFY(!box->isSelected());
        // With no grabber in the scene, the drag belongs to the view alone, even where it passes
        // over the box.
        QVERIFY(!scene->mouseGrabberItem());

        release(to, Qt::LeftButton, modifiers);
        QVERIFY(!view->drawing);
        QVERIFY(!view->start_pos);
        QVERIFY(!view->temp_rect_item);
        QVERIFY(items_of<TempRectItem>(scene.get()).isEmpty());
        // QRectF() stands for "nothing handed over". Comparing the whole list also catches a
        // rectangle reported twice.
        QCOMPARE(handed, expected.isNull() ? QList<QRectF>{} : QList<QRectF>{expected});
    }

    // The rows press with Shift held, yet none may start a drawing: an item under the pointer
    // takes precedence, and only the left button draws.
    void press_without_drawing_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("at");     // scene point
        QTest::addColumn<QPoint>("offset");  // screen pixels from it
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("taken_by");  // "box", "handle" or "" (the view)
        QTest::newRow("inside_box") << 1.0 << QPointF(130, 180) << QPoint() << int(Qt::LeftButton)
                                    << "box";
        // Off the box, on the handle as drawn: 16 scene pixels away at 25 %.
        QTest::newRow("handle_zoom_0.25") << 0.25 << QPointF(100, 150) << QPoint(-4, -4)
                                          << int(Qt::LeftButton) << "handle";
        // At zoom 4 the same 4 pixels are just 1 scene unit, so the grab area must be converted in
        // the other direction than at 0.25.
        QTest::newRow("handle_zoom_4") << 4.0 << QPointF(100, 150) << QPoint(-4, -4)
                                       << int(Qt::LeftButton) << "handle";
        // In the circle, outside the grab area and the box: rubber band.
        QTest::newRow("handle_rim_zoom_0.25") << 0.25 << QPointF(100, 150) << QPoint(-6, -6)
                                              << int(Qt::LeftButton) << "";
        QTest::newRow("shift_right_button") << 1.0 << QPointF(20, 30) << QPoint()
                                            << int(Qt::RightButton) << "";
    }
    void press_without_drawing()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, at);
        QFETCH(QPoint, offset);
        QFETCH(int, button);
        QFETCH(QString, taken_by);
        const auto b = Qt::MouseButton(button);
        set_zoom(zoom, at);
        const QPoint from = on_screen(at) + offset, to = from + QPoint(40, 40);

        press(from, b, Qt::ShiftModifier);
        QVERIFY(!view->drawing);
        QVERIFY(!view->temp_rect_item);
        QCOMPARE(box->isSelected(), taken_by == "box");
        // Handle 0 sits at (100, 150), the point that the handle rows aim at.
        QCOMPARE(scene->mouseGrabberItem() == box->handles[0], taken_by == "handle");
        move(to, b, Qt::ShiftModifier);
        release(to, b, Qt::ShiftModifier);
        QVERIFY(items_of<TempRectItem>(scene.get()).isEmpty());
        QVERIFY(handed.isEmpty());
    }

    // Without Shift the same gesture is the ordinary selection. The band starts outside the box
    // and ends at (140, 190), inside it, so covering part of the box is enough to select it.
    void plain_drag_selects_with_rubber_band()
    {
        const QPoint from = on_screen(QPointF(80, 130)), to = on_screen(QPointF(140, 190));
        press(from, Qt::LeftButton, Qt::NoModifier);
        move(from + QPoint(20, 20), Qt::LeftButton, Qt::NoModifier);
        move(to, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!view->temp_rect_item);
        release(to, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(box->isSelected());
        QVERIFY(handed.isEmpty());
    }

    // The outline belongs to the scene and can vanish at any moment of a drag, here once between
    // moves and later inside the callback. The drawing must survive the first and must not touch
    // deleted items after the second.
    void scene_cleared_mid_drag()
    {
        // The hook rebuilds the scene, as the window does when it shows the page again.
        view->rect_add_callback = [this](const QRectF& r) {
            handed.append(r);
            scene->clear();
            scene->addItem(new ResizableRectItem(r, {}, 200, 300));
        };
        const QPoint from = on_screen(QPointF(20, 30));
        press(from, Qt::LeftButton, Qt::ShiftModifier);
        move(from + QPoint(30, 30), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(view->temp_rect_item);

        scene->clear();  // a job's result arrives during the drag
        box = nullptr;
        // The view's reference turns null when the scene deletes the outline, while drawing stays
        // on. The final rectangle must therefore come from the start point and the release
        // position.
        QVERIFY(!view->temp_rect_item);
        QVERIFY(view->drawing);
        move(from + QPoint(50, 40), Qt::LeftButton, Qt::ShiftModifier);
        release(from + QPoint(60, 50), Qt::LeftButton, Qt::ShiftModifier);
        // From (20, 30) to the release 60 x 50 further on; the clearing in between costs nothing.
        QCOMPARE(handed, QList<QRectF>{QRectF(20, 30, 60, 50)});
        QVERIFY(!view->drawing);
        QCOMPARE(items_of<ResizableRectItem>(scene.get()).size(), 1);

        // The next drawing starts afresh in the rebuilt scene, off the new box.
        const QPoint next = on_screen(QPointF(-50, -50));
        // (-50, -50) is well away from the new box, whose top-left corner is at (20, 30); a press
        // on it or its handles would not draw.
        press(next, Qt::LeftButton, Qt::ShiftModifier);
        release(next + QPoint(20, 20), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(handed.size(), 2);
        QVERIFY(items_of<TempRectItem>(scene.get()).isEmpty());
    }

    void stale_outline_replaced()
    {
        // A drag whose release never reached the view leaves its outline behind.
        const QPoint from = on_screen(QPointF(20, 30));
        press(from, Qt::LeftButton, Qt::ShiftModifier);
        move(from + QPoint(30, 30), Qt::LeftButton, Qt::ShiftModifier);
        // A second press without a release: the first outline must be gone, and the new one starts
        // empty at (20 + 5, 30 + 5).
        press(from + QPoint(5, 5), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(items_of<TempRectItem>(scene.get()), QList<TempRectItem*>{view->temp_rect_item});
        QCOMPARE(view->temp_rect_item->rect(), QRectF(25, 35, 0, 0));
    }

    void view_destroyed_mid_drag()
    {
        const QPoint from = on_screen(QPointF(20, 30));
        press(from, Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(view->temp_rect_item);
        // The scene outlives the view here, so the view has to take its outline out itself.
        view.reset();
        QVERIFY(items_of<TempRectItem>(scene.get()).isEmpty());
        // Clearing afterwards would touch the outline again if the scene still listed it.
        scene->clear();
    }

    // With Ctrl the view emits the vertical angle and does not scroll. A purely horizontal turn
    // therefore emits 0 instead of nothing.
    void wheel_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QList<int>>("emitted");
        QTest::addColumn<bool>("scrolls");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("ctrl_away") << QPoint(0, 120) << ctrl << QList<int>{120} << false;
        QTest::newRow("ctrl_toward") << QPoint(0, -120) << ctrl << QList<int>{-120} << false;
        QTest::newRow("ctrl_horizontal") << QPoint(120, 0) << ctrl << QList<int>{0} << false;
        QTest::newRow("plain_scrolls") << QPoint(0, -120) << 0 << QList<int>{} << true;
    }
    // Shares its name with the helper above; the two arguments in the call below select the
    // helper, and QtTest runs only this parameterless slot.
    void wheel()
    {
        QFETCH(QPoint, angle);
        QFETCH(int, mods);
        QFETCH(QList<int>, emitted);
        QFETCH(bool, scrolls);
        set_zoom(4, QPointF(100, 150));  // large enough to scroll both ways
        QSignalSpy spy(view.get(), &CustomGraphicsView::zoom_request);
        const int h = view->horizontalScrollBar()->value(), v = view->verticalScrollBar()->value();

        wheel(angle, Qt::KeyboardModifiers(mods));
        QList<int> deltas;
        for (const QList<QVariant>& args : spy)
            deltas << args.at(0).toInt();
        QCOMPARE(deltas, emitted);
        QCOMPARE(view->horizontalScrollBar()->value() != h || view->verticalScrollBar()->value() != v,
                 scrolls);
        // The view only asks for a zoom. Its own transform stays as it was, and acting on the
        // signal is left to the receiver.
        QCOMPARE(view->transform(), QTransform::fromScale(4, 4));
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("requests_delete");
        QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << true;
        QTest::newRow("shift_delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << true;
        QTest::newRow("other_key") << int(Qt::Key_A) << 0 << false;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, requests_delete);
        QSignalSpy spy(view.get(), &CustomGraphicsView::delete_request);
        KeyCounter scene_keys;
        scene_keys.key = key;
        // The filter sees a key press before the scene handles it, and only if the view passes it
        // on. scene_keys dies before the scene, and Qt drops a destroyed filter by itself.
        scene->installEventFilter(&scene_keys);
        box->setSelected(true);
        QTest::keyClick(view.get(), Qt::Key(key), Qt::KeyboardModifiers(mods));
        QCOMPARE(spy.count(), requests_delete ? 1 : 0);
        // Delete stops at the view; other keys reach the scene as usual.
        QCOMPARE(scene_keys.presses, requests_delete ? 0 : 1);
        // The view only requests the deletion: the selected box is still there and still selected.
        QVERIFY(box->isSelected());
    }
};

// Supplies main() with a QApplication and runs the slots. The .moc include has to follow the
// class, because Q_OBJECT is used in a source file rather than a header.
QTEST_MAIN(TestUiComponents)
#include "test_ui_components.moc"
