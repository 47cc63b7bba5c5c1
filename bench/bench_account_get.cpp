// The account route as a free account uses it, through corvane-cli against
// the local service: a few files out of a big share, a whole share, and a
// slow download whose file-server addresses expire before it ends. Each
// figure is printed beside its goal (the bound the route must keep).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/settings.h"
#include "tests/common/temp_dir.h"
#include "tests/cli/child_process.h"
#include "tools/account_service.h"
#include "tools/share_service.h"

namespace {

using corvane::testing::ChildProcess;
using corvane::testing::LoggedRequest;

// Passed as the input of corvane-cli login in each run's Start.
constexpr const char* kCookie =
    "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";

// Requests are sorted by path prefix: this one is the file server that sends the bytes.
bool IsFileServer(const LoggedRequest& request) {
    return request.path.rfind("/baidupcs/file/", 0) == 0;
}
// And this one the link host, counted apart from the service's own requests.
bool IsLinkHost(const LoggedRequest& request) {
    return request.path.rfind("/pcs/file/", 0) == 0;
}

// Entries of a JSON list sent in a form field ("fsidlist=[1,2]", "filelist=["a","b"]").
long ListedIn(const std::string& body, const std::string& field) {
    // For body "a=1&fsidlist=%5B1%2C2%5D", the value decodes to "[1,2]"; one comma gives 2
    // entries.
    const std::size_t at = body.find(field + "=");
    if (at == std::string::npos) return 0;
    std::string value = body.substr(at + field.size() + 1);
    value = value.substr(0, value.find('&'));
    value = corvane::UrlDecode(value);
    // "[]" and anything shorter hold no entry.
    if (value.size() < 3) return 0;
    return 1 + static_cast<long>(std::count(value.begin(), value.end(), ','));
}

// One local service, temporary folder and config per scenario. Members are destroyed in reverse
// order, so the service stops before the temporary folder goes.
struct Run {
    corvane::testing::TempDir temp;
    std::unique_ptr<corvane::testing::LocalShareService> service;
    std::string config, cli;

    bool Start(corvane::testing::Scenario scenario, const std::string& extra = "") {
        service = std::make_unique<corvane::testing::LocalShareService>(std::move(scenario));
        if (!service->Start()) return false;
        config = temp.path() + "/corvane.toml";
        // Points the service and share links at the local service and the data folder into the
        // temporary one; extra is placed before the app section so it can add sections of its own.
        corvane::testing::WriteFile(config, "[service]\napi_base_url = \"" + service->BaseUrl() +
                                                "\"\nshare_link_prefix = \"http://127.0.0.1\"\n" +
                                                extra + "[app]\ndata_dir = \"" + temp.path() +
                                                "/data\"\n");
        cli = corvane::ExecutableDir() + "/corvane-cli";
        // Logs in and resolves the share, so every measurement starts from a resolved share.
        return Cli({"login"}, kCookie) && Cli({"resolve", service->ShareLink()});
    }
    bool Cli(std::vector<std::string> args, const std::string& input = "") {
        // The program and its config go first, so args[3] below is the subcommand.
        args.insert(args.begin(), {cli, "--config", config});
        ChildProcess child(args, input);
        // A child still running after 900 s, or exiting with a code other than 0, counts as a
        // failure.
        if (child.Wait(std::chrono::seconds(900)) == 0) return true;
        std::cerr << "bench_account_get: " << args[3] << " failed: " << child.Err() << "\n";
        return false;
    }
};

}  // namespace

