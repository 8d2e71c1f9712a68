#include "ui_components.h"

#include <QAction>
#include <QBrush>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Upper bound of a clamp into an image of `size` pixels. An empty image (an
// unreadable page) pins every point to 0 rather than to -1.
double last_pixel(int size) { return std::max(0, size - 1); }

QPointF clamp_to_image(const QPointF& p, int width, int height)
{
    return {std::min(std::max(p.x(), 0.0), last_pixel(width)),
            std::min(std::max(p.y(), 0.0), last_pixel(height))};
}

QPen box_pen(bool selected)
{
    return selected ? QPen(QColor(0, 255, 0), 3) : QPen(QColor(255, 0, 0), 2);
}

}  // namespace

// ---------------------------------------------------------------- HandleItem

HandleItem::HandleItem(ResizableRectItem* parent_rect, int corner_index)
    : QGraphicsEllipseItem(-HANDLE_SIZE / 2, -HANDLE_SIZE / 2, HANDLE_SIZE, HANDLE_SIZE,
                           parent_rect),
      parent_rect_ref(parent_rect),
      corner_index(corner_index)
{
    setBrush(QColor(100, 200, 255));
    setZValue(2);
    setFlags(ItemIsMovable | ItemSendsGeometryChanges | ItemIgnoresTransformations);
    setCursor(Qt::SizeAllCursor);
    setAcceptHoverEvents(true);
}

void HandleItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The handle ignores the view's transformations, so its own coordinates
    // are screen pixels from its centre at any zoom.
    const QPointF pos = event->pos();
    if (std::abs(pos.x()) + std::abs(pos.y()) > HANDLE_SIZE / 2) {
        // Outside the diamond: let the box or the view below have the press.
        event->ignore();
        return;
    }
    setCursor(Qt::ClosedHandCursor);
    if (parent_rect_ref)
        parent_rect_ref->on_handle_press(corner_index);
    mouse_is_dragging = true;
    // Makes the handle the mouse grabber, so the drag's moves come here.
    QGraphicsEllipseItem::mousePressEvent(event);
}

void HandleItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!mouse_is_dragging) {
        QGraphicsEllipseItem::mouseMoveEvent(event);
        return;
    }
    // The handle never moves itself; it follows its corner.
    if (!parent_rect_ref)
        return;
    QPointF p = event->scenePos();
    if (parent_rect_ref->img_width && parent_rect_ref->img_height)
        p = clamp_to_image(p, *parent_rect_ref->img_width, *parent_rect_ref->img_height);
    parent_rect_ref->move_corner(corner_index, p);
}

void HandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    setCursor(Qt::SizeAllCursor);
    mouse_is_dragging = false;
    QGraphicsEllipseItem::mouseReleaseEvent(event);
    if (parent_rect_ref)
        parent_rect_ref->on_handle_release(corner_index);
}

// --------------------------------------------------------- ResizableRectItem

ResizableRectItem::ResizableRectItem(const QRectF& rect, UpdateCallback update_callback,
                                     std::optional<int> img_width,
                                     std::optional<int> img_height)
    // A drawn box may reach past the image; it keeps that until it is resized.
    : QGraphicsRectItem(rect),
      update_callback(std::move(update_callback)),
      img_width(img_width),
      img_height(img_height)
{
    setPen(box_pen(false));
    setZValue(1);
    setFlags(ItemIsSelectable);
    create_handles();
}

void ResizableRectItem::create_handles()
{
    for (int i = 0; i < 4; ++i)
        handles.append(new HandleItem(this, i));
    update_handles_pos();
}

void ResizableRectItem::update_handles_pos()
{
    const QRectF r = rect();
    const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (HandleItem* handle : qAsConst(handles))
        handle->setPos(corners[handle->corner_index]);
}

void ResizableRectItem::on_handle_press(int corner_index)
{
    const QRectF r = rect();
    const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    _press_opposite_corner = corners[(corner_index + 2) % 4];
    if (drag_start_callback)
        drag_start_callback(this);
}

