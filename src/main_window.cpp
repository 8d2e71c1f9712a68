#include "main_window.h"

#include "settings.h"
#include "ui_components.h"
#include "page_image.h"
#include "workers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace {

const QColor THUMB_MARK(255, 200, 200);

QString base_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Whole numbers only; anything else leaves the dimension at its default.
int window_dimension(const Config& cfg, const char* key, int fallback)
{
    auto it = cfg.find(key);
    if (it == cfg.end())
        return fallback;
    if (it->is_number()) {
        const double v = it->get<double>();
        if (v != std::trunc(v))
            return fallback;
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return int(v);
        return fallback;
    }
    return fallback;
}

int trunc_to_int(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    v = std::clamp(v, double(std::numeric_limits<int>::min()),
                   double(std::numeric_limits<int>::max()));
    return int(v);
}

}  // namespace

int run_app(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(dornavy);
    QApplication::setWindowIcon(QIcon(":/icons/dornavy.svg"));
    QApplication::setApplicationName("Dornavy");
    DornavyApp window;
    window.show();
    return app.exec();
}

// ---------------------------------------------------------------------------
// ResponsiveListWidget

ResponsiveListWidget::ResponsiveListWidget(QWidget* parent) : QListWidget(parent)
{
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
}

void ResponsiveListWidget::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    const int w = std::max(50, viewport()->width() - 50);
    const int h = int(w * 1.5);
    setIconSize(QSize(w, h));
}

// ---------------------------------------------------------------------------
// SettingsDialog

SettingsDialog::SettingsDialog(Config& cfg, QWidget* parent) : QDialog(parent), cfg(cfg)
{
    setWindowTitle("출력 설정");
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel("출력 유형"));
    auto* type_row = new QHBoxLayout;
    type_jpg = new QRadioButton("JPG");
    type_png = new QRadioButton("PNG");
    format_group = new QButtonGroup(this);
    format_group->addButton(type_jpg);
    format_group->addButton(type_png);
    const QString fmt = cfg_string(cfg, "output_format", QString());
    if (fmt == "jpg")
        type_jpg->setChecked(true);
    else if (fmt == "png")
        type_png->setChecked(true);
    type_row->addWidget(type_jpg);
    type_row->addWidget(type_png);
    layout->addLayout(type_row);

    layout->addWidget(new QLabel("해상도 (페이지 너비)"));
    width_edit = new QLineEdit;
    {
        // Shown as stored; a number of either kind is written in decimal.
        auto it = cfg.find("output_width");
        QString text;
        if (it != cfg.end() && (it->is_number_integer() || it->is_number_unsigned()))
            text = QString::fromStdString(it->dump());
        else if (it != cfg.end() && it->is_number_float())
            text = QString::number(cfg_int(cfg, "output_width", Settings().output_width));
        else
            text = QString::number(1600);
        width_edit->setText(text);
    }
    layout->addWidget(width_edit);

    auto* numbers_row = new QHBoxLayout;
    auto* quality_col = new QVBoxLayout;
    quality_col->addWidget(new QLabel("이미지 품질 (JPG/JPEG, 1~100)"));
    quality_spin = new QSpinBox;
    quality_spin->setRange(1, 100);
    quality_spin->setValue(cfg_int(cfg, "image_quality", Settings().image_quality));
    quality_col->addWidget(quality_spin);
    auto* ppi_col = new QVBoxLayout;
    ppi_col->addWidget(new QLabel("변환 PPI (PDF 래스터화 해상도)"));
    ppi_spin = new QSpinBox;
    ppi_spin->setRange(72, 1200);
    ppi_spin->setValue(cfg_int(cfg, "ppi", Settings().ppi));
    ppi_col->addWidget(ppi_spin);
    numbers_row->addLayout(quality_col, 45);
    numbers_row->addStretch(10);
    numbers_row->addLayout(ppi_col, 45);
    layout->addLayout(numbers_row);

    layout->addWidget(new QLabel("객체 분석 정밀도 (1~100, 높을수록 더 많이 검출됨)"));
    precision_spin = new QSpinBox;
    precision_spin->setRange(1, 100);
    precision_spin->setValue(cfg_int(cfg, "object_precision", int(Settings().object_precision)));
    layout->addWidget(precision_spin);

    layout->addWidget(new QLabel("흰색 여백 오토크롭 허용오차(%)"));
    white_margin_spin = new QSpinBox;
    white_margin_spin->setRange(0, 50);
    white_margin_spin->setValue(cfg_int(cfg, "white_margin_tolerance", int(Settings().white_margin_tolerance)));
    layout->addWidget(white_margin_spin);

    layout->addWidget(new QLabel("흰색 여백 크롭"));
    auto* crop_row = new QHBoxLayout;
    w_crop_yes = new QRadioButton("예");
    w_crop_no = new QRadioButton("아니오");
    crop_group = new QButtonGroup(this);
    crop_group->addButton(w_crop_yes);
    crop_group->addButton(w_crop_no);
    if (Settings(cfg).crop_white_margin)
        w_crop_yes->setChecked(true);
    else
        w_crop_no->setChecked(true);
    crop_row->addWidget(w_crop_yes);
    crop_row->addWidget(w_crop_no);
    layout->addLayout(crop_row);

    layout->addWidget(new QLabel("캡션 포함 (분석 시 영역 확장)"));
    auto* cap_row = new QHBoxLayout;
    cap_yes = new QRadioButton("예");
    cap_no = new QRadioButton("아니오");
    caption_group = new QButtonGroup(this);
    caption_group->addButton(cap_yes);
    caption_group->addButton(cap_no);
    if (Settings(cfg).include_caption)
        cap_yes->setChecked(true);
    else
        cap_no->setChecked(true);
    cap_row->addWidget(cap_yes);
    cap_row->addWidget(cap_no);
    layout->addLayout(cap_row);

    layout->addWidget(new QLabel("배경색 (Hex 코드. 예: #e6e6e6)"));
    bg_color_edit = new QLineEdit(Settings(cfg).bg_color);
    layout->addWidget(bg_color_edit);

    layout->addWidget(new QLabel("검출 방식"));
    auto* detector_row = new QHBoxLayout;
    det_ink = new QRadioButton("잉크 영역");
    det_figures = new QRadioButton("그림·표 (PDF 구조)");
    detector_group = new QButtonGroup(this);
    detector_group->addButton(det_ink);
    detector_group->addButton(det_figures);
    if (Settings(cfg).figure_detector)
        det_figures->setChecked(true);
    else
        det_ink->setChecked(true);
    detector_row->addWidget(det_ink);
    detector_row->addWidget(det_figures);
    layout->addLayout(detector_row);

    btn_ok = new QPushButton("확인");
    connect(btn_ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    layout->addWidget(btn_ok);
}

