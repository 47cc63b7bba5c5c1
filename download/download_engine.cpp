/*
 * Default change wait: sleeps the whole time-out, then returns seen + 1, reporting a change.
 */
#include "download/download_engine.h"

#include <chrono>
#include <thread>

namespace corvane {

uint32_t DownloadEngine::WaitForChange(uint32_t seen, int timeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return seen + 1;
}

}  // namespace corvane
