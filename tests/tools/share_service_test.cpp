/*
 * Tests LocalShareService over real HTTP with curl. Each test loads a bundled scenario or parses
 * one inline, starts a local service, and sends page, verify, list, sharedownload, captcha and
 * file requests through a Client. Client reuses one curl handle, so cookies set by earlier answers
 * and the Referer set with SetReferer ride on later requests, and several tests depend on that
 * order. The helpers build list and link URLs and bodies, and read errno out of JSON answers. The
 * last tests cover Stop, port sharing, and the standalone program stopping on SIGTERM.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/charset.h"
#include "tools/share_service.h"

namespace corvane::testing {
namespace {

// headers collects every header line as raw text, the status line included, so tests search it
// with find.
struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body, headers;
};

// One curl handle reused for every request, like a keep-alive client.
class Client {
public:
    // An empty COOKIEFILE turns on curl's cookie engine without reading a file, so cookies from
    // earlier answers go back with later requests from this client.
    Client() : curl_(curl_easy_init(), curl_easy_cleanup) {
        curl_easy_setopt(curl_.get(), CURLOPT_COOKIEFILE, "");  // cookies kept in memory
        curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT_MS, 5000L);
    }
    Answer Get(const std::string& url, const std::string& range = {}) {
        return Send(url, nullptr, range);
    }
    Answer Post(const std::string& url, const std::string& body) { return Send(url, &body, {}); }
    // Sent with every later request; empty: none.
    void SetReferer(const std::string& referer) {
        referer_ = referer;
        curl_easy_setopt(curl_.get(), CURLOPT_REFERER,
                         referer_.empty() ? nullptr : referer_.c_str());
    }

private:
    // Shared write and header callback. It appends each chunk to the string given as user data and
    // returns the full count so curl keeps going.
    static size_t Collect(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }
    // The handle keeps options between calls, so each one that could linger is reset here. HTTPGET
    // 1 turns a previous POST back into a GET before a body, if any, makes this request a POST. A
    // null RANGE clears an earlier range. Referer and cookies stay as they were set.
    Answer Send(const std::string& url, const std::string* body, const std::string& range) {
        Answer answer;
        CURL* c = curl_.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        if (body) curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
        curl_easy_setopt(c, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.headers);
        answer.code = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        return answer;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    std::string referer_;
};

// A file that fails to load marks the test failed but still returns an empty Scenario, so the
// caller gets a value to work with.
Scenario Load(const std::string& name) {
    std::string error;
    auto scenario = LoadScenarioFile(BundledScenarioPath(name), &error);
    EXPECT_TRUE(scenario) << error;
    return scenario.value_or(Scenario{});
}

// Returns the argument text of the page's yunData.setData( call, up to the first ");" after it. 16
// is the length of "yunData.setData(". A page without the call gives an empty string, which the
// JSON parse then rejects.
std::string PageData(const std::string& page) {
    auto start = page.find("yunData.setData(");
    if (start == std::string::npos) return {};
    start += 16;
    return page.substr(start, page.find(");", start) - start);
}

std::string ListUrl(const LocalShareService& service, const Scenario& s, const std::string& dir,
                    int page = 1) {
    // curl_easy_escape accepts a null handle here. Its buffer must be released with curl_free,
    // which happens once the URL is built.
    char* encoded = curl_easy_escape(nullptr, dir.c_str(), static_cast<int>(dir.size()));
    // The list query asks for names sorted descending, 100 entries per page.
    std::string url = service.BaseUrl() + "/share/list?uk=" + s.uk + "&shareid=" + s.shareid +
                      "&order=server_filename&desc=1&page=" + std::to_string(page) +
                      "&num=100&dir=" + encoded;
    curl_free(encoded);
    return url;
}

std::string LinkUrl(const LocalShareService& service, const Scenario& s) {
    // The link URL takes sign and timestamp from the scenario and sends an empty bdstoken.
    return service.BaseUrl() + "/api/sharedownload?sign=" + s.sign + "&timestamp=" + s.timestamp +
           "&bdstoken=&channel=chunlei&clienttype=0&web=1&app_id=250528";
}

std::string LinkBody(const Scenario& s, std::uint64_t fs_id, const std::string& vcodeInput = {},
                     const std::string& vcodeStr = {}) {
    // fid_list is the one-element list [fs_id] percent-encoded. The vcode fields stay empty unless
    // a captcha answer is passed.
    return "encrypt=0&product=share&uk=" + s.uk + "&primaryid=" + s.shareid +
           "&vcode_input=" + vcodeInput + "&vcode_str=" + vcodeStr + "&extra=&fid_list=%5B" +
           std::to_string(fs_id) + "%5D";
}

int Errno(const std::string& answer) {
    auto j = nlohmann::json::parse(answer, nullptr, false);
    // 9999 stands for a body that is not JSON or has no errno member, and it matches no code these
    // tests expect.
    return j.is_object() && j.contains("errno") ? j["errno"].get<int>() : 9999;
}

TEST(ScenarioTest, BundledScenariosLoad) {
    for (const char* name : {"plain.json",
                             "password.json",
                             "wrong_password.json",
                             "download_captcha.json",
                             "captcha_forever.json",
                             "access_captcha.json",
                             "access_captcha_risk.json",
                             "page_missing_once.json",
                             "link_missing.json",
                             "folder_250.json",
                             "deep_tree.json",
                             "odd_names.json",
                             "hostile_names.json",
                             "empty_folder.json",
                             "gbk_page.json",
                             "self_listing.json",
                             "large.json",
                             "demo.json",
                             "faults.json",
                             "throttled.json",
                             "today_locals_data.json",
                             "today_locals_mset.json",
                             "today_window_locals.json",
                             "today_try.json",
                             "today_set_data.json",
                             "today_sign_expiry.json",
                             "today_cancelled.json"}) {
        std::string error;
        EXPECT_TRUE(LoadScenarioFile(BundledScenarioPath(name), &error)) << name << ": " << error;
    }
}

// Each case pairs bad scenario text with a fragment the error message must contain, not the whole
// message.
TEST(ScenarioTest, RejectsMistakesWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1]", "must be a JSON object"},
        {"{\"itemz\": []}", "unknown member \"itemz\""},
        {"{\"items\": [{\"size\": 3}]}", "\"name\""},
        {"{\"page_charset\": \"latin1\"}", "page_charset"},
        {"{\"faults\": [{\"on\": \"lsit\", \"action\": \"reset\"}]}", "unknown kind"},
        {"{\"faults\": [{\"on\": \"list\", \"action\": \"explode\"}]}", "unknown action"},
        {"{\"download_captcha\": {\"at\": 0}}", "counts from 1"},
        {"{\"items\": [", "not valid JSON"},
        {"{\"tokens\": {\"uk\": \"12a\"}}", "decimal numbers"},
        {"{\"account\": {\"file_server\": {\"expired_answer\": \"410\"}}}", "expired_answer"},
        {"{\"account\": {\"file_server\": {\"address_ttl_ms\": 0}}}", "address_ttl_ms"},
        {"{\"account\": {\"file_server\": {\"rate\": 1}}}", "unknown key rate"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(ScenarioTest, ManifestDropsTheSharersFirstFolder) {
    Scenario demo = Load("demo.json");
    // Manifest lists the scenario's files with a digest of each one's generated bytes.
    std::string manifest = Manifest(demo);
    EXPECT_NE(manifest.find("  演示资料/图片/封面.png\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("  readme.txt\n"), std::string::npos);
    // The sharer's top folder name never appears, while the paths below it do.
    EXPECT_EQ(manifest.find("我的分享"), std::string::npos);
    // sha256 of the generated bytes: 64 hex digits, two spaces, the path.
    EXPECT_EQ(manifest.find("  "), 64u);
}

TEST(ShareServiceTest, PageVerdicts) {
    struct Case {
        const char* scenario;
        // Markers are checked in order, one per load from the same client. page_missing_once.json
        // shows the missing page first and the data page on the reload.
        std::vector<const char*> markers;  // per load
    } cases[] = {
        {"plain.json", {"yunData.setData("}},
        {"link_missing.json", {"链接不存在"}},
        {"page_missing_once.json", {"页面不存在", "yunData.setData("}},
        {"password.json", {"请输入提取密码", "请输入提取密码"}},
    };
    for (const auto& c : cases) {
        LocalShareService service(Load(c.scenario));
        ASSERT_TRUE(service.Start());
        Client client;
        for (const char* marker : c.markers) {
            Answer page = client.Get(service.ShareLink());
            EXPECT_NE(page.body.find(marker), std::string::npos) << c.scenario << ": " << marker;
            // Every load, whatever its verdict, declares UTF-8.
            EXPECT_NE(page.body.find("<meta charset=\"utf-8\">"), std::string::npos);
        }
    }
}

// A wrong password answers -9 and the right one 0, with a BDCLND cookie. The client sends that
// cookie with the next page request, which then carries setData data listing two entries.
TEST(ShareServiceTest, PasswordCookieOpensThePage) {
    Scenario s = Load("password.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    // The surl is taken as the last 7 characters of the share link.
    std::string verify = service.BaseUrl() + "/share/verify?surl=" +
                         service.ShareLink().substr(service.ShareLink().size() - 7) + "&t=1";
    EXPECT_EQ(Errno(client.Post(verify, "pwd=nope&vcode=&vcode_str=").body), -9);
    Answer ok = client.Post(verify, "pwd=x1y2&vcode=&vcode_str=");
    EXPECT_EQ(Errno(ok.body), 0);
    EXPECT_NE(ok.headers.find("Set-Cookie: BDCLND="), std::string::npos);
    auto data =
        nlohmann::json::parse(PageData(client.Get(service.ShareLink()).body), nullptr, false);
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data["file_list"]["list"].size(), 2u);
    // parent_path comes percent-encoded: %2F stands for "/".
    EXPECT_EQ(data["file_list"]["list"][0]["parent_path"], "%2Fshare");
    // A link request needs the sekey of that cookie in "extra".
    auto id = data["file_list"]["list"][0]["fs_id"].get<std::uint64_t>();
    // This client's link body leaves extra empty, so the request answers 2.
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, id)).body), 2);
}

TEST(ShareServiceTest, AccessCaptchaGuardsTheVerification) {
    LocalShareService service(Load("access_captcha.json"));
    ASSERT_TRUE(service.Start());
    Client client;
    std::string verify = service.BaseUrl() + "/share/verify?surl=" +
                         service.ShareLink().substr(service.ShareLink().size() - 7);
    // Verify answers -62 until an access captcha is solved. A wrong answer with a valid vcode_str
    // stays -62, and m3p9 passes.
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=&vcode_str=").body), -62);
    Answer captcha = client.Get(service.BaseUrl() + "/api/getcaptcha?prod=shareverify");
    auto j = nlohmann::json::parse(captcha.body);
    std::string vcodeStr = j["vcode_str"];
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=zzzz&vcode_str=" + vcodeStr).body), -62);
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=m3p9&vcode_str=" + vcodeStr).body), 0);
    // The picture address is written with escaped slashes and serves a PNG.
    EXPECT_NE(captcha.body.find("\"vcode_img\":\"http:\\/\\/127.0.0.1:"), std::string::npos);
    Answer png = client.Get(j["vcode_img"].get<std::string>());
    // The first 8 bytes are the PNG file signature.
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Risk control: the first tries pass as usual; later ones want a captcha the
// service issued for the access step, whatever the password.
TEST(ShareServiceTest, AccessCaptchaComesAfterAFewVerifications) {
    LocalShareService service(Load("access_captcha_risk.json"));
    ASSERT_TRUE(service.Start());
    Client client;
    const std::string verify = service.BaseUrl() + "/share/verify?surl=" +
                               service.ShareLink().substr(service.ShareLink().size() - 7);
    // Returns the vcode_str the service issues for the given prod.
    const auto issued = [&](const std::string& prod) {
        return nlohmann::json::parse(
                   client.Get(service.BaseUrl() + "/api/getcaptcha?prod=" + prod).body)["vcode_str"]
            .get<std::string>();
    };
    // The first two tries, both with bad passwords, answer -9 as usual. From the third on, even
    // the right password wants a captcha.
    EXPECT_EQ(Errno(client.Post(verify, "pwd=bad1&vcode=&vcode_str=").body), -9);
    EXPECT_EQ(Errno(client.Post(verify, "pwd=bad2&vcode=&vcode_str=").body), -9);
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=&vcode_str=").body), -62);
    // A vcode_str issued for prod=share, or one the service never issued, does not count for the
    // access step.
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=m3p9&vcode_str=" + issued("share")).body),
              -62);
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=m3p9&vcode_str=unknown").body), -62);
    const std::string access = issued("shareverify");
    // With an access vcode_str, a bad password still answers -9, and the answer is accepted in
    // capitals.
    EXPECT_EQ(Errno(client.Post(verify, "pwd=bad1&vcode=m3p9&vcode_str=" + access).body), -9);
    EXPECT_EQ(Errno(client.Post(verify, "pwd=pw12&vcode=M3P9&vcode_str=" + access).body), 0);
}

// 250 items at 100 per page give 100, 100 and 50 entries, then an empty page 4.
TEST(ShareServiceTest, ListingIsPagedAndSortedDescending) {
    Scenario s = Load("folder_250.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    std::vector<std::string> names;
    for (int page = 1; page <= 4; ++page) {
        auto j = nlohmann::json::parse(client.Get(ListUrl(service, s, "/share/big", page)).body);
        EXPECT_EQ(j["list"].size(), page <= 2 ? 100u : page == 3 ? 50u : 0u) << page;
        for (const auto& item : j["list"]) names.push_back(item["server_filename"]);
    }
    ASSERT_EQ(names.size(), 250u);
    EXPECT_EQ(names.front(), "item249.dat");
    // Reverse iterators turn the descending order into ascending, which is what is_sorted checks.
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    // A folder that does not exist answers -9.
    EXPECT_EQ(Errno(client.Get(ListUrl(service, s, "/share/nothing")).body), -9);
}

TEST(ShareServiceTest, AnswersEscapeNonAsciiAndSlashes) {
    Scenario s = Load("odd_names.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    Answer list = client.Get(ListUrl(service, s, "/share/资料 文件夹"));
    EXPECT_NE(list.body.find("\\/share\\/\\u8d44\\u6599 "), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("emoji \\ud83d\\ude00.txt"), std::string::npos);
    auto j = nlohmann::json::parse(list.body);
    EXPECT_EQ(j["list"].size(), 7u);
}

// The first two link requests answer 0 and the third -20. A captcha from prod=pan with a wrong
// answer stays -20, and K7WQ lets the third file through.
TEST(ShareServiceTest, DownloadCaptchaAtTheThirdLinkRequest) {
    Scenario s = Load("download_captcha.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    auto files = ListFiles(s);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[0].fs_id)).body), 0);
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[1].fs_id)).body), 0);
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[2].fs_id)).body), -20);
    auto captcha =
        nlohmann::json::parse(client.Get(service.BaseUrl() + "/api/getcaptcha?prod=pan").body);
    std::string vcodeStr = captcha["vcode_str"];
    EXPECT_EQ(
        Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[2].fs_id, "nope", vcodeStr)).body),
        -20);
    Answer ok = client.Post(LinkUrl(service, s), LinkBody(s, files[2].fs_id, "K7WQ", vcodeStr));
    EXPECT_EQ(Errno(ok.body), 0);
    // The dlink points at /file/<fs_id> on this service's own port, with escaped slashes.
    EXPECT_NE(ok.body.find("\"dlink\":\"http:\\/\\/127.0.0.1:" + std::to_string(service.Port()) +
                           "\\/file\\/" + std::to_string(files[2].fs_id)),
              std::string::npos)
        << ok.body;
    // Solved once: later requests carry the answer but no identifier.
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[3].fs_id, "k7wq")).body), 0);
}

// The whole file answers 200 with FileBytes from offset 0. Range 10-19 gives 10 bytes from offset
// 10 and a Content-Range header naming the full size.
TEST(ShareServiceTest, FilesServeRangesOfTheGeneratedBytes) {
    Scenario s = Load("plain.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    const ScenarioFile file = ListFiles(s)[0];
    std::string url = service.BaseUrl() + "/file/" + std::to_string(file.fs_id);
    Answer whole = client.Get(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, FileBytes(file.fs_id, 0, file.size));
    Answer part = client.Get(url, "10-19");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, FileBytes(file.fs_id, 10, 10));
    EXPECT_NE(part.headers.find("Content-Range: bytes 10-19/" + std::to_string(file.size)),
              std::string::npos);
    // An fs_id the scenario lacks answers 404.
    EXPECT_EQ(client.Get(service.BaseUrl() + "/file/1").status, 404);
    // All three requests went over one kept-alive connection, so only one was accepted.
    EXPECT_EQ(service.ConnectionsAccepted(), 1);
}

// faults.json targets requests by their count within a kind. Here the second list request is
// reset, the first link request answers 502, and the first fetch of files[2] is cut at half its
// size.
TEST(ShareServiceTest, FaultsHitTheNthRequestOfTheirKind) {
    Scenario s = Load("faults.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    EXPECT_EQ(client.Get(ListUrl(service, s, "/share/f1")).code, CURLE_OK);
    // A fresh connection: curl silently retries a request whose reused connection died.
    Answer reset = Client().Get(ListUrl(service, s, "/share/f2"));
    EXPECT_NE(reset.code, CURLE_OK);
    EXPECT_TRUE(reset.body.empty());
    // The same list path answers normally the next time, so the reset hit once.
    Answer third = client.Get(ListUrl(service, s, "/share/f2"));
    EXPECT_EQ(third.code, CURLE_OK);
    // errno as the last member: the number is followed by "}", not ",".
    EXPECT_NE(third.body.rfind("\"errno\":0}"), std::string::npos) << third.body;

    auto files = ListFiles(s);
    EXPECT_EQ(client.Post(LinkUrl(service, s), LinkBody(s, files[0].fs_id)).status, 502);
    // The second link request passes, so the 502 hit once.
    EXPECT_EQ(Errno(client.Post(LinkUrl(service, s), LinkBody(s, files[0].fs_id)).body), 0);

    std::string url = service.BaseUrl() + "/file/" + std::to_string(files[2].fs_id);
    Answer cut = client.Get(url);
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, FileBytes(files[2].fs_id, 0, files[2].size / 2));
    // A repeat fetch of the same file arrives whole.
    EXPECT_EQ(client.Get(url).body.size(), files[2].size);
}

// Every request is logged, an unknown path included, with method, path, raw query, body and
// headers. ClearRequests empties the log.
TEST(ShareServiceTest, LogsEveryRequest) {
    Scenario s = Load("plain.json");
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    client.Get(service.ShareLink());
    client.Post(LinkUrl(service, s), LinkBody(s, 5));
    client.Get(service.BaseUrl() + "/no/such/thing?x=%2F");
    auto log = service.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    // The share link's path is /s/1 followed by the surl.
    EXPECT_EQ(log[0].path, "/s/1" + s.surl);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].path, "/api/sharedownload");
    EXPECT_EQ(log[1].body, LinkBody(s, 5));
    EXPECT_EQ(log[1].query.substr(0, 5), "sign=");
    EXPECT_EQ(log[1].headers.count("cookie"), 1u);  // BAIDUID from the page
    // The query is kept raw, its %2F not decoded.
    EXPECT_EQ(log[2].query, "x=%2F");
    service.ClearRequests();
    EXPECT_TRUE(service.Requests().empty());
}

// DeclaredCharset reads gbk from the page. The prompt text is absent as UTF-8 bytes but found once
// ConvertToUtf8 has run.
TEST(ShareServiceTest, GbkPageIsEncodedInGbk) {
    LocalShareService service(Load("gbk_page.json"));
    ASSERT_TRUE(service.Start());
    Client client;
    std::string page = client.Get(service.ShareLink()).body;
    EXPECT_EQ(DeclaredCharset(page), "gbk");
    EXPECT_EQ(page.find("请输入提取密码"), std::string::npos);  // not UTF-8 bytes
    auto text = ConvertToUtf8(page, "gbk");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("请输入提取密码"), std::string::npos);
}

// Stop must return within 3 s while this client still holds its idle kept-alive connection.
TEST(ShareServiceTest, StopDoesNotWaitForIdleKeepAliveClients) {
    LocalShareService service(Load("plain.json"));
    ASSERT_TRUE(service.Start());
    Client client;  // keeps its connection open past Stop
    client.Get(service.ShareLink());
    auto start = std::chrono::steady_clock::now();
    service.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(ShareServiceProgramTest, PrintsAddressesAndStopsOnSigterm) {
    // exec makes the shell replace itself with the program, so pid is the program and SIGTERM
    // reaches it rather than sh.
    std::string command = std::string("exec ") + SHARE_SERVICE_EXE + " --scenario " +
                          BundledScenarioPath("plain.json");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's stdout goes into the pipe the parent reads.
        dup2(fds[1], 1);
        close(fds[0]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the test runner's exit handlers in the forked
        // child.
        _exit(127);
    }
    // The parent drops its write end, so fgets sees end of file once the child closes stdout.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    std::string baseUrl, shareLink;
    // Reads lines until both addresses are seen or the pipe ends. The 10 and 12 in the substr
    // calls are each prefix's length plus one, so the trailing newline is dropped.
    while ((baseUrl.empty() || shareLink.empty()) && fgets(line, sizeof line, out)) {
        std::string text(line);
        if (text.rfind("base_url=", 0) == 0) baseUrl = text.substr(9, text.size() - 10);
        if (text.rfind("share_link=", 0) == 0) shareLink = text.substr(11, text.size() - 12);
    }
    EXPECT_EQ(shareLink.rfind(baseUrl + "/s/1", 0), 0u) << shareLink;
    Client client;
    EXPECT_NE(client.Get(shareLink).body.find("yunData.setData("), std::string::npos);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(out);
    // Exit status 0 shows the program handled SIGTERM and left normally rather than being killed
    // by it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The today flavour refuses what the service refuses: a wrong id form, a
// wrong Referer, a wrong sekey, an expired or foreign sign.
TEST(ShareServiceTest, TodayFlavourIsStrict) {
    Scenario s = Load("today_locals_mset.json");
    // Set before the service is built, so each sign serves only two link requests.
    s.signExpiryRequests = 2;
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    const std::string base = service.BaseUrl();
    Client client;

    // A protected share's page sends the visitor to /share/init.
    Answer page = client.Get(service.ShareLink());
    // The 302 Location header points at /share/init with the surl.
    EXPECT_EQ(page.status, 302);
    EXPECT_NE(page.headers.find("/share/init?surl=" + s.surl), std::string::npos) << page.headers;
    EXPECT_NE(client.Get(base + "/share/init?surl=" + s.surl).body.find("verify-form"),
              std::string::npos);
    // A surl with its first character dropped gets the not-found page.
    EXPECT_NE(client.Get(base + "/s/1" + s.surl.substr(1)).body.find("platform-non-found"),
              std::string::npos);

    const std::string verify = base + "/share/verify?t=1&surl=";
    const std::string right = "pwd=t0dy&vcode=&vcode_str=";
    client.SetReferer(service.ShareLink());
    // A surl with an extra leading 1, or cut to its last 7 characters, answers 105.
    EXPECT_EQ(Errno(client.Post(verify + "1" + s.surl, right).body), 105);
    EXPECT_EQ(Errno(client.Post(verify + s.surl.substr(s.surl.size() - 7), right).body), 105);
    client.SetReferer(base + "/disk/home");
    // A Referer of /disk/home, or none at all, answers -9. With the /share/init page as Referer,
    // the plain surl passes.
    EXPECT_EQ(Errno(client.Post(verify + s.surl, right).body), -9);
    client.SetReferer("");
    EXPECT_EQ(Errno(client.Post(verify + s.surl, right).body), -9);
    client.SetReferer(base + "/share/init?surl=" + s.surl);
    Answer ok = client.Post(verify + s.surl, right);
    ASSERT_EQ(Errno(ok.body), 0);
    // Set percent-encoded, and the same text as randsk.
    const std::string encoded = "pP8rporAcqP%2BWB0P7%2BVpRWf%2FDxYYlXkdj64scvWlySs%3D";
    EXPECT_NE(ok.headers.find("Set-Cookie: BDCLND=" + encoded + ";"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ok.body)["randsk"], encoded);

    // The page now carries the data: share_uk beside the visitor's uk, no sign.
    page = client.Get(service.ShareLink());
    EXPECT_NE(page.body.find("locals.mset("), std::string::npos);
    EXPECT_NE(page.body.find("\"share_uk\":\"" + s.uk + "\""), std::string::npos);
    // The page now holds share_uk and the visitor's uk, but no sign.
    EXPECT_EQ(page.body.find("\"sign\""), std::string::npos);

    // tplconfig wants the id with its leading 1.
    const std::string tpl = base + "/share/tplconfig?fields=sign,timestamp&surl=";
    // tplconfig answers 2 for the plain surl and returns sign and timestamp for the surl with its
    // leading 1. The timestamp is a JSON number and is turned into text here.
    EXPECT_EQ(Errno(client.Get(tpl + s.surl).body), 2);
    auto config = nlohmann::json::parse(client.Get(tpl + "1" + s.surl).body);
    ASSERT_EQ(config["errno"], 0);
    const std::string sign = config["data"]["sign"];
    const std::string timestamp = std::to_string(config["data"]["timestamp"].get<long long>());

    const std::uint64_t fs_id = ListFiles(s)[0].fs_id;
    const std::string link = base + "/api/sharedownload?channel=chunlei&web=1&app_id=250528";
    // Builds a link body whose extra field is the given text, already percent-encoded.
    const auto body = [&](const std::string& sekeyField) {
        return "encrypt=0&product=share&uk=" + s.uk + "&primaryid=" + s.shareid +
               "&vcode_input=&vcode_str=&extra=" + sekeyField + "&fid_list=%5B" +
               std::to_string(fs_id) + "%5D";
    };
    // {"sekey":"<key>"} percent-encoded once, with the key's own escapes kept as they are.
    const std::string sekeyOnce = "%7B%22sekey%22%3A%22" + encoded + "%22%7D";
    // The same JSON with the key's escapes escaped again, each % becoming %25. The service answers
    // 118 for it.
    const std::string sekeyTwice =
        "%7B%22sekey%22%3A%22pP8rporAcqP%252BWB0P7%252BVpRWf%252FDxYY"
        "lXkdj64scvWlySs%253D%22%7D";
    const std::string signed_ = link + "&sign=" + sign + "&timestamp=" + timestamp;
    client.SetReferer("");
    EXPECT_EQ(Errno(client.Post(signed_, body(sekeyOnce)).body), 112);  // no Referer
    client.SetReferer(service.ShareLink());
    // A sign the service never issued answers 113.
    EXPECT_EQ(Errno(client.Post(link + "&sign=abc&timestamp=" + timestamp, body(sekeyOnce)).body),
              113);
    EXPECT_EQ(Errno(client.Post(signed_, body(sekeyTwice)).body), 118);
    EXPECT_EQ(Errno(client.Post(signed_, body(sekeyOnce)).body), 0);
    // Two requests a sign in this scenario (the refused one counts): the third answers 112.
    EXPECT_EQ(Errno(client.Post(signed_, body(sekeyOnce)).body), 112);

    // The sharer's uk lists; the visitor's does not.
    Scenario visitor = s;
    visitor.uk = s.visitorUk;
    // Listing under the visitor's uk answers 2.
    EXPECT_EQ(Errno(client.Get(ListUrl(service, visitor, "/share/docs")).body), 2);
    EXPECT_EQ(Errno(client.Get(ListUrl(service, s, "/share/docs")).body), 0);
    // With the sharer's uk, /share/docs lists, and the same folder given as /docs answers 2.
    EXPECT_EQ(Errno(client.Get(ListUrl(service, s, "/docs")).body), 2);
    // The download captcha is "share" today; "pan" names nothing.
    EXPECT_EQ(Errno(client.Get(base + "/api/getcaptcha?prod=pan").body), 2);
    EXPECT_EQ(Errno(client.Get(base + "/api/getcaptcha?prod=share").body), 0);
}

// A zero-size file answers 200 with Content-Length: 0 rather than chunked encoding.
TEST(ShareServiceTest, EmptyFileHasContentLengthAndAPortServesOnce) {
    Scenario s = *ParseScenario(R"({"items":[{"name":"empty.txt","size":0}]})", nullptr);
    LocalShareService service(s);
    ASSERT_TRUE(service.Start());
    Client client;
    Answer file = client.Get(service.BaseUrl() + "/file/" + std::to_string(ListFiles(s)[0].fs_id));
    EXPECT_EQ(file.status, 200);
    EXPECT_NE(file.headers.find("Content-Length: 0\r\n"), std::string::npos) << file.headers;
    EXPECT_EQ(file.headers.find("chunked"), std::string::npos) << file.headers;
    // A second service cannot take a port that is already serving.
    LocalShareService second(s);
    // Start(port) returns false for a port the first service is serving on.
    EXPECT_FALSE(second.Start(service.Port()));
}

}  // namespace
}  // namespace corvane::testing