void SettingsDialog::accept()
{
    // The width is checked before anything is assigned: the map is the
    // window's own, and a refused dialog must leave it as it was.
    bool ok = false;
    const qlonglong width = width_edit->text().trimmed().toLongLong(&ok, 10);
    if (!ok || width < 1 || width > std::numeric_limits<int>::max()) {
        QMessageBox::warning(this, "입력 오류",
                             "해상도 (페이지 너비)에는 1 이상의 정수를 입력하세요.");
        width_edit->setFocus();
        width_edit->selectAll();
        return;
    }

    cfg["output_format"] = type_jpg->isChecked() ? "jpg" : "png";
    cfg["output_width"] = int(width);
    cfg["image_quality"] = quality_spin->value();
    cfg["ppi"] = ppi_spin->value();
    cfg["object_precision"] = precision_spin->value();
    cfg["white_margin_tolerance"] = white_margin_spin->value();
    cfg["crop_white_margin"] = w_crop_yes->isChecked();
    cfg["include_caption"] = cap_yes->isChecked();
    cfg["bg_color"] = bg_color_edit->text().toStdString();
    // The default needs no key: a file that never had one keeps its bytes.
    if (det_figures->isChecked() || cfg.contains("detector"))
        cfg["detector"] = det_figures->isChecked() ? "figures" : "ink";

    QString error;
    if (!save_config(cfg, &error))
        QMessageBox::warning(this, "저장 오류", error);
    QDialog::accept();
}

// ---------------------------------------------------------------------------
// DornavyApp: construction, layout, reset, close

DornavyApp::DornavyApp()
{
    QString settings_warning;
    cfg = load_config(&settings_warning);
    setWindowTitle("Dornavy");
    QSize size(window_dimension(cfg, "window_width", default_config()["window_width"].get<int>()),
               window_dimension(cfg, "window_height", default_config()["window_height"].get<int>()));
    // A size stored on a larger screen, or the default at a high scale
    // factor, would put the buttons at the right and the bottom off-screen.
    if (const QScreen* on = screen())
        size = size.boundedTo(on->availableGeometry().size());
    resize(size);

    pdf_path.clear();
    images.clear();
    current_idx = 0;
    coords.clear();
    resource_dir.clear();
    crop_dir.clear();
    zoom = 1.0;

    init_ui();
    init_edit_actions();
    setAcceptDrops(true);

    if (!settings_warning.isEmpty()) {
        // Told once the window is up, so the box has its parent on screen.
        QTimer::singleShot(0, this, [this, settings_warning] {
            QMessageBox::warning(this, "설정 오류", settings_warning);
        });
    }
}

DornavyApp::~DornavyApp()
{
    wait_for_jobs();
    for (const QPointer<QThread>& job : live_jobs)
        delete job.data();
    scene->clear();
    delete scene;
}

void DornavyApp::init_ui()
{
    auto* main = new QWidget;
    auto* main_layout = new QVBoxLayout(main);

    // Row 1
    auto* top_button_layout = new QHBoxLayout;
    btn_settings = new QPushButton("설정");
    connect(btn_settings, &QPushButton::clicked, this, &DornavyApp::open_settings);
    lbl_pdf = new QLabel("경로:");
    txt_pdf = new QLineEdit;
    txt_pdf->setPlaceholderText("PDF 파일 또는 리소스 폴더 경로를 입력 후 Enter");
    txt_pdf->setAcceptDrops(false);
    connect(txt_pdf, &QLineEdit::returnPressed, this, &DornavyApp::load_path_from_lineedit);
    btn_load = new QPushButton("불러오기");
    load_menu = new QMenu(this);
    action_pdf = new QAction("PDF 파일 선택", this);
    action_folder = new QAction("이미지 폴더 선택 (리소스)", this);
    connect(action_pdf, &QAction::triggered, this, &DornavyApp::load_pdf);
    connect(action_folder, &QAction::triggered, this,
            &DornavyApp::load_images_from_resource_folder);
    load_menu->addAction(action_pdf);
    load_menu->addAction(action_folder);
    btn_load->setMenu(load_menu);
    btn_reset = new QPushButton("초기화");
    connect(btn_reset, &QPushButton::clicked, this, &DornavyApp::reset_app);
    btn_analyze = new QPushButton("분석");
    connect(btn_analyze, &QPushButton::clicked, this, &DornavyApp::analyze);
    btn_run = new QPushButton("실행");
    connect(btn_run, &QPushButton::clicked, this, &DornavyApp::run_crop);
    top_button_layout->addWidget(btn_settings);
    top_button_layout->addWidget(lbl_pdf);
    top_button_layout->addWidget(txt_pdf, 1);
    top_button_layout->addWidget(btn_load);
    top_button_layout->addWidget(btn_reset);
    top_button_layout->addWidget(btn_analyze);
    top_button_layout->addWidget(btn_run);
    main_layout->addLayout(top_button_layout);

    // Row 2
    progress_bar = new QProgressBar;
    progress_bar->setMinimum(0);
    progress_bar->setValue(0);
    progress_bar->hide();
    main_layout->addWidget(progress_bar);

    // Row 3
    center_splitter = new QSplitter(Qt::Horizontal);
    thumb_list = new ResponsiveListWidget;
    thumb_list->setAcceptDrops(false);
    thumb_list->setMinimumWidth(100);
    thumb_list->setMaximumWidth(350);
    thumb_list->setIconSize(QSize(160, 240));
    connect(thumb_list, &QListWidget::currentRowChanged, this, &DornavyApp::show_page);
    center_splitter->addWidget(thumb_list);

    auto* v_main = new QWidget;
    auto* v_main_layout = new QVBoxLayout(v_main);
    v_main_layout->setContentsMargins(0, 0, 0, 0);
    graphics_view = new CustomGraphicsView;
    graphics_view->setAcceptDrops(false);
    connect(graphics_view, &CustomGraphicsView::zoom_request, this,
            &DornavyApp::handle_wheel_zoom);
    connect(graphics_view, &CustomGraphicsView::delete_request, this,
            &DornavyApp::delete_selected_items);
    scene = new QGraphicsScene;
    graphics_view->setScene(scene);
    graphics_view->rect_add_callback = [this](const QRectF& r) { add_new_rect(r); };
    update_canvas_bg_color();
    v_main_layout->addWidget(graphics_view);
    center_splitter->addWidget(v_main);
    center_splitter->setSizes({250, 850});
    main_layout->addWidget(center_splitter);

    // Row 4
    auto* left_bottom_layout = new QHBoxLayout;
    lbl_page = new QLabel("< 1 >");
    btn_fit_width = new QPushButton("너비 맞춤");
    connect(btn_fit_width, &QPushButton::clicked, this, &DornavyApp::fit_to_width);
    btn_fit_height = new QPushButton("높이 맞춤");
    connect(btn_fit_height, &QPushButton::clicked, this, &DornavyApp::fit_to_height);
    btn_zoom_out = new QPushButton("-");
    btn_zoom_out->setFixedWidth(32);
    connect(btn_zoom_out, &QPushButton::clicked, this, &DornavyApp::zoom_out);
    slider_zoom = new QSlider(Qt::Horizontal);
    slider_zoom->setMinimum(10);
    slider_zoom->setMaximum(400);
    slider_zoom->setValue(100);
    slider_zoom->setFixedWidth(140);
    connect(slider_zoom, &QSlider::valueChanged, this, &DornavyApp::slider_zoom_changed);
    btn_zoom_in = new QPushButton("+");
    btn_zoom_in->setFixedWidth(32);
    connect(btn_zoom_in, &QPushButton::clicked, this, &DornavyApp::zoom_in);
    left_bottom_layout->addWidget(lbl_page);
    left_bottom_layout->addStretch();
    left_bottom_layout->addWidget(btn_fit_width);
    left_bottom_layout->addWidget(btn_fit_height);
    left_bottom_layout->addWidget(btn_zoom_out);
    left_bottom_layout->addWidget(slider_zoom);
    left_bottom_layout->addWidget(btn_zoom_in);
    main_layout->addLayout(left_bottom_layout);

    setCentralWidget(main);

    lbl_summary = new QLabel;
    // The text starts where the rows above start, not at the window's edge.
    lbl_summary->setContentsMargins(main_layout->contentsMargins().left(), 0, 0, 0);
    statusBar()->addWidget(lbl_summary, 1);
}

