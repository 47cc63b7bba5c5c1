// The account side's file server: addresses that expire from their redirect,
// paced transfers cut at the expiry, resuming by Range with a fresh address,
// and the byte accounting tests and benchmarks read.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/share_service.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sent as the Cookie header of every request. Send appends any extra cookie after a "; "
// separator.
constexpr const char* kCookie =
    "BDUSS=corvane-demo-bduss-0123456789abcdef; STOKEN=corvane-demo-stoken-fedcba9876543210";
// Passed as the bdstoken query parameter of each share/transfer save request in this file.
constexpr const char* kBdstoken = "0123456789abcdef0123456789abcdef";

// What Send reports: curl's result code, the HTTP status, the body, the redirect target that was
// not followed, and the BDCLND value if a Set-Cookie for it came.
struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body, location, setCookie;
};

// curl write callback. It appends each chunk to the std::string passed as user data and returns
// the full byte count, because returning less makes curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// curl header callback, called once per header line. It keeps only the value of a Set-Cookie that
// starts with BDCLND=, cut at the first ';'. 19 is the length of the prefix "Set-Cookie: BDCLND=".
// A later BDCLND line overwrites an earlier one, and every line is still reported as handled.
size_t CollectCookie(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    if (line.rfind("Set-Cookie: BDCLND=", 0) == 0)
        *static_cast<std::string*>(out) = line.substr(19, line.find(';') - 19);
    return size * count;
}

// The client as the download engine and the save route send it: the account
// cookie, the client's User-Agent, redirects not followed.
Answer Send(const std::string& url, const std::string* body = nullptr,
            const std::string& range = {}, const std::string& referer = {},
            const std::string& extraCookie = {}) {
    // A fresh handle per request, so no connection or cookie state carries from one call to the
    // next. The unique_ptr frees it on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    CURL* c = curl.get();
    Answer answer;
    const std::string cookie = extraCookie.empty() ? kCookie : kCookie + ("; " + extraCookie);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "pan.baidu.com");
    curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    // COPYPOSTFIELDS makes this a POST and hands curl its own copy of the body. Without a body the
    // request stays a GET.
    if (body) curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
    if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    if (!referer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, referer.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectCookie);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.setCookie);
    // A failed or cut transfer still leaves the bytes received so far in body, which the resume
    // test adds up.
    answer.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    // Redirects are not followed, so REDIRECT_URL holds where a 3xx answer points. It stays null
    // otherwise, which leaves location empty.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (location) answer.location = location;
    return answer;
}

