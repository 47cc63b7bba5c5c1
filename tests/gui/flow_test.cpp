// The desktop program end to end: the real window, the local share service,
// the real engine library and a real HTTP proxy.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include <nlohmann/json.hpp>

#include "account/account_store.h"
#include "app/parse_command.h"
#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "download/binding_table.h"
#include "download/bound_engine.h"
#include "download/engine_factory.h"
#include "share/share_session.h"
#include "tests/common/net_support.h"
#include "tests/gui/gui_test_util.h"
#include "tests/rpc/aria2_daemon.h"
#include "tools/account_service.h"
#include "tools/share_service.h"

using corvane::guitest::MenuChoice;
using corvane::guitest::ModalScript;
using corvane::guitest::RightClickRow;
using corvane::guitest::Texts;
using namespace corvane;
using namespace corvane::gui;

namespace {

// Upper bound in milliseconds for the QTRY waits on real downloads through the engine and the
// proxy.
constexpr int kWait = 20000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// An empty array when the file cannot be opened, so a missing file fails the comparison that
// follows instead of stopping the run.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// qFatal ends the whole run, since a scenario that cannot be loaded leaves no test able to mean
// anything.
testing::Scenario Bundled(const char* name) {
    std::string error;
    auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath(name), &error);
    if (!scenario) qFatal("scenario %s: %s", name, error.c_str());
    return *scenario;
}

}  // namespace

// Members are destroyed in reverse order, so app_ and its window go before engine_, and engine_
// before the bindings_ it was built on; each slot gets a new data folder, and the engine lives for
// the whole run.
class FlowTest : public QObject {
    Q_OBJECT

private:
    DynamicBindingTable bindings_;
    // Built from bindings_, which must therefore be declared first.
    BoundDownloadEngine engine_{bindings_};
    std::unique_ptr<QTemporaryDir> dataDir_;
    std::unique_ptr<testing::LocalShareService> service_;
    std::unique_ptr<DesktopApp> app_;
    // Reset by StartService; a test can change it between StartService and MakeApp, for example to
    // add a proxy or a link rewrite.
    Settings settings_;

    // Each start replaces the settings with defaults, then points the API address and the share
    // link prefix at the local service, so links the service hands out pass the program's link
    // check.
    void StartService(testing::Scenario scenario) {
        service_ = std::make_unique<testing::LocalShareService>(std::move(scenario));
        QVERIFY(service_->Start());
        settings_ = Settings{};
        settings_.apiBaseUrl = service_->BaseUrl();
        settings_.shareLinkPrefix = service_->BaseUrl();
        settings_.dataDir = dataDir_->path().toStdString();
    }

    // The default uses the shared engine_; CloseAsAtExit assumes this engine.
    MainWindow& MakeApp() { return MakeApp(engine_); }
    MainWindow& MakeApp(DownloadEngine& engine) {
        // The old program is destroyed before the new one is built, so two programs never work on
        // the same data folder and engine at once.
        app_.reset();
        DesktopOptions options;
        options.settings = settings_;
        options.dataDir = dataDir_->path().toStdString();
        options.blinkIntervalMs = 10;
        app_ = std::make_unique<DesktopApp>(options, engine);
        app_->RunMonitorOnce();
        MainWindow& w = app_->BuildWindow();
        w.show();
        return w;
    }

    // Valid only after MakeApp has built the window.
    MainWindow& W() { return *app_->Window(); }

    // Closes the window as the user does, answering "关闭", and ends the
    // engine's tasks as the ending process would. (The resume from the partial
    // files across processes is the engine's, shown by the command line's
    // interrupt test.) The caller keeps the application from quitting.
    void CloseAsAtExit() {
        {
            // Answering the close box with the close button lets close() return true; Done fails
            // the test if the box never came.
            ModalScript script;
            script.Then("closeBox", script.Press(QStringLiteral("关闭")));
            QVERIFY(W().close());
            QVERIFY(script.Done());
        }
        // Each of the program's task handles is stopped and deleted on engine_ directly, which is
        // only right for a program built with engine_.
        for (const std::int32_t handle : app_->Downloads().TaskHandles()) {
            engine_.ForceStopTask(handle);
            engine_.DeleteTask(handle);
        }
    }
    QString Status() { return W().statusLabel()->text(); }
    // The share tree and the downloads live under fixed folder names inside the data folder.
    QString ShareFolder() { return QDir(dataDir_->path()).filePath("分享目录"); }
    QString DownloadsFolder() { return QDir(dataDir_->path()).filePath("下载目录"); }

    // The resolution runs inside the click, so the status can be read straight after Parse
    // returns.
    void Parse(const QString& link, const QString& password = {}) {
        W().linkEdit()->setText(link);
        W().passwordEdit()->setText(password);
        QTest::mouseClick(W().parseButton(), Qt::LeftButton);
    }

