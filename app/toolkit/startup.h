#pragma once

#include <functional>
#include <string>

namespace corvane::gui {

class DesktopApp;

struct StartUpOptions {
    std::string configPath;    // --config; empty: $CORVANE_CONFIG, else next to the executable
    std::string engineFolder;  // where libxldl.so is looked for; empty: the executable's folder
    int blinkIntervalMs = 500;
    // Called once the main window is shown, before its event loop runs.
    std::function<void(DesktopApp&)> onShown;
};

// The desktop program from the settings to the end of the main window's
// event loop, inside an existing QApplication. Returns the exit code: 0 after
// the window was closed, kBindingFailureExitCode (1) when the engine could not
// be bound, 2 for settings that do not parse.
int RunDesktop(const StartUpOptions& options);

}  // namespace corvane::gui