void ResizableRectItem::move_corner(int /*corner_index*/, const QPointF& scene_pos)
{
    if (!_press_opposite_corner)
        return;
    QPointF p = scene_pos;
    QPointF fixed = *_press_opposite_corner;
    if (img_width && img_height) {
        p = clamp_to_image(p, *img_width, *img_height);
        fixed = clamp_to_image(fixed, *img_width, *img_height);
    }
    const QRectF r = QRectF(fixed, p).normalized();
    if (r.width() < 5 || r.height() < 5)
        return;
    setRect(r);  // repositions the handles
    if (update_callback)
        update_callback(this);
}

void ResizableRectItem::on_handle_release(int /*corner_index*/)
{
    _press_opposite_corner.reset();
    if (drag_end_callback)
        drag_end_callback(this);
}

void ResizableRectItem::setRect(const QRectF& rect)
{
    QRectF r = rect;
    if (img_width && img_height) {
        const QPointF top_left = clamp_to_image(r.topLeft(), *img_width, *img_height);
        const QPointF bottom_right = clamp_to_image(r.bottomRight(), *img_width, *img_height);
        r = QRectF(top_left, bottom_right).normalized();
    }
    QGraphicsRectItem::setRect(r);
    update_handles_pos();
}

namespace {

QList<ResizableRectItem*> other_boxes(const ResizableRectItem* self)
{
    QList<ResizableRectItem*> others;
    if (!self->scene())
        return others;
    const QList<QGraphicsItem*> all = self->scene()->items();
    for (QGraphicsItem* item : all) {
        auto* box = qgraphicsitem_cast<ResizableRectItem*>(item);
        if (box && box != self)
            others.append(box);
    }
    return others;
}

}  // namespace

// Stacking values never drop below 0.1, so boxes stay above the page image
// and the drawing outline, which sit at 0.

void ResizableRectItem::bring_forward()
{
    const QList<ResizableRectItem*> others = other_boxes(this);
    if (others.isEmpty())
        return;
    const double own = zValue();
    std::optional<double> lowest_higher;
    for (const ResizableRectItem* other : others)
        if (other->zValue() > own && (!lowest_higher || other->zValue() < *lowest_higher))
            lowest_higher = other->zValue();
    setZValue(lowest_higher ? *lowest_higher + 0.1 : own + 1);
}

void ResizableRectItem::send_backward()
{
    const QList<ResizableRectItem*> others = other_boxes(this);
    if (others.isEmpty())
        return;
    const double own = zValue();
    std::optional<double> highest_lower;
    for (const ResizableRectItem* other : others)
        if (other->zValue() < own && (!highest_lower || other->zValue() > *highest_lower))
            highest_lower = other->zValue();
    setZValue(std::max(0.1, highest_lower ? *highest_lower - 0.1 : own - 1));
}

void ResizableRectItem::bring_to_front()
{
    const QList<ResizableRectItem*> others = other_boxes(this);
    if (others.isEmpty())
        return;
    double highest = others.first()->zValue();
    for (const ResizableRectItem* other : others)
        highest = std::max(highest, other->zValue());
    if (zValue() <= highest)
        setZValue(highest + 1);
}

void ResizableRectItem::send_to_back()
{
    const QList<ResizableRectItem*> others = other_boxes(this);
    if (others.isEmpty())
        return;
    double lowest = others.first()->zValue();
    for (const ResizableRectItem* other : others)
        lowest = std::min(lowest, other->zValue());
    if (zValue() >= lowest)
        setZValue(std::max(0.1, lowest - 1));
}

std::array<int, 4> ResizableRectItem::get_box() const
{
    // Each edge on its own, toward zero: right is trunc(left + width), which
    // differs from trunc(left) + trunc(width) and from QRectF::toRect().
    const QRectF r = rect();
    return {static_cast<int>(std::trunc(r.left())), static_cast<int>(std::trunc(r.top())),
            static_cast<int>(std::trunc(r.left() + r.width())),
            static_cast<int>(std::trunc(r.top() + r.height()))};
}