    // Resolves the scenario's share without prompts.
    void Resolved(testing::Scenario scenario) {
        StartService(std::move(scenario));
        MakeApp();
        Parse(Q(service_->ShareLink()));
        QVERIFY2(Status().startsWith("当前状态:整理完成.共解析"), qPrintable(Status()));
    }

    // Rows here count from 1, as in Cell; the menu entry id is chosen inside the right-click, and
    // shown fails if no menu came.
    void ChooseOnDownloadRow(int row, int id) {
        MenuChoice choice(id);
        RightClickRow(W().downloadListView(), row);
        QVERIFY(choice.shown);
    }

    QString Cell(int row, int column) {
        // Row 1 reads topLevelItem(0); a missing row gives an empty text, so a QTRY comparison
        // keeps waiting instead of crashing.
        QTreeWidgetItem* item = W().downloadListView()->topLevelItem(row - 1);
        return item ? item->text(column) : QString();
    }

private slots:
    // The engine is started once for all slots.
    void initTestCase() { engine_.Init(); }

    void init() { dataDir_ = std::make_unique<QTemporaryDir>(); }

    // The program goes before the service so nothing it runs talks to a stopped service.
    void cleanup() {
        app_.reset();
        if (service_) service_->Stop();
        service_.reset();
    }

    // The first typed password is refused and the prompt comes again; the second has spaces around
    // and an ideographic space inside and must be taken.
    void passwordShareThroughItsPrompt() {
        StartService(Bundled("password.json"));
        MakeApp();
        ModalScript script;
        script.Then("passwordPrompt", ModalScript::Type("zz"))
            .Then("passwordPrompt", ModalScript::Type(QStringLiteral(" x1\u3000y2 ")));
        // Spaces around and inside the link are dropped.
        const QString link = Q(service_->ShareLink());
        // The link gets an ideographic space after its tenth character and plain spaces around it,
        // all of which must be dropped.
        Parse(" " + link.left(10) + QStringLiteral("\u3000") + link.mid(10) + " ");
        QVERIFY(script.Done());
        QVERIFY(script.mismatches.empty());
        QCOMPARE(Status(), QStringLiteral("当前状态:整理完成.共解析2个文件"));
        QVERIFY(W().parseButton()->isEnabled());

        QListWidget* list = W().fileListView();
        QCOMPARE(Texts(list), (QStringList{"data", "report.pdf"}));
        // The folder row carries 0 and the file row 1 under Qt::UserRole.
        QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 0);
        QCOMPARE(list->item(1)->data(Qt::UserRole).toInt(), 1);

