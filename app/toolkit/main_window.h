#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace corvane::gui {

// What the window shows that comes from the settings.
struct MainWindowOptions {
    QString dataDir;    // holds 分享目录 and 下载目录
    QString forumName;  // the link label reads ">>" + forumName
    QString forumUrl;
    int blinkIntervalMs = 500;  // one step of the status line's blinking
};

// The program's only top-level window: the input frame, the page buttons, the
// two lists in the same place and the status line. Commands are wired from
// outside through the On... hooks; the window only shows state.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 680;

    explicit MainWindow(MainWindowOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // "当前状态:" + text, blinking red and white while events go on being
    // handled; returns after three blink steps. From another thread the call
    // is carried to the window's thread and returns at once.
    void ShowStatus(const QString& text);
    // Sets the status line as it stands, without the prefix and without blinking.
    void SetStatusText(const QString& text);

    void ShowFileListPage();
    void ShowDownloadListPage();
    void OpenDownloadsFolder();
    void OpenForumPage();
    void OnAboutMenu();

    // The download list's column widths: each figure fits whole.
    static constexpr int kDownloadColumnWidths[6] = {82, 82, 92, 66, 66, 1};

    // Ids of the download menu's items.
    enum DownloadMenuId : int {
        kDownloadMenuStart = 1,
        kDownloadMenuPause = 2,
        kDownloadMenuDelete = 3,
        kDownloadMenuRestart = 4,
        kDownloadMenuPauseAll = 5,
        kDownloadMenuDeleteAll = 6,
        kDownloadMenuStartAll = 7,
    };

    // Shows a popup menu at a screen point and returns the id (the action's
    // data) of the chosen item, 0 when none was chosen.
    static int ExecMenu(QMenu* menu, const QPoint& at);

    // Handlers installed by the program (row numbers count from 1).
    std::function<void()> onParse;
    std::function<void()> onLastParse;
    std::function<void(int row)> onFileListMenu;
    std::function<void(int row)> onFileListOpen;  // a double-click on a row
    std::function<void()> onUpOneLevel;           // "返回上级"
    std::function<void(int row)> onDownloadListMenu;
    std::function<void()> onAccount;  // the caption menu's "账号"
    // Asked before the window closes; false keeps it open.
    std::function<bool()> onClose;

    // The file page's folder line ("当前位置:" + path) and whether "返回上级"
    // has somewhere to go.
    void ShowFolder(const QString& path, bool canGoUp);

    QString ShareFolder() const;
    QString DownloadsFolder() const;
    bool ProxyModeChecked() const;
    QString LinkText() const;
    QString PasswordText() const;
    int BlinkIntervalMs() const { return blinkIntervalMs_; }
    void SetBlinkIntervalMs(int ms) { blinkIntervalMs_ = ms; }
    // True while a ShowStatus call of this window is still blinking.
    bool Blinking() const { return blinkTimer_.isActive(); }

    QLabel* titleLabel() const { return titleLabel_; }
    QToolButton* captionMenuButton() const { return captionMenuButton_; }
    QListWidget* fileListView() const { return fileListView_; }
    QLabel* folderLabel() const { return folderLabel_; }
    QPushButton* upButton() const { return upButton_; }
    QTreeWidget* downloadListView() const { return downloadListView_; }
    QPushButton* fileListButton() const { return fileListButton_; }
    QPushButton* downloadListButton() const { return downloadListButton_; }
    QPushButton* openDownloadsButton() const { return openDownloadsButton_; }
    QLabel* forumLabel() const { return forumLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QGroupBox* inputFrame() const { return inputFrame_; }
    QLineEdit* linkEdit() const { return linkEdit_; }
    QLineEdit* passwordEdit() const { return passwordEdit_; }
    QPushButton* parseButton() const { return parseButton_; }
    QPushButton* lastParseButton() const { return lastParseButton_; }
    QRadioButton* localModeRadio() const { return localModeRadio_; }
    QRadioButton* proxyModeRadio() const { return proxyModeRadio_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* aboutMenu() const { return aboutMenu_; }
    QMenu* downloadMenu() const { return downloadMenu_; }

    static QString AboutText();

signals:
    // The status line's blink sequence reached its end.
    void blinkFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildInputFrame();
    void BuildMenus();
    void SetStatusColour(const QColor& colour);
    void BlinkStep();

    MainWindowOptions options_;
    int blinkIntervalMs_;
    QTimer blinkTimer_;
    int blinkStep_ = 0;

    QLabel* titleLabel_ = nullptr;
    QToolButton* captionMenuButton_ = nullptr;
    QListWidget* fileListView_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QTreeWidget* downloadListView_ = nullptr;
    QPushButton* fileListButton_ = nullptr;
    QPushButton* downloadListButton_ = nullptr;
    QPushButton* openDownloadsButton_ = nullptr;
    QLabel* forumLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QGroupBox* inputFrame_ = nullptr;
    QLineEdit* linkEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QPushButton* parseButton_ = nullptr;
    QPushButton* lastParseButton_ = nullptr;
    QRadioButton* localModeRadio_ = nullptr;
    QRadioButton* proxyModeRadio_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* aboutMenu_ = nullptr;
    QMenu* downloadMenu_ = nullptr;
};

// The six images of the file list, 1 other file, 2 text, 3 picture,
// 4 program, 5 folder, 6 archive; a number outside 1..6 gives image 1.
QIcon FileListIcon(int image);

}  // namespace corvane::gui
