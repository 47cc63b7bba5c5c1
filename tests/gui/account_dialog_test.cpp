// The account dialog against the local share service: signing in and out,
// the refusals, what it makes of a stored cookie, its waits, and that the
// cookie shows in none of its texts and in no file but its own store.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "account/account_store.h"
#include "app/toolkit/account_dialog.h"
#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "download/download_engine.h"
#include "support/http_request.h"
#include "tests/gui/gui_test_util.h"
#include "tools/share_service.h"

using corvane::guitest::MenuChoice;
using corvane::guitest::ModalScript;
using namespace corvane;
using namespace corvane::gui;

namespace {

// The demo account of the local share service.
const QString kBduss = QStringLiteral("corvane-demo-bduss-0123456789abcdef");
// The pasted form of the demo cookie puts both values in one text joined by "; "; the cases below
// reuse kBduss and kStoken on their own to build the cookies the dialog must refuse.
const QString kStoken = QStringLiteral("corvane-demo-stoken-fedcba9876543210");
const QString kDemo = QStringLiteral("BDUSS=") + kBduss + QStringLiteral("; STOKEN=") + kStoken;

// The dialog never reaches the engine.
class NoEngine : public DownloadEngine {
public:
    // Init reports 1 and CreateTask hands out handle 0; nothing in these tests creates a task, so
    // each override only has to satisfy the interface the DesktopApp is built on.
    int Init() override { return 1; }
    int32_t CreateTask(const TaskRequest&) override { return 0; }
    void StartTask(int32_t) override {}
    void StopTask(int32_t) override {}
    void ForceStopTask(int32_t) override {}
    void DeleteTask(int32_t) override {}
    // An empty optional, so a query for any handle finds no task.
    std::optional<TaskSnapshot> QueryTask(int32_t) override { return {}; }
};

// Every text the dialog shows or could show: labels, edits as displayed,
// buttons, title, tool tips.
QStringList ShownTexts(QWidget* dialog) {
    // The window title comes first, then for each descendant widget (findChildren searches
    // recursively) its tool tip and title, plus the label text, the edit's displayText and the
    // button text where the widget has them; displayText of a password edit is the masked form, so
    // the check covers what is on screen, not the edit's stored text.
    QStringList texts{dialog->windowTitle()};
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        texts << w->toolTip() << w->windowTitle();
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) texts << edit->displayText();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    }
    return texts;
}

// Names the secrets found in the texts.
QString Leaked(const QStringList& texts, const QStringList& secrets) {
    // Appends "secret in "text"; " for each pair found, so an empty result means no secret showed
    // and a non-empty one doubles as the failure message passed to QVERIFY2.
    QString found;
    for (const QString& secret : secrets)
        for (const QString& text : texts)
            if (text.contains(secret)) found += secret + " in \"" + text + "\"; ";
    return found;
}

// True once the dialog is no longer Busy and its account line no longer ends with the checking
// suffix; it is passed to ModalScript::Then together with the action that reads the labels.
bool Checked(QWidget* dialog) {
    // The cast assumes the widget handed in is the AccountDialog itself; it is used only for the
    // modal named "accountDialog".
    auto* d = static_cast<AccountDialog*>(dialog);
    return !d->Busy() && !d->accountLabel()->text().endsWith(QStringLiteral("正在检查..."));
}

}  // namespace

// Each slot gets a fresh data folder from init; a slot that needs the service starts it with its
// own scenario, and cleanup stops it, so no stored cookie or logged request carries over to the
// next slot.
class AccountDialogTest : public QObject {
    Q_OBJECT

private:
    // Recreated by init for each slot; the dialog's cookie store lives inside it.
    std::unique_ptr<QTemporaryDir> dataDir_;
    // Null until StartService; cleanup checks it before stopping.
    std::unique_ptr<testing::LocalShareService> service_;

