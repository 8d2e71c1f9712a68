#pragma once

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QList>
#include <array>
#include <functional>
#include <optional>

constexpr int HANDLE_SIZE = 18;

class ResizableRectItem;

// Round corner handle of a box item; drawn HANDLE_SIZE screen pixels wide
// at every zoom.
class HandleItem : public QGraphicsEllipseItem {
public:
    enum { Type = UserType + 2 };
    int type() const override { return Type; }

    HandleItem(ResizableRectItem* parent_rect, int corner_index);

    ResizableRectItem* parent_rect_ref;  // our parent item; we die with it
    int corner_index;
    bool mouse_is_dragging = false;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};

// One box of the shown page.
class ResizableRectItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 1 };
    int type() const override { return Type; }

    using UpdateCallback = std::function<void(ResizableRectItem*)>;

    ResizableRectItem(const QRectF& rect, UpdateCallback update_callback = {},
                      std::optional<int> img_width = std::nullopt,
                      std::optional<int> img_height = std::nullopt);

    void create_handles();
    void update_handles_pos();
    void on_handle_press(int corner_index);
    void move_corner(int corner_index, const QPointF& scene_pos);
    void on_handle_release(int corner_index);
    // Clamps to the page image when both sizes are known.
    void setRect(const QRectF& rect);

    void bring_forward();
    void send_backward();
    void bring_to_front();
    void send_to_back();

    std::array<int, 4> get_box() const;

    QList<HandleItem*> handles;
    UpdateCallback update_callback;
    std::optional<QPointF> _press_opposite_corner;
    std::optional<int> img_width;
    std::optional<int> img_height;

    // Optional hooks for whoever keeps an edit history: a corner drag's
    // press and release, a restack from the context menu (with the value
    // before it), and a left double-click (after the click's own handling).
    UpdateCallback drag_start_callback;
    UpdateCallback drag_end_callback;
    std::function<void(ResizableRectItem*, double old_z)> restack_callback;
    UpdateCallback double_click_callback;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
};

class CustomGraphicsView;

// The dashed outline of a box being drawn. It tells its view when it dies,
// so a scene clear in the middle of a drag leaves no dangling reference.
class TempRectItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 3 };
    int type() const override { return Type; }

    TempRectItem(const QRectF& rect, CustomGraphicsView* view);
    ~TempRectItem() override;

    CustomGraphicsView* view;  // cleared by the view when it goes first
};

// The canvas: Shift-drag draws, Ctrl+wheel asks for zoom, Delete asks for
// deletion; everything else is QGraphicsView's own behaviour.
class CustomGraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    explicit CustomGraphicsView(QWidget* parent = nullptr);
    ~CustomGraphicsView() override;

    std::function<void(const QRectF&)> rect_add_callback;
    // Where in the viewport the wheel turned that sent the last
    // zoom_request, so the zoom can keep that point under the pointer.
    std::optional<QPointF> zoom_anchor;

    bool drawing = false;
    std::optional<QPointF> start_pos;
    // Cleared by the outline's destructor, so a scene clear is noticed.
    TempRectItem* temp_rect_item = nullptr;

signals:
    void zoom_request(int delta);
    void delete_request();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