void DornavyApp::update_progress(int value)
{
    progress_bar->setValue(value);
}

void DornavyApp::show_progress_start()
{
    progress_bar->setValue(0);
    progress_bar->show();
}

void DornavyApp::end_progress()
{
    if (!pdf_job_busy && !analyze_job_busy && !crop_job_busy)
        progress_bar->hide();
}

bool DornavyApp::refuse_while_pdf_loads()
{
    if (!pdf_job_busy)
        return false;
    QMessageBox::information(this, "알림", "PDF를 불러오는 중입니다. 끝난 뒤에 다시 시도하세요.");
    return true;
}

void DornavyApp::update_canvas_bg_color()
{
    const QColor color(Settings(cfg).bg_color);
    scene->setBackgroundBrush(color);
    // A name that is no colour leaves the scene with an invalid colour; the
    // view then paints the default grey over it instead of black.
    if (color.isValid())
        graphics_view->setBackgroundBrush(Qt::NoBrush);
    else
        graphics_view->setBackgroundBrush(QColor(Settings().bg_color));
}

void DornavyApp::reset_app()
{
    if (images.isEmpty() && pdf_path.isEmpty())
        return;

    QMessageBox box(QMessageBox::Question, "초기화 확인",
                    "초기화 하시겠습니까?\n"
                    "초기화를 해도 이미 작업을 한 resources와 crop 폴더는 삭제하지 않습니다.",
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton("예", QMessageBox::YesRole);
    box.addButton("아니오", QMessageBox::NoRole);
    box.exec();
    if (box.clickedButton() != yes)
        return;

    ++source_serial;
    pdf_path.clear();
    images.clear();
    coords.clear();
    current_idx = 0;
    resource_dir.clear();
    crop_dir.clear();
    txt_pdf->clear();
    thumb_list->clear();
    clear_canvas();
    undo_stack->clear();
    progress_bar->hide();
    progress_bar->setValue(0);
    slider_zoom->setValue(100);
    lbl_summary->clear();

    QMessageBox::information(this, "알림", "모든 데이터가 초기화되었습니다.");
}

void DornavyApp::closeEvent(QCloseEvent* event)
{
    cfg["window_width"] = width();
    cfg["window_height"] = height();
    QString error;
    if (!save_config(cfg, &error))
        QMessageBox::warning(this, "저장 오류", error);

    // A job cannot be stopped midway; let it finish its files first.
    closing = true;
    hide();
    wait_for_jobs();
    QMainWindow::closeEvent(event);
}

void DornavyApp::track_job(QThread* job)
{
    live_jobs.erase(std::remove_if(live_jobs.begin(), live_jobs.end(),
                                   [](const QPointer<QThread>& p) { return p.isNull(); }),
                    live_jobs.end());
    live_jobs.append(job);
    connect(job, &QThread::finished, job, &QObject::deleteLater);
}

void DornavyApp::wait_for_jobs()
{
    for (const QPointer<QThread>& job : live_jobs) {
        if (!job)
            continue;
        job->disconnect(this);
        job->wait();
    }
}

// ---------------------------------------------------------------------------
// Folder guard and image folders

std::pair<bool, QString> DornavyApp::check_dir_clean(const QString& dir_path, QString* error)
{
    return check_folder_clean(dir_path, error);
}

void DornavyApp::show_clean_warning(const QString& dir_path,
                                    const std::function<void()>& callback)
{
    QString error;
    const auto [clean, offending] = check_dir_clean(dir_path, &error);
    if (!error.isEmpty()) {
        QMessageBox::warning(this, "폴더 오류",
                             QString("%1\n폴더를 사용할 수 없습니다: %2")
                                 .arg(native(dir_path), error));
        return;
    }
    if (clean) {
        callback();
        return;
    }

    QMessageBox box(QMessageBox::Warning, "경고",
                    dir_path + "\n폴더에 이미지 외 파일(" + offending + ")이 있습니다.\n" +
                        "계속 진행할 경우 모두 삭제됩니다.\n계속하시겠습니까?",
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Its yes removes files: a hasty Enter must not.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok)
        return;

    remove_folder_files(dir_path);
    callback();
}

void DornavyApp::load_images_from_resource_folder()
{
    const QString dir = QFileDialog::getExistingDirectory(this, "리소스 폴더 선택");
    if (dir.isEmpty())
        return;
    _load_images_from_path(dir);
}

void DornavyApp::_load_images_from_path(const QString& chosen_dir)
{
    const QString resource_dir = source_path(chosen_dir);
    const QString crop_folder = join_path(parent_of(resource_dir), "crop");
    if (same_folder(resource_dir, crop_folder)) {
        QMessageBox::warning(this, "폴더 오류", same_folder_message(resource_dir, crop_folder));
        return;
    }

    auto after_clean = [this, resource_dir, crop_folder] {
        const QStringList paths = list_page_images(resource_dir);
        if (paths.isEmpty()) {
            QMessageBox::warning(this, "오류", "선택한 리소스 폴더에 이미지가 없습니다.");
            return;
        }

        show_progress_start();
        ++source_serial;
        pdf_path.clear();
        this->resource_dir = resource_dir;
        crop_dir = crop_folder;
        QDir().mkpath(crop_folder);
        txt_pdf->setText(resource_dir);
        images.clear();
        coords.clear();
        const int n = paths.size();
        for (int i = 1; i <= n; ++i) {
            progress_bar->setValue(int(double(i) / n * 100));
            QApplication::processEvents();
        }
        // A job's result taken over while events ran must not mix with this
        // folder: its pages and an empty box map go in whole, last.
        images = paths;
        coords.clear();
        undo_stack->clear();
        lbl_summary->clear();
        end_progress();
        update_thumbnails();
        show_page(0);
        const QStringList skipped = undecodable_names(resource_dir);
        if (!skipped.isEmpty())
            show_failures("경고",
                          QString("이름을 읽을 수 없는 파일 %1개는 열지 않았습니다 (UTF-8이 아닌 파일 이름).")
                              .arg(skipped.size()),
                          skipped);
    };
    show_clean_warning(resource_dir, after_clean);
}

// ---------------------------------------------------------------------------
// Edit history: the commands on the undo stack. Each is pushed after its
// edit has been made the usual way, so the push's own redo does nothing.

namespace {

// One page's entry before and after a draw, delete, corner drag, paste or
// snap.
class PageEditCommand : public QUndoCommand {
public:
    PageEditCommand(DornavyApp* window, QString page, DornavyApp::Entry before,
                    DornavyApp::Entry after)
        : window(window), page(std::move(page)), before(std::move(before)),
          after(std::move(after))
    {
    }
    void undo() override { window->set_page_entry(page, before); }
    void redo() override
    {
        if (std::exchange(pushed, false))
            return;
        window->set_page_entry(page, after);
    }

private:
    DornavyApp* window;
    QString page;
    DornavyApp::Entry before;
    DornavyApp::Entry after;
    bool pushed = true;
};

// The whole box map before and after an analysis. The emptying on "다시 분석"
// is pushed at once, and the result arriving with nothing in between joins
// it, so one undo brings the boxes from before the analysis back.
class BoxMapCommand : public QUndoCommand {
public:
    enum { ID = 1 };
    BoxMapCommand(DornavyApp* window, BoxMap before, BoxMap after, bool awaiting_result)
        : window(window), before(std::move(before)), after(std::move(after)),
          awaiting_result(awaiting_result)
    {
    }
    int id() const override { return ID; }
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* result = static_cast<const BoxMapCommand*>(other);
        if (!awaiting_result || result->awaiting_result)
            return false;
        after = result->after;
        awaiting_result = false;
        if (after == before)
            setObsolete(true);
        return true;
    }
    void undo() override { window->set_box_map(before); }
    void redo() override
    {
        if (std::exchange(pushed, false))
            return;
        window->set_box_map(after);
    }

private:
    DornavyApp* window;
    BoxMap before;
    BoxMap after;
    bool awaiting_result;
    bool pushed = true;
};

// A restack from a box item's context menu. Stacking lives in the items
// only, so the step holds while the page's items stay those it was made on;
// after that it is dropped from the stack when reached.
class StackingCommand : public QUndoCommand {
public:
    StackingCommand(DornavyApp* window, int position, double before, double after)
        : window(window), build(window->page_build), position(position), before(before),
          after(after)
    {
    }
    void undo() override { apply(before); }
    void redo() override
    {
        if (std::exchange(pushed, false))
            return;
        apply(after);
    }

private:
    void apply(double z)
    {
        if (window->page_build != build || position >= window->resizable_rect_items.size()) {
            setObsolete(true);
            return;
        }
        window->resizable_rect_items[position]->setZValue(z);
    }

    DornavyApp* window;
    int build;
    int position;
    double before;
    double after;
    bool pushed = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// Page browser

namespace {

// What tells a file's content changed: the file it is (device, inode),
// its size and its times. The change time cannot be set back by hand, so a
// file written anew never passes for the old one. Empty when not a regular
// file.
std::optional<std::array<qint64, 6>> file_stamp(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::array<qint64, 6>{qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size),
                                 qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                 qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)};
}

// A page's thumbnail, decoded straight to the largest size within 300 x 450
// that keeps the page's proportions; null for a page that cannot be read.
QImage thumbnail_picture(const QString& path)
{
    PageFile file;
    QString reason;
    if (!read_page_file(path, &file, &reason))
        return QImage();
    return decode_page_file_scaled(file, file.size.scaled(300, 450, Qt::KeepAspectRatio), &reason);
}

}  // namespace

