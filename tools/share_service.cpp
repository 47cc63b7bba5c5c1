#include "tools/share_service.h"

namespace corvane::testing {

struct LocalShareService::State {};

std::optional<Scenario> ParseScenario(const std::string&, std::string* error) {
    if (error) *error = "not built yet";
    return std::nullopt;
}
std::optional<Scenario> LoadScenarioFile(const std::string&, std::string* error) {
    if (error) *error = "not built yet";
    return std::nullopt;
}
std::string BundledScenarioPath(const std::string& name) {
    return name;
}
Scenario GenerateShare(int, int, std::uint64_t) {
    return {};
}
std::string FileBytes(std::uint64_t, std::uint64_t, std::uint64_t length) {
    return std::string(length, '\0');
}
std::vector<ScenarioFile> ListFiles(const Scenario&) {
    return {};
}
std::string Manifest(const Scenario&) {
    return {};
}

LocalShareService::LocalShareService(Scenario) : state_(std::make_unique<State>()) {}
LocalShareService::~LocalShareService() {
    Stop();
}
bool LocalShareService::Start(int) {
    return false;
}
void LocalShareService::Stop() {}
int LocalShareService::Port() const {
    return 0;
}
std::string LocalShareService::BaseUrl() const {
    return {};
}
std::string LocalShareService::ShareLink() const {
    return {};
}
std::vector<LoggedRequest> LocalShareService::Requests() const {
    return {};
}
void LocalShareService::ClearRequests() {}
long LocalShareService::ConnectionsAccepted() const {
    return 0;
}
bool LocalShareService::SetLogFile(const std::string&) {
    return false;
}

}  // namespace corvane::testing
