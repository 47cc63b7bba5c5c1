#include "app/toolkit/startup.h"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>

#include "app/data_folder_lock.h"
#include "app/share_tree.h"
#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "download/binding_table.h"
#include "download/engine_factory.h"
#include "support/settings.h"

namespace corvane::gui {

namespace {

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ErrorBox(const QString& caption, const QString& text, const char* name) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton);
    box.setObjectName(QLatin1String(name));
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace

int RunDesktop(const StartUpOptions& options) {
    const std::string exeDir = ExecutableDir();
    const SettingsResult loaded = LoadSettings(options.configPath, exeDir);
    if (!loaded.ok) {
        ErrorBox(QStringLiteral("corvane"), QString::fromStdString(loaded.error), "settingsBox");
        return 2;
    }

    // A missing engine or export is shown once; the program then ends with
    // kBindingFailureExitCode, decided here only: before any window when it
    // happens at XL_Init, else once the event loop has returned.
    bool loopRunning = false;
    DynamicBindingTable bindings(options.engineFolder,
                                 [&loopRunning](std::string_view caption, std::string_view text) {
                                     ErrorBox(FromView(caption), FromView(text), "bindingBox");
                                     // Before the event loop runs, exit() would only make every
                                     // later local loop return at once; start-up checks the table
                                     // instead.
                                     if (loopRunning)
                                         QCoreApplication::exit(kBindingFailureExitCode);
                                 });
    const std::string dataDir = DataDir(loaded.settings, exeDir);
    // One program at a time on a data folder: a corvane-cli resolve or get, or
    // a second window, would write the same share tree and downloads. A folder
    // that cannot be made is the resolution's own first check, with its message.
    // A window that waits unseen for another program looks hung: the desktop refuses.
    const DataFolderLock lock =
        DataFolderLock::Acquire(dataDir, DataFolderLock::Wait::No, nullptr, {});
    std::error_code folderError;
    if (!lock.Held() && std::filesystem::is_directory(dataDir, folderError)) {
        ErrorBox(QStringLiteral("corvane"), QString::fromStdString(lock.Error()), "dataFolderBox");
        return 1;
    }
    EngineChoice choice =
        MakeDownloadEngine(loaded.settings, {}, bindings, dataDir + "/" + kDownloadsFolderName);
    if (bindings.Failed()) return kBindingFailureExitCode;
    if (!choice.engine) {
        ErrorBox(QStringLiteral("corvane"), QString::fromStdString(choice.error), "engineBox");
        return 1;
    }
    DownloadEngine& engine = *choice.engine;
    engine.SetRetryWindow(loaded.settings.downloadRetryWindowSeconds);

    DesktopOptions desktopOptions;
    desktopOptions.settings = loaded.settings;
    desktopOptions.dataDir = dataDir;
    desktopOptions.blinkIntervalMs = options.blinkIntervalMs;
    DesktopApp desktop(std::move(desktopOptions), engine);
    desktop.RunMonitorOnce();

    MainWindow& window = desktop.BuildWindow();
    // The tasks left unfinished last time come back paused.
    desktop.RestoreUnfinished();
    if (bindings.Failed()) return kBindingFailureExitCode;
    window.show();
    if (options.onShown) options.onShown(desktop);
    loopRunning = true;
    const int code = QApplication::exec();
    loopRunning = false;
    return bindings.Failed() ? kBindingFailureExitCode : code;
}

}  // namespace corvane::gui
