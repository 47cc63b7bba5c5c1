/*
 * Builds the program's fixed-size main window from widgets placed at absolute coordinates, and
 * passes user commands out through std::function hooks that the program assigns. Each hook is
 * checked before it is called, so an unset hook is skipped. The constructor builds the controls,
 * then the menus, then the input frame. The file list and the download list occupy the same area,
 * and the page buttons choose which one is visible. Right-clicks and double-clicks become row
 * numbers counted from 1 before they reach the hooks. The status line is written by SetStatusText,
 * or by ShowStatus, which starts a shared timer-driven blink and runs a local event loop until
 * blinkFinished; both move calls from other threads to the window's thread.
 */
#include "app/toolkit/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

// The icons live in this static library; its resources must be registered by hand.
static void InitToolkitResources() {
    // This sits outside the corvane namespace because Q_INIT_RESOURCE has to be called from the
    // global namespace.
    Q_INIT_RESOURCE(corvane_toolkit);
}

namespace corvane::gui {

namespace {

// The window's brown background; white is the normal text colour, and the status line blinks
// between red and white.
const QColor kBackground(0x83, 0x56, 0x1E);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);

// The size is set in pixels, not points, so text keeps the size the fixed pixel layout was planned
// for on any screen DPI.
QFont SongFont(int pixelSize) {
    QFont font;
    // 宋体 where it exists, else a CJK face that is installed.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(pixelSize);
    return font;
}

// Both roles are set so the colour applies whichever of them the widget's style uses for its text.
void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Each label is a child of parent at a fixed rectangle in parent's coordinates, with the 14-pixel
// font; the object name lets it be found by name.
QLabel* MakeLabel(QWidget* parent, const QRect& at, const QString& text, const QColor& colour,
                  const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(at);
    label->setFont(SongFont(14));
    SetTextColour(label, colour);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QRect& at, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(at);
    return button;
}

// The id is stored as the action's data and ExecMenu reads it back; ids must not be 0, because 0
// means that nothing was chosen.
void AddItem(QMenu* menu, const QString& text, int id) {
    menu->addAction(text)->setData(id);
}

// The row number (from 1) under a point of a list's viewport; 0 for none.
int RowAt(QListWidget* list, const QPoint& pos) {
    QListWidgetItem* item = list->itemAt(pos);
    // Example: the third item has row() 2 and is reported as 3.
    return item ? list->row(item) + 1 : 0;
}

int RowAt(QTreeWidget* tree, const QPoint& pos) {
    QTreeWidgetItem* item = tree->itemAt(pos);
    // A child item gives -1 from indexOfTopLevelItem and so 0, the same result as no row.
    return item ? tree->indexOfTopLevelItem(item) + 1 : 0;
}

}  // namespace

