#include "ui_components.h"

HandleItem::HandleItem(ResizableRectItem* parent_rect, int corner_index)
    : QGraphicsEllipseItem(parent_rect), parent_rect_ref(parent_rect), corner_index(corner_index) {}
void HandleItem::mousePressEvent(QGraphicsSceneMouseEvent* e) { QGraphicsEllipseItem::mousePressEvent(e); }
void HandleItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e) { QGraphicsEllipseItem::mouseMoveEvent(e); }
void HandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) { QGraphicsEllipseItem::mouseReleaseEvent(e); }

ResizableRectItem::ResizableRectItem(const QRectF& rect, UpdateCallback cb, std::optional<int> w, std::optional<int> h)
    : QGraphicsRectItem(rect), update_callback(std::move(cb)), img_width(w), img_height(h) {}
void ResizableRectItem::create_handles() {}
void ResizableRectItem::update_handles_pos() {}
void ResizableRectItem::on_handle_press(int) {}
void ResizableRectItem::move_corner(int, const QPointF&) {}
void ResizableRectItem::on_handle_release(int) {}
void ResizableRectItem::setRect(const QRectF& r) { QGraphicsRectItem::setRect(r); }
void ResizableRectItem::bring_forward() {}
void ResizableRectItem::send_backward() {}
void ResizableRectItem::bring_to_front() {}
void ResizableRectItem::send_to_back() {}
std::array<int, 4> ResizableRectItem::get_box() const { return {}; }
QVariant ResizableRectItem::itemChange(GraphicsItemChange c, const QVariant& v) { return QGraphicsRectItem::itemChange(c, v); }
void ResizableRectItem::contextMenuEvent(QGraphicsSceneContextMenuEvent*) {}

CustomGraphicsView::CustomGraphicsView(QWidget* parent) : QGraphicsView(parent) {}
CustomGraphicsView::~CustomGraphicsView() = default;
void CustomGraphicsView::wheelEvent(QWheelEvent* e) { QGraphicsView::wheelEvent(e); }
void CustomGraphicsView::mousePressEvent(QMouseEvent* e) { QGraphicsView::mousePressEvent(e); }
void CustomGraphicsView::mouseMoveEvent(QMouseEvent* e) { QGraphicsView::mouseMoveEvent(e); }
void CustomGraphicsView::mouseReleaseEvent(QMouseEvent* e) { QGraphicsView::mouseReleaseEvent(e); }
void CustomGraphicsView::keyPressEvent(QKeyEvent* e) { QGraphicsView::keyPressEvent(e); }