// With exceptions off, text that is not JSON yields a discarded value instead of throwing, and
// is_object() is false for it.
nlohmann::json Json(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

// The error_code of the file server's JSON refusal; 0 for any other body.
int ErrorCode(const std::string& body) {
    const auto answer = Json(body);
    // value() also gives 0 when the object has no error_code member.
    return answer.is_object() ? answer.value("error_code", 0) : 0;
}

// One file shared, its copy saved into the account's disk and linked.
class FileServerTest : public ::testing::Test {
protected:
    // The share-side fs_id of the scenario's single item. The save request names it, and FileBytes
    // and bytesSent are keyed by it.
    static constexpr std::uint64_t kFileId = 100000000000001ull;

    // Builds a one-item scenario from JSON text with the given size and file_server object, then
    // starts a service. It saves the item into the account root through share/transfer, with the
    // share link as Referer. It then asks filemetas for the copy's dlink, taking the copy's id
    // from extra.list[0].to_fs_id. A failed ASSERT returns from Serve only, not from the calling
    // test.
    void Serve(std::uint64_t size, const std::string& fileServer) {
        std::string error;
        auto scenario =
            ParseScenario(R"({"items": [{"name": "big.bin", "size": )" + std::to_string(size) +
                              R"(}], "account": {"file_server": )" + fileServer + "}}",
                          &error);
        ASSERT_TRUE(scenario) << error;
        scenario_ = *scenario;
        // Assigning a new service replaces the previous one, so a test can call Serve once per
        // case.
        service_ = std::make_unique<LocalShareService>(scenario_);
        ASSERT_TRUE(service_->Start());
        // %5B and %5D are the brackets of the id list, and %2F is the target path "/".
        const std::string body = "fsidlist=%5B" + std::to_string(kFileId) + "%5D&path=%2F";
        Answer saved = Send(service_->BaseUrl() + "/share/transfer?shareid=" + scenario_.shareid +
                                "&from=" + scenario_.uk + "&bdstoken=" + kBdstoken,
                            &body, {}, service_->ShareLink());
        auto copy = Json(saved.body);
        ASSERT_EQ(copy.value("errno", -1), 0) << saved.body;
        Answer metas =
            Send(service_->BaseUrl() + "/api/filemetas?dlink=1&fsids=%5B" +
                 std::to_string(copy["extra"]["list"][0]["to_fs_id"].get<std::uint64_t>()) + "%5D");
        dlink_ = Json(metas.body)["info"][0].value("dlink", "");
        ASSERT_FALSE(dlink_.empty()) << metas.body;
    }

    // A new file-server address from the copy's link; its life starts now.
    std::string Address() {
        // dlink_ does not serve the file. It answers with a 302, and Send does not follow it, so
        // the Location, a time-limited address, is what Address returns.
        Answer redirect = Send(dlink_);
        EXPECT_EQ(redirect.status, 302) << redirect.body;
        return redirect.location;
    }

    Scenario scenario_;
    std::unique_ptr<LocalShareService> service_;
    // The copy's dlink set by Serve. Every Address call redirects through it.
    std::string dlink_;
};

// expired_answer picks how a dead address is refused. The two numeric values come back as a 403
// carrying that error_code in JSON, and "403" comes back as a bare 403. A life of 600 ms against a
// 700 ms sleep leaves 100 ms of slack.
TEST_F(FileServerTest, AddressPastItsExpiryIsRefusedAsTheScenarioSays) {
    struct Case {
        const char* answer;
        int errorCode;  // 0: a bare 403 with no body
    } cases[] = {{"31360", 31360}, {"31064", 31064}, {"403", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Serve(1000,
              R"({"address_ttl_ms": 600, "expired_answer": ")" + std::string(c.answer) + "\"}");
        const std::string address = Address();
        // The address states its life in readable form: 600 ms reads "600ms" here, while 60000 ms
        // reads "60s" in the next test.
        EXPECT_NE(address.find("expires=600ms"), std::string::npos) << address;
        std::this_thread::sleep_for(700ms);
        Answer refused = Send(address);
        EXPECT_EQ(refused.status, 403);
        if (c.errorCode == 0) {
            EXPECT_EQ(refused.body, "");
        } else {
            EXPECT_EQ(ErrorCode(refused.body), c.errorCode) << refused.body;
        }
        // The link itself still holds: its next redirect is a live address.
        Answer fresh = Send(Address());
        EXPECT_EQ(fresh.status, 200);
        EXPECT_EQ(fresh.body.size(), 1000u);
        const FileServerStats stats = service_->Stats();
        // Only the stale address counts as refused. The fresh one finished within its life, so
        // nothing was cut.
        EXPECT_EQ(stats.expiredRefused, 1);
        EXPECT_EQ(stats.cutByExpiry, 0);
        // Stops this case's service before the next case builds its own.
        service_.reset();
    }
}

// Three edits are each refused with error_code 31362: a longer expires, a time one hour later, and
// the address cut before its &xcode= part. The untouched address still answers 200, so the
// refusals come from the edits alone.
TEST_F(FileServerTest, AddressWhoseLifeWasEditedIsRefused) {
    Serve(1000, R"({"address_ttl_ms": 60000})");
    const std::string address = Address();
    ASSERT_NE(address.find("expires=60s"), std::string::npos) << address;
    // Replaces the first occurrence of from. If from is absent, find gives npos and replace throws
    // out_of_range.
    const auto edit = [&](const std::string& from, const std::string& to) {
        std::string forged = address;
        forged.replace(forged.find(from), from.size(), to);
        return forged;
    };
    // Takes the 13 characters after &time= as a number. Adding 3'600'000 to it gives the later
    // time used in the second forgery.
    const auto time = address.substr(address.find("&time=") + 6, 13);
    const std::string later = std::to_string(std::stoll(time) + 3'600'000);
    for (const std::string& forged :
         {edit("expires=60s", "expires=8h"), edit("&time=" + time, "&time=" + later),
          address.substr(0, address.find("&xcode="))}) {
        Answer refused = Send(forged);
        EXPECT_EQ(refused.status, 403) << forged;
        EXPECT_EQ(ErrorCode(refused.body), 31362) << refused.body;
    }
    EXPECT_EQ(Send(address).status, 200);
    EXPECT_EQ(service_->Stats().forgedRefused, 3);
}

TEST_F(FileServerTest, TransferOutlivingItsAddressIsCutAndResumedByRange) {
    // 600 ms of bytes at this pace, addresses of 250 ms: each one ends a piece.
    constexpr std::uint64_t kSize = 60000;
    // 60000 bytes at 100000 bytes per second take about 600 ms, so 250 ms addresses need at least
    // three pieces. Each loop gets a fresh address and asks for the rest with an open Range "N-".
    Serve(kSize, R"({"bytes_per_second": 100000, "address_ttl_ms": 250})");
    std::string got;
    int addresses = 0;
    // The cap of 20 addresses ends the loop if the file never completes, and the ASSERT below then
    // fails.
    while (got.size() < kSize && addresses < 20) {
        ++addresses;
        Answer piece =
            Send(Address(), nullptr, got.empty() ? "" : std::to_string(got.size()) + "-");
        if (piece.status == 403) continue;  // the machine was slow: expired before it began
        // The first piece has no Range and answers 200. The later ones, sent with a Range, answer
        // 206.
        EXPECT_EQ(piece.status, got.empty() ? 200 : 206);
        if (got.size() + piece.body.size() < kSize) {
            // A piece that stops short must end as CURLE_PARTIAL_FILE, which means the server
            // closed the connection before sending all the bytes it announced.
            EXPECT_EQ(piece.code, CURLE_PARTIAL_FILE);
        }
        got += piece.body;
    }
    ASSERT_EQ(got.size(), kSize);
    EXPECT_EQ(got, FileBytes(kFileId, 0, kSize));
    const FileServerStats stats = service_->Stats();
    EXPECT_GE(stats.cutByExpiry, 1);
    // Every address is accounted for: each was cut, was refused as expired, or is the single one
    // that finished the file.
    EXPECT_EQ(stats.cutByExpiry + stats.expiredRefused + 1, addresses);
    // Every byte sent reached the client once: nothing sent twice.
    EXPECT_EQ(stats.bytesSent.at(kFileId), kSize);
}

// At 80000 bytes per second, the whole 40000 bytes must take at least 500 ms, and the 10000-byte
// tail from "30000-" at least 125 ms. Only the lower bound is checked, since a slow machine only
// adds time.
TEST_F(FileServerTest, PaceIsALowerBoundOnTheTime) {
    constexpr std::uint64_t kSize = 40000, kRate = 80000;
    Serve(kSize, R"({"bytes_per_second": 80000})");
    struct Case {
        const char* range;
        std::uint64_t bytes;
    } cases[] = {{"", kSize}, {"30000-", kSize - 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const std::string address = Address();
        const auto start = Clock::now();
        Answer answer = Send(address, nullptr, c.range);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(answer.code, CURLE_OK);
        EXPECT_EQ(answer.body.size(), c.bytes);
        // c.bytes * 1'000'000 / kRate in microseconds: 40000 gives 500000 µs and 10000 gives
        // 125000 µs.
        EXPECT_GE(elapsed, std::chrono::microseconds(c.bytes * 1'000'000 / kRate));
    }
    // bytesSent sums over transfers: 40000 + 10000 = 50000.
    EXPECT_EQ(service_->Stats().bytesSent.at(kFileId), kSize + kSize - 30000);
}

// /__stats reports the same counters as JSON. The range 0-999 counts as 1000 bytes and one
// transfer. Comparing the log size before and after shows that the stats request itself is not
// logged.
TEST_F(FileServerTest, StatsAreServedAsJson) {
    Serve(5000, "{}");
    EXPECT_EQ(Send(Address(), nullptr, "0-999").status, 206);
    const std::size_t logged = service_->Requests().size();
    Answer stats = Send(service_->BaseUrl() + "/__stats");
    EXPECT_EQ(stats.status, 200);
    const auto fileServer = Json(stats.body)["file_server"];
    EXPECT_EQ(fileServer["bytes_sent"].value(std::to_string(kFileId), 0), 1000) << stats.body;
    EXPECT_EQ(fileServer.value("transfers", 0), 1);
    EXPECT_EQ(fileServer.value("cut_by_expiry", -1), 0);
    EXPECT_EQ(fileServer.value("expired_refused", -1), 0);
    EXPECT_EQ(service_->Requests().size(), logged);
}

// The share's credential handed out when the share was opened goes stale a
// set time later: a save then answers 200025 until the share is opened again.
TEST(StaleShareKeyTest, SaveAfterTheKeysLifeAnswers200025UntilVerifiedAgain) {
    std::string error;
    auto scenario = ParseScenario(
        R"({"password": "x1y2", "items": [{"name": "a.bin", "size": 10}],
            "account": {"sekey_ttl_ms": 3000}})",
        &error);
    // sekey_ttl_ms 3000 gives the key handed out by verify a life of three seconds.
    ASSERT_TRUE(scenario) << error;
    LocalShareService service(*scenario);
    ASSERT_TRUE(service.Start());
    const std::string verifyBody = "pwd=x1y2&vcode=&vcode_str=";
    // Opens the password share with the right password and returns the BDCLND value from the
    // Set-Cookie header as the key.
    const auto verify = [&] {
        Answer opened = Send(service.BaseUrl() + "/share/verify?surl=" + scenario->surl,
                             &verifyBody, {}, service.ShareLink());
        EXPECT_FALSE(opened.setCookie.empty()) << opened.body;
        return opened.setCookie;  // as set: percent-encoded once
    };
    // Sends the key twice, as the sekey query parameter and as a BDCLND cookie, and returns the
    // answer's errno, or -1 if it has none.
    const auto save = [&](const std::string& key) {
        const std::string body = "fsidlist=%5B100000000000001%5D&path=%2F";
        Answer saved = Send(service.BaseUrl() + "/share/transfer?shareid=" + scenario->shareid +
                                "&from=" + scenario->uk + "&bdstoken=" + kBdstoken +
                                "&ondup=newcopy&sekey=" + key,
                            &body, {}, service.ShareLink(), "BDCLND=" + key);
        return Json(saved.body).value("errno", -1);
    };
    const std::string opened = verify();
    EXPECT_EQ(save(opened), 0);
    // 3100 ms is past the scenario's 3000 ms key life.
    std::this_thread::sleep_for(3100ms);
    EXPECT_EQ(save(opened), 200025);
    const std::string reopened = verify();
    // A second verify hands out a new key, not the old one revived.
    EXPECT_NE(reopened, opened);
    EXPECT_EQ(save(reopened), 0);
}

}  // namespace
}  // namespace corvane::testing