QIcon FileListIcon(int image) {
    static const char* const names[] = {"file", "text", "picture", "program", "folder", "archive"};
    // As a function-local static, this registers the resources on the first call only, and C++
    // runs that initialisation once even across threads.
    static const bool registered = (InitToolkitResources(), true);
    (void)registered;
    // Example: 0 and 7 both give the plain file image; 5 gives names[4], which loads folder.png.
    if (image < 1 || image > 6) image = 1;
    return QIcon(QStringLiteral(":/corvane/icons/%1.png").arg(QLatin1String(names[image - 1])));
}

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), blinkIntervalMs_(options_.blinkIntervalMs) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("redu"));
    // The size is fixed because every child below is placed at absolute coordinates inside the 420
    // x 680 area.
    setFixedSize(kWidth, kHeight);
    setFont(SongFont(14));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);

    // The timer repeats: BlinkStep runs on every interval and stops the timer itself.
    blinkTimer_.setSingleShot(false);
    connect(&blinkTimer_, &QTimer::timeout, this, &MainWindow::BlinkStep);

    BuildControls();
    BuildMenus();
    BuildInputFrame();

    // The window is centred on the available area of its screen; when no screen is known it keeps
    // its default position.
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
    titleLabel_ =
        MakeLabel(this, {5, 5, 220, 20}, QStringLiteral("Corvane V1.1"), kWhite, "titleLabel");

    // The caption's menu button sits in the window's own top bar.
    captionMenuButton_ = new QToolButton(this);
    captionMenuButton_->setObjectName(QStringLiteral("captionMenuButton"));
    captionMenuButton_->setText(QStringLiteral("≡"));
    captionMenuButton_->setAutoRaise(true);
    captionMenuButton_->setGeometry(392, 3, 24, 22);
    SetTextColour(captionMenuButton_, kWhite);
    // ButtonText is set as well, because a tool button draws its label with that role.
    QPalette buttonText = captionMenuButton_->palette();
    buttonText.setColor(QPalette::ButtonText, kWhite);
    captionMenuButton_->setPalette(buttonText);
    connect(captionMenuButton_, &QToolButton::clicked, this, &MainWindow::OnAboutMenu);

    // The file page: the folder shown above its list.
    folderLabel_ =
        MakeLabel(this, {4, 270, 405, 20}, QStringLiteral("当前位置:/"), kWhite, "folderLabel");
    // Plain text, so a folder name that contains markup characters shows exactly as typed.
    folderLabel_->setTextFormat(Qt::PlainText);
    fileListView_ = new QListWidget(this);
    fileListView_->setObjectName(QStringLiteral("fileListView"));
    fileListView_->setGeometry(4, 290, 405, 360);
    fileListView_->setIconSize(QSize(45, 45));
    fileListView_->setUniformItemSizes(true);
    fileListView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse events arrive on the viewport, not on the list widget, so the filter that turns
    // right-clicks into menu calls is installed there.
    fileListView_->viewport()->installEventFilter(this);
    connect(fileListView_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The hook gets rows counted from 1: the first row has row() 0 and is reported as 1.
        if (onFileListOpen) onFileListOpen(fileListView_->row(item) + 1);
    });

    downloadListView_ = new QTreeWidget(this);
    downloadListView_->setObjectName(QStringLiteral("downloadListView"));
    // This covers the same area as the folder line plus the file list; only one page is visible at
    // a time, and the download page starts hidden.
    downloadListView_->setGeometry(4, 270, 405, 380);
    downloadListView_->setRootIsDecorated(false);
    downloadListView_->setUniformRowHeights(true);
    downloadListView_->setColumnCount(6);
    downloadListView_->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("大小"),
                                        QStringLiteral("下载速度"), QStringLiteral("已下载"),
                                        QStringLiteral("下载状态"), QStringLiteral("任务句柄")});
    // With no stretch and a 1-pixel minimum, the columns keep the widths from
    // kDownloadColumnWidths: 389 pixels in all, inside the 405-pixel list, with the last column 1
    // pixel wide.
    downloadListView_->header()->setStretchLastSection(false);
    downloadListView_->header()->setMinimumSectionSize(1);
    for (int c = 0; c < 6; ++c) downloadListView_->setColumnWidth(c, kDownloadColumnWidths[c]);
    downloadListView_->setTextElideMode(Qt::ElideMiddle);
    downloadListView_->viewport()->installEventFilter(this);
    downloadListView_->hide();

    fileListButton_ =
        MakeButton(this, {10, 245, 100, 28}, QStringLiteral("文件列表"), "fileListButton");
    downloadListButton_ =
        MakeButton(this, {110, 245, 100, 28}, QStringLiteral("下载列表"), "downloadListButton");
    upButton_ = MakeButton(this, {210, 245, 100, 28}, QStringLiteral("返回上级"), "upButton");
    // It stays disabled until ShowFolder reports a folder above the current one.
    upButton_->setEnabled(false);
    connect(upButton_, &QPushButton::clicked, this, [this] {
        if (onUpOneLevel) onUpOneLevel();
    });
    openDownloadsButton_ = MakeButton(this, {310, 240, 100, 28}, QStringLiteral("打开下载目录"),
                                      "openDownloadsButton");
    connect(fileListButton_, &QPushButton::clicked, this, &MainWindow::ShowFileListPage);
    connect(downloadListButton_, &QPushButton::clicked, this, &MainWindow::ShowDownloadListPage);
    connect(openDownloadsButton_, &QPushButton::clicked, this, &MainWindow::OpenDownloadsFolder);

    // The label reads ">>" followed by the forum name; a left-button release on it opens the forum
    // page through eventFilter.
    forumLabel_ = MakeLabel(this, {305, 30, 110, 20}, QStringLiteral(">>") + options_.forumName,
                            kYellow, "forumLabel");
    QFont underlined = SongFont(14);
    underlined.setUnderline(true);
    forumLabel_->setFont(underlined);
    forumLabel_->setCursor(Qt::PointingHandCursor);
    forumLabel_->installEventFilter(this);

    statusLabel_ =
        MakeLabel(this, {4, 652, 405, 18}, QStringLiteral("当前状态:就绪."), kWhite, "statusLabel");
}