int main() {
    // 3 files out of a share of 10,000 (100 folders of 100).
    {
        Run run;
        corvane::testing::Scenario scenario = corvane::testing::GenerateShare(100, 100, 4096);
        scenario.account = std::make_shared<corvane::testing::AccountScenario>();
        if (!run.Start(std::move(scenario))) return 1;
        // Only the get's requests are left in the log.
        run.service->ClearRequests();
        // Two of one folder, one of another.
        if (!run.Cli({"get", "generated/folder0007/file0001.bin",
                      "generated/folder0007/file0002.bin", "generated/folder0042/file0099.bin"}))
            return 1;
        // before counts service requests up to the first file-server request and links counts
        // link-host requests up to then; saved counts every fsid copied during the whole run.
        long before = 0, links = 0, saved = 0;
        bool first = false;
        for (const LoggedRequest& request : run.service->Requests()) {
            if (IsFileServer(request)) first = true;
            if (request.path == "/share/transfer") saved += ListedIn(request.body, "fsidlist");
            // After the first byte only the transfers are still counted.
            if (first) continue;
            if (IsLinkHost(request))
                ++links;
            else
                ++before;
        }
        std::printf(
            "get of 3 files of a 10,000-file share: %ld requests to the service and %ld "
            "to the link host before the first byte (goal: at most 10 to the service); "
            "%ld files saved (goal: exactly 3)\n",
            before, links, saved);
        std::printf("RESULT account_get3_requests_before_first_byte %ld requests\n", before);
        std::printf("RESULT account_get3_files_saved %ld files\n", saved);
    }
    // A whole share of 2,000 files (20 folders of 100).
    {
        Run run;
        corvane::testing::Scenario scenario = corvane::testing::GenerateShare(20, 100, 4096);
        scenario.account = std::make_shared<corvane::testing::AccountScenario>();
        if (!run.Start(std::move(scenario))) return 1;
        run.service->ClearRequests();
        if (!run.Cli({"get"})) return 1;
        // copies rises with the fsids copied into the account and falls with the names removed
        // through the file manager; most keeps its peak.
        long service = 0, copies = 0, most = 0;
        std::map<std::string, long> byPath;
        for (const LoggedRequest& request : run.service->Requests()) {
            if (IsFileServer(request) || IsLinkHost(request)) continue;
            ++byPath[request.path];
            ++service;
            if (request.path == "/share/transfer") copies += ListedIn(request.body, "fsidlist");
            if (request.path == "/api/filemanager") copies -= ListedIn(request.body, "filelist");
            most = std::max(most, copies);
        }
        std::printf(
            "get of a whole share of 2,000 files: %.1f requests to the service per 1,000 "
            "files (goal: at most 30); at most %ld copies in the disk at once (goal: one "
            "batch of 200 and the 4 files downloading)\n",
            service / 2.0, most);
        for (const auto& [path, n] : byPath) std::printf("  %s: %ld\n", path.c_str(), n);
        std::printf("RESULT account_get_all_requests_per_1000_files %.1f requests\n",
                    service / 2.0);
        std::printf("RESULT account_get_all_most_copies %ld copies\n", most);
    }
    // One file of 1 MB at 256 KB/s whose addresses live 1.2 s.
    {
        Run run;
        corvane::testing::Scenario scenario = corvane::testing::GenerateShare(1, 1, 1 << 20);
        auto account = std::make_shared<corvane::testing::AccountScenario>();
        account->fileServer.bytesPerSecond = 256 * 1024;
        account->fileServer.addressTtlMs = 1200;
        scenario.account = account;
        // The extra section sets the download retry window to 0.
        if (!run.Start(std::move(scenario), "[download]\nretry_window = 0\n")) return 1;
        if (!run.Cli({"get"})) return 1;
        const corvane::testing::FileServerStats stats = run.service->Stats();
        std::uint64_t sent = 0;
        // Bytes sent over all addresses; a ratio above 1 means part of the file was fetched more
        // than once.
        for (const auto& [id, bytes] : stats.bytesSent) sent += bytes;
        const double ratio = static_cast<double>(sent) / static_cast<double>(1 << 20);
        std::printf(
            "a 1 MB download at 256 KB/s on addresses of 1.2 s: complete, %ld transfers "
            "cut at expiry, %ld expired addresses refused, %.3f of its size fetched "
            "(goal: at most 1.10)\n",
            stats.cutByExpiry, stats.expiredRefused, ratio);
        std::printf("RESULT account_expiring_download_bytes_vs_size %.3f ratio\n", ratio);
    }
    return 0;
}
