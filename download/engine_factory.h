#pragma once

#include <memory>
#include <string>

#include "download/download_engine.h"

namespace corvane {

class DynamicBindingTable;
struct Settings;

// The download engine both front ends use, chosen in one place.
struct EngineChoice {
    std::unique_ptr<DownloadEngine> engine;  // null when error is set
    bool remote = false;                     // the tasks live in daemons that outlive this process
    std::string problems;                    // endpoints that did not answer, one line each
    std::string error;                       // why there is no engine
};

// The folder on the daemons' own disk that downloads are written to directly:
// [aria2] dir when the engine chosen (`name`, else [download] engine) is aria2
// and dir is not the local downloads folder itself; else empty, and files are
// downloaded into this machine's folders.
std::string DaemonFolderFor(const Settings& settings, const std::string& name,
                            const std::string& downloadsFolder);

// `name` overrides [download] engine when not empty ("builtin" or "aria2").
// The built-in engine goes through `table`; the aria2 one mirrors
// downloadsFolder under [aria2] dir on the daemons. The engine is initialised.
EngineChoice MakeDownloadEngine(const Settings& settings, const std::string& name,
                                DynamicBindingTable& table, const std::string& downloadsFolder);

}  // namespace corvane