// Item ids are stored as action data and come back from ExecMenu; the download menu uses
// DownloadMenuId, where "全部开始" is 7 although it is added fifth.
void MainWindow::BuildMenus() {
    fileMenu_ = new QMenu(this);
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    AddItem(fileMenu_, QStringLiteral("打开文件夹"), 1);
    AddItem(fileMenu_, QStringLiteral("下载"), 2);
    AddItem(fileMenu_, QStringLiteral("返回根目录"), 3);
    AddItem(fileMenu_, QStringLiteral("复制下载链接"), 4);

    aboutMenu_ = new QMenu(this);
    aboutMenu_->setObjectName(QStringLiteral("aboutMenu"));
    AddItem(aboutMenu_, QStringLiteral("关于本工具"), 1);
    AddItem(aboutMenu_, QStringLiteral("账号"), 2);

    downloadMenu_ = new QMenu(this);
    downloadMenu_->setObjectName(QStringLiteral("downloadMenu"));
    AddItem(downloadMenu_, QStringLiteral("开始当前任务"), kDownloadMenuStart);
    AddItem(downloadMenu_, QStringLiteral("暂停当前任务"), kDownloadMenuPause);
    AddItem(downloadMenu_, QStringLiteral("删除当前任务"), kDownloadMenuDelete);
    AddItem(downloadMenu_, QStringLiteral("重启当前任务"), kDownloadMenuRestart);
    AddItem(downloadMenu_, QStringLiteral("全部开始"), kDownloadMenuStartAll);
    AddItem(downloadMenu_, QStringLiteral("全部暂停"), kDownloadMenuPauseAll);
    AddItem(downloadMenu_, QStringLiteral("全部删除"), kDownloadMenuDeleteAll);
}