void DornavyApp::update_thumbnails()
{
    thumb_list->clear();
    QHash<QString, Thumbnail> kept;
    for (int i = 0; i < images.size(); ++i) {
        // Decoded at the icon's size, and only when the file is new or has
        // changed: whole 4000-pixel pages held the window for seconds when a
        // load ended.
        QPixmap pix;
        const auto stamp = file_stamp(images[i]);
        const auto known = thumbnails.constFind(images[i]);
        if (stamp && known != thumbnails.constEnd() && known->stamp == *stamp) {
            pix = known->picture;
            kept.insert(images[i], *known);
        } else {
            pix = QPixmap::fromImage(thumbnail_picture(images[i]));
            // A page read while it was being changed is not kept: the stamp
            // must be the same before and after the decoding.
            if (stamp && !pix.isNull() && file_stamp(images[i]) == stamp)
                kept.insert(images[i], Thumbnail{*stamp, pix});
        }
        auto* item = new QListWidgetItem(QIcon(pix), QString::number(i + 1));
        const auto entry = coords.constFind(base_name(images[i]));
        if (entry != coords.constEnd() && !entry->isEmpty())
            item->setBackground(THUMB_MARK);
        thumb_list->addItem(item);
    }
    // Only the pages of the list are kept.
    thumbnails = std::move(kept);
}

void DornavyApp::clear_canvas()
{
    // The scene owns the items; forget them before it disposes of them.
    pixmap_item = nullptr;
    resizable_rect_items.clear();
    corner_drag.reset();
    ++page_build;
    scene->clear();
    // Left to itself the scene would keep the largest area it ever held.
    scene->setSceneRect(0, 0, 1, 1);
    lbl_page->setText("< 1 >");
}

void DornavyApp::fit_scene_to_page()
{
    if (!pixmap_item)
        return;
    const QRectF page = pixmap_item->boundingRect();
    QRectF area = page;
    for (const ResizableRectItem* item : qAsConst(resizable_rect_items))
        area |= item->rect();
    // Widened alike on both sides, so that the page stays where it is in
    // the view when a box drawn past one edge comes in.
    const double dx = std::max(page.left() - area.left(), area.right() - page.right());
    const double dy = std::max(page.top() - area.top(), area.bottom() - page.bottom());
    scene->setSceneRect(page.adjusted(-dx, -dy, dx, dy));
}

void DornavyApp::show_first_page()
{
    // A page left on the canvas would still take corner drags and write
    // its boxes back under a name that is no longer in the page list.
    if (images.isEmpty())
        clear_canvas();
    else
        show_page(0);
}