QVariant ResizableRectItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemSelectedHasChanged)
        setPen(box_pen(value.toBool()));
    return QGraphicsRectItem::itemChange(change, value);
}

void ResizableRectItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    QMenu menu;
    QObject::connect(menu.addAction(QStringLiteral("앞으로 이동")), &QAction::triggered,
                     [this] { bring_forward(); });
    QObject::connect(menu.addAction(QStringLiteral("뒤로 이동")), &QAction::triggered,
                     [this] { send_backward(); });
    QObject::connect(menu.addAction(QStringLiteral("맨 앞으로")), &QAction::triggered,
                     [this] { bring_to_front(); });
    QObject::connect(menu.addAction(QStringLiteral("맨 뒤로")), &QAction::triggered,
                     [this] { send_to_back(); });
    const double old_z = zValue();
    menu.exec(event->screenPos());
    event->accept();
    if (restack_callback && zValue() != old_z)
        restack_callback(this, old_z);
}

void ResizableRectItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // The second press selects as any press does; the hook comes after and
    // must leave this item alive.
    QGraphicsRectItem::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && double_click_callback)
        double_click_callback(this);
}

// -------------------------------------------------------------- TempRectItem

TempRectItem::TempRectItem(const QRectF& rect, CustomGraphicsView* view)
    : QGraphicsRectItem(rect), view(view)
{
    setPen(QPen(QColor(0, 150, 255), 1, Qt::DashLine));
}

TempRectItem::~TempRectItem()
{
    if (view && view->temp_rect_item == this)
        view->temp_rect_item = nullptr;
}

// -------------------------------------------------------- CustomGraphicsView

CustomGraphicsView::CustomGraphicsView(QWidget* parent) : QGraphicsView(parent)
{
    setMouseTracking(true);
    setDragMode(RubberBandDrag);
}

CustomGraphicsView::~CustomGraphicsView()
{
    // An outline left by an unfinished drag goes with its view.
    delete temp_rect_item;
}

void CustomGraphicsView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // The window owns the zoom; the view must not scroll as well.
        zoom_anchor = event->position();
        emit zoom_request(event->angleDelta().y());
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void CustomGraphicsView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ShiftModifier)) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    // Asked through the view, which knows the handles' on-screen size; the
    // scene alone would test them as HANDLE_SIZE scene pixels.
    const QList<QGraphicsItem*> hits = items(event->pos());
    for (QGraphicsItem* item : hits) {
        if (qgraphicsitem_cast<ResizableRectItem*>(item) || qgraphicsitem_cast<HandleItem*>(item)) {
            QGraphicsView::mousePressEvent(event);
            return;
        }
    }
    const QPointF p = mapToScene(event->pos());
    drawing = true;
    start_pos = p;
    delete temp_rect_item;  // a drag whose release never reached us
    temp_rect_item = nullptr;
    if (scene()) {
        temp_rect_item = new TempRectItem(QRectF(p, QSizeF(0, 0)), this);
        scene()->addItem(temp_rect_item);
    }
    event->accept();
}

void CustomGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    if (!drawing) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    if (temp_rect_item && start_pos)
        temp_rect_item->setRect(QRectF(*start_pos, mapToScene(event->pos())).normalized());
    event->accept();
}

void CustomGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drawing) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    const QPointF p = mapToScene(event->pos());
    const QRectF r = QRectF(start_pos.value_or(p), p).normalized();
    delete temp_rect_item;
    temp_rect_item = nullptr;
    drawing = false;
    start_pos.reset();
    event->accept();
    // The hook may clear and rebuild the scene: nothing is touched after it.
    if (r.width() > 10 && r.height() > 10 && rect_add_callback) {
        const auto hook = rect_add_callback;  // survives a reassignment inside the call
        hook(r);
    }
}

void CustomGraphicsView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit delete_request();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}