void MainWindow::BuildInputFrame() {
    inputFrame_ = new QGroupBox(this);
    inputFrame_->setObjectName(QStringLiteral("inputFrame"));
    inputFrame_->setGeometry(4, 50, 405, 180);
    // The object-name selector keeps the white border on this box only, not on the widgets inside
    // it.
    inputFrame_->setStyleSheet(
        QStringLiteral("QGroupBox#inputFrame { border: 1px solid white; margin: 0px; }"));

    MakeLabel(inputFrame_, {10, 20, 80, 25}, QStringLiteral("分享地址:"), kWhite, "linkLabel");
    MakeLabel(inputFrame_, {10, 70, 80, 25}, QStringLiteral("分享密码:"), kWhite, "passwordLabel");
    MakeLabel(inputFrame_, {10, 120, 100, 20}, QStringLiteral("解析模式:"), kWhite, "modeLabel");

    linkEdit_ = new QLineEdit(inputFrame_);
    linkEdit_->setObjectName(QStringLiteral("linkEdit"));
    linkEdit_->setGeometry(110, 20, 280, 30);
    linkEdit_->setFont(SongFont(12));
    passwordEdit_ = new QLineEdit(inputFrame_);
    passwordEdit_->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit_->setGeometry(110, 70, 120, 30);
    passwordEdit_->setFont(SongFont(12));

    parseButton_ =
        MakeButton(inputFrame_, {270, 65, 120, 40}, QStringLiteral("提  取"), "parseButton");
    lastParseButton_ =
        MakeButton(inputFrame_, {270, 120, 120, 40}, QStringLiteral("上次解析"), "lastParseButton");
    connect(parseButton_, &QPushButton::clicked, this, [this] {
        if (onParse) onParse();
    });
    connect(lastParseButton_, &QPushButton::clicked, this, [this] {
        if (onLastParse) onLastParse();
    });

    localModeRadio_ = new QRadioButton(QStringLiteral("本地解析模式"), inputFrame_);
    localModeRadio_->setObjectName(QStringLiteral("localModeRadio"));
    localModeRadio_->setGeometry(110, 120, 120, 20);
    proxyModeRadio_ = new QRadioButton(QStringLiteral("代理解析模式"), inputFrame_);
    proxyModeRadio_->setObjectName(QStringLiteral("proxyModeRadio"));
    proxyModeRadio_->setGeometry(110, 145, 120, 20);
    for (QRadioButton* radio : {localModeRadio_, proxyModeRadio_}) {
        radio->setFont(SongFont(14));
        SetTextColour(radio, kWhite);
        // The check mark is drawn in the text colour on the white indicator.
        QPalette palette = radio->palette();
        palette.setColor(QPalette::Text, Qt::black);
        radio->setPalette(palette);
    }
    // Local mode starts checked; the two radios share inputFrame_ as their parent, so Qt makes
    // them exclusive automatically.
    localModeRadio_->setChecked(true);
}

// Both folders are paths joined onto options_.dataDir; these methods do not create them.
QString MainWindow::ShareFolder() const {
    return QDir(options_.dataDir).filePath(QStringLiteral("分享目录"));
}

QString MainWindow::DownloadsFolder() const {
    return QDir(options_.dataDir).filePath(QStringLiteral("下载目录"));
}

bool MainWindow::ProxyModeChecked() const {
    return proxyModeRadio_->isChecked();
}
QString MainWindow::LinkText() const {
    return linkEdit_->text();
}
QString MainWindow::PasswordText() const {
    return passwordEdit_->text();
}

void MainWindow::SetStatusColour(const QColor& colour) {
    SetTextColour(statusLabel_, colour);
    // repaint() paints at once instead of scheduling like update(), so each blink colour appears
    // as soon as it is set.
    statusLabel_->repaint();
}

void MainWindow::SetStatusText(const QString& text) {
    // From another thread, the call is queued to the window's thread with a copy of text and
    // returns before the label changes.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { SetStatusText(text); }, Qt::QueuedConnection);
        return;
    }
    statusLabel_->setText(text);
}

// ShowStatus starts this with step 0 in red; each tick moves on: step 1 white, step 2 red, step 3
// white, then the timer stops. With 500 ms steps the sequence lasts 1.5 s.
void MainWindow::BlinkStep() {
    ++blinkStep_;
    SetStatusColour(blinkStep_ % 2 == 1 ? kWhite : kRed);
    if (blinkStep_ >= 3) {
        blinkTimer_.stop();
        emit blinkFinished();
    }
}

