#include "download/engine_factory.h"

#include "download/aria2_rpc_engine.h"
#include "download/bound_engine.h"
#include "support/settings.h"

namespace corvane {

EngineChoice MakeDownloadEngine(const Settings& settings, const std::string& name,
                                DynamicBindingTable& table, const std::string& downloadsFolder) {
    EngineChoice choice;
    const std::string& chosen = name.empty() ? settings.downloadEngine : name;
    if (chosen == "builtin") {
        choice.engine = std::make_unique<BoundDownloadEngine>(table);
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
    config.dir = settings.aria2Dir;
    config.localRoot = downloadsFolder;
    auto engine = std::make_unique<Aria2RpcEngine>(std::move(config));
    const bool answering = engine->Init() != 0;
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
