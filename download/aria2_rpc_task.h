#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

struct TaskRequest;

// The same checks as the built-in engine: a URL of a download scheme, no
// header text that could start a header of its own, a name that stays one
// component of its folder.
bool SafeAria2Task(const TaskRequest& wanted);

// `path` (a local folder) moved from below localRoot to below dir; false when
// it does not lie below localRoot. An empty dir leaves the path as it is.
bool MirrorUnder(const std::string& dir, const std::string& localRoot, const std::string& path,
                 std::string& mirrored);

// A JSON-RPC request, and one call of a system.multicall; the token goes first.
std::string Aria2RpcBody(long id, const char* method, const std::string& secret,
                         nlohmann::json params);
nlohmann::json Aria2InnerCall(const char* method, const std::string& secret, nlohmann::json params);

}  // namespace corvane
