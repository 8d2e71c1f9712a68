#include "main_window.h"

#include "edit_commands.h"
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
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTranslator>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

namespace {

const QColor THUMB_MARK(255, 200, 200);
// Width of the frame around the shown page's thumbnail, in pixels.
constexpr int THUMB_FRAME = 4;

QString base_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString zoom_tip(int percent)
{
    return QString("확대/축소 %1% (Ctrl + 휠)").arg(percent);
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

// A source as the status bar names it: its last component, or the whole
// path where it has none ("/", or a path ending in a separator).
QString source_name(const QString& path)
{
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? native(path) : name;
}

}  // namespace

bool install_qt_korean()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString name = QStringLiteral("dornavy_qt_korean");
    if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return true;
    // The window is Korean whatever the desktop's language, so Qt's texts
    // are too.
    auto translator = std::make_unique<QTranslator>(app);
    translator->setObjectName(name);
    if (!translator->load(QStringLiteral("qtbase_ko"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.release());
    return true;
}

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

namespace {

// The shown page's thumbnail framed rather than filled, so that the pink
// mark of a page with boxes still shows under it.
class FramedCurrentDelegate : public QStyledItemDelegate {
public:
    explicit FramedCurrentDelegate(ResponsiveListWidget* list) : QStyledItemDelegate(list), list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QStyledItemDelegate::paint(painter, plain, index);
        if (index.row() != list->shown_row())
            return;
        painter->save();
        QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), THUMB_FRAME);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const int inset = THUMB_FRAME / 2;
        painter->drawRect(option.rect.adjusted(inset, inset, -inset - 1, -inset - 1));
        painter->restore();
    }

private:
    const ResponsiveListWidget* list;
};

}  // namespace

ResponsiveListWidget::ResponsiveListWidget(QWidget* parent) : QListWidget(parent)
{
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setItemDelegate(new FramedCurrentDelegate(this));
}

