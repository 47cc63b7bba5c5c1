// A download whose address expires while it runs, with each real engine: the
// server cuts the connection and refuses the address from then on; the file
// goes on from its partial file with the address the renewer hands out.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/download_flow.h"
#include "app/share_tree.h"
#include "download/aria2_rpc_engine.h"
#include "download/binding_table.h"
#include "download/bound_engine.h"
#include "tests/common/temp_dir.h"
#include "tests/faults/raw_file_server.h"
#include "tests/rpc/aria2_daemon.h"

namespace corvane::faults {
namespace {

namespace fs = std::filesystem;

class LoopTimer : public MonitorTimer {
public:
    // Returns whatever period the download list last set; the test loop treats zero as the monitor
    // having stopped.
    int Period() const override { return period_; }
    void SetPeriod(int milliseconds) override { period_ = milliseconds; }

private:
    int period_ = 0;
};

class NoStatus : public StatusSink {
public:
    // Status text is discarded; the test reads results from the events instead.
    void ShowStatus(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
};

std::string Content(std::size_t size) {
    // A fixed seed, so the body is the same on every run and for both engines.
    std::mt19937 generator(11);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

enum class Kind { kBuiltIn, kDaemon };

class DownloadRenewal : public ::testing::TestWithParam<Kind> {
protected:
    // The engine under test; nullptr (with a failure noted) when it cannot start.
    DownloadEngine* Engine() {
        if (GetParam() == Kind::kBuiltIn) {
            // libxldl.so from the build's bin folder, beside this test.
            table_ = std::make_unique<DynamicBindingTable>();
            auto engine = std::make_unique<BoundDownloadEngine>(*table_);
            // Init returning 0 or a binding-table failure means the engine could not start; the
            // test then fails on the nullptr.
            if (engine->Init() == 0 || table_->Failed()) return nullptr;
            engine->SetRetryWindow(30);
            engine_ = std::move(engine);
        } else {
            // The daemon gets its own folder inside the test's temporary directory.
            const std::string folder = temp_.path() + "/daemon";
            fs::create_directories(folder);
            daemon_ = std::make_unique<testing::Aria2Daemon>(folder, "renewal-token");
            if (!daemon_->Start()) return nullptr;
            Aria2RpcConfig config;
            config.endpoints = {daemon_->Url()};
            config.secret = "renewal-token";
            config.refreshInterval = std::chrono::milliseconds(0);
            auto engine = std::make_unique<Aria2RpcEngine>(config);
            if (engine->Init() == 0) return nullptr;
            engine_ = std::move(engine);
        }
        return engine_.get();
    }

    corvane::testing::TempDir temp_;
    std::unique_ptr<DynamicBindingTable> table_;
    std::unique_ptr<testing::Aria2Daemon> daemon_;
    std::unique_ptr<DownloadEngine> engine_;
};

TEST_P(DownloadRenewal, AnAddressRefusedMidwayIsRenewedAndTheFileResumes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    RawFileServer::Behaviour behaviour;
    behaviour.body = Content(6 * kMiB + 4321);
    // The connection drops just past 3 MiB, and from then on requests for /a are refused with the
    // service error body below.
    behaviour.dropAt = {3 * kMiB + 99};
    behaviour.refuseAfterDrop = "/a";
    behaviour.refusalBody = R"({"error_code":31360,"error_msg":"expire time out error"})";
    behaviour.sendBuffer = 16384;
    RawFileServer server(behaviour);

    DownloadEngine* engine = Engine();
    ASSERT_NE(engine, nullptr);
    const AppFolders folders = MakeAppFolders(temp_.path());
    const FileCommands commands(folders, "", "");
    const DownloadPlan plan = commands.PlanDownloads(
        // One connection, as a free account gets.
        {{server.Url("/a"),
          folders.downloadsFolder + "/",
          "big.bin",
          {},
          1,
          static_cast<std::int64_t>(behaviour.body.size()),
          "big.bin"}},
        false);
    ASSERT_EQ(plan.queue.size(), 1u);

    LoopTimer timer;
    NoStatus status;
    DownloadList list(*engine, timer, status);
    std::vector<DownloadEvent> events;
    DownloadFlow flow(list, *engine, commands,
                      [&events](const DownloadEvent& event) { events.push_back(event); });
    std::vector<DownloadFailure> asked;
    flow.SetAddressRenewer(
        [&](const DownloadRequest& request, const DownloadFailure& failure) {
            asked.push_back(failure);
            EXPECT_EQ(request.treePath, "big.bin");
            // The renewer records each failure and always hands out /b, which the server still
            // serves.
            return AddressRenewal{AddressRenewal::Kind::kNewAddress, server.Url("/b"), ""};
        },
        {4, std::chrono::milliseconds(10), 3, std::chrono::milliseconds(10)});
    flow.Queue(plan.queue);

    std::uint32_t changes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (timer.Period() != 0 && std::chrono::steady_clock::now() < until) {
        // When a step of the flow reports nothing, the loop waits up to 50 ms for an engine
        // change, passing the last change counter so it wakes on news rather than spinning.
        if (flow.Run().outcome == MonitorReport::None) changes = engine->WaitForChange(changes, 50);
    }

    ASSERT_FALSE(events.empty());
    const DownloadEvent& last = events.back();
    ASSERT_EQ(last.kind, DownloadEvent::Kind::Finished) << last.reason;
    // One drop and one renewal: the refusal was seen once, and its service error, 31360, is the
    // one in the refusal body.
    EXPECT_EQ(server.Drops(), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].serviceError, 31360);
    EXPECT_TRUE(corvane::testing::ReadFile(last.target) == behaviour.body);
    // Resumed from the partial file, not fetched again from the start.
    EXPECT_LE(server.BodyBytesSent(), behaviour.body.size() * 11 / 10)
        << server.BodyBytesSent() << " of " << behaviour.body.size();
}

// Runs the test once with the built-in engine and once with the aria2 daemon, named BuiltIn and
// Aria2Daemon in the test names.
INSTANTIATE_TEST_SUITE_P(Engines, DownloadRenewal, ::testing::Values(Kind::kBuiltIn, Kind::kDaemon),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             return param.param == Kind::kBuiltIn ? "BuiltIn" : "Aria2Daemon";
                         });

}  // namespace
}  // namespace corvane::faults
