#pragma once

#include "config.h"
#include "image_processor.h"
#include "work_folders.h"

#include <QDialog>
#include <QHash>
#include <QListWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class QButtonGroup;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QAction;
class QUndoStack;

class AnalyzeThread;
class CropThread;
class CustomGraphicsView;
class PDFLoadThread;
class ResizableRectItem;

// Entry point of the window program.
int run_app(int argc, char* argv[]);


// Thumbnail list whose icons follow its width.
class ResponsiveListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ResponsiveListWidget(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Edits the window's settings map in place; "확인" stores and saves.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(Config& cfg, QWidget* parent = nullptr);

    void accept() override;

    Config& cfg;
    QRadioButton* type_jpg;
    QRadioButton* type_png;
    QLineEdit* width_edit;
    QSpinBox* quality_spin;
    QSpinBox* ppi_spin;
    QSpinBox* precision_spin;
    QSpinBox* white_margin_spin;
    QRadioButton* w_crop_yes;
    QRadioButton* w_crop_no;
    QRadioButton* cap_yes;
    QRadioButton* cap_no;
    QLineEdit* bg_color_edit;
    // Which detector Analyze runs on a PDF's pages: "detector" is "ink" or
    // "figures".
    QRadioButton* det_ink;
    QRadioButton* det_figures;
    QPushButton* btn_ok;
    QButtonGroup* format_group;
    QButtonGroup* crop_group;
    QButtonGroup* caption_group;
    QButtonGroup* detector_group;
};

class DornavyApp : public QMainWindow {
    Q_OBJECT
public:
    DornavyApp();
    ~DornavyApp() override;

    // Settings map, loaded once; the settings dialog edits it in place.
    Config cfg;

    // Working state.
    QString pdf_path;
    QStringList images;
    int current_idx;
    BoxMap coords;
    QString resource_dir;
    QString crop_dir;
    double zoom;

    // Widgets.
    QPushButton* btn_settings = nullptr;
    QLabel* lbl_pdf = nullptr;
    QLineEdit* txt_pdf = nullptr;
    QPushButton* btn_load = nullptr;
    QMenu* load_menu = nullptr;
    QAction* action_pdf = nullptr;
    QAction* action_folder = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_analyze = nullptr;
    QPushButton* btn_run = nullptr;
    QProgressBar* progress_bar = nullptr;
    QSplitter* center_splitter = nullptr;
    ResponsiveListWidget* thumb_list = nullptr;
    CustomGraphicsView* graphics_view = nullptr;
    QGraphicsScene* scene = nullptr;
    QLabel* lbl_page = nullptr;
    QPushButton* btn_fit_width = nullptr;
    QPushButton* btn_fit_height = nullptr;
    QPushButton* btn_zoom_out = nullptr;
    QSlider* slider_zoom = nullptr;
    QPushButton* btn_zoom_in = nullptr;
    // In the status bar at the foot: what the last analysis found.
    QLabel* lbl_summary = nullptr;

    // The shown page; both are dropped whenever the scene is cleared.
    QGraphicsPixmapItem* pixmap_item = nullptr;
    QList<ResizableRectItem*> resizable_rect_items;

    // The last job of each kind.
    QPointer<PDFLoadThread> loader_thread;
    QPointer<AnalyzeThread> analyze_thread;
    QPointer<CropThread> crop_thread;

    // Folder guard.
    std::pair<bool, QString> check_dir_clean(const QString& dir_path,
                                             QString* error = nullptr);
    void show_clean_warning(const QString& dir_path,
                            const std::function<void()>& callback);

    // Jobs whose threads may still run; the window waits for them before
    // it goes away so that every file a job writes is whole.
    QList<QPointer<QThread>> live_jobs;

    // Edit history of the box map. Loads and reset clear it.
    QUndoStack* undo_stack = nullptr;
    // Boxes taken by copy_boxes, pasted onto any page.
    QVector<Box> box_clipboard;
    // Bumped whenever the shown page's box items are replaced or removed;
    // a restack step holds only while it stays the same.
    int page_build = 0;

