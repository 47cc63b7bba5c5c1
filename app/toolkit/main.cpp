// corvane: the desktop program.
#include <QApplication>

#include <cstring>

#include "app/toolkit/startup.h"

int main(int argc, char** argv) {
    // Fractional scale factors as the screen reports them: sharp on high-DPI screens.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane"));

    corvane::gui::StartUpOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0) options.configPath = argv[i + 1];
    }
    return corvane::gui::RunDesktop(options);
}
