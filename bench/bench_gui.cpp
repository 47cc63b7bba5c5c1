// The desktop program's start-up to its first painted window, and filling the
// file list with a folder of 10,000 files; each beside a bare Qt peer.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/toolkit/desktop_app.h"
#include "app/toolkit/main_window.h"
#include "download/binding_table.h"
#include "download/bound_engine.h"
#include "support/settings.h"

namespace {

constexpr int kRuns = 15;
constexpr int kFiles = 10000;

// Ends a local loop at a widget's first paint.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
    void Wait() {
        if (painted_) return;
        QTimer::singleShot(10000, &loop_, &QEventLoop::quit);
        loop_.exec();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            loop_.quit();
        }
        return false;
    }

private:
    bool painted_ = false;
    QEventLoop loop_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // The same platform on every machine, with or without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dataDir;
    const std::string data = dataDir.path().toStdString();
    const QString config = QDir(dataDir.path()).filePath("corvane.toml");
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("[app]\ndata_dir = \"" + dataDir.path().toUtf8() + "\"\n");
    }

    corvane::DynamicBindingTable bindings;
    corvane::BoundDownloadEngine engine(bindings);
    engine.Init();

    // Qt's own first-window costs are paid before either side is timed.
    {
        QWidget warmUp;
        FirstPaint painted(&warmUp);
        warmUp.show();
        painted.Wait();
    }

    // Start-up: settings, program state, the monitor's first run, the window
    // built, shown and painted once. The first run also loads the fonts and
    // icons of the window.
    std::vector<double> ours, peer;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(TimeMs([&] {
            const corvane::SettingsResult settings =
                corvane::LoadSettings(config.toStdString(), corvane::ExecutableDir());
            corvane::gui::DesktopOptions options;
            options.settings = settings.settings;
            options.dataDir = data;
            corvane::gui::DesktopApp desktop(options, engine);
            desktop.RunMonitorOnce();
            corvane::gui::MainWindow& window = desktop.BuildWindow();
            FirstPaint painted(&window);
            window.show();
            painted.Wait();
        }));
        peer.push_back(TimeMs([] {
            QWidget window;
            window.setFixedSize(420, 680);
            FirstPaint painted(&window);
            window.show();
            painted.Wait();
        }));
    }
    const double startupFirst = ours.front();
    const double startup = Median(ours), startupPeer = Median(peer);

    // Filling the file list from a folder of 10,000 files.
    const QString share = QDir(dataDir.path()).filePath("分享目录");
    QDir().mkpath(share);
    const char* types[] = {"txt", "png", "zip", "exe", "bin"};
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QString("file%1.%2").arg(i, 5, 10, QChar('0')).arg(types[i % 5]);
        QFile file(QDir(share).filePath(name));
        if (!file.open(QIODevice::WriteOnly)) return 1;
        names << name;
    }
    corvane::gui::DesktopOptions options;
    options.dataDir = data;
    corvane::gui::DesktopApp desktop(options, engine);
    desktop.BuildWindow().show();
    QListWidget plain;
    plain.show();
    ours.clear();
    peer.clear();
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(TimeMs([&] { desktop.FillFileList(); }));
        peer.push_back(TimeMs([&] {
            plain.clear();
            for (const QString& name : names) plain.addItem(name);
        }));
        if (desktop.Window()->fileListView()->count() != kFiles) return 1;
    }
    const double fill = Median(ours), fillPeer = Median(peer);

    std::printf("RESULT gui_startup_first_ms %.2f ms\n", startupFirst);
    std::printf("RESULT gui_startup_ms %.2f ms\n", startup);
    std::printf("RESULT gui_startup_peer_ms %.2f ms\n", startupPeer);
    std::printf("RESULT gui_startup_vs_empty_window %.2f ratio\n", startup / startupPeer);
    std::printf("RESULT gui_fill_10000_ms %.2f ms\n", fill);
    std::printf("RESULT gui_fill_10000_peer_ms %.2f ms\n", fillPeer);
    std::printf("RESULT gui_fill_10000_vs_plain_list %.2f ratio\n", fill / fillPeer);
    return 0;
}