void ResponsiveListWidget::set_shown_row(int row)
{
    if (row == shown)
        return;
    shown = row;
    viewport()->update();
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
    // The fields show the map's values; the spin boxes truncate as the
    // typed reads of the map do, from the defaults where a value is unusable.
    const Settings defaults;
    const Settings current(cfg);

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
            text = QString::number(cfg_int(cfg, "output_width", defaults.output_width));
        else
            text = QString::number(defaults.output_width);
        width_edit->setText(text);
    }
    layout->addWidget(width_edit);

    auto* numbers_row = new QHBoxLayout;
    auto* quality_col = new QVBoxLayout;
    quality_col->addWidget(new QLabel("이미지 품질 (JPG/JPEG, 1~100)"));
    quality_spin = new QSpinBox;
    quality_spin->setRange(1, 100);
    quality_spin->setValue(cfg_int(cfg, "image_quality", defaults.image_quality));
    quality_col->addWidget(quality_spin);
    auto* ppi_col = new QVBoxLayout;
    ppi_col->addWidget(new QLabel("변환 PPI (PDF 래스터화 해상도)"));
    ppi_spin = new QSpinBox;
    ppi_spin->setRange(72, 1200);
    ppi_spin->setValue(cfg_int(cfg, "ppi", defaults.ppi));
    ppi_col->addWidget(ppi_spin);
    numbers_row->addLayout(quality_col, 45);
    numbers_row->addStretch(10);
    numbers_row->addLayout(ppi_col, 45);
    layout->addLayout(numbers_row);

    layout->addWidget(new QLabel("객체 분석 정밀도 (1~100, 높을수록 더 많이 검출됨)"));
    precision_spin = new QSpinBox;
    precision_spin->setRange(1, 100);
    precision_spin->setValue(cfg_int(cfg, "object_precision", int(defaults.object_precision)));
    layout->addWidget(precision_spin);

    layout->addWidget(new QLabel("흰색 여백 오토크롭 허용오차(%)"));
    white_margin_spin = new QSpinBox;
    white_margin_spin->setRange(0, 50);
    white_margin_spin->setValue(cfg_int(cfg, "white_margin_tolerance", int(defaults.white_margin_tolerance)));
    layout->addWidget(white_margin_spin);

    layout->addWidget(new QLabel("흰색 여백 크롭"));
    auto* crop_row = new QHBoxLayout;
    w_crop_yes = new QRadioButton("예");
    w_crop_no = new QRadioButton("아니오");
    crop_group = new QButtonGroup(this);
    crop_group->addButton(w_crop_yes);
    crop_group->addButton(w_crop_no);
    if (current.crop_white_margin)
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
    if (current.include_caption)
        cap_yes->setChecked(true);
    else
        cap_no->setChecked(true);
    cap_row->addWidget(cap_yes);
    cap_row->addWidget(cap_no);
    layout->addLayout(cap_row);

    layout->addWidget(new QLabel("배경색 (Hex 코드. 예: #e6e6e6)"));
    bg_color_edit = new QLineEdit(current.bg_color);
    layout->addWidget(bg_color_edit);

    layout->addWidget(new QLabel("검출 방식"));
    auto* detector_row = new QHBoxLayout;
    det_ink = new QRadioButton("잉크 영역");
    det_figures = new QRadioButton("그림·표 (PDF 구조)");
    detector_group = new QButtonGroup(this);
    detector_group->addButton(det_ink);
    detector_group->addButton(det_figures);
    if (current.figure_detector)
        det_figures->setChecked(true);
    else
        det_ink->setChecked(true);
    detector_row->addWidget(det_ink);
    detector_row->addWidget(det_figures);
    layout->addLayout(detector_row);

    btn_ok = new QPushButton("확인");
    btn_ok->setToolTip("설정을 저장하고 닫습니다");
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
    install_qt_korean();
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
    // Arrow keys reach whichever widget has the focus; the window looks at
    // them first (eventFilter).
    qApp->installEventFilter(this);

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
    btn_settings->setToolTip("출력 형식, 해상도, 분석 방식 등의 설정을 엽니다");
    btn_load->setToolTip("PDF 파일이나 쪽 이미지 폴더를 불러옵니다 (끌어다 놓아도 됩니다)");
    btn_reset->setToolTip("불러온 작업을 잊습니다 (디스크의 파일은 남습니다)");
    btn_analyze->setToolTip("모든 쪽에서 잘라낼 상자를 찾습니다");
    btn_run->setToolTip("상자마다 이미지 파일 하나를 crop 폴더에 저장합니다");
    top_button_layout->addWidget(btn_settings);
    top_button_layout->addWidget(lbl_pdf);
    top_button_layout->addWidget(txt_pdf, 1);
    top_button_layout->addWidget(btn_load);
    top_button_layout->addWidget(btn_reset);
    top_button_layout->addWidget(btn_analyze);
    top_button_layout->addWidget(btn_run);
    main_layout->addLayout(top_button_layout);

    // Row 2
    auto* progress_row = new QHBoxLayout;
    progress_bar = new QProgressBar;
    progress_bar->setMinimum(0);
    progress_bar->setValue(0);
    progress_bar->hide();
    btn_stop = new QPushButton("중지");
    btn_stop->setToolTip("진행 중인 작업을 멈춥니다. 끝난 쪽과 파일은 남습니다 (Esc)");
    btn_stop->hide();
    connect(btn_stop, &QPushButton::clicked, this, &DornavyApp::stop_jobs);
    progress_row->addWidget(progress_bar, 1);
    progress_row->addWidget(btn_stop);
    main_layout->addLayout(progress_row);
    // Esc reaches the window only while a job runs; otherwise it stays with
    // whatever has the focus.
    action_stop = new QAction(this);
    action_stop->setShortcut(QKeySequence(Qt::Key_Escape));
    action_stop->setShortcutContext(Qt::WindowShortcut);
    action_stop->setEnabled(false);
    connect(action_stop, &QAction::triggered, this, &DornavyApp::stop_jobs);
    addAction(action_stop);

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
    btn_fit_width->setToolTip("쪽의 너비를 화면에 맞춥니다");
    btn_fit_height->setToolTip("쪽의 높이를 화면에 맞춥니다");
    btn_zoom_out->setToolTip("축소 (Ctrl + 휠 아래로)");
    btn_zoom_in->setToolTip("확대 (Ctrl + 휠 위로)");
    slider_zoom->setToolTip(zoom_tip(slider_zoom->value()));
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
    btn_open_folder = new QPushButton("폴더 열기");
    connect(btn_open_folder, &QPushButton::clicked, this, &DornavyApp::open_status_folder);
    btn_open_folder->setToolTip("저장한 폴더를 파일 관리자에서 엽니다");
    btn_open_folder->hide();
    statusBar()->addPermanentWidget(btn_open_folder);
}