    // The scenario is built as JSON text: the account object, one ten-byte item "a.bin", and the
    // faults array, for example "[]" and "{}" give no faults and the default account. A failed
    // QVERIFY here returns only from this helper, so the caller's later checks still run against a
    // missing service and fail.
    void StartService(const std::string& faults = "[]", const std::string& account = "{}") {
        std::string error;
        auto scenario = testing::ParseScenario(
            R"({"account": )" + account +
                R"(, "items": [{"name": "a.bin", "size": 10}], "faults": )" + faults + "}",
            &error);
        QVERIFY2(scenario, error.c_str());
        // The parsed scenario is moved into the service, which owns it from here on.
        service_ = std::make_unique<testing::LocalShareService>(std::move(*scenario));
        QVERIFY(service_->Start());
    }
    // Both the API and the passport address point at the local service, so the cookie check and
    // the QR sign-in requests all reach it.
    AccountConfig Config() const {
        AccountConfig config;
        config.apiBaseUrl = service_->BaseUrl();
        config.passportBaseUrl = service_->BaseUrl();
        return config;
    }
    // Plays the phone's part by asking the service's "/__phone/<act>" path, for example "expire",
    // "scan" or "confirm"; the status text must begin with "200", tested as a prefix through rfind
    // at position 0.
    void Phone(const char* act) {
        HttpRequestOptions o;
        o.url = service_->BaseUrl() + "/__phone/" + act;
        std::string status;
        o.statusText = &status;
        phone_.Request(o);
        QVERIFY2(status.rfind("200", 0) == 0, status.c_str());
    }
    // One client for all the phone requests of a slot.
    HttpClient phone_;
    // The store path inside this slot's data folder, the same path the dialog is given, so
    // Stored() sees exactly the file the dialog writes or removes.
    std::string StorePath() const { return AccountStore::PathIn(dataDir_->path().toStdString()); }
    bool Stored() const { return QFile::exists(QString::fromStdString(StorePath())); }
    // Counts the logged requests to the path the cookie check uses; a count of one proves that
    // repeated presses while busy sent nothing more.
    int WhoAmIRequests() const {
        int n = 0;
        for (const testing::LoggedRequest& r : service_->Requests())
            if (r.path == "/api/gettemplatevariable") ++n;
        return n;
    }

private slots:
    // The previous QTemporaryDir is destroyed on reassignment and takes its files with it.
    void init() { dataDir_ = std::make_unique<QTemporaryDir>(); }
    // The service is stopped before it is released, so its listener is shut down by the explicit
    // call rather than left to the destructor.
    void cleanup() {
        if (service_) service_->Stop();
        service_.reset();
    }

