/*
 * Turns the configured engine name into a ready engine: either the built-in one bound through the
 * table, or an aria2 RPC engine whose daemons must answer. When neither can be made, it returns
 * the error text for the user.
 */
#include "download/engine_factory.h"

#include <filesystem>

#include "download/aria2_rpc_engine.h"
#include "download/bound_engine.h"
#include "support/settings.h"

namespace corvane {

std::string DaemonFolderFor(const Settings& settings, const std::string& name,
                            const std::string& downloadsFolder) {
    // An empty name falls back to the settings' engine, the same rule MakeDownloadEngine applies.
    const std::string& chosen = name.empty() ? settings.downloadEngine : name;
    if (chosen != "aria2" || settings.aria2Dir.empty()) return {};
    namespace fs = std::filesystem;
    // A trailing "/" makes no other folder.
    const auto normal = [](const std::string& path) {
        std::string text = fs::path(path).lexically_normal().generic_string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    if (normal(settings.aria2Dir) == normal(downloadsFolder)) return {};
    return settings.aria2Dir;
}

EngineChoice MakeDownloadEngine(const Settings& settings, const std::string& name,
                                DynamicBindingTable& table, const std::string& downloadsFolder) {
    EngineChoice choice;
    const std::string& chosen = name.empty() ? settings.downloadEngine : name;
    if (chosen == "builtin") {
        choice.engine = std::make_unique<BoundDownloadEngine>(table);
        // Init's result is not checked here: a binding failure is recorded by the table, which the
        // program checks through Failed().
        choice.engine->Init();
        return choice;
    }
    if (chosen != "aria2") {
        choice.error = "未知的下载引擎 \"" + chosen + "\" (builtin 或 aria2)";
        return choice;
    }
    if (settings.aria2Endpoints.empty()) {
        choice.error = "aria2 引擎需要设置 [aria2] endpoints";
        return choice;
    }
    Aria2RpcConfig config;
    config.endpoints = settings.aria2Endpoints;
    config.secret = settings.aria2Secret;
    // The same folder as ours is a daemon on this disk: paths go as they are.
    config.dir = DaemonFolderFor(settings, chosen, downloadsFolder);
    config.localRoot = downloadsFolder;
    auto engine = std::make_unique<Aria2RpcEngine>(std::move(config));
    const bool answering = engine->Init() != 0;
    // Problems are copied even on success, so endpoints that did not answer can still be shown.
    choice.problems = engine->Problems();
    if (!answering) {
        choice.error = "没有能应答的 aria2 守护进程:\n" + choice.problems;
        return choice;
    }
    choice.remote = true;
    choice.engine = std::move(engine);
    return choice;
}

}  // namespace corvane