void DornavyApp::show_page(int idx)
{
    if (images.isEmpty() || idx < 0 || idx >= images.size())
        return;
    current_idx = idx;
    // The scene owns the items; forget them before it disposes of them.
    pixmap_item = nullptr;
    resizable_rect_items.clear();
    ++page_build;
    scene->clear();

    const QPixmap pix = QPixmap::fromImage(load_page_image(images[idx]));
    pixmap_item = scene->addPixmap(pix);
    const int img_w = pix.width();
    const int img_h = pix.height();

    const QString name = base_name(images[idx]);
    auto rect_update_callback = [this, name](ResizableRectItem*) {
        QVector<Box> boxes;
        boxes.reserve(resizable_rect_items.size());
        for (ResizableRectItem* item : resizable_rect_items)
            boxes.append(item->get_box());
        coords[name] = boxes;
    };
    // A corner drag is one undo step from press to release.
    auto drag_start = [this, name](ResizableRectItem*) { corner_drag = {{name, entry_of(name)}}; };
    auto drag_end = [this, name](ResizableRectItem*) {
        if (!corner_drag || corner_drag->first != name)
            return;
        const Entry before = std::move(corner_drag->second);
        corner_drag.reset();
        const Entry after = entry_of(name);
        if (after != before)
            undo_stack->push(new PageEditCommand(this, name, before, after));
    };
    auto restacked = [this](ResizableRectItem* item, double old_z) {
        const int position = resizable_rect_items.indexOf(item);
        if (position >= 0)
            undo_stack->push(new StackingCommand(this, position, old_z, item->zValue()));
    };
    auto snap = [this](ResizableRectItem* item) { snap_to_ink(item); };
    const auto entry = coords.constFind(name);
    if (entry != coords.constEnd()) {
        for (const Box& b : *entry) {
            const QRectF rect(b[0], b[1], double(b[2]) - b[0], double(b[3]) - b[1]);
            auto* item = new ResizableRectItem(rect, rect_update_callback, img_w, img_h);
            item->drag_start_callback = drag_start;
            item->drag_end_callback = drag_end;
            item->restack_callback = restacked;
            item->double_click_callback = snap;
            scene->addItem(item);
            resizable_rect_items.append(item);
        }
    }
    fit_scene_to_page();
    lbl_page->setText(QString("< %1 >").arg(idx + 1));
    settle_layout();
    fitImageToViewer();
}

void DornavyApp::settle_layout()
{
    // A widget that changed asks its parent, and that one its own, each by a
    // request posted while the one before is handled: the status text asks
    // the status bar, which finds its new height and asks the window. Each
    // pass handles one level; the window's are fewer than four deep.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

namespace {

// The fit-in-view scale of a page, measured against the view's whole inside
// as if it had no scroll bars. Qt brings the bars up or down only after a
// transform has changed, so measuring the viewport of the moment made a fit
// depend on the zoom shown before it (a second fit press moved the slider).
// 0 when there is nothing to fit.
double plain_fit_scale(const QGraphicsView* view, const QRectF& page)
{
    const QRectF area = QRectF(QPointF(0, 0), QSizeF(view->contentsRect().size()))
                            .adjusted(2, 2, -2, -2);  // fitInView's margin
    if (area.isEmpty() || page.isEmpty())
        return 0;
    return std::min(area.width() / page.width(), area.height() / page.height());
}

}  // namespace

void DornavyApp::fitImageToViewer()
{
    if (!pixmap_item)
        return;
    graphics_view->resetTransform();
    const double fit = plain_fit_scale(graphics_view, pixmap_item->boundingRect());
    const double scale = (fit > 0 ? fit : 1.0) * zoom;
    graphics_view->scale(scale, scale);
    if (fit > 0)
        graphics_view->centerOn(pixmap_item);
}

void DornavyApp::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitImageToViewer();
}

void DornavyApp::handle_wheel_zoom(int delta)
{
    if (delta > 0)
        zoom_in();
    else
        zoom_out();
}

void DornavyApp::zoom_in()
{
    slider_zoom->setValue(std::min(slider_zoom->value() + 10, slider_zoom->maximum()));
}

void DornavyApp::zoom_out()
{
    slider_zoom->setValue(std::max(slider_zoom->value() - 10, slider_zoom->minimum()));
}

void DornavyApp::slider_zoom_changed(int value)
{
    zoom = value / 100.0;
    fitImageToViewer();
}

void DornavyApp::fit_to_width()
{
    fit_to(true);
}

void DornavyApp::fit_to_height()
{
    fit_to(false);
}

void DornavyApp::fit_to(bool width)
{
    if (!pixmap_item)
        return;
    const QSize inside = graphics_view->contentsRect().size();  // scroll bars or not
    const int avail = (width ? inside.width() : inside.height()) - 2;
    const QRectF bounds = pixmap_item->boundingRect();
    const double fit = plain_fit_scale(graphics_view, bounds);
    const double shown = (width ? bounds.width() : bounds.height()) * fit;
    if (!(shown > 0))
        return;
    const int val = trunc_to_int(double(avail) / shown * 100);
    if (val > slider_zoom->maximum())
        slider_zoom->setMaximum(val);
    const int before = slider_zoom->value();
    slider_zoom->setValue(val);
    // An unchanged value sends no notification; refit here so the second
    // press of a fit button still shows the fitted page.
    if (slider_zoom->value() == before)
        fitImageToViewer();
}

// ---------------------------------------------------------------------------
// Box bookkeeping

void DornavyApp::add_new_rect(const QRectF& rect)
{
    if (images.isEmpty() || current_idx < 0 || current_idx >= images.size())
        return;
    const QString name = base_name(images[current_idx]);
    const Entry before = entry_of(name);
    QVector<Box>& boxes = coords[name];
    const Box box{trunc_to_int(rect.left()), trunc_to_int(rect.top()),
                  trunc_to_int(rect.left() + rect.width()),
                  trunc_to_int(rect.top() + rect.height())};
    boxes.append(box);
    update_single_thumbnail_state(current_idx);
    show_page(current_idx);
    undo_stack->push(new PageEditCommand(this, name, before, entry_of(name)));
}

void DornavyApp::delete_selected_items()
{
    if (images.isEmpty())
        return;
    QList<ResizableRectItem*> selected;
    for (QGraphicsItem* item : scene->selectedItems())
        if (auto* box = qgraphicsitem_cast<ResizableRectItem*>(item))
            selected.append(box);
    if (selected.isEmpty())
        return;
    if (current_idx < 0 || current_idx >= images.size())
        return;

    const QString name = base_name(images[current_idx]);
    const Entry before = entry_of(name);
    QList<int> positions;
    for (ResizableRectItem* item : selected) {
        const int pos = resizable_rect_items.indexOf(item);
        if (pos >= 0)
            positions.append(pos);
    }
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    if (!positions.isEmpty())
        ++page_build;
    for (int pos : positions) {
        ResizableRectItem* item = resizable_rect_items.takeAt(pos);
        scene->removeItem(item);
        delete item;
        auto entry = coords.find(name);
        if (entry != coords.end() && pos < entry->size())
            entry->removeAt(pos);
    }
    fit_scene_to_page();
    scene->update();
    update_single_thumbnail_state(current_idx);
    const Entry after = entry_of(name);
    if (after != before)
        undo_stack->push(new PageEditCommand(this, name, before, after));
}

