// The main window, its prompts and the start-up of the desktop program,
// driven on the offscreen platform.
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <QFontMetrics>
#include <QScopeGuard>
#include <QStyle>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "app/data_folder_lock.h"
#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "app/toolkit/prompts.h"
#include "app/toolkit/startup.h"
#include "app/unfinished_downloads.h"
#include "download/binding_table.h"
#include "download/download_engine.h"
#include "tests/gui/gui_test_util.h"

using corvane::guitest::MenuChoice;
using corvane::guitest::ModalScript;
using corvane::guitest::RightClickRow;
using namespace corvane::gui;

namespace {

// Records every colour the status line takes.
class ColourLog : public QObject {
public:
    // The filter is installed on the label when the log is built. It only observes, and returns
    // false so that the label still handles every event itself.
    explicit ColourLog(QLabel* label) : label_(label) { label->installEventFilter(this); }
    std::vector<QColor> colours;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each PaletteChange adds the label's WindowText colour as it stands after the change. One
        // blink cycle of red, white, red, white therefore leaves four entries.
        if (watched == label_ && event->type() == QEvent::PaletteChange)
            colours.push_back(label_->palette().color(QPalette::WindowText));
        return false;
    }

private:
    QLabel* label_;
};

// An engine whose tasks take the states the test gives them.
class FakeEngine : public corvane::DownloadEngine {
public:
    // stat holds raw state numbers that QueryTask casts to TaskState. In these tests 2 is created
    // or paused, 3 is started, 4 is finished and 1 is failed.
    std::map<int32_t, int32_t> stat;       // handle -> task state
    std::map<int32_t, int32_t> afterStop;  // the state a stop leaves instead of paused
    std::vector<int32_t> stopped;
    int Init() override { return 1; }
    int32_t CreateTask(const corvane::TaskRequest&) override {
        // The handle is the map's size plus one, so tasks get 1, 2, 3 and so on in creation order
        // as long as none has been deleted. A new task starts in state 2 until StartTask moves it
        // to 3.
        const int32_t handle = static_cast<int32_t>(stat.size()) + 1;
        stat[handle] = 2;
        return handle;
    }
    void StartTask(int32_t handle) override { stat[handle] = 3; }
    void StopTask(int32_t handle) override {
        // stopped records the handles in the order they were stopped, which lets tests check both
        // which tasks were stopped and in what order.
        stopped.push_back(handle);
        // A stop leaves the state set in afterStop for that handle, otherwise 2. This lets a test
        // make a task finish or fail at the moment it is stopped.
        stat[handle] = afterStop.count(handle) ? afterStop[handle] : 2;
    }
    void ForceStopTask(int32_t) override {}
    void DeleteTask(int32_t handle) override { stat.erase(handle); }
    // An unknown or deleted handle gives an empty optional. Only the state field of the snapshot
    // is filled in.
    std::optional<corvane::TaskSnapshot> QueryTask(int32_t handle) override {
        auto it = stat.find(handle);
        if (it == stat.end()) return {};
        corvane::TaskSnapshot snapshot;
        snapshot.state = static_cast<corvane::TaskState>(it->second);
        return snapshot;
    }
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // The result is true only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// Registered as a QDesktopServices URL handler, it gets the URLs that openUrl would open and
// records them in order, without launching anything. The slot must be a real Qt slot, because the
// handler is called by the method name "open".
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class WindowTest : public QObject {
    Q_OBJECT

private:
    // A single temporary folder serves the whole test object. Tests that use it share its config
    // file, downloads folder and unfinished-downloads store, so earlier tests can leave files
    // behind for later ones.
    QTemporaryDir dataDir_;

    QString WriteConfig(const QByteArray& extra = {}) {
        // Writes corvane.toml inside the data folder with data_dir pointing at that folder and a
        // fixed forum name and URL. extra is appended as more TOML text, and each call overwrites
        // the same file.
        const QString path = dataDir_.filePath("corvane.toml");
        WriteFile(path, "[app]\ndata_dir = \"" + dataDir_.path().toUtf8() +
                            "\"\nforum_name = \"论坛\"\nforum_url = \"https://forum.test/\"\n" +
                            extra);
        return path;
    }

    DesktopOptions DownloadOptions() const {
        DesktopOptions options;
        // Download tests keep their data in the shared temporary folder. The 10 ms blink interval
        // keeps ShowStatus calls made during monitor runs short.
        options.dataDir = dataDir_.path().toStdString();
        options.blinkIntervalMs = 10;
        return options;
    }
    // The window shown with one queued task per name, after the monitor's
    // first run.
    static MainWindow& ShowWithDownloads(DesktopApp& app,
                                         std::initializer_list<const char*> names) {
        // The window is built and shown before the downloads are queued, so the monitor run fills
        // a visible download list.
        MainWindow& w = app.BuildWindow();
        w.show();
        std::vector<corvane::DownloadRequest> requests;
        for (const char* name : names)
            requests.push_back(
                {std::string("http://127.0.0.1:9/") + name, app.Folders().downloadsFolder, name});
        app.Downloads().QueueDownloads(requests);
        // One monitor run creates and starts the queued tasks, so the rows show their states when
        // the window is returned.
        app.RunMonitorOnce();
        return w;
    }

private slots:
    void startUpShowsTheInitialWindow() {
        StartUpOptions options;
        // RunDesktop reads this config, shows the window and calls onShown; it returns when the
        // window has closed.
        options.configPath = WriteConfig().toStdString();
        options.blinkIntervalMs = 10;
        bool checked = false;
        options.onShown = [&](DesktopApp& app) {
            MainWindow& w = *app.Window();
            // Closed once the event loop runs, whatever the checks find.
            QTimer::singleShot(0, &w, &QWidget::close);
            QCOMPARE(w.windowTitle(), QStringLiteral("redu"));
            QCOMPARE(w.size(), QSize(420, 680));
            // A minimum size equal to the maximum size means the window cannot be resized.
            QCOMPARE(w.minimumSize(), w.maximumSize());
            if (QScreen* screen = w.screen()) {
                const QPoint centre = screen->availableGeometry().center();
                // The window's centre may lie up to 2 px (Manhattan distance) from the screen's
                // available centre, which allows for rounding.
                QVERIFY((w.geometry().center() - centre).manhattanLength() <= 2);
            }
            QVERIFY(w.fileListView()->isVisible());
            QCOMPARE(w.fileListView()->count(), 0);
            QVERIFY(!w.downloadListView()->isVisible());
            QCOMPARE(w.downloadListView()->topLevelItemCount(), 0);
            // The monitor's start-up run happened before the window: its
            // completion message did not reach the status line.
            QCOMPARE(w.statusLabel()->text(), QStringLiteral("当前状态:就绪."));
            QCOMPARE(w.statusLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
            QVERIFY(w.localModeRadio()->isChecked());
            QVERIFY(!w.proxyModeRadio()->isChecked());
            QVERIFY(w.linkEdit()->text().isEmpty());
            QVERIFY(w.passwordEdit()->text().isEmpty());
            QCOMPARE(w.forumLabel()->text(), QStringLiteral(">>论坛"));
            // With nothing queued, the monitor timer's period is 0.
            QCOMPARE(app.Timer().Period(), 0);
            checked = true;
        };
        QCOMPARE(RunDesktop(options), 0);
        // checked proves that onShown ran all the way through. A failed check inside it returns
        // before setting the flag.
        QVERIFY(checked);
    }

    void controlsSitWhereTheLayoutPutsThem() {
        QTemporaryDir dir;
        MainWindowOptions options;
        // This window is built on its own, without a DesktopApp, to check the fixed layout.
        options.dataDir = dir.path();
        MainWindow w(options);
        struct Case {
            QWidget* widget;
            QRect at;
            QString text;
        };
        // For each widget, the text is read only from a QLabel or a button, so other widgets
        // expect empty text. The forum label shows just ">>" because no forum name is set here.
        // The file list starts below the folder line (290 + 360 = 650), while the download list
        // starts at 270 with a height of 380, so both lists end at the same bottom edge.
        const Case cases[] = {
            {w.titleLabel(), {5, 5, 220, 20}, "Corvane V1.1"},
            {w.folderLabel(), {4, 270, 405, 20}, "当前位置:/"},
            {w.fileListView(), {4, 290, 405, 360}, {}},
            {w.downloadListView(), {4, 270, 405, 380}, {}},
            {w.fileListButton(), {10, 245, 100, 28}, "文件列表"},
            {w.downloadListButton(), {110, 245, 100, 28}, "下载列表"},
            {w.upButton(), {210, 245, 100, 28}, "返回上级"},
            {w.openDownloadsButton(), {310, 240, 100, 28}, "打开下载目录"},
            {w.forumLabel(), {305, 30, 110, 20}, ">>"},
            {w.statusLabel(), {4, 652, 405, 18}, "当前状态:就绪."},
            {w.inputFrame(), {4, 50, 405, 180}, {}},
            {w.linkEdit(), {110, 20, 280, 30}, {}},
            {w.passwordEdit(), {110, 70, 120, 30}, {}},
            {w.parseButton(), {270, 65, 120, 40}, "提  取"},
            {w.lastParseButton(), {270, 120, 120, 40}, "上次解析"},
            {w.localModeRadio(), {110, 120, 120, 20}, "本地解析模式"},
            {w.proxyModeRadio(), {110, 145, 120, 20}, "代理解析模式"},
        };
        for (const Case& c : cases) {
            QCOMPARE(c.widget->geometry(), c.at);
            QString text;
            if (auto* label = qobject_cast<QLabel*>(c.widget)) text = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) text = button->text();
            QCOMPARE(text, c.text);
        }
        for (const char* name : {"linkEdit", "passwordEdit", "parseButton", "lastParseButton",
                                 "localModeRadio", "proxyModeRadio"}) {
            // The six input controls are children of the input frame, so their geometries are
            // relative to the frame, which sits at (4, 50) in the window.
            QCOMPARE(w.findChild<QWidget*>(name)->parentWidget(), w.inputFrame());
        }
        const QStringList labels = {"分享地址:", "分享密码:", "解析模式:"};
        const QRect labelAt[] = {{10, 20, 80, 25}, {10, 70, 80, 25}, {10, 120, 100, 20}};
        for (int i = 0; i < 3; ++i) {
            // The index order depends on the three labels being the frame's first QLabel
            // descendants, in the order they were created.
            auto* label = w.inputFrame()->findChildren<QLabel*>()[i];
            QCOMPARE(label->text(), labels[i]);
            QCOMPARE(label->geometry(), labelAt[i]);
        }

        QTreeWidget* downloads = w.downloadListView();
        const QStringList titles = {"文件名", "大小", "下载速度", "已下载", "下载状态", "任务句柄"};
        QCOMPARE(downloads->columnCount(), 6);
        for (int c = 0; c < 6; ++c) QCOMPARE(downloads->headerItem()->text(c), titles[c]);
        // The handle column stays in the tree at 1 px wide; another test reads row 0's handle "1"
        // from it.
        QCOMPARE(downloads->columnWidth(5), 1);  // the handle stays out of sight
        QCOMPARE(w.fileListView()->iconSize(), QSize(45, 45));

        struct MenuCase {
            QMenu* menu;
            std::vector<std::pair<QString, int>> items;  // text and id
        };
        // Ids are not positions: "全部开始" is the fifth item but has id 7. MenuChoice picks items by
        // id, which is why the download tests use 7 for start-all and 6 for delete-all.
        const MenuCase menus[] = {
            {w.fileMenu(),
             {{"打开文件夹", 1}, {"下载", 2}, {"返回根目录", 3}, {"复制下载链接", 4}}},
            {w.aboutMenu(), {{"关于本工具", 1}, {"账号", 2}}},
            {w.downloadMenu(),
             {{"开始当前任务", 1},
              {"暂停当前任务", 2},
              {"删除当前任务", 3},
              {"重启当前任务", 4},
              {"全部开始", 7},
              {"全部暂停", 5},
              {"全部删除", 6}}},
        };
        for (const MenuCase& m : menus) {
            const QList<QAction*> actions = m.menu->actions();
            QCOMPARE(actions.size(), qsizetype(m.items.size()));
            for (int i = 0; i < actions.size(); ++i) {
                QCOMPARE(actions[i]->text(), m.items[static_cast<std::size_t>(i)].first);
                QCOMPARE(actions[i]->data().toInt(), m.items[static_cast<std::size_t>(i)].second);
            }
        }
        for (int image = 1; image <= 6; ++image) {
            // Each of the six file-list images must give a non-null pixmap at the 45×45 icon size.
            QVERIFY2(!FileListIcon(image).pixmap(45, 45).isNull(), "icon missing");
        }
    }

    void pageButtonsSwitchTheLists() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        // The second click on the page that is already shown must leave it shown rather than
        // toggle it off.
        QTest::mouseClick(w.downloadListButton(), Qt::LeftButton);
        QTest::mouseClick(w.downloadListButton(), Qt::LeftButton);
        QVERIFY(w.downloadListView()->isVisible());
        QVERIFY(!w.fileListView()->isVisible());
        QTest::mouseClick(w.fileListButton(), Qt::LeftButton);
        QVERIFY(w.fileListView()->isVisible());
        QVERIFY(!w.downloadListView()->isVisible());
    }