    // A page's entry in the box map; no entry at all is a state of its own.
    using Entry = std::optional<QVector<Box>>;
    Entry entry_of(const QString& page) const;
    // Used by undo and redo: install an entry (or a whole map), refresh the
    // thumbnail marks and show the page concerned.
    void set_page_entry(const QString& page, const Entry& entry);
    void set_box_map(const BoxMap& map);
    // Shows a page through the thumbnail list's current row, as a click does.
    void go_to_page(int idx);

public slots:
    void init_ui();
    void reset_app();
    void update_progress(int value);
    void update_canvas_bg_color();

    void load_images_from_resource_folder();
    void _load_images_from_path(const QString& chosen_dir);

    void update_thumbnails();
    void show_page(int idx);
    void fitImageToViewer();
    void handle_wheel_zoom(int delta);
    void zoom_in();
    void zoom_out();
    void slider_zoom_changed(int value);
    void fit_to_width();
    void fit_to_height();

    void add_new_rect(const QRectF& rect);
    void delete_selected_items();
    void update_single_thumbnail_state(int idx);

    void load_pdf();
    void load_path_from_lineedit();
    void _load_pdf_from_drop(const QString& pdf_path);
    void finish_pdf_load(const QStringList& images);

    void analyze();
    void finish_analyze(const BoxMap& coords);
    void run_crop();
    void finish_crop(const QStringList& result_images);

    void open_settings();

    // Editing keys and gestures.
    void undo_edit();
    void redo_edit();
    void copy_boxes();
    void paste_boxes();
    void select_all_boxes();
    void next_page();
    void previous_page();
    void first_page();
    void last_page();
    void snap_to_ink(ResizableRectItem* item);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void fit_to(bool width);
    // Empties the canvas: no page, no boxes, no corner drag under way.
    void clear_canvas();
    // The scene is the shown page and what its boxes reach past its edges,
    // nothing more: an earlier, larger page or an outline being drawn never
    // widens it.
    void fit_scene_to_page();
    // Lays the window out now. Hiding the progress bar or changing the status
    // text only asks for a new layout, and a fit made before that request is
    // handled is made for the canvas of the moment before.
    void settle_layout();
    // After the page list was replaced: its first page, or an empty canvas
    // when the list is empty.
    void show_first_page();
    void track_job(QThread* job);
    void wait_for_jobs();
    void show_progress_start();
    void init_edit_actions();
    void step_to_page(int idx);
    void show_analysis_summary();

    // The page name and entry at the press of a corner drag.
    std::optional<std::pair<QString, Entry>> corner_drag;

    // Set while a job's result has not been taken over yet.
    bool pdf_job_busy = false;
    bool analyze_job_busy = false;
    bool crop_job_busy = false;
    // Counts the sources the user has chosen (a folder, a PDF, a reset). A
    // job's result is taken over only while the source it started on is
    // still the window's: the pages of an earlier source never come back.
    int source_serial = 0;
    int pdf_job_source = -1;
    int analyze_job_source = -1;
    int crop_job_source = -1;
    // Shows the notice and returns true while a PDF load runs: until its
    // pages arrive, the page list and the working folders disagree.
    bool refuse_while_pdf_loads();
    // Hides the shared progress bar unless a job still reports to it.
    void end_progress();
    bool closing = false;
    // What the figure detector told of the running analysis's boxes.
    struct KindCounts {
        int figures, tables, ink_pages, ink_boxes;
        int listings = 0, algorithms = 0; // counted apart from the figures
    };
    std::optional<KindCounts> analysis_kinds;
    // Thumbnails already made, by page path, with the file's identity and
    // times when it was decoded: the list is rebuilt after every analysis
    // and export, and an unchanged file need not be decoded again.
    struct Thumbnail {
        std::array<qint64, 6> stamp;
        QPixmap picture;
    };
    QHash<QString, Thumbnail> thumbnails;
    QString pdf_failure;
    QStringList crop_failures;
    QStringList analyze_failures;
    // A warning box listing failures: the first few in its text, every one
    // in its details.
    void show_failures(const QString& title, const QString& headline, const QStringList& failures);
};