        // The sharer's first folder is not part of the local tree.
        QDir share(ShareFolder());
        QVERIFY(share.exists("data/table.csv"));
        // A file in the share tree holds its download address, which starts with the service's
        // address, not the file's data.
        QVERIFY(ReadAll(share.filePath("report.pdf")).startsWith(service_->BaseUrl().c_str()));
    }

    void aLinkToASubFolderOpensThere() {
        StartService(Bundled("password.json"));
        MakeApp();
        // The password comes from the pwd query value and the fragment opens the sub-folder whose
        // path %2F-decodes to /share/data, so only its file is listed.
        Parse(Q(service_->ShareLink()) + "?pwd=x1y2#list/path=%2Fshare%2Fdata");
        QVERIFY2(Status().startsWith("当前状态:整理完成"), qPrintable(Status()));
        QCOMPARE(Texts(W().fileListView()), (QStringList{"table.csv"}));
    }

    void captchaAtTheThirdLinkRequest() {
        StartService(Bundled("download_captcha.json"));
        MakeApp();
        ModalScript script;
        bool picture = false;
        // The first answer is wrong; the second prompt must show a picture, which HasPicture waits
        // for before the step types the right answer.
        script.Then("captchaPrompt", ModalScript::Type("wrong"))
            .Then(
                "captchaPrompt",
                [&picture](QWidget* prompt) {
                    picture = ModalScript::HasPicture(prompt);
                    ModalScript::Type("k7wq")(prompt);
                },
                ModalScript::HasPicture);
        Parse(Q(service_->ShareLink()));
        QVERIFY(script.Done());
        QVERIFY(script.mismatches.empty());
        QVERIFY(picture);
        QCOMPARE(Status(), QStringLiteral("当前状态:整理完成.共解析4个文件"));
        QCOMPARE(Texts(W().fileListView()), (QStringList{"set", "one.bin", "two.bin"}));
    }

    // The verification wants the access step's captcha: its own prompt, and
    // the share opens with the answer.
    void accessCaptchaIsAskedFor() {
        StartService(Bundled("access_captcha.json"));
        MakeApp();
        ModalScript script;
        QString title;
        script.Then(
            "captchaPrompt",
            [&title](QWidget* prompt) {
                title = prompt->windowTitle();
                ModalScript::Type("m3p9")(prompt);
            },
            ModalScript::HasPicture);
        // The password is given up front, so the only prompt is the access captcha's.
        Parse(Q(service_->ShareLink()), "pw12");
        QVERIFY(script.Done());
        QVERIFY(script.mismatches.empty());
        QCOMPARE(title, QStringLiteral("请输入访问验证码"));
        QCOMPARE(Status(), QStringLiteral("当前状态:整理完成.共解析1个文件"));
    }

    // Each row names the scenario, the prompt that will be closed, and the message the status must
    // then carry.
    void closedPromptsEndTheResolution_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("message");
        QTest::newRow("password") << "password.json"
                                  << "passwordPrompt" << Q(std::string(kPasswordNotGiven));
        QTest::newRow("captcha") << "download_captcha.json"
                                 << "captchaPrompt" << Q(std::string(kCaptchaNotGiven));
        QTest::newRow("access captcha")
            << "access_captcha.json"
            << "captchaPrompt" << Q(std::string(kAccessCaptchaNotGiven));
    }
    void closedPromptsEndTheResolution() {
        QFETCH(QString, scenario);
        QFETCH(QString, prompt);
        QFETCH(QString, message);
        StartService(Bundled(scenario.toUtf8().constData()));
        MakeApp();
        ModalScript script;
        // The prompt is closed without an answer; unexpected then proves no other modal followed.
        script.Then(prompt, ModalScript::Close());
        Parse(Q(service_->ShareLink()));
        QVERIFY(script.Done());
        QVERIFY(script.mismatches.empty());
        QCOMPARE(script.unexpected, 0);
        QCOMPARE(Status(), "当前状态:解析错误," + message);
        QCOMPARE(W().fileListView()->count(), 0);
        // A resolution ended by a closed prompt still turns the parse button back on.
        QVERIFY(W().parseButton()->isEnabled());
    }

    // Rows: nothing, only spaces (one ideographic), an upper-case scheme, and a host other than
    // the configured prefix; each must raise the same warning.
    void wrongLinksGetTheWarning_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces only") << QStringLiteral("  \u3000 ");
        QTest::newRow("capital prefix") << "HTTP://127.0.0.1/s/1abc";
        QTest::newRow("other host") << "https://example.invalid/s/1abc";
    }
    void wrongLinksGetTheWarning() {
        QFETCH(QString, link);
        // A first resolution leaves a tree, so the test can show the refused link does not destroy
        // it.
        Resolved(Bundled("plain.json"));
        ModalScript script;
        script.Then("warningBox", script.Record());
        Parse(link);
        QVERIFY(script.Done());
        QCOMPARE(script.captions[0], QStringLiteral("提示"));
        QCOMPARE(script.icons[0], QMessageBox::Warning);
        // The warning text is built from the service's address, the prefix a link must have.
        QCOMPARE(script.texts[0], Q(BadLinkWarning(service_->BaseUrl())));
        // The previous tree stays, and "上次解析" shows it again.
        QCOMPARE(W().fileListView()->count(), 0);
        QVERIFY(QFile::exists(QDir(ShareFolder()).filePath("readme.txt")));
        QTest::mouseClick(W().lastParseButton(), Qt::LeftButton);
        QCOMPARE(Texts(W().fileListView()), (QStringList{"docs", "notes.md", "readme.txt"}));
    }

    void fileMenuBrowsesTheTreeAndLastParseSurvivesARestart() {
        Resolved(Bundled("plain.json"));
        QListWidget* list = W().fileListView();
        QCOMPARE(Texts(list), (QStringList{"docs", "notes.md", "readme.txt"}));
        // The file row's icon at 45 pixels must match FileListIcon(1).
        QCOMPARE(list->item(1)->icon().pixmap(45).toImage(), FileListIcon(1).pixmap(45).toImage());

        MenuChoice open(1);
        RightClickRow(list, 1);
        QVERIFY(open.shown);
        // On a folder row, opening is offered and copying a link is not; download and back-to-root
        // are offered on every row.
        QVERIFY(open.Enabled("打开文件夹"));
        QVERIFY(!open.Enabled("复制下载链接"));
        QVERIFY(open.Enabled("下载") && open.Enabled("返回根目录"));
        QCOMPARE(Texts(list), (QStringList{"img", "a.txt"}));

        {
            // Each MenuChoice lives in its own block so only one waits for a menu at a time.
            MenuChoice back(3);
            RightClickRow(list, 2);
            QVERIFY(back.shown);
            QVERIFY(!back.Enabled("打开文件夹"));
            // On a file row it is the other way round.
            QVERIFY(back.Enabled("复制下载链接"));
        }
        QCOMPARE(Texts(list), (QStringList{"docs", "notes.md", "readme.txt"}));

        // "上次解析" from a sub-folder goes back to the root, so opening a root
        // folder afterwards opens the root's folder.
        {
            MenuChoice again(1);
            RightClickRow(list, 1);
        }
        QTest::mouseClick(W().downloadListButton(), Qt::LeftButton);
        QTest::mouseClick(W().lastParseButton(), Qt::LeftButton);
        QVERIFY(list->isVisible());
        QCOMPARE(Texts(list), (QStringList{"docs", "notes.md", "readme.txt"}));
        {
            MenuChoice again(1);
            RightClickRow(list, 1);
        }
        QCOMPARE(Texts(list), (QStringList{"img", "a.txt"}));

        // A new window on the same data shows the same tree.
        MakeApp();
        QCOMPARE(W().fileListView()->count(), 0);
        QTest::mouseClick(W().lastParseButton(), Qt::LeftButton);
        QCOMPARE(Texts(W().fileListView()), (QStringList{"docs", "notes.md", "readme.txt"}));
    }

    void copyLinkPutsTheMovedLinkOnTheClipboard_data() {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("first host") << true;
        QTest::newRow("no rewrite") << false;
    }
    void copyLinkPutsTheMovedLinkOnTheClipboard() {
        QFETCH(bool, rewrite);
        StartService(Bundled("plain.json"));
        // The stored links start with the service's "/file/" address; with rewrite on, that prefix
        // is the one swapped for the mirror's.
        const std::string from = service_->BaseUrl() + "/file/";
        if (rewrite) {
            settings_.rewriteFrom = from;
            settings_.rewriteTo = "https://mirror.test/file/";
        }
        MakeApp();
        Parse(Q(service_->ShareLink()));
        const QString stored = ReadAll(QDir(ShareFolder()).filePath("readme.txt"));
        QVERIFY(stored.startsWith(Q(from)));

        ModalScript script;
        script.Then("linkCopiedBox", script.Record());
        // Entry 4 on readme.txt, the third row of the root list, copies its link.
        MenuChoice copy(4);
        RightClickRow(W().fileListView(), 3);
        QVERIFY(script.Done());
        QString expected = stored;
        // With rewrite off, the clipboard holds the stored link unchanged.
        if (rewrite) expected.replace(Q(from), "https://mirror.test/file/");
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(script.captions[0], QStringLiteral("提示"));
        QCOMPARE(script.icons[0], QMessageBox::Information);
        QCOMPARE(script.texts[0],
                 QStringLiteral("下载链接已复制到剪切板\r\n请自行粘贴到外部下载工具下载."));
    }

    void downloadsRunUntilAllAreDone() {
        const testing::Scenario scenario = Bundled("plain.json");
        Resolved(scenario);
        // The folder: its sub-folder's files first.
        MenuChoice download(2);
        RightClickRow(W().fileListView(), 1);
        QVERIFY(W().downloadListView()->isVisible());
        QCOMPARE(W().downloadListView()->topLevelItemCount(), 2);
        QCOMPARE(Cell(1, 0), QStringLiteral("b.png"));
        QCOMPARE(Cell(2, 0), QStringLiteral("a.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);
        QCOMPARE(W().downloadListView()->topLevelItemCount(), 0);
        // Once every download has finished the program's timer is stopped (period 0).
        QCOMPARE(app_->Timer().Period(), 0);

        // A single file of the root.
        QTest::mouseClick(W().fileListButton(), Qt::LeftButton);
        // Clearing the status makes the next wait see a new completion message, not the first one
        // still shown.
        W().SetStatusText("");
        MenuChoice one(2);
        RightClickRow(W().fileListView(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);

        // Every downloaded file must hold exactly the service's bytes for its fs_id; notes.md was
        // never chosen and must be absent.
        for (const testing::ScenarioFile& file : testing::ListFiles(scenario)) {
            if (file.localPath == "notes.md") continue;
            const QByteArray bytes = ReadAll(QDir(DownloadsFolder()).filePath(Q(file.localPath)));
            QCOMPARE(bytes.size(), qsizetype(file.size));
            QVERIFY2(bytes.toStdString() == testing::FileBytes(file.fs_id, 0, file.size),
                     file.localPath.c_str());
        }
        QVERIFY(!QFile::exists(QDir(DownloadsFolder()).filePath("notes.md")));
    }

    // Every failed file is named with its reason from the failure table.
    void failedDownloadsSayWhy() {
        Resolved(Bundled("plain.json"));
        // The two folder files' stored links are replaced by an address the service answers with
        // 404.
        for (const char* file : {"docs/a.txt", "docs/img/b.png"}) {
            QFile link(QDir(ShareFolder()).filePath(file));
            QVERIFY(link.open(QIODevice::WriteOnly));
            link.write(Q(service_->BaseUrl() + "/file/gone").toUtf8());  // 404
        }
        MenuChoice download(2);
        RightClickRow(W().fileListView(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith("当前状态:下载结束:0个完成,2个失败。"), kWait);
        QVERIFY2(Status().contains(QStringLiteral("另有1个失败")), qPrintable(Status()));
        // The tool tip lists each failed file by name with its reason.
        const QString reasons = W().statusLabel()->toolTip();
        for (const char* name : {"a.txt: ", "b.png: "})
            QVERIFY2(reasons.contains(QLatin1String(name)), qPrintable(reasons));
        QVERIFY2(reasons.contains(QStringLiteral("请重新解析分享")), qPrintable(reasons));
    }

    // An aria2 daemon with a folder of its own (another machine's disk): the
    // files land there under the share's tree, and a second "下载" knows them.
    void downloadsToADaemonWithItsOwnFolder() {
        const testing::Scenario scenario = Bundled("plain.json");
        StartService(scenario);
        // The daemon gets its own home and writes to a separate folder, so files must land there
        // and not in the downloads folder.
        const QString daemonHome = QDir(dataDir_->path()).filePath("daemon");
        const QString disk = QDir(dataDir_->path()).filePath("nas");
        QVERIFY(QDir().mkpath(daemonHome));
        corvane::testing::Aria2Daemon daemon(daemonHome.toStdString(), "flow-token");
        QVERIFY(daemon.Start());
        settings_.downloadEngine = "aria2";
        settings_.aria2Endpoints = {daemon.Url()};
        settings_.aria2Secret = "flow-token";
        settings_.aria2Dir = disk.toStdString();
        // The engine comes from the settings' aria2 choice, not from engine_, and is owned by
        // choice.
        EngineChoice choice =
            MakeDownloadEngine(settings_, {}, bindings_, DownloadsFolder().toStdString());
        QVERIFY2(choice.engine, choice.error.c_str());
        // The window goes before the engine it uses, also when a check fails.
        const auto closeFirst = qScopeGuard([this] { app_.reset(); });
        MakeApp(*choice.engine);
        Parse(Q(service_->ShareLink()));
        QVERIFY2(Status().startsWith("当前状态:整理完成.共解析"), qPrintable(Status()));

        MenuChoice download(2);
        RightClickRow(W().fileListView(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);
        for (const testing::ScenarioFile& file : testing::ListFiles(scenario)) {
            // Only the folder's files under docs/ were downloaded.
            if (file.localPath.rfind("docs/", 0) != 0) continue;
            const QByteArray bytes = ReadAll(QDir(disk).filePath(Q(file.localPath)));
            QVERIFY2(bytes.toStdString() == testing::FileBytes(file.fs_id, 0, file.size),
                     file.localPath.c_str());
            QVERIFY(!QFile::exists(QDir(DownloadsFolder()).filePath(Q(file.localPath))));
        }
        // No partial-download folder is left in the data folder when the daemon does the work.
        QVERIFY(!QDir(QDir(dataDir_->path()).filePath(".未完成下载")).exists());

        QTest::mouseClick(W().fileListButton(), Qt::LeftButton);
        // The second download of the same folder must find the files already there without any
        // request to the service.
        const auto before = service_->Requests().size();
        MenuChoice again(2);
        RightClickRow(W().fileListView(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:2个文件此前已下载完成"),
                                  kWait);
        QCOMPARE(W().downloadListView()->topLevelItemCount(), 0);
        QCOMPARE(service_->Requests().size(), before);
    }

    // Signed in, the resolution only lists; each download saves its files
    // into the account's disk, each file comes from its copy, and the copies
    // go once their files are here.
    void accountRouteSavesDownloadsAndCleansUp() {
        testing::Scenario scenario = Bundled("password.json");
        // Adding an account scenario lets the service accept the stored cookie written below.
        scenario.account = std::make_shared<testing::AccountScenario>();
        StartService(scenario);
        std::string error;
        QVERIFY(
            AccountStore(AccountStore::PathIn(settings_.dataDir))
                .Save("BDUSS=" + scenario.account->bduss + "; STOKEN=" + scenario.account->stoken,
                      error));
        MakeApp();
        Parse(Q(service_->ShareLink()), "x1y2");
        QVERIFY2(Status().startsWith("当前状态:整理完成"), qPrintable(Status()));
        const auto count = [this](const std::string& path) {
            int n = 0;
            for (const auto& request : service_->Requests()) n += request.path == path;
            return n;
        };
        // Resolution alone has saved nothing to the account and asked for no download addresses.
        QCOMPARE(count("/share/transfer"), 0);
        QCOMPARE(count("/api/sharedownload"), 0);
        // Reads the copies record in the data folder; an unreadable record gives 99, so a check
        // for 0 or 1 fails instead of passing by chance.
        const auto copiesLeft = [this] {
            const nlohmann::json record = nlohmann::json::parse(
                ReadAll(QDir(Q(settings_.dataDir)).filePath(QStringLiteral(".网盘副本")))
                    .toStdString(),
                nullptr, false);
            return record.is_object() ? record.value("copies", nlohmann::json::object()).size()
                                      : std::size_t{99};
        };

        // The folder first: its files are saved, fetched, and their copies go.
        MenuChoice folder(2);
        RightClickRow(W().fileListView(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);
        const int folderSaves = count("/share/transfer");
        QVERIFY(folderSaves >= 1);
        // Deleting the copies follows the downloads, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(count("/api/filemanager") >= 1, kWait);
        QCOMPARE(copiesLeft(), std::size_t{0});
        QTest::mouseClick(W().fileListButton(), Qt::LeftButton);
        const int deletesBefore = count("/api/filemanager");
        MenuChoice file(2);
        RightClickRow(W().fileListView(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(count("/api/filemanager") > deletesBefore, kWait);
        // The single file needed exactly one more save.
        QCOMPARE(count("/share/transfer"), folderSaves + 1);
        QCOMPARE(copiesLeft(), std::size_t{0});

        for (const testing::ScenarioFile& each : testing::ListFiles(scenario)) {
            const QByteArray bytes = ReadAll(QDir(DownloadsFolder()).filePath(Q(each.localPath)));
            QVERIFY2(bytes.toStdString() == testing::FileBytes(each.fs_id, 0, each.size),
                     each.localPath.c_str());
        }
        // The file server got the client's User-Agent, never the account cookie.
        int fetched = 0;
        // Every request to the file server must come without a cookie header and with the expected
        // User-Agent value, and at least two files went through it.
        for (const auto& request : service_->Requests()) {
            if (request.path.rfind("/baidupcs/file/", 0) != 0) continue;
            ++fetched;
            QCOMPARE(request.headers.count("cookie"), std::size_t{0});
            const auto agent = request.headers.find("user-agent");
            QVERIFY(agent != request.headers.end() && agent->second == "pan.baidu.com");
        }
        QVERIFY(fetched >= 2);

        // "复制下载链接" saves the file and copies its file server's address,
        // which needs no cookie.
        const int saves = count("/share/transfer");
        // Copying a link saves the file again and leaves its copy, since nothing downloads it, so
        // one copy stays listed.
        ModalScript script;
        script.Then("linkCopiedBox", script.Record());
        MenuChoice copy(4);
        RightClickRow(W().fileListView(), 2);
        QVERIFY(script.Done());
        QVERIFY2(QGuiApplication::clipboard()->text().startsWith(
                     Q(service_->BaseUrl() + "/baidupcs/file/")),
                 qPrintable(QGuiApplication::clipboard()->text()));
        QCOMPARE(count("/share/transfer"), saves + 1);
        QCOMPARE(copiesLeft(), std::size_t{1});
    }

    void downloadMenuPausesStartsAndDeletes() {
        testing::Scenario scenario;
        // At 32768 bytes per second each 1 MiB file (1 << 20 bytes) needs 32 s, so all three are
        // still running while the menu is exercised; their fs_id values are 9001, 9002 and 9003.
        scenario.throttleBytesPerSecond = 32768;
        for (const char* name : {"slow1.bin", "slow2.bin", "slow3.bin"}) {
            testing::ScenarioItem item;
            item.name = name;
            item.fs_id = 9001 + scenario.items.size();
            item.size = 1 << 20;
            scenario.items.push_back(item);
        }
        Resolved(scenario);
        app_->Downloads().SetActivePeriod(200);
        // Each download starts from the root file list, so the program is sent back to it before
        // each row.
        for (int row = 1; row <= 3; ++row) {
            QTest::mouseClick(W().fileListButton(), Qt::LeftButton);
            MenuChoice download(2);
            RightClickRow(W().fileListView(), row);
        }
        QTreeWidget* view = W().downloadListView();
        QCOMPARE(view->topLevelItemCount(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(Cell(1, 4), QStringLiteral("下载中"), kWait);

        ChooseOnDownloadRow(1, 2);  // 暂停当前任务
        QCOMPARE(view->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(Cell(1, 4), QStringLiteral("暂停中"), kWait);
        ChooseOnDownloadRow(1, 1);  // 开始当前任务
        QTRY_COMPARE_WITH_TIMEOUT(Cell(1, 4), QStringLiteral("下载中"), kWait);

        // Deleting row 2, slow2.bin, removes its row at once, leaving slow1.bin and slow3.bin.
        ChooseOnDownloadRow(2, 3);  // 删除当前任务: its row goes at once
        QCOMPARE(view->topLevelItemCount(), 2);
        QCOMPARE(Cell(1, 0), QStringLiteral("slow1.bin"));
        QCOMPARE(Cell(2, 0), QStringLiteral("slow3.bin"));

        ChooseOnDownloadRow(1, 5);  // 全部暂停
        QTRY_VERIFY_WITH_TIMEOUT(
            Cell(1, 4) == QStringLiteral("暂停中") && Cell(2, 4) == QStringLiteral("暂停中"),
            kWait);
        {
            ModalScript script;
            script.Then("deleteAllBox", script.Press(QStringLiteral("删除")));
            // Deleting all asks first; the script answers with the delete button.
            ChooseOnDownloadRow(2, 6);  // 全部删除, once agreed
            QVERIFY(script.Done());
        }
        QCOMPARE(view->topLevelItemCount(), 0);
        // Not "所有文件下载完成!": nothing was.
        QTRY_COMPARE_WITH_TIMEOUT(
            Status(),
            QStringLiteral("当前状态:已删除全部下载任务,已下载的部分留在数据目录的.未完成下载中"),
            kWait);
        QCOMPARE(app_->Timer().Period(), 0);
    }

    void unfinishedDownloadsResumeAfterARestart() {
        testing::Scenario scenario;
        // Each file is 786432 bytes, 0.75 of a MiB, which is the size the restored rows show; at
        // 131072 bytes per second one takes 6 s, so both are unfinished when the window closes.
        scenario.throttleBytesPerSecond = 131072;
        for (const char* name : {"big1.bin", "big2.bin"}) {
            testing::ScenarioItem item;
            item.name = name;
            item.fs_id = 9101 + scenario.items.size();
            item.size = 786432;
            scenario.items.push_back(item);
        }
        Resolved(scenario);
        app_->Downloads().SetActivePeriod(200);
        for (int row = 1; row <= 2; ++row) {
            QTest::mouseClick(W().fileListButton(), Qt::LeftButton);
            MenuChoice download(2);
            RightClickRow(W().fileListView(), row);
        }
        // Some of each file arrives before the window is closed.
        auto started = [this] {
            for (const DownloadRow& row : app_->Downloads().Rows())
                if (row.totalDownload == 0) return false;
            return app_->Downloads().Rows().size() == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(started(), kWait);

        // Closing the only window would otherwise quit the application in the middle of the slot;
        // the guard restores the setting however the slot ends.
        QApplication::setQuitOnLastWindowClosed(false);
        auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        CloseAsAtExit();
        // A failed check inside CloseAsAtExit only returned from that helper, so the slot stops
        // here.
        if (QTest::currentTestFailed()) return;

        MakeApp();
        // Both unfinished tasks come back, and they come back paused rather than running.
        QCOMPARE(app_->RestoreUnfinished(), 2);
        QVERIFY(W().downloadListView()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(Cell(1, 4), QStringLiteral("暂停中"), kWait);
        QCOMPARE(Cell(2, 0), QStringLiteral("big2.bin"));
        // Each shows its size and what already lies on disk, not zeros; the
        // status line says they wait for the user.
        for (int row = 1; row <= 2; ++row) {
            QCOMPARE(Cell(row, 1), QStringLiteral("0.75MB"));
            // The progress cell is not zero, because the partial data on disk is counted.
            QVERIFY2(Cell(row, 3) != QStringLiteral("0.00%") && Cell(row, 3).endsWith('%'),
                     qPrintable(Cell(row, 3)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            Status(), QStringLiteral("当前状态:2个下载任务已暂停,可用\"全部开始\"继续"), kWait);
        // Only requests made after the restart are logged from here.
        service_->ClearRequests();
        ChooseOnDownloadRow(1, 7);  // 全部开始
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);
        for (const testing::ScenarioFile& file : testing::ListFiles(scenario)) {
            const QByteArray bytes = ReadAll(QDir(DownloadsFolder()).filePath(Q(file.localPath)));
            QVERIFY2(bytes.toStdString() == testing::FileBytes(file.fs_id, 0, file.size),
                     file.localPath.c_str());
        }
        // Once all restored tasks finish, the unfinished-task record is removed.
        QVERIFY(!QFile::exists(Q(app_->UnfinishedStore().Path())));
    }

    // Restarted on the account route, a task's file-server address has
    // expired meanwhile: a fresh one is asked for before it starts, and the
    // file completes from its partial data.
    void restoredAccountTaskStartsOnAFreshAddress() {
        testing::Scenario scenario;
        testing::ScenarioItem item;
        item.name = "long.bin";
        item.fs_id = 9201;
        item.size = 600000;
        scenario.items.push_back(item);
        auto account = std::make_shared<testing::AccountScenario>();
        // At 150000 bytes per second the 600000-byte file needs 4 s, while each file-server
        // address lives 1500 ms, so an address handed out before the close has expired by the
        // restart after the 1600 ms wait.
        account->fileServer.bytesPerSecond = 150000;
        account->fileServer.addressTtlMs = 1500;
        scenario.account = account;
        StartService(scenario);
        std::string error;
        QVERIFY(AccountStore(AccountStore::PathIn(settings_.dataDir))
                    .Save("BDUSS=" + account->bduss + "; STOKEN=" + account->stoken, error));
        MakeApp();
        Parse(Q(service_->ShareLink()));
        QVERIFY2(Status().startsWith("当前状态:整理完成"), qPrintable(Status()));
        app_->Downloads().SetActivePeriod(200);
        MenuChoice download(2);
        RightClickRow(W().fileListView(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            !app_->Downloads().Rows().empty() && app_->Downloads().Rows()[0].totalDownload > 0,
            kWait);
        QApplication::setQuitOnLastWindowClosed(false);
        auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        CloseAsAtExit();
        if (QTest::currentTestFailed()) return;
        // The record of unfinished tasks must exist, with the old address in it.
        const QByteArray saved = ReadAll(Q(app_->UnfinishedStore().Path()));
        QVERIFY(!saved.isEmpty());
        QTest::qWait(1600);  // the address expires

        service_->ClearRequests();
        MakeApp();
        QCOMPARE(app_->RestoreUnfinished(), 1);
        const std::string fresh = app_->Downloads().Rows()[0].downloadUrl;
        // The restored row carries an address that is not in the saved record.
        QVERIFY2(!saved.contains(QByteArray::fromStdString(fresh)), fresh.c_str());
        int linkRequests = 0;
        for (const auto& request : service_->Requests())
            linkRequests += request.path.rfind("/pcs/file/", 0) == 0;
        // Exactly one new address was requested during the restore, before any start.
        QCOMPARE(linkRequests, 1);
        ChooseOnDownloadRow(1, 7);  // 全部开始
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("当前状态:所有文件下载完成!"), kWait);
        const QByteArray bytes = ReadAll(QDir(DownloadsFolder()).filePath("long.bin"));
        QVERIFY(bytes.toStdString() == testing::FileBytes(item.fs_id, 0, item.size));
    }

    void proxyModeGoesThroughTheProxy() {
        StartService(Bundled("plain.json"));
        QTemporaryDir proxyDir;
        // The proxy requires a user name and password and allows only the loopback address.
        testsupport::Tinyproxy proxy(proxyDir.path().toStdString(), "corvan", "0123456789",
                                     "Allow 127.0.0.1");
        QVERIFY(proxy.Start());

        settings_.proxyAddress = proxy.Address();
        settings_.proxyUser = "corvan";
        settings_.proxyPassword = "0123456789";
        MakeApp();
        W().proxyModeRadio()->setChecked(true);
        Parse(Q(service_->ShareLink()));
        QCOMPARE(Status(), QStringLiteral("当前状态:整理完成.共解析4个文件"));
        // tinyproxy marks what it forwards.
        bool viaProxy = false;
        // At least one request the service logged carries a Via header, which tinyproxy adds to
        // what it forwards.
        for (const testing::LoggedRequest& request : service_->Requests())
            viaProxy = viaProxy || request.headers.count("via") > 0;
        QVERIFY(viaProxy);

        // A proxy that does not answer cancels the attempt and keeps the tree.
        app_->Parser().SetProxyProber([](const std::string&) { return -1; });
        Parse("anything");
        QCOMPARE(Status(), QStringLiteral("当前状态:验证代理服务器失败,已取消本次解析操作"));
        QVERIFY(QFile::exists(QDir(ShareFolder()).filePath("readme.txt")));
        QTest::mouseClick(W().lastParseButton(), Qt::LeftButton);
        QCOMPARE(Texts(W().fileListView()), (QStringList{"docs", "notes.md", "readme.txt"}));
    }

    void parseButtonIgnoresASecondStart() {
        StartService(Bundled("password.json"));
        MakeApp();
        ModalScript script;
        bool disabled = false;
        // Inside the prompt the first resolution is still running; calling OnParse directly must
        // not start a second one.
        script.Then("passwordPrompt", [&](QWidget* prompt) {
            // Inside the running resolution the button is off, and a click
            // through the handler does not start another one.
            disabled = !W().parseButton()->isEnabled();
            app_->OnParse();
            ModalScript::Type("x1y2")(prompt);
        });
        Parse(Q(service_->ShareLink()));
        QVERIFY(script.Done());
        QCOMPARE(script.unexpected, 0);
        QVERIFY(disabled);
        // One resolution ran to its end with the password typed in the prompt.
        QCOMPARE(Status(), QStringLiteral("当前状态:整理完成.共解析2个文件"));
    }
};

// QTEST_MAIN supplies main and runs each private slot with init and cleanup around it.
QTEST_MAIN(FlowTest)
#include "flow_test.moc"