    void linksOpenTheForumAndTheDownloadsFolder() {
        UrlSink sink;
        // Both schemes are redirected to the sink, so neither click opens a browser or a file
        // manager.
        QDesktopServices::setUrlHandler("https", &sink, "open");
        QDesktopServices::setUrlHandler("file", &sink, "open");
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        options.forumName = "论坛";
        options.forumUrl = "https://forum.test/";
        MainWindow w(options);
        w.show();
        QTest::mouseClick(w.forumLabel(), Qt::LeftButton);
        QTest::mouseClick(w.openDownloadsButton(), Qt::LeftButton);
        // The handlers are removed before the checks, because a failing QCOMPARE returns right
        // away and would leave them pointing at a sink that is about to be destroyed.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(sink.urls.size(), 2);
        QCOMPARE(sink.urls[0], QUrl("https://forum.test/"));
        // The downloads button opens the "下载目录" folder inside the data folder as a file URL.
        QCOMPARE(sink.urls[1].toLocalFile(), QDir(dataDir_.path()).filePath("下载目录"));
    }

    void aboutMenuShowsItsBoxOnlyWhenChosen() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        {
            // MenuChoice(0) opens the caption menu and chooses nothing; the empty script then
            // shows that no box appeared. The block's scope ends both helpers before the second
            // round starts.
            MenuChoice none(0);
            ModalScript script;
            QTest::mouseClick(w.captionMenuButton(), Qt::LeftButton);
            QVERIFY(none.shown);
            QCOMPARE(script.seen.size(), size_t(0));
        }
        MenuChoice about(1);
        ModalScript script;
        // Record keeps the box's caption, icon, button text and text, which the checks below read
        // by index.
        script.Then("aboutBox", script.Record());
        QTest::mouseClick(w.captionMenuButton(), Qt::LeftButton);
        QVERIFY(script.Done());
        QCOMPARE(script.captions[0], QStringLiteral("关于本工具"));
        QCOMPARE(script.icons[0], QMessageBox::NoIcon);
        QCOMPARE(script.buttonTexts[0], QStringLiteral("确定"));
        QCOMPARE(script.texts[0],
                 QStringLiteral(
                     "1、支持分享链接文件夹及文件解析。并还原目录结构。\r\n\r\n"
                     "2、支持解析的文件夹直接下载，并在本地保持目录结构不变。\r\n\r\n"
                     "3、支持本地解析模式和代理解析模式，方便某些地区被限制而无法打开百度云的尴"
                     "尬。\r\n\r\n"
                     "4、支持历史解析记录，解决了同一分享链接多次解析需要验证码的问题。（仅限最后"
                     "一次成功的解析，再次解析其他链接历史解析会失效）"));
    }

    void showStatusBlinksRedAndWhite() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        options.blinkIntervalMs = 10;
        MainWindow w(options);
        w.show();
        ColourLog log(w.statusLabel());
        // ShowStatus returns only after its blinking has finished, so all four colour changes have
        // been logged by the time it returns. An empty message leaves just the "当前状态:" prefix.
        w.ShowStatus(QString());
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("当前状态:"));
        const QColor red(Qt::red), white(Qt::white);
        QCOMPARE(log.colours, (std::vector<QColor>{red, white, red, white}));
        QVERIFY(!w.Blinking());

        // SetStatusText shows the text as given; it does not add the prefix.
        w.SetStatusText("当前状态:正在解析中...");
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("当前状态:正在解析中..."));
    }

    void showStatusKeepsTheWindowResponsive() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        // The 100 ms interval makes the blinking long enough for the queued click and the second
        // call to happen during it.
        options.blinkIntervalMs = 100;
        MainWindow w(options);
        w.show();
        // A click during the blinking is handled, and a second call made
        // inside the first does not add its whole time to the first.
        bool clicked = false;
        w.onLastParse = [&] { clicked = true; };
        int sequences = 0;
        connect(&w, &MainWindow::blinkFinished, &w, [&] { ++sequences; });
        // The zero-time timer can only fire if ShowStatus("first") handles events while it blinks.
        // So clicked being true shows the window kept working, and "second" replacing the text
        // shows that the nested call took over.
        QTimer::singleShot(0, &w, [&] {
            w.lastParseButton()->click();
            w.ShowStatus("second");
        });
        w.ShowStatus("first");
        QVERIFY(clicked);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("当前状态:second"));
        QCOMPARE(w.statusLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
        // One shared blink sequence ended both calls; adding up would take two.
        QCOMPARE(sequences, 1);
        QVERIFY(!w.Blinking());
    }

    void showStatusFromAnotherThread() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        options.blinkIntervalMs = 10;
        MainWindow w(options);
        w.show();
        // The worker's call returns before the label changes, so the text is delivered to the GUI
        // thread later. The checks below wait up to 5 s for the text to arrive and for the
        // blinking to stop.
        std::thread worker([&w] { w.ShowStatus("所有文件下载完成!"); });
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel()->text(),
                                  QStringLiteral("当前状态:所有文件下载完成!"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.Blinking(), 5000);
    }

    void passwordPromptReturnsTheTextWithoutSpaces_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << true << QStringLiteral(" a b\u3000c ") << "abc";
        QTest::newRow("only spaces") << true << QStringLiteral(" \u3000 ") << "";
        QTest::newRow("closed") << false << "ignored"
                                << "<closed>";
    }
    void passwordPromptReturnsTheTextWithoutSpaces() {
        QFETCH(bool, confirm);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        ModalScript script;
        QSize size;
        QString title;
        script.Then("passwordPrompt", [&](QWidget* prompt) {
            size = prompt->size();
            title = prompt->windowTitle();
            // The prompt must open with an empty edit box and belong to the main window.
            QVERIFY(prompt->findChild<QLineEdit*>()->text().isEmpty());
            QCOMPARE(prompt->parentWidget(), &w);
            if (confirm) {
                ModalScript::Type(typed)(prompt);
            } else {
                // Text is typed but the prompt is closed, so the answer is empty whatever the box
                // holds.
                prompt->findChild<QLineEdit*>()->setText(typed);
                ModalScript::Close()(prompt);
            }
        });
        // RunPasswordPrompt blocks until the prompt closes; the script answers it from within that
        // wait.
        const std::optional<std::string> answer = RunPasswordPrompt(&w);
        QVERIFY(script.Done());
        QCOMPARE(size, QSize(220, 80));
        QCOMPARE(title, QStringLiteral("请输入提取密码"));
        QCOMPARE(answer ? QString::fromStdString(*answer) : QStringLiteral("<closed>"), expected);
    }

    void captchaPromptShowsAndRefreshesThePicture() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        QImage picture(120, 40, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
        }
        int fetches = 0;
        // Every call counts one fetch and hands back the same PNG with success.
        CaptchaSource source = [&](std::string& image, std::string&) {
            ++fetches;
            image = png.toStdString();
            return true;
        };
        ModalScript script;
        bool hadPicture = false;
        script.Then(
            "captchaPrompt",
            [&](QWidget* prompt) {
                QCOMPARE(prompt->size(), QSize(350, 80));
                QCOMPARE(prompt->windowTitle(), QStringLiteral("请输入验证码"));
                auto* image = prompt->findChild<QLabel*>("captchaImage");
                QCOMPARE(image->geometry(), QRect(10, 25, 120, 40));
                hadPicture = !image->pixmap().isNull();
                prompt->findChild<QLineEdit*>()->setText("ab");
                // Each click on the picture fetches a new one: one fetch when the prompt opens
                // plus three refreshes makes the four fetches checked below.
                for (int i = 0; i < 3; ++i) QTest::mouseClick(image, Qt::LeftButton);
                // The edit box keeps its text across refreshes.
                QCOMPARE(prompt->findChild<QLineEdit*>()->text(), QStringLiteral("ab"));
                // " k7 wq " is typed and confirmed, and comes back as "k7wq" with every space
                // removed.
                ModalScript::Type(QStringLiteral(" k7 wq "))(prompt);
            },
            ModalScript::HasPicture);
        const std::optional<std::string> answer = RunCaptchaPrompt(&w, source);
        QVERIFY(script.Done());
        QVERIFY(hadPicture);
        QCOMPARE(fetches, 4);
        QCOMPARE(answer.value_or("<closed>"), std::string("k7wq"));
    }

    void captchaPromptReportsAFailedPicture() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        // This source fails every time: the image is empty and errorText carries the reason.
        CaptchaSource source = [](std::string& image, std::string& errorText) {
            image.clear();
            errorText = "获取验证码失败的原因";
            return false;
        };
        ModalScript script;
        bool emptyImage = false;
        // The failure box comes first, with the source's errorText as its caption and the fixed
        // text "验证码获取失败". The prompt opens afterwards, without a picture, and closing it gives no
        // answer.
        script.Then("captchaFailedBox", script.Record())
            .Then("captchaPrompt", [&](QWidget* prompt) {
                emptyImage = prompt->findChild<QLabel*>("captchaImage")->pixmap().isNull();
                ModalScript::Close()(prompt);
            });
        QVERIFY(!RunCaptchaPrompt(&w, source).has_value());
        QVERIFY(script.Done());
        QVERIFY(script.mismatches.empty());
        QVERIFY(emptyImage);
        QCOMPARE(script.texts[0], QStringLiteral("验证码获取失败"));
        QCOMPARE(script.captions[0], QStringLiteral("获取验证码失败的原因"));
        QCOMPARE(script.icons[0], QMessageBox::NoIcon);
    }

    void downloadMenuActsOnTheClickedTaskWhenRowsMove() {
        FakeEngine engine;
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = ShowWithDownloads(app, {"one", "two", "three"});
        QCOMPARE(w.downloadListView()->topLevelItemCount(), 3);

        // "one" finishes while the menu over "two" is open: rows move up.
        MenuChoice pause(2);
        pause.whileOpen = [&] {
            engine.stat[1] = 4;
            app.RunMonitorOnce();
        };
        RightClickRow(w.downloadListView(), 2);
        QVERIFY(pause.shown);
        QCOMPARE(engine.stopped, std::vector<int32_t>{2});
        QCOMPARE(w.downloadListView()->topLevelItem(0)->text(0), QStringLiteral("two"));
        // After the pause, "two" holds 1 as its UserRole data and "three" holds 0.
        QCOMPARE(w.downloadListView()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
        QCOMPARE(w.downloadListView()->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 0);
    }

    // Each run removes one finished task; the rest leave without waiting a
    // period each.
    void finishedTasksLeaveWithoutWaitingAPeriodEach() {
        FakeEngine engine;
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = ShowWithDownloads(app, {"one", "two", "three", "four", "five", "six"});
        QCOMPARE(w.downloadListView()->topLevelItemCount(), 6);
        // All six tasks are marked finished (4) before one monitor run.
        for (auto& [handle, state] : engine.stat) state = 4;
        app.RunMonitorOnce();
        // The monitor's period is a second; these turns take far less.
        for (int i = 0; i < 20 && w.downloadListView()->topLevelItemCount() > 0; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(w.downloadListView()->topLevelItemCount(), 0);
    }

    void downloadColumnsShowTheirFiguresWhole() {
        MainWindowOptions options;
        options.dataDir = dataDir_.path();
        MainWindow w(options);
        w.show();
        QTreeWidget* view = w.downloadListView();
        const QFontMetrics metrics(view->font());
        // Text margins of an item view cell, both sides, and the frame.
        const int margins =
            2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
        const struct {
            int column;
            QString widest;
        } cases[] = {
            {1, QString::fromStdString(corvane::DownloadList::SizeText(1073741823))},  // 1024.00MB
            {1, QString::fromStdString(corvane::DownloadList::SizeText(1073741823 - 5000))},
            {1, QString::fromStdString(corvane::DownloadList::SizeText(999LL << 30))},
            {2, QString::fromStdString(corvane::DownloadList::SpeedText(1048575))},  // 1024KB/S
            {2, QString::fromStdString(corvane::DownloadList::SpeedText(1048565))},  // 1023.99KB/S
            {2, QString::fromStdString(corvane::DownloadList::SpeedText(2147483647))},
            {3, QString::fromStdString(corvane::DownloadList::PercentText(1.0f))},
            {4, QStringLiteral("结束请求")},
        };
        for (const auto& c : cases) {
            const int needed = metrics.horizontalAdvance(c.widest) + margins;
            QVERIFY2(needed <= view->columnWidth(c.column),
                     qPrintable(c.widest + " needs " + QString::number(needed)));
        }
        // The columns and a vertical scroll bar fit the list.
        int total = 0;
        for (int c = 0; c < 6; ++c) total += view->columnWidth(c);
        const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
        // The column widths, a vertical scroll bar and the frame on both sides must together fit
        // inside the list's width.
        QVERIFY(total + scrollBar + 2 * view->frameWidth() <= view->width());
    }

    void waitingRowsStartWhenARunningOneIsPaused() {
        FakeEngine engine;
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = ShowWithDownloads(app, {"1", "2", "3", "4", "5", "6"});
        QTreeWidget* view = w.downloadListView();
        auto states = [view] {
            QStringList out;
            for (int i = 0; i < view->topLevelItemCount(); ++i)
                out << view->topLevelItem(i)->text(4);
            return out;
        };
        // Six tasks are queued: the first four run and the last two wait. Row 0's hidden handle
        // column shows 1.
        QCOMPARE(states(),
                 (QStringList{"下载中", "下载中", "下载中", "下载中", "等待中", "等待中"}));
        QCOMPARE(view->topLevelItem(0)->text(5), QStringLiteral("1"));

        MenuChoice pause(2);
        // Pausing row 2 (handle 2) frees a slot, and the next monitor run starts the first waiting
        // row, row 5.
        RightClickRow(view, 2);
        QVERIFY(pause.shown);
        app.RunMonitorOnce();
        QCOMPARE(states(),
                 (QStringList{"下载中", "暂停中", "下载中", "下载中", "下载中", "等待中"}));

        MenuChoice startAll(7);
        // Start-all (id 7) is chosen on row 1. After a monitor run, the paused handle 2 is running
        // again (state 3).
        RightClickRow(view, 1);
        QVERIFY(startAll.shown);
        app.RunMonitorOnce();
        QCOMPARE(engine.stat[2], 3);
    }

    void deleteAllAsksFirstAndSaysWhereThePartsStay() {
        FakeEngine engine;
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = ShowWithDownloads(app, {"one", "two"});
        {
            MenuChoice deleteAll(6);
            ModalScript script;
            // The first round cancels: both rows stay, and the text names the ".未完成下载" folder in
            // the data folder and says the parts are not deleted.
            script.Then("deleteAllBox", script.Press(QStringLiteral("取消")));
            RightClickRow(w.downloadListView(), 1);
            QVERIFY(script.Done());
            QCOMPARE(w.downloadListView()->topLevelItemCount(), 2);
            QVERIFY2(script.texts[0].contains(QDir(dataDir_.path()).filePath(".未完成下载")),
                     qPrintable(script.texts[0]));
            QVERIFY(script.texts[0].contains(QStringLiteral("不会删除")));
        }
        MenuChoice deleteAll(6);
        ModalScript script;
        script.Then("deleteAllBox", script.Press(QStringLiteral("删除")));
        RightClickRow(w.downloadListView(), 1);
        QVERIFY(script.Done());
        QCOMPARE(w.downloadListView()->topLevelItemCount(), 0);
        // Deleting all removes the rows and, through DeleteTask, every entry in the fake engine.
        // The status message only appears after a monitor run, and then the timer period is 0.
        QVERIFY(engine.stat.empty());  // the engine's tasks went too
        app.RunMonitorOnce();
        QTRY_COMPARE_WITH_TIMEOUT(
            w.statusLabel()->text(),
            QStringLiteral("当前状态:已删除全部下载任务,已下载的部分留在数据目录的.未完成下载中"),
            5000);
        QCOMPARE(app.Timer().Period(), 0);
    }

    void closingWithRunningTasksAsksAndTheNextStartListsThemPaused() {
        // The closed windows are the test's, not the end of the program.
        QApplication::setQuitOnLastWindowClosed(false);
        auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        FakeEngine engine;
        {
            DesktopApp app(DownloadOptions(), engine);
            MainWindow& w = ShowWithDownloads(app, {"one", "two"});
            {
                ModalScript script;
                script.Then("closeBox", script.Press(QStringLiteral("取消")));
                // close() returns false when the close box is cancelled, and the window stays
                // visible. The box text counts the 2 running tasks.
                QVERIFY(!w.close());
                QVERIFY(script.Done());
                QVERIFY(w.isVisible());
                QVERIFY2(script.texts[0].contains(QStringLiteral("2个下载任务未完成")),
                         qPrintable(script.texts[0]));
            }
            ModalScript script;
            script.Then("closeBox", script.Press(QStringLiteral("关闭")));
            QVERIFY(w.close());
            QVERIFY(script.Done());
            // Confirming the close stops handles 1 and 2 in order and writes the
            // unfinished-downloads store to disk.
            QCOMPARE(engine.stopped, (std::vector<int32_t>{1, 2}));
            QVERIFY(QFile::exists(QString::fromStdString(app.UnfinishedStore().Path())));
        }
        // A second app on the same data folder and the same engine restores the two tasks before
        // the window is shown, and the download page is shown. The engine still holds handles 1
        // and 2, so the first new task gets handle 3, which stays at state 2: created but not
        // started.
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = app.BuildWindow();
        QCOMPARE(app.RestoreUnfinished(), 2);
        w.show();
        QVERIFY(w.downloadListView()->isVisible());
        app.RunMonitorOnce();
        QTreeWidget* view = w.downloadListView();
        QCOMPARE(view->topLevelItemCount(), 2);
        QCOMPARE(view->topLevelItem(1)->text(0), QStringLiteral("two"));
        QCOMPARE(view->topLevelItem(1)->text(4), QStringLiteral("暂停中"));
        QCOMPARE(engine.stat[3], 2);  // created, not started

        // Paused tasks only: closing does not ask.
        ModalScript script;
        QVERIFY(w.close());
        QCOMPARE(script.seen.size(), size_t(0));
    }

    // A file that is whole by the time the close pauses it takes its place;
    // one that fails is told; neither is listed for the next start.
    void tasksEndingWhileClosingAreCompletedOrReported() {
        // Three tasks a, b and c get handles 1 to 3 and are started by one monitor run. A stop
        // then leaves a finished, b failed and c paused (the default state 2).
        QApplication::setQuitOnLastWindowClosed(false);
        auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        FakeEngine engine;
        DesktopApp app(DownloadOptions(), engine);
        MainWindow& w = app.BuildWindow();
        w.show();
        const corvane::FileCommands commands(app.Folders(), "", "");
        const std::string downloads = app.Folders().downloadsFolder;
        const corvane::DownloadPlan plan =
            commands.PlanDownloads({{"http://127.0.0.1:9/a", downloads, "a.bin"},
                                    {"http://127.0.0.1:9/b", downloads, "b.bin"},
                                    {"http://127.0.0.1:9/c", downloads, "c.bin"}},
                                   false);
        QCOMPARE(plan.queue.size(), size_t(3));
        app.Flow().Queue(plan.queue);
        app.RunMonitorOnce();
        // The contents "whole" are written where the plan saves a.bin. After the close they are
        // read back from the downloads folder.
        QVERIFY(WriteFile(QString::fromStdString(plan.queue[0].saveFolder + "/a.bin"), "whole"));
        engine.afterStop[1] = 4;  // finished
        engine.afterStop[2] = 1;  // failed

        ModalScript script;
        script.Then("closeBox", script.Press(QStringLiteral("关闭")));
        QVERIFY(w.close());
        QVERIFY(script.Done());
        QFile done(QString::fromStdString(downloads + "/a.bin"));
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), QByteArray("whole"));
        std::vector<corvane::DownloadRequest> kept;
        std::string error;
        // Only c.bin, the task paused by the close, is kept for the next start. The failure of
        // b.bin is reported on the status line, which is why that check waits up to 5 s.
        QVERIFY(app.UnfinishedStore().Load(app.Folders().dataDir, kept, error));
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(kept[0].fileName, std::string("c.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(
            w.statusLabel()->text().contains(QStringLiteral("下载失败 b.bin: ")), 5000);
    }

    void fileListOpensFoldersAndGoesUpOneLevel() {
        QTemporaryDir data;
        // The share is a folder tree under "分享目录" in the data folder, and each file holds a link.
        // The last-parse button lists its root.
        const QDir share(QDir(data.path()).filePath("分享目录"));
        QVERIFY(share.mkpath("a/b"));
        QVERIFY(WriteFile(share.filePath("a/b/deep.txt"), "http://x/1"));
        QVERIFY(WriteFile(share.filePath("a/mid.txt"), "http://x/2"));
        QVERIFY(WriteFile(share.filePath("top.txt"), "http://x/3"));
        FakeEngine engine;
        DesktopOptions options = DownloadOptions();
        options.dataDir = data.path().toStdString();
        DesktopApp app(options, engine);
        MainWindow& w = app.BuildWindow();
        w.show();
        QTest::mouseClick(w.lastParseButton(), Qt::LeftButton);
        QListWidget* list = w.fileListView();
        auto doubleClick = [list](int row) {
            // Rows are counted from 1 here, as RightClickRow counts them, so row - 1 gives the
            // list index.
            const QRect r = list->visualItemRect(list->item(row - 1));
            // A real double-click: press and release, then the double-click.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
        };
        struct Step {
            std::function<void()> act;
            QStringList rows;
            QString folder;
            bool canGoUp;
        };
        const Step steps[] = {
            {[] {}, {"a", "top.txt"}, "/", false},
            {[&] { doubleClick(2); }, {"a", "top.txt"}, "/", false},  // a file: nothing
            {[&] { doubleClick(1); }, {"b", "mid.txt"}, "/a", true},
            {[&] { doubleClick(1); }, {"deep.txt"}, "/a/b", true},
            {[&] { QTest::mouseClick(w.upButton(), Qt::LeftButton); },
             {"b", "mid.txt"},
             "/a",
             true},
            {[&] { QTest::mouseClick(w.upButton(), Qt::LeftButton); },
             {"a", "top.txt"},
             "/",
             false},
        };
        // Each step performs its action, then checks the listed names, the folder line and whether
        // the up button is enabled. Double-clicking a file changes nothing.
        for (const Step& step : steps) {
            step.act();
            QCOMPARE(corvane::guitest::Texts(list), step.rows);
            QCOMPARE(w.folderLabel()->text(), "当前位置:" + step.folder);
            QCOMPARE(w.upButton()->isEnabled(), step.canGoUp);
        }
        // The folder line belongs to the file page.
        QTest::mouseClick(w.downloadListButton(), Qt::LeftButton);
        // Switching to the download page hides both the folder line and the up button.
        QVERIFY(!w.folderLabel()->isVisible() && !w.upButton()->isVisible());
    }

    // The engine, or a function of it, is missing: "DLL ERROR" once, no
    // window, and a failure status. The restored task is the first to need
    // XL_CreateTask, which the partial engine lacks.
    void missingEngineEndsBeforeAnyWindowWithAFailure() {
        struct Case {
            const char* name;
            const char* library;  // copied in as libxldl.so; nullptr: none
            QString text;
        };
        QTemporaryDir emptyFolder, partialFolder;
        // The partial library is copied in once and serves every case that names a library. The
        // library field is only tested for null when picking the folder.
        QVERIFY(QFile::copy(QStringLiteral(FAKE_XLDL_PARTIAL),
                            partialFolder.filePath(QStringLiteral("libxldl.so"))));
        const Case cases[] = {
            {"no library", nullptr,
             QStringLiteral("同目录下无法找到DLL文件:\"libxldl.so\".请与作者联系.\n查找位置: ") +
                 emptyFolder.filePath(QStringLiteral("libxldl.so"))},
            {"no XL_CreateTask", FAKE_XLDL_PARTIAL,
             QStringLiteral("无法定位DLL文件:\"libxldl.so\"当中的\"XL_CreateTask\"函数.")},
        };
        const std::string downloads = dataDir_.filePath(QStringLiteral("下载目录")).toStdString();
        std::string error;
        // Saving one unfinished download makes start-up restore a task, which needs XL_CreateTask
        // even before the window would be shown.
        QVERIFY(corvane::UnfinishedDownloads(
                    corvane::UnfinishedDownloads::PathIn(dataDir_.path().toStdString()))
                    .Save({{"http://127.0.0.1:9/f", downloads + "/a", "f.bin"}}, error));
        for (const Case& c : cases) {
            StartUpOptions options;
            options.configPath = WriteConfig().toStdString();
            options.engineFolder = (c.library ? partialFolder : emptyFolder).path().toStdString();
            bool windowShown = false;
            options.onShown = [&](DesktopApp& app) {
                windowShown = true;
                QTimer::singleShot(0, app.Window(), &QWidget::close);
            };
            ModalScript script;
            bool windowVisible = true;
            // Checks, at the moment the box is up, that no MainWindow is visible; then records the
            // box.
            script.Then("bindingBox", [&](QWidget* box) {
                windowVisible = false;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (qobject_cast<MainWindow*>(top) && top->isVisible()) windowVisible = true;
                script.Record()(box);
            });
            // Each case must end with the binding-failure exit code, a single critical box
            // captioned "DLL ERROR" with that case's text, and onShown never called.
            QCOMPARE(RunDesktop(options), corvane::kBindingFailureExitCode);
            QVERIFY2(script.Done(), c.name);
            QVERIFY2(!windowVisible, c.name);
            QVERIFY2(!windowShown, c.name);
            QCOMPARE(script.captions.size(), decltype(script.captions.size())(1));
            QCOMPARE(script.captions[0], QStringLiteral("DLL ERROR"));
            QCOMPARE(script.texts[0], c.text);
            QCOMPARE(script.icons[0], QMessageBox::Critical);
        }
    }

    // A second program on the same data folder would overwrite the first's files.
    void aDataFolderInUseIsRefused() {
        const QString data = dataDir_.filePath("in-use");
        const QString config = dataDir_.filePath("in-use.toml");
        QVERIFY(WriteFile(config, ("[app]\ndata_dir = \"" + data + "\"\n").toUtf8()));
        // The lock is taken without waiting and held until the test returns, so the desktop's own
        // attempt finds the folder in use.
        const corvane::DataFolderLock other =
            corvane::DataFolderLock::Acquire(data.toStdString(), corvane::DataFolderLock::Wait::No);
        QVERIFY(other.Held());
        StartUpOptions options;
        options.configPath = config.toStdString();
        bool shown = false;
        options.onShown = [&shown](DesktopApp& app) {
            shown = true;
            QTimer::singleShot(0, app.Window(), &QWidget::close);
        };
        ModalScript script;
        script.Then("dataFolderBox", script.Record());
        // A refused data folder ends with exit code 1 before any window is shown. The box says the
        // folder is in use and does not mention --wait.
        QCOMPARE(RunDesktop(options), 1);
        QVERIFY(script.Done());
        QVERIFY(!shown);
        QVERIFY2(script.texts[0].contains("正在使用数据目录"), qPrintable(script.texts[0]));
        // The desktop takes no --wait: it is not advised.
        QVERIFY2(!script.texts[0].contains("--wait"), qPrintable(script.texts[0]));
    }

    void malformedSettingsAreNamedWithTheirLine() {
        const QString path = dataDir_.filePath("broken.toml");
        QVERIFY(WriteFile(path, "[app]\ndata_dir = \"x\"\nforum_name = = 3\n"));
        StartUpOptions options;
        options.configPath = path.toStdString();
        options.onShown = [](DesktopApp& app) {
            QTimer::singleShot(0, app.Window(), &QWidget::close);
        };
        ModalScript script;
        script.Then("settingsBox", script.Record());
        QCOMPARE(RunDesktop(options), 2);
        QVERIFY(script.Done());
        QVERIFY2(script.texts[0].contains(path + ":3"), qPrintable(script.texts[0]));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with the _data function
// supplying rows to its test. The .moc include is needed because UrlSink and WindowTest declare
// Q_OBJECT inside this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