void DornavyApp::update_single_thumbnail_state(int idx)
{
    if (idx < 0 || idx >= thumb_list->count() || idx >= images.size())
        return;
    QListWidgetItem* item = thumb_list->item(idx);
    const auto entry = coords.constFind(base_name(images[idx]));
    if (entry != coords.constEnd() && !entry->isEmpty())
        item->setBackground(THUMB_MARK);
    else
        item->setData(Qt::BackgroundRole, QVariant());
}

// ---------------------------------------------------------------------------
// PDF import and path entry

void DornavyApp::load_pdf()
{
    const QString path =
        QFileDialog::getOpenFileName(this, "PDF 파일 선택", "", "PDF Files (*.pdf)");
    if (path.isEmpty())
        return;
    _load_pdf_from_drop(path);
}

void DornavyApp::load_path_from_lineedit()
{
    const QString path = txt_pdf->text().trimmed();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isFile() && path.toLower().endsWith(".pdf")) {
        _load_pdf_from_drop(path);
    } else if (info.isDir()) {
        _load_images_from_path(path);
    } else {
        QMessageBox::warning(this, "경로 오류",
                             "유효한 PDF 파일 또는 이미지 폴더 경로가 아닙니다.");
    }
}

void DornavyApp::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls() && !mime->urls().isEmpty()) {
        const QString path = mime->urls().first().toLocalFile();
        if (!path.isEmpty() &&
            (path.toLower().endsWith(".pdf") || QFileInfo(path).isDir())) {
            event->acceptProposedAction();
            return;
        }
    }
    event->ignore();
}

void DornavyApp::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return;
    const QString path = mime->urls().first().toLocalFile();
    if (path.isEmpty())
        return;
    if (path.toLower().endsWith(".pdf"))
        _load_pdf_from_drop(path);
    else if (QFileInfo(path).isDir())
        _load_images_from_path(path);
}

void DornavyApp::_load_pdf_from_drop(const QString& pdf)
{
    if (refuse_while_pdf_loads())
        return;
    const QString folder = parent_of(pdf);
    const QString resources = join_path(folder, "resources");
    const QString crop = join_path(folder, "crop");

    auto after_clean = [this, pdf, resources, crop] {
        ++source_serial;
        pdf_path = pdf;
        txt_pdf->setText(pdf);
        resource_dir = resources;
        crop_dir = crop;
        QDir().mkpath(resources);
        QDir().mkpath(crop);
        // Whatever cannot be removed stays, and the load goes on.
        remove_folder_files(resources);
        show_progress_start();

        const Settings settings(cfg);
        auto* job = new PDFLoadThread(pdf, resources, settings.output_format, settings.output_width,
                                      settings.ppi, settings.image_quality);
        loader_thread = job;
        pdf_job_busy = true;
        pdf_job_source = source_serial;
        pdf_failure.clear();
        connect(job, &PDFLoadThread::progress_changed, this, &DornavyApp::update_progress);
        connect(job, &PDFLoadThread::failed, this,
                [this](const QString& message) { pdf_failure = message; });
        connect(job, &PDFLoadThread::finished, this, &DornavyApp::finish_pdf_load);
        track_job(job);
        job->start();
    };
    show_clean_warning(resources, after_clean);
}

void DornavyApp::finish_pdf_load(const QStringList& new_images)
{
    pdf_job_busy = false;
    if (closing)
        return;
    if (pdf_job_source != source_serial) {
        // Another source was chosen, or the window reset, while it ran.
        pdf_failure.clear();
        end_progress();
        return;
    }
    images = new_images;
    end_progress();
    coords.clear();
    undo_stack->clear();
    lbl_summary->clear();
    update_thumbnails();
    show_first_page();
    if (!pdf_failure.isEmpty()) {
        const QString message = pdf_failure;
        pdf_failure.clear();
        QMessageBox::warning(this, "PDF 오류", "PDF를 불러오지 못했습니다.\n" + message);
    }
}

// ---------------------------------------------------------------------------
// Analysis and export