    // One dialog goes through all the cases in order: the two refused cookies must leave no store
    // behind, and only the last one signs in, which leaves the store that the permission check,
    // the file scan and the sign-out below rely on.
    void signsInRefusesAndSignsOut() {
        StartService();
        AccountDialog d(nullptr, Config(), StorePath());
        d.show();
        // With no store file yet, the check ends with the not-signed-in account line.
        d.CheckSignedIn();
        QCOMPARE(d.accountLabel()->text(), QStringLiteral("当前账号:未登录"));
        // The edit masks what is typed, which the displayText checks below depend on.
        QCOMPARE(d.cookieEdit()->echoMode(), QLineEdit::Password);

        struct Case {
            const char* name;
            QString pasted;
            QString message;  // the message label starts with it
            QString account;  // the account line afterwards
            bool stored;
        };
        // The first case lacks STOKEN and is refused before any check; the second has both names
        // but a value the service does not accept; the third wraps the demo cookie in a full
        // browser header with extra cookies around it and is still taken.
        const Case cases[] = {
            {"without STOKEN", "BDUSS=" + kBduss, "登录失败: Cookie 缺少 STOKEN", "当前账号:未登录",
             false},
            {"wrong STOKEN", "BDUSS=" + kBduss + "; STOKEN=wrong-stoken-4711",
             "登录失败: Cookie 无效或已过期", "当前账号:未登录", false},
            // The whole header a browser shows, tracking cookies included.
            {"browser header",
             "Cookie: BAIDUID=0A1B2C:FG=1; Hm_lvt_123=1700000000; " + kDemo + "; ab_sr=1.0.1_zz",
             "已登录: corvane_demo", "当前账号:corvane_demo", true},
        };
        // The tracking cookie's value is listed too, so a cookie the filter drops must not show
        // anywhere either.
        const QStringList secrets = {kBduss, kStoken, "wrong-stoken-4711", "0A1B2C"};
        for (const Case& c : cases) {
            // keyClicks types the text one key at a time, as a user would.
            QTest::keyClicks(d.cookieEdit(), c.pasted);
            // The last eight characters of the pasted text must not appear in the masked display.
            QVERIFY2(!d.cookieEdit()->displayText().contains(c.pasted.right(8)), c.name);
            QVERIFY2(Leaked(ShownTexts(&d), secrets).isEmpty(), c.name);
            QTest::mouseClick(d.signInButton(), Qt::LeftButton);
            QVERIFY2(d.messageLabel()->text().startsWith(c.message),
                     qPrintable(c.name + (": " + d.messageLabel()->text())));
            QCOMPARE(d.accountLabel()->text(), c.account);
            QCOMPARE(Stored(), c.stored);
            // The edit is emptied after every attempt, refused or taken, so the cookie does not
            // stay in the widget.
            QVERIFY2(d.cookieEdit()->text().isEmpty(), c.name);
            // Checked again after the sign-in attempt, because the message and account labels
            // change only then.
            const QString leaked = Leaked(ShownTexts(&d), secrets);
            QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
        }
        // After the successful case the store must exist and carry owner read and write only: the
        // low permission bits masked with 0777 must equal 0600.
        struct stat st {};
        QCOMPARE(::stat(StorePath().c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        // The store is the only file that holds the cookie.
        QDirIterator files(dataDir_->path(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // The store is the one file allowed to hold the cookie and is skipped.
            if (path == QString::fromStdString(StorePath())) continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(!bytes.contains(kBduss.toUtf8()) && !bytes.contains(kStoken.toUtf8()),
                     qPrintable(path));
        }

        // Signing out removes the store file, not only the shown account.
        QTest::mouseClick(d.signOutButton(), Qt::LeftButton);
        QCOMPARE(d.accountLabel()->text(), QStringLiteral("当前账号:未登录"));
        QCOMPARE(d.messageLabel()->text(), QStringLiteral("已退出登录"));
        QVERIFY(!Stored());
    }

    // Through the caption menu of the desktop program, whose settings and data
    // folder the dialog uses.
    void showsWhatTheStoredCookieIsWorth() {
        // The dialog is opened from the desktop program's caption menu, so it uses that program's
        // settings and data folder rather than a Config built here.
        StartService();
        Settings settings;
        settings.apiBaseUrl = service_->BaseUrl();
        DesktopOptions options;
        options.settings = settings;
        options.dataDir = dataDir_->path().toStdString();
        options.blinkIntervalMs = 10;
        NoEngine engine;
        DesktopApp app(options, engine);
        MainWindow& w = app.BuildWindow();
        w.show();

        // The test writes and removes the store through this object between cases, the same path
        // the desktop program reads.
        const AccountStore store(StorePath());
        struct Case {
            const char* name;
            std::string cookie;  // stored; empty: no store
            mode_t mode;
            QString account;
            QString message;  // the message label contains it
        };
        // The last case stores a valid cookie but opens its file to others; the dialog must refuse
        // the file and point to the chmod fix rather than sign in with it.
        const Case cases[] = {
            {"none", "", 0600, "当前账号:未登录", ""},
            {"demo", kDemo.toStdString(), 0600, "当前账号:corvane_demo", ""},
            {"expired", "BDUSS=" + kBduss.toStdString() + "; STOKEN=old", 0600,
             "当前账号:登录已失效", "Cookie 无效或已过期"},
            {"readable by others", kDemo.toStdString(), 0644, "当前账号:账号文件无法使用",
             "chmod 600"},
        };
        for (const Case& c : cases) {
            std::string error;
            // Remove must also succeed when no file exists, as in the first case.
            QVERIFY(store.Remove(error));
            if (!c.cookie.empty()) {
                QVERIFY(store.Save(c.cookie, error));
                // chmod follows Save so the file's mode is exactly the case's, whatever mode Save
                // itself set.
                QCOMPARE(::chmod(StorePath().c_str(), c.mode), 0);
            }
            QString account, message;
            QStringList texts;
            // Entry 2 of the caption menu is the one that opens the dialog named "accountDialog"
            // in the script below.
            MenuChoice choice(2);
            ModalScript script;
            // The labels and texts are copied inside the step, because the dialog is gone once
            // reject closes it and the caption click returns.
            script.Then(
                "accountDialog",
                [&](QWidget* dialog) {
                    auto* d = static_cast<AccountDialog*>(dialog);
                    account = d->accountLabel()->text();
                    message = d->messageLabel()->text();
                    texts = ShownTexts(d);
                    d->reject();
                },
                Checked);
            // The menu and the modal dialog both run inside this click; the checks below read what
            // the script copied.
            QTest::mouseClick(w.captionMenuButton(), Qt::LeftButton);
            QVERIFY2(choice.shown, c.name);
            QVERIFY2(script.Done(), c.name);
            QVERIFY2(account == c.account, qPrintable(c.name + (": " + account)));
            QVERIFY2(message.contains(c.message), qPrintable(c.name + (": " + message)));
            const QString leaked = Leaked(texts, {kBduss, kStoken});
            QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
        }
    }

    // The service restricts the account: said at sign-in and at each check,
    // with until when and why.
    void showsARestrictedAccount() {
        // The account scenario carries a ban with an end time and a reason; the dialog must show
        // both.
        StartService("[]", R"({"ban": {"end_time": 1893499200, "reason": "使用非官方客户端"}})");
        AccountDialog d(nullptr, Config(), StorePath());
        d.show();
        d.cookieEdit()->setText(kDemo);
        d.SignInPasted();
        QVERIFY(Stored());
        // Round 0 checks what sign-in left; round 1 checks again after an explicit CheckSignedIn,
        // so the restriction is reported on both paths.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) d.CheckSignedIn();
            QCOMPARE(d.accountLabel()->text(),
                     QStringLiteral("当前账号:corvane_demo（下载和转存受限）"));
            const QString message = d.messageLabel()->text();
            QVERIFY2(message.contains(QStringLiteral("使用非官方客户端")), qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("2030-01-0")), qPrintable(message));
        }
    }

    // A slow answer: window events go on being handled, a second press and a
    // close while the request waits do nothing.
    void oneRequestAtATimeWithoutFreezing() {
        // The fault delays the cookie check's answer by 300 ms, long enough for the zero-interval
        // timer below to act while the sign-in is busy.
        StartService(R"([{"on": "whoami", "count": 0, "action": "delay", "ms": 300}])");
        AccountDialog d(nullptr, Config(), StorePath());
        d.show();
        d.cookieEdit()->setText(kDemo);
        bool sawBusy = false;
        // A zero-interval timer fires each time the event loop turns, so it only fires during the
        // sign-in if the dialog keeps handling events while it waits.
        QTimer during;
        during.setInterval(0);
        connect(&during, &QTimer::timeout, &d, [&] {
            // Acts once, on the first firing that finds the dialog busy.
            if (!d.Busy() || sawBusy) return;
            sawBusy = true;
            // A direct second sign-in, Return in the edit, Escape and close are all tried while
            // the first request waits; none may start a request or close the dialog.
            d.SignInPasted();
            QTest::keyClick(d.cookieEdit(), Qt::Key_Return);
            QTest::keyClick(&d, Qt::Key_Escape);
            d.close();
        });
        during.start();
        // The click returns only after the sign-in has ended, so the timer's work happened within
        // it.
        QTest::mouseClick(d.signInButton(), Qt::LeftButton);
        during.stop();
        QVERIFY(sawBusy);
        // Only the first press reached the service.
        QCOMPARE(WhoAmIRequests(), 1);
        // Escape and close during the wait left the dialog open.
        QVERIFY(d.isVisible());
        QCOMPARE(d.messageLabel()->text(), QStringLiteral("已登录: corvane_demo"));
        QVERIFY(d.cookieEdit()->text().isEmpty());
        QVERIFY(d.signInButton()->isEnabled());
    }

    // The phone (the test) lets the first code expire, then scans and
    // confirms the fresh one; the dialog shows each code and state while
    // its events go on being handled.
    void qrSignInShowsCodeAndStates() {
        StartService();
        AccountDialog d(nullptr, Config(), StorePath());
        QrSignInOptions options;
        // A 20 ms pause between polls keeps the test quick; the 60 s wait is only an upper bound.
        options.pollPause = std::chrono::milliseconds(20);
        options.wait = std::chrono::seconds(60);
        d.SetQrOptions(options);
        d.show();
        d.CheckSignedIn();
        QStringList seen;
        int pictures = 0;
        qint64 lastPicture = 0;
        // Every state shown is recorded, and a picture is counted only when a visible pixmap has a
        // new cacheKey, so redrawing the same code does not count twice.
        connect(&d, &AccountDialog::qrStateShown, &d, [&](const QString& state) {
            seen << state;
            if (d.qrPicture()->isVisible() && d.qrPicture()->pixmap().cacheKey() != lastPicture) {
                lastPicture = d.qrPicture()->pixmap().cacheKey();
                ++pictures;
            }
        });
        // The phone acts once the dialog handles events again: the window
        // stays responsive while it waits.
        QTimer phone;
        phone.setInterval(0);
        QString acted;
        int actedOn = 0;
        connect(&phone, &QTimer::timeout, &d, [&] {
            // It acts once per new pair of last state and picture count, so repeated firings in
            // the same state do nothing.
            if (seen.isEmpty() || (acted == seen.last() && actedOn == pictures)) return;
            acted = seen.last();
            actedOn = pictures;
            // While the first picture waits the phone lets it expire; after the refresh (pictures
            // is 2) it scans instead.
            if (acted == QStringLiteral("等待扫描")) Phone(pictures == 1 ? "expire" : "scan");
            if (acted == QStringLiteral("已扫描, 请在手机上确认")) Phone("confirm");
        });
        phone.start();
        QTest::mouseClick(d.qrButton(), Qt::LeftButton);
        phone.stop();
        // The expected run: wait, expire and refresh, wait on the new code, scanned, signed in.
        const QStringList expected = {"等待扫描", "已过期, 正在刷新", "等待扫描",
                                      "已扫描, 请在手机上确认", "已登录: corvane_demo"};
        QVERIFY2(seen == expected, qPrintable(seen.join(" / ")));
        // Two pictures: the first code and the one shown after the refresh.
        QCOMPARE(pictures, 2);
        QCOMPARE(d.qrState()->text(), QStringLiteral("已登录: corvane_demo"));
        QCOMPARE(d.accountLabel()->text(), QStringLiteral("当前账号:corvane_demo"));
        // Once signed in the code picture is hidden and the QR button can be pressed again.
        QVERIFY(!d.qrPicture()->isVisible());
        QVERIFY(Stored());
        QVERIFY(d.qrButton()->isEnabled());
        // The QR route must keep the cookie out of every shown text as well.
        const QString leaked = Leaked(ShownTexts(&d), {kBduss, kStoken});
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked));
    }

    // Closing the dialog ends the wait for the phone, and the dialog.
    void closingStopsTheQrWait() {
        StartService();
        AccountDialog d(nullptr, Config(), StorePath());
        d.show();
        bool closed = false;
        QTimer during;
        // The timer checks every 5 ms and closes the dialog once, as soon as it waits for the
        // phone with the code visible.
        during.setInterval(5);
        connect(&during, &QTimer::timeout, &d, [&] {
            if (closed || !d.WaitingForPhone() || !d.qrPicture()->isVisible()) return;
            closed = true;
            // The close button stays enabled during the wait, so the user can end it.
            QVERIFY(d.accountClose()->isEnabled());
            d.close();
        });
        during.start();
        QTest::mouseClick(d.qrButton(), Qt::LeftButton);
        during.stop();
        // The QR click returned because the close ended the wait, not because the 60 s default ran
        // out.
        QVERIFY(closed);
        QVERIFY(!d.isVisible());
        QVERIFY(!d.WaitingForPhone());
        // No phone confirmed, so no store was written.
        QVERIFY(!Stored());
    }
};

// QTEST_MAIN supplies main, creates the application object and runs every private slot of the
// class.
QTEST_MAIN(AccountDialogTest)
#include "account_dialog_test.moc"
