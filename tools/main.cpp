// corvane-share-service: serves one scenario on 127.0.0.1 until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/share_service.h"

namespace {

int Usage() {
    std::cerr << "usage: corvane-share-service --scenario FILE [--port N] [--log FILE]\n"
                 "       corvane-share-service --scenario FILE --manifest\n";
    return 2;
}

}  // namespace

// Each flag that takes a value needs one more argument after it. A flag given as the last
// argument, or any unknown argument, gets the usage text and exit code 2. A repeated flag keeps
// its last value.
int main(int argc, char** argv) {
    std::string scenarioPath, logPath;
    int port = 0;
    bool manifest = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--scenario" && hasValue) {
            scenarioPath = argv[++i];
        } else if (arg == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--port" && hasValue) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            // The whole argument must be a decimal number from 0 to 65535. For example, "80x"
            // leaves end at 'x' and is refused. Without --port the port stays 0.
            if (*end != '\0' || value < 0 || value > 65535) return Usage();
            port = static_cast<int>(value);
        } else if (arg == "--manifest") {
            manifest = true;
        } else {
            return Usage();
        }
    }
    if (scenarioPath.empty()) return Usage();
    std::string error;
    auto scenario = corvane::testing::LoadScenarioFile(scenarioPath, &error);
    if (!scenario) {
        std::cerr << "corvane-share-service: " << error << "\n";
        return 1;
    }
    // --manifest only prints the checksums of the scenario's files and exits without listening.
    if (manifest) {
        std::cout << corvane::testing::Manifest(*scenario) << std::flush;
        return 0;
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so both signals stay pending until the sigwait
    // below instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    corvane::testing::LocalShareService service(std::move(*scenario));
    if (!logPath.empty() && !service.SetLogFile(logPath)) {
        std::cerr << "corvane-share-service: cannot write " << logPath << "\n";
        return 1;
    }
    if (!service.Start(port)) {
        std::cerr << "corvane-share-service: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // Flushed at once so a process reading this output sees both lines while the service keeps
    // running.
    std::cout << "base_url=" << service.BaseUrl() << "\n"
              << "share_link=" << service.ShareLink() << "\n"
              << std::flush;
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. Which one it was is not used.
    sigwait(&stopSignals, &received);
    service.Stop();
    return 0;
}