void MainWindow::ShowStatus(const QString& text) {
    // From another thread, the call is queued and returns at once, without waiting for the blink.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { ShowStatus(text); }, Qt::QueuedConnection);
        return;
    }
    statusLabel_->setText(QStringLiteral("当前状态:") + text);
    // One shared blink sequence: a call made while another blinks restarts it,
    // so the text set last is the one that finishes blinking.
    blinkStep_ = 0;
    SetStatusColour(kRed);
    blinkTimer_.start(blinkIntervalMs_);

    // Wait for the end of the blinking while handling events. A call made
    // during the wait restarts the shared sequence and runs its loop inside
    // this one; both end together, so overlapping calls do not add up.
    QEventLoop loop;
    // Every waiting call's loop is connected to the same signal, so a single blinkFinished quits
    // all of them.
    connect(this, &MainWindow::blinkFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

void MainWindow::ShowFileListPage() {
    fileListView_->show();
    folderLabel_->show();
    upButton_->show();
    downloadListView_->hide();
}

void MainWindow::ShowDownloadListPage() {
    fileListView_->hide();
    folderLabel_->hide();
    upButton_->hide();
    downloadListView_->show();
}

void MainWindow::ShowFolder(const QString& path, bool canGoUp) {
    const QString text = QStringLiteral("当前位置:") + path;
    // The tooltip keeps the full text in case the label has to be shortened.
    folderLabel_->setToolTip(text);
    // A deep path keeps its end, the part that tells folders apart.
    folderLabel_->setText(
        folderLabel_->fontMetrics().elidedText(text, Qt::ElideLeft, folderLabel_->width()));
    upButton_->setEnabled(canGoUp);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With no onClose installed the window closes; otherwise a false answer ignores the event and
    // the window stays open.
    if (onClose && !onClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::OpenDownloadsFolder() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(DownloadsFolder()));
}

void MainWindow::OpenForumPage() {
    // An empty forum URL makes a click on the label do nothing.
    if (options_.forumUrl.isEmpty()) return;
    QDesktopServices::openUrl(QUrl(options_.forumUrl));
}

QString MainWindow::AboutText() {
    // The points are separated by CRLF pairs, which leaves a blank line between them in the
    // message box.
    return QStringLiteral(
        "1、支持分享链接文件夹及文件解析。并还原目录结构。\r\n\r\n"
        "2、支持解析的文件夹直接下载，并在本地保持目录结构不变。\r\n\r\n"
        "3、支持本地解析模式和代理解析模式，方便某些地区被限制而无法打开百度云的尴尬。\r\n\r\n"
        "4、支持历史解析记录，解决了同一分享链接多次解析需要验证码的问题。"
        "（仅限最后一次成功的解析，再次解析其他链接历史解析会失效）");
}

void MainWindow::OnAboutMenu() {
    const int id = ExecMenu(aboutMenu_, QCursor::pos());
    // Item 2 runs onAccount; any id other than 1, including 0 for a dismissed menu, then returns
    // without showing the about box.
    if (id == 2 && onAccount) onAccount();
    if (id != 1) return;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("关于本工具"), AboutText(),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

int MainWindow::ExecMenu(QMenu* menu, const QPoint& at) {
    QAction* chosen = menu->exec(at);
    // exec blocks until an item is chosen or the menu is dismissed; a null action gives 0, which
    // no menu here uses as an id.
    return chosen ? chosen->data().toInt() : 0;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left-button release opens the forum, and that event is consumed.
        if (watched == forumLabel_ && mouse->button() == Qt::LeftButton) {
            OpenForumPage();
            return true;
        }
        if (mouse->button() == Qt::RightButton) {
            // The position is in viewport coordinates, which are the coordinates itemAt expects.
            const QPoint pos = mouse->position().toPoint();
            if (watched == fileListView_->viewport()) {
                const int row = RowAt(fileListView_, pos);
                if (row > 0 && onFileListMenu) onFileListMenu(row);
                // The event is consumed only when it hit a row; a click on empty space goes on to
                // the list.
                return row > 0;
            }
            if (watched == downloadListView_->viewport()) {
                const int row = RowAt(downloadListView_, pos);
                if (row > 0 && onDownloadListMenu) onDownloadListMenu(row);
                return row > 0;
            }
        }
    }
    // Every other event goes on to the default handling.
    return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::gui