void DornavyApp::analyze()
{
    if (refuse_while_pdf_loads())
        return;
    if (analyze_job_busy) {
        QMessageBox::information(this, "알림",
                                 "분석이 진행 중입니다. 끝난 뒤에 다시 시도하세요.");
        return;
    }
    if (images.isEmpty())
        return;
    if (!coords.isEmpty()) {
        QMessageBox box(QMessageBox::Question, "재분석 확인",
                        "이미 분석된 데이터가 있습니다.\n다시 분석하시겠습니까?\n"
                        "(기존 데이터는 초기화됩니다.)",
                        QMessageBox::NoButton, this);
        QPushButton* again = box.addButton("다시 분석", QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton("취소", QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() != again)
            return;
        const BoxMap before = coords;
        coords.clear();
        update_thumbnails();
        show_page(current_idx);
        undo_stack->push(new BoxMapCommand(this, before, coords, true));
    }
    show_progress_start();
    const Settings settings(cfg);
    auto* job = new AnalyzeThread(images, settings.object_precision, settings.include_caption);
    // A PDF behind the pages lets the figure detector read it, when asked for.
    if (!pdf_path.isEmpty() && settings.figure_detector)
        job->use_figure_detector(pdf_path, settings.ppi, settings.output_width);
    analyze_thread = job;
    analyze_job_busy = true;
    analyze_job_source = source_serial;
    analyze_failures.clear();
    analysis_kinds.reset();
    lbl_summary->clear();
    connect(job, &AnalyzeThread::progress_changed, this, &DornavyApp::update_progress);
    connect(job, &AnalyzeThread::failed, this,
            [this](const QStringList& failures) { analyze_failures = failures; });
    connect(job, &AnalyzeThread::kinds_counted, this,
            [this](int figures, int tables, int ink_pages, int ink_boxes) {
                analysis_kinds = KindCounts{figures, tables, ink_pages, ink_boxes};
            });
    connect(job, &AnalyzeThread::finished, this, [this, job](const BoxMap& result) {
        // The job counts listings and algorithms with the figures; the
        // summary names them apart.
        if (analysis_kinds)
            for (const QVector<BoxLabel>& page : job->box_labels())
                for (const BoxLabel& label : page) {
                    const bool listing = label.kind == FigureDetector::ObjectKind::Listing;
                    const bool algorithm = label.kind == FigureDetector::ObjectKind::Algorithm;
                    analysis_kinds->listings += listing;
                    analysis_kinds->algorithms += algorithm;
                    analysis_kinds->figures -= listing || algorithm;
                }
        finish_analyze(result);
    });
    track_job(job);
    job->start();
}

void DornavyApp::finish_analyze(const BoxMap& new_coords)
{
    analyze_job_busy = false;
    if (closing)
        return;
    if (analyze_job_source != source_serial) {
        // Boxes of pages that are no longer the window's.
        analyze_failures.clear();
        end_progress();
        return;
    }
    const BoxMap before = coords;
    coords = new_coords;
    end_progress();
    show_analysis_summary();
    update_thumbnails();
    show_page(current_idx);
    auto* step = new BoxMapCommand(this, before, coords, false);
    if (before == coords)
        step->setObsolete(true);  // nothing to take back, unless it ends an emptying
    undo_stack->push(step);
    if (!analyze_failures.isEmpty()) {
        const QStringList failures = std::exchange(analyze_failures, {});
        show_failures("분석 오류", QString("쪽 이미지 %1개를 읽지 못했습니다.").arg(failures.size()), failures);
    }
}

void DornavyApp::show_analysis_summary()
{
    int boxes = 0, pages = 0;
    for (const QVector<Box>& page : std::as_const(coords)) {
        boxes += page.size();
        pages += page.isEmpty() ? 0 : 1;
    }
    QString text = boxes == 0 ? QString("분석 완료: 상자 없음")
                              : QString("분석 완료: %1쪽에서 상자 %2개").arg(pages).arg(boxes);
    if (analysis_kinds) {
        const KindCounts& k = *analysis_kinds;
        QString kinds = QString("그림 %1, 표 %2").arg(k.figures).arg(k.tables);
        if (k.listings > 0)
            kinds += QString(", 코드 %1").arg(k.listings);
        if (k.algorithms > 0)
            kinds += QString(", 알고리즘 %1").arg(k.algorithms);
        if (k.ink_pages > 0)
            kinds += QString(", 텍스트 없는 %1쪽의 잉크 영역 %2").arg(k.ink_pages).arg(k.ink_boxes);
        text += " (" + kinds + ")";
    }
    lbl_summary->setText(text);
}

void DornavyApp::run_crop()
{
    if (crop_dir.isEmpty()) {
        QMessageBox::warning(this, "오류", "먼저 PDF 파일이나 리소스 폴더를 불러오세요.");
        return;
    }
    // The crop folder is already the new PDF's, the pages still the old ones.
    if (refuse_while_pdf_loads())
        return;
    if (crop_job_busy) {
        QMessageBox::information(this, "알림",
                                 "내보내기가 진행 중입니다. 끝난 뒤에 다시 시도하세요.");
        return;
    }
    // The crop folder may have been turned into the page folder (a link)
    // since the pages were loaded.
    if (!resource_dir.isEmpty() && same_folder(resource_dir, crop_dir)) {
        QMessageBox::warning(this, "폴더 오류", same_folder_message(resource_dir, crop_dir));
        return;
    }
    auto after_clean = [this] {
        show_progress_start();
        const Settings settings(cfg);
        auto* job = new CropThread(images, coords, crop_dir, settings.crop_white_margin,
                                   settings.white_margin_tolerance, settings.ppi, settings.image_quality);
        crop_thread = job;
        crop_job_busy = true;
        crop_job_source = source_serial;
        crop_failures.clear();
        connect(job, &CropThread::progress_changed, this, &DornavyApp::update_progress);
        connect(job, &CropThread::failed, this,
                [this](const QStringList& failures) { crop_failures = failures; });
        connect(job, &CropThread::finished, this, &DornavyApp::finish_crop);
        track_job(job);
        job->start();
    };
    show_clean_warning(crop_dir, after_clean);
}

void DornavyApp::finish_crop(const QStringList& result_images)
{
    crop_job_busy = false;
    if (closing)
        return;
    // The files are written either way; the pages they came from go back
    // into the window only while they are still its source.
    end_progress();
    if (crop_job_source == source_serial) {
        // A page list other than the shown one makes the history meaningless.
        if (result_images != images)
            undo_stack->clear();
        images = result_images;
        update_thumbnails();
        show_first_page();
    }
    if (!crop_failures.isEmpty()) {
        const QStringList failures = std::exchange(crop_failures, {});
        show_failures("저장 오류", QString("파일 %1개를 저장하지 못했습니다.").arg(failures.size()), failures);
    }
}

void DornavyApp::show_failures(const QString& title, const QString& headline, const QStringList& failures)
{
    const int shown = std::min<int>(failures.size(), 5);
    QString text = headline + '\n' + failures.mid(0, shown).join('\n');
    if (failures.size() > shown)
        text += QString("\n… 외 %1개").arg(failures.size() - shown);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    // The text names the first few; the details list every one.
    if (failures.size() > shown)
        box.setDetailedText(failures.join('\n'));
    box.exec();
}

// ---------------------------------------------------------------------------
// Settings

void DornavyApp::open_settings()
{
    SettingsDialog dialog(cfg, this);
    if (dialog.exec() == QDialog::Accepted)
        update_canvas_bg_color();
}

// ---------------------------------------------------------------------------
// Editing keys and gestures

void DornavyApp::init_edit_actions()
{
    undo_stack = new QUndoStack(this);

    // Window shortcuts reach us whichever widget has the focus; the path
    // field claims its own text keys (undo, copy, paste, select all) first.
    const auto add_keys = [this](QList<QKeySequence> keys, void (DornavyApp::*slot)()) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    QList<QKeySequence> redo_keys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_Z),
                                    QKeySequence(Qt::CTRL + Qt::Key_Y)})
        if (!redo_keys.contains(key))
            redo_keys << key;
    add_keys(QKeySequence::keyBindings(QKeySequence::Undo), &DornavyApp::undo_edit);
    add_keys(redo_keys, &DornavyApp::redo_edit);
    add_keys(QKeySequence::keyBindings(QKeySequence::Copy), &DornavyApp::copy_boxes);
    add_keys(QKeySequence::keyBindings(QKeySequence::Paste), &DornavyApp::paste_boxes);
    add_keys(QKeySequence::keyBindings(QKeySequence::SelectAll),
             &DornavyApp::select_all_boxes);
    // Boxes selected with Ctrl+A from a thumbnail or a button are deleted
    // from there as well; the path field keeps Delete for its text.
    add_keys({QKeySequence(Qt::Key_Delete)}, &DornavyApp::delete_selected_items);
    add_keys({QKeySequence(Qt::CTRL + Qt::Key_PageDown)}, &DornavyApp::next_page);
    add_keys({QKeySequence(Qt::CTRL + Qt::Key_PageUp)}, &DornavyApp::previous_page);
    add_keys({QKeySequence(Qt::CTRL + Qt::Key_Home)}, &DornavyApp::first_page);
    add_keys({QKeySequence(Qt::CTRL + Qt::Key_End)}, &DornavyApp::last_page);
}