void DornavyApp::set_status(const QString& text, const QString& folder)
{
    lbl_summary->setText(text);
    status_folder = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
    btn_open_folder->setVisible(!status_folder.isEmpty());
    btn_open_folder->setToolTip(status_folder.isEmpty()
                                    ? QString("저장한 폴더를 파일 관리자에서 엽니다")
                                    : QString("%1 폴더를 파일 관리자에서 엽니다").arg(native(status_folder)));
}

void DornavyApp::open_status_folder()
{
    if (status_folder.isEmpty())
        return;
    // Without a file manager the desktop has nothing to open it with.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(status_folder).absoluteFilePath())))
        QMessageBox::warning(this, "폴더 열기",
                             QString("%1\n폴더를 열 프로그램을 찾지 못했습니다.").arg(native(status_folder)));
}

void DornavyApp::update_progress(int value)
{
    progress_bar->setValue(value);
}

void DornavyApp::update_progress_count(int done, int total)
{
    progress_bar->setFormat(QString("%p% (%1 / %2)").arg(done).arg(total));
}

void DornavyApp::show_progress_start()
{
    progress_bar->setValue(0);
    progress_bar->setFormat("%p%");
    progress_bar->show();
    update_stop_controls();
}

void DornavyApp::end_progress()
{
    if (!pdf_job_busy && !analyze_job_busy && !crop_job_busy)
        progress_bar->hide();
    update_stop_controls();
}

void DornavyApp::update_stop_controls()
{
    // A job is running until its completion handler has taken its result.
    const bool running = pdf_job_busy || analyze_job_busy || crop_job_busy;
    btn_stop->setVisible(running);
    btn_stop->setEnabled(running);
    action_stop->setEnabled(running);
}

void DornavyApp::stop_jobs()
{
    bool asked = false;
    for (const QPointer<QThread>& job : qAsConst(live_jobs))
        if (job && job->isRunning()) {
            job->requestInterruption();
            asked = true;
        }
    if (!asked)
        return;
    // Until each job has handed back what it finished; its completion
    // handler then tells what was kept.
    btn_stop->setEnabled(false);
    action_stop->setEnabled(false);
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
    set_status(QString());

    QMessageBox::information(this, "알림", "모든 데이터가 초기화되었습니다.");
}

