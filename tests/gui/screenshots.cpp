// Takes the README's pictures of the desktop program on the offscreen
// platform: a resolved share, downloads running, the captcha prompt.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "download/binding_table.h"
#include "download/bound_engine.h"
#include "tests/gui/gui_test_util.h"
#include "tools/share_service.h"

using namespace corvane;

namespace {

// Handles events until done() holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    // Polls done() between short rounds of event handling, so a condition that depends on timers,
    // queued signals or monitor runs can come true. It returns false as soon as more than ms
    // milliseconds have passed while done() still fails.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        // Each round handles events for up to 20 ms, then delivers the events posted during that
        // round, before done() is asked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

bool Save(const QImage& image, const QString& path) {
    const bool ok = image.save(path);
    // Prints one line for each picture, whether or not it was written. The caller folds the result
    // into the exit status, so a failed write still lets the remaining pictures be taken.
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set only when no platform was chosen, so a caller's
    // QT_QPA_PLATFORM is kept. The variable must be set before QApplication is constructed,
    // because the platform is picked there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument names the output folder, and "docs" is the default. mkpath also creates
    // any missing parent folders.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    QDir().mkpath(out);

    std::string error;
    // A missing or unreadable scenario ends the program with exit code 1 and the loader's error
    // text.
    auto scenario = testing::LoadScenarioFile(testing::BundledScenarioPath("demo.json"), &error);
    if (!scenario) {
        std::fprintf(stderr, "demo scenario: %s\n", error.c_str());
        return 1;
    }
    // Slow enough that the download list shows tasks on their way.
    scenario->throttleBytesPerSecond = 8000;
    // Both the API base and the share-link prefix point at the local service's BaseUrl(), so the
    // whole resolve runs against the scenario.
    testing::LocalShareService service(*scenario);
    if (!service.Start()) return 1;

    // The temporary data folder is removed when main returns, so each run starts without parse
    // history or unfinished downloads.
    QTemporaryDir dataDir;
    DynamicBindingTable bindings;
    BoundDownloadEngine engine(bindings);
    engine.Init();
    gui::DesktopOptions options;
    options.settings.apiBaseUrl = service.BaseUrl();
    options.settings.shareLinkPrefix = service.BaseUrl();
    options.settings.forumName = "使用说明";
    options.dataDir = dataDir.path().toStdString();
    // A 10 ms blink interval keeps the status line's red and white blinking short.
    options.blinkIntervalMs = 10;
    gui::DesktopApp desktop(options, engine);
    desktop.RunMonitorOnce();
    gui::MainWindow& window = desktop.BuildWindow();
    window.show();

    bool ok = true;
    // The script has to be set up before the parse click, because the password and captcha prompts
    // are modal and open inside click(). The steps answer them in order: the password prompt gets
    // "demo", then the captcha prompt is photographed and answered.
    guitest::ModalScript script;
    script.Then("passwordPrompt", guitest::ModalScript::Type("demo"))
        .Then(
            "captchaPrompt",
            [&](QWidget* prompt) {
                // The code is put in the edit box before the grab so that the picture shows a
                // typed code. The same code is then typed to submit it.
                prompt->findChild<QLineEdit*>()->setText("8qzr");
                // The prompt over the main window, as the user sees it.
                QImage shot = window.grab().toImage();
                const QImage dialog = prompt->grab().toImage();
                QPainter painter(&shot);
                // An alpha of 60 out of 255 dims the main window under the dialog.
                painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
                // Offscreen windows have no frame: draw its caption with the title.
                const int x = (shot.width() - dialog.width()) / 2;
                // x centres the dialog across the window. For a 420 px window and a 350 px dialog,
                // x = (420 - 350) / 2 = 35. The 24 px caption runs from y 276 to 300, which is
                // where the dialog is drawn beneath it.
                const QRect caption(x, 276, dialog.width(), 24);
                painter.fillRect(caption, QColor(60, 40, 20));
                painter.setPen(Qt::white);
                painter.drawText(caption.adjusted(8, 0, 0, 0), Qt::AlignVCenter,
                                 prompt->windowTitle());
                painter.drawText(caption.adjusted(0, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight,
                                 QStringLiteral("✕"));
                painter.drawImage(x, 300, dialog);
                // Ending the painter before the save makes sure every fill, text and image is in
                // shot.
                painter.end();
                // Save comes before && ok, so it runs even after an earlier picture failed.
                ok = Save(shot, out + "/screenshot-captcha.png") && ok;
                guitest::ModalScript::Type("8qzr")(prompt);
            },
            guitest::ModalScript::HasPicture);
    window.linkEdit()->setText(QString::fromStdString(service.ShareLink()));
    // The click runs the whole resolve, and the scripted prompts are answered from inside it. When
    // the click returns, the file list is either filled or empty.
    window.parseButton()->click();
    if (window.fileListView()->count() == 0) {
        std::fprintf(stderr, "the share was not resolved\n");
        return 1;
    }
    ok = Save(window.grab().toImage(), out + "/screenshot-files.png") && ok;

    // Download the first folder and catch the tasks while they run.
    guitest::MenuChoice download(2);
    // MenuChoice(2) picks the item with id 2, "下载" in the file menu, when the context menu opens
    // on row 1, the first row.
    guitest::RightClickRow(window.fileListView(), 1);
    QTreeWidget* tasks = window.downloadListView();
    // Waits until at least two rows show a percentage in column 3 that is neither empty nor
    // "0.00%". The 8000 bytes-per-second throttle keeps the tasks from finishing before the grab.
    const bool running = WaitFor([&] {
        int withProgress = 0;
        for (int i = 0; i < tasks->topLevelItemCount(); ++i) {
            const QString percent = tasks->topLevelItem(i)->text(3);
            if (!percent.isEmpty() && percent != "0.00%") ++withProgress;
        }
        return withProgress >= 2;
    });
    // A picture of an empty list would show nothing; the old one stays.
    if (!running) {
        std::fprintf(stderr, "no download made progress\n");
        return 1;
    }
    ok = Save(window.grab().toImage(), out + "/screenshot-downloads.png") && ok;
    // The exit code is 0 only when all three pictures were written.
    return ok ? 0 : 1;
}