DornavyApp::Entry DornavyApp::entry_of(const QString& page) const
{
    const auto it = coords.constFind(page);
    if (it == coords.constEnd())
        return std::nullopt;
    return *it;
}

void DornavyApp::set_page_entry(const QString& page, const Entry& entry)
{
    if (entry)
        coords[page] = *entry;
    else
        coords.remove(page);
    int idx = -1;
    for (int i = 0; i < images.size() && idx < 0; ++i)
        if (base_name(images[i]) == page)
            idx = i;
    update_single_thumbnail_state(idx);
    go_to_page(idx);
}

void DornavyApp::set_box_map(const BoxMap& map)
{
    coords = map;
    update_thumbnails();
    show_page(current_idx);
}

void DornavyApp::go_to_page(int idx)
{
    if (idx < 0 || idx >= images.size())
        return;
    if (idx < thumb_list->count() && thumb_list->currentRow() != idx)
        thumb_list->setCurrentRow(idx);  // shows the page through currentRowChanged
    else
        show_page(idx);
}

// A restack step whose items are gone is dropped on the way, so every key
// press takes back or redoes something that can still be seen.
void DornavyApp::undo_edit()
{
    while (undo_stack->canUndo()) {
        const int count = undo_stack->count();
        undo_stack->undo();
        if (undo_stack->count() == count)
            break;
    }
}

void DornavyApp::redo_edit()
{
    while (undo_stack->canRedo()) {
        const int count = undo_stack->count();
        undo_stack->redo();
        if (undo_stack->count() == count)
            break;
    }
}

void DornavyApp::copy_boxes()
{
    QVector<Box> selected;
    QVector<Box> all;
    for (const ResizableRectItem* item : qAsConst(resizable_rect_items)) {
        all << item->get_box();
        if (item->isSelected())
            selected << item->get_box();
    }
    if (all.isEmpty())
        return;
    box_clipboard = selected.isEmpty() ? all : selected;
}

void DornavyApp::paste_boxes()
{
    if (box_clipboard.isEmpty() || !pixmap_item || current_idx < 0 ||
        current_idx >= images.size())
        return;
    const int w = pixmap_item->pixmap().width();
    const int h = pixmap_item->pixmap().height();
    if (w <= 0 || h <= 0) {
        QMessageBox::information(this, "알림",
                                 "이 쪽의 이미지를 읽을 수 없어 상자를 붙여 넣지 않았습니다.");
        return;
    }
    // Each box keeps its size where the page has room for it and is moved
    // just inside; a side longer than the page's is cut to the page.
    int adjusted = 0;
    const auto place = [](int lo, int hi, int size, bool* changed) {
        const int extent = hi - lo;
        const int from = extent >= size ? 0 : std::clamp(lo, 0, size - extent);
        const int to = extent >= size ? size : from + extent;
        *changed = *changed || from != lo || to != hi;
        return std::pair<int, int>(from, to);
    };
    QVector<Box> pasted;
    for (const Box& b : qAsConst(box_clipboard)) {
        bool changed = false;
        const auto [left, right] = place(b[0], b[2], w, &changed);
        const auto [top, bottom] = place(b[1], b[3], h, &changed);
        pasted << Box{left, top, right, bottom};
        adjusted += changed ? 1 : 0;
    }

    const QString name = base_name(images[current_idx]);
    const Entry before = entry_of(name);
    coords[name] += pasted;
    update_single_thumbnail_state(current_idx);
    show_page(current_idx);
    for (int i = resizable_rect_items.size() - pasted.size(); i < resizable_rect_items.size(); ++i)
        resizable_rect_items[i]->setSelected(true);
    undo_stack->push(new PageEditCommand(this, name, before, entry_of(name)));
    if (adjusted > 0)
        statusBar()->showMessage(
            QString("붙여 넣은 상자 %1개를 쪽 안으로 옮기거나 쪽 크기로 줄였습니다.").arg(adjusted), 5000);
}

void DornavyApp::select_all_boxes()
{
    for (ResizableRectItem* item : qAsConst(resizable_rect_items))
        item->setSelected(true);
}

void DornavyApp::step_to_page(int idx)
{
    if (idx == current_idx)
        return;
    go_to_page(idx);
}

void DornavyApp::next_page()
{
    step_to_page(current_idx + 1);
}

void DornavyApp::previous_page()
{
    step_to_page(current_idx - 1);
}

void DornavyApp::first_page()
{
    step_to_page(0);
}

void DornavyApp::last_page()
{
    step_to_page(images.size() - 1);
}

// Shrinks a box to the ink inside it, by the white-margin trimmer's rule.
// Only the part on the page counts: beyond it there is nothing to keep.
void DornavyApp::snap_to_ink(ResizableRectItem* item)
{
    const int position = resizable_rect_items.indexOf(item);
    if (position < 0 || current_idx < 0 || current_idx >= images.size())
        return;
    const QString name = base_name(images[current_idx]);
    const Entry before = entry_of(name);
    if (!before || position >= before->size())
        return;

    const Box box = item->get_box();
    const QImage page = load_page_image(images[current_idx]);
    const QRect area = QRect(QPoint(box[0], box[1]), QPoint(box[2] - 1, box[3] - 1))
                           .intersected(page.rect());
    if (area.isEmpty())
        return;
    const QImage cut = page.copy(area).convertToFormat(QImage::Format_RGB888);
    const int lowest_white = 255 - white_tolerance(Settings(cfg).white_margin_tolerance);
    int left = cut.width(), top = cut.height(), right = -1, bottom = -1;
    for (int y = 0; y < cut.height(); ++y) {
        const uchar* p = cut.constScanLine(y);
        for (int x = 0; x < cut.width(); ++x, p += 3) {
            if (p[0] >= lowest_white && p[1] >= lowest_white && p[2] >= lowest_white)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return;  // no ink: the box stays as it is
    const Box snapped{area.left() + left, area.top() + top, area.left() + right + 1,
                      area.top() + bottom + 1};
    if (snapped == box)
        return;

    // In place, as a corner drag changes a box: the item keeps its selection
    // and stacking. The item's own setRect would pull the far edges in to
    // the last pixel; the ink may reach the page's edge.
    item->QGraphicsRectItem::setRect(QRectF(snapped[0], snapped[1], snapped[2] - snapped[0],
                                            snapped[3] - snapped[1]));
    item->update_handles_pos();
    QVector<Box> boxes = *before;
    boxes[position] = snapped;
    coords[name] = boxes;
    undo_stack->push(new PageEditCommand(this, name, before, coords[name]));
}