void DornavyApp::closeEvent(QCloseEvent* event)
{
    cfg["window_width"] = width();
    cfg["window_height"] = height();
    QString error;
    if (!save_config(cfg, &error))
        QMessageBox::warning(this, "저장 오류", error);

    // Jobs stop after the page or file in hand; what they have written
    // stays whole.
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
    // All are asked first, so they stop side by side.
    for (const QPointer<QThread>& job : qAsConst(live_jobs))
        if (job) {
            job->disconnect(this);
            job->requestInterruption();
        }
    for (const QPointer<QThread>& job : qAsConst(live_jobs))
        if (job)
            job->wait();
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
            update_progress_count(i, n);
            QApplication::processEvents();
        }
        // A job's result taken over while events ran must not mix with this
        // folder: its pages and an empty box map go in whole, last.
        images = paths;
        coords.clear();
        undo_stack->clear();
        set_status(QString("불러옴: %1 (%2쪽)").arg(source_name(resource_dir), QString::number(images.size())));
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
    // Decoded at the icon's size, and only when the file is new or has
    // changed: whole 4000-pixel pages held the window for seconds when a
    // load ended. The pages to decode are shared out over the cores.
    QVector<std::optional<std::array<qint64, 6>>> stamps(images.size());
    QVector<QImage> decoded(images.size());
    QVector<int> to_decode;
    for (int i = 0; i < images.size(); ++i) {
        stamps[i] = file_stamp(images[i]);
        const auto known = thumbnails.constFind(images[i]);
        if (!stamps[i] || known == thumbnails.constEnd() || known->stamp != *stamps[i])
            to_decode << i;
    }
    {
        std::atomic<int> next{0};
        const auto decode = [&] {
            for (int k = next++; k < to_decode.size(); k = next++)
                decoded[to_decode[k]] = thumbnail_picture(images[to_decode[k]]);
        };
        std::vector<std::thread> helpers;
        const int threads = std::min<int>(to_decode.size(), QThread::idealThreadCount()) - 1;
        for (int t = 0; t < threads; ++t)
            helpers.emplace_back(decode);
        decode();
        for (std::thread& helper : helpers)
            helper.join();
    }
    for (int i = 0; i < images.size(); ++i) {
        QPixmap pix;
        const auto& stamp = stamps[i];
        const auto known = thumbnails.constFind(images[i]);
        if (stamp && known != thumbnails.constEnd() && known->stamp == *stamp) {
            pix = known->picture;
            kept.insert(images[i], *known);
        } else {
            pix = QPixmap::fromImage(std::exchange(decoded[i], QImage()));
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
    thumb_list->set_shown_row(-1);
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
    thumb_list->set_shown_row(idx);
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
    // The page point under the pointer stays under it; a zoom from the
    // buttons or the slider keeps the page centred instead.
    const std::optional<QPointF> anchor = std::exchange(graphics_view->zoom_anchor, std::nullopt);
    const QPointF under =
        anchor ? graphics_view->viewportTransform().inverted().map(*anchor) : QPointF();
    const int before = slider_zoom->value();
    if (delta > 0)
        zoom_in();
    else
        zoom_out();
    if (!anchor || !pixmap_item || slider_zoom->value() == before)
        return;
    // Scrolled by as much as `under` moved away from the anchor; the
    // scroll bars' ranges keep the page within reach (a page smaller than
    // the view stays centred).
    const QPointF moved = graphics_view->viewportTransform().map(under) - *anchor;
    QScrollBar* h = graphics_view->horizontalScrollBar();
    QScrollBar* v = graphics_view->verticalScrollBar();
    h->setValue(h->value() + qRound(moved.x()));
    v->setValue(v->value() + qRound(moved.y()));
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
    slider_zoom->setToolTip(zoom_tip(value));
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
    const Box box{trunc_to_int(rect.left()), trunc_to_int(rect.top()),
                  trunc_to_int(rect.left() + rect.width()),
                  trunc_to_int(rect.top() + rect.height())};
    undo_stack->push(new PageEditCommand(this, name, before, before.value_or(QVector<Box>()) << box));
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
        pdf_job_stopped = false;
        connect(job, &PDFLoadThread::progress_changed, this, &DornavyApp::update_progress);
        connect(job, &PDFLoadThread::progress_counted, this, &DornavyApp::update_progress_count);
        connect(job, &PDFLoadThread::stopped, this, [this] { pdf_job_stopped = true; });
        connect(job, &PDFLoadThread::failed, this,
                [this](const QString& message) { pdf_failure = message; });
        connect(job, &PDFLoadThread::finished, this, &DornavyApp::finish_pdf_load);
        track_job(job);
        job->start();
        update_stop_controls();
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
    const QString name = source_name(pdf_path);
    if (std::exchange(pdf_job_stopped, false))
        set_status(QString("불러오기 중지됨: %1 (%2쪽까지)").arg(name, QString::number(images.size())));
    else if (images.isEmpty())
        set_status(QString("불러오지 못함: %1").arg(name));
    else
        set_status(QString("불러옴: %1 (%2쪽)").arg(name, QString::number(images.size())));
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
        undo_stack->push(new BoxMapCommand(this, coords, BoxMap(), true));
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
    analyze_job_stopped = false;
    set_status(QString());
    connect(job, &AnalyzeThread::progress_changed, this, &DornavyApp::update_progress);
    connect(job, &AnalyzeThread::progress_counted, this, &DornavyApp::update_progress_count);
    connect(job, &AnalyzeThread::stopped, this, [this] { analyze_job_stopped = true; });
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
    update_stop_controls();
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
    end_progress();
    auto* step = new BoxMapCommand(this, coords, new_coords, false);
    if (coords == new_coords)
        step->setObsolete(true);  // nothing to take back, unless it ends an emptying
    undo_stack->push(step);       // installs the boxes
    show_analysis_summary(std::exchange(analyze_job_stopped, false));
    if (!analyze_failures.isEmpty()) {
        const QStringList failures = std::exchange(analyze_failures, {});
        show_failures("분석 오류", QString("쪽 이미지 %1개를 읽지 못했습니다.").arg(failures.size()), failures);
    }
}

void DornavyApp::show_analysis_summary(bool stopped)
{
    int boxes = 0, pages = 0;
    for (const QVector<Box>& page : std::as_const(coords)) {
        boxes += page.size();
        pages += page.isEmpty() ? 0 : 1;
    }
    const QString head = stopped ? QString("분석 중지됨") : QString("분석 완료");
    QString text = boxes == 0 ? QString("%1: 상자 없음").arg(head)
                              : QString("%1: %2쪽에서 상자 %3개").arg(head).arg(pages).arg(boxes);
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
    set_status(text);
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
        crop_job_dir = crop_dir;
        crop_written = 0;
        crop_job_stopped = false;
        connect(job, &CropThread::progress_changed, this, &DornavyApp::update_progress);
        connect(job, &CropThread::progress_counted, this, &DornavyApp::update_progress_count);
        connect(job, &CropThread::stopped, this, [this] { crop_job_stopped = true; });
        connect(job, &CropThread::failed, this,
                [this](const QStringList& failures) { crop_failures = failures; });
        connect(job, &CropThread::finished, this, [this, job](const QStringList& result) {
            crop_written = job->written().size();
            finish_crop(result);
        });
        track_job(job);
        job->start();
        update_stop_controls();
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
    QString done = QString("%1: 파일 %2개를 %3에 저장했습니다")
                       .arg(std::exchange(crop_job_stopped, false) ? "실행 중지됨" : "실행 완료",
                            QString::number(crop_written), native(crop_job_dir));
    if (!crop_failures.isEmpty())
        done += QString(" (%1개 실패)").arg(crop_failures.size());
    set_status(done, crop_job_dir);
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
    // An edit made on the canvas itself (a corner drag, a snap) is shown
    // already: its items keep their selection and stacking.
    if (idx >= 0 && idx == current_idx && pixmap_item && shown_boxes() == entry.value_or(QVector<Box>()))
        return;
    go_to_page(idx);
}

QVector<Box> DornavyApp::shown_boxes() const
{
    QVector<Box> boxes;
    boxes.reserve(resizable_rect_items.size());
    for (const ResizableRectItem* item : resizable_rect_items)
        boxes.append(item->get_box());
    return boxes;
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
    const QRect ink = ink_bounds(cut, cut.rect(), 255 - white_tolerance(Settings(cfg).white_margin_tolerance))
                          .translated(area.topLeft());
    if (ink.isEmpty())
        return; // no ink: the box stays as it is
    const Box snapped{ink.left(), ink.top(), ink.right() + 1, ink.bottom() + 1};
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

namespace {

// The largest part of `d` that keeps [lo, hi) within [0, limit]; a box
// already past an edge is not moved further out.
int clamped_shift(int lo, int hi, int d, int limit)
{
    if (d > 0)
        return std::max(0, std::min(d, limit - hi));
    if (d < 0)
        return std::min(0, std::max(d, -lo));
    return 0;
}

}  // namespace

bool DornavyApp::nudge_selected(int dx, int dy)
{
    if (!pixmap_item || corner_drag || current_idx < 0 || current_idx >= images.size())
        return false;
    QList<int> positions;
    for (int i = 0; i < resizable_rect_items.size(); ++i)
        if (resizable_rect_items[i]->isSelected())
            positions << i;
    if (positions.isEmpty())
        return false;
    const QString name = base_name(images[current_idx]);
    const Entry before = entry_of(name);
    if (!before || before->size() != resizable_rect_items.size())
        return false;
    // A corner stops at the last pixel column and row, so a moved box does
    // too: its right and bottom edges reach size - 1 at most.
    const int right_limit = pixmap_item->pixmap().width() - 1;
    const int bottom_limit = pixmap_item->pixmap().height() - 1;
    QVector<Box> boxes = *before;
    for (const int i : qAsConst(positions)) {
        Box& b = boxes[i];
        const int sx = clamped_shift(b[0], b[2], dx, right_limit);
        const int sy = clamped_shift(b[1], b[3], dy, bottom_limit);
        if (sx == 0 && sy == 0)
            continue;
        b = Box{b[0] + sx, b[1] + sy, b[2] + sx, b[3] + sy};
        // In place, as a corner drag changes a box: the items keep their
        // selection and stacking.
        ResizableRectItem* item = resizable_rect_items[i];
        item->QGraphicsRectItem::setRect(QRectF(b[0], b[1], b[2] - b[0], b[3] - b[1]));
        item->update_handles_pos();
    }
    if (boxes == *before)
        return true;  // against the edge: the key is used up all the same
    coords[name] = boxes;
    fit_scene_to_page();
    undo_stack->push(new PageEditCommand(this, name, before, coords[name], nudge_run));
    return true;
}

bool DornavyApp::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys of this window only, and not those of the path field, where the
    // arrows move the text cursor. Dialogs and menus are windows of their
    // own.
    if (!widget || widget->window() != this || widget == txt_pdf)
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    int dx = 0, dy = 0;
    switch (key->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return QMainWindow::eventFilter(watched, event);
    }
    // A held key repeats as releases and presses that X stamps with one
    // time. Qt marks them as repeats only when the press had already
    // arrived as the release was read, so the time tells as well.
    if (type == QEvent::KeyRelease) {
        if (!key->isAutoRepeat())
            last_arrow_release = {key->key(), key->timestamp()};
        return QMainWindow::eventFilter(watched, event);
    }
    const bool repeat = key->isAutoRepeat() ||
                        (last_arrow_release && last_arrow_release->first == key->key() &&
                         last_arrow_release->second == key->timestamp());
    last_arrow_release.reset();
    if (!repeat)
        ++nudge_run;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier && mods != Qt::ShiftModifier)
        return QMainWindow::eventFilter(watched, event);
    const int step = mods == Qt::ShiftModifier ? 10 : 1;
    // Without a selected box the key keeps its meaning where it was typed
    // (the thumbnail list's arrows change the page).
    return nudge_selected(dx * step, dy * step) || QMainWindow::eventFilter(watched, event);
}
