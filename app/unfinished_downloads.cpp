#include "app/unfinished_downloads.h"

#include "app/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Large enough for tens of thousands of tasks; a bigger file is not ours.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// folder is root or a folder below it, with no "." or ".." component.
bool Below(const std::string& folder, const std::string& root) {
    const fs::path path = fs::path(folder).lexically_normal();
    const fs::path base = fs::path(root).lexically_normal();
    if (folder.empty() || path.lexically_relative(base).empty()) return false;
    for (const fs::path& part : fs::path(folder)) {
        if (part == "." || part == "..") return false;
    }
    const std::string relative = path.lexically_relative(base).generic_string();
    return relative == "." || relative.rfind("..", 0) != 0;
}

}  // namespace

std::string UnfinishedDownloads::PathIn(const std::string& dataDir) {
    return (fs::path(dataDir) / "下载任务.json").string();
}

bool UnfinishedDownloads::Save(const std::vector<DownloadRequest>& requests,
                               std::string& error) const {
    if (requests.empty()) {
        std::error_code ec;
        fs::remove(path_, ec);
        if (ec) error = "无法删除 " + path_ + ": " + ec.message();
        return !ec;
    }
    nlohmann::json tasks = nlohmann::json::array();
    for (const DownloadRequest& request : requests) {
        nlohmann::json task = {{"url", request.downloadUrl},
                               {"save_folder", request.saveFolder},
                               {"file_name", request.fileName}};
        // A copy's file server wants its client again after a restart.
        if (!request.userAgent.empty()) task["user_agent"] = request.userAgent;
        if (request.connections > 0) task["connections"] = request.connections;
        tasks.push_back(std::move(task));
    }
    const nlohmann::json document = {{"version", 1}, {"tasks", tasks}};
    // Names may hold anything the service sent: bad UTF-8 is replaced, not thrown.
    const std::string bytes =
        document.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return WriteAtomically(path_, bytes, error);
}

bool UnfinishedDownloads::Load(const std::string& downloadsFolder,
                               std::vector<DownloadRequest>& requests, std::string& error) const {
    requests.clear();
    std::error_code ec;
    if (!fs::exists(path_, ec)) return true;
    const std::uintmax_t size = fs::file_size(path_, ec);
    if (ec || size > kMaxFileBytes) {
        error = path_ + ": 文件无法读取或过大";
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        error = path_ + ": 文件无法读取";
        return false;
    }
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !document.contains("tasks") || !document["tasks"].is_array()) {
        error = path_ + ": 不是下载任务列表";
        return false;
    }
    const auto field = [](const nlohmann::json& task, const char* name) {
        const auto it = task.find(name);
        return it != task.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const nlohmann::json& task : document["tasks"]) {
        if (!task.is_object()) continue;
        DownloadRequest request;
        request.downloadUrl = field(task, "url");
        request.saveFolder = field(task, "save_folder");
        request.fileName = field(task, "file_name");
        request.userAgent = field(task, "user_agent");
        if (const auto it = task.find("connections");
            it != task.end() && it->is_number_integer() && *it > 0 && *it <= 16)
            request.connections = it->get<int>();
        if (request.downloadUrl.empty() || !PlainName(request.fileName) ||
            !Below(request.saveFolder, downloadsFolder))
            continue;
        requests.push_back(std::move(request));
    }
    return true;
}

}  // namespace corvane
