#pragma once

#include <string>

namespace corvane {

// The status line of a front end.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Shows "当前状态:" + message; the desktop program blinks it.
    virtual void ShowStatus(const std::string& message) = 0;
    // Sets the whole status text as it is, without prefix or blinking.
    virtual void SetStatusText(const std::string& text) = 0;
};

}  // namespace corvane
