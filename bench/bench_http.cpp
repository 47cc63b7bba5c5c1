// Sequential small GETs to a local server: HttpClient against a bare libcurl
// loop that reuses one handle, in the same run.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/http_request.h"

namespace {

using Clock = std::chrono::steady_clock;
// 2000 timed requests in chunks of 100 give 20 chunks per side; the untimed warm-up chunk makes
// the 2100 printed below.
constexpr int kRequests = 2000;
constexpr int kChunk = 100;

// libcurl write callback: appends size × count bytes to the std::string given as WRITEDATA and
// returns that count, since a smaller return makes libcurl fail the transfer.
size_t Append(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One easy handle is reused for every request, so libcurl can keep its connection open between
// perform calls.
class BareCurl {
public:
    explicit BareCurl(const std::string& url) : easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
        // The same request on the wire as HttpClient's, so the server's share
        // of the time is the same on both sides.
        for (const char* line :
             {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
              "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: gbk, GB2312",
              "Accept-Language: zh-cn", "Cache-Control: no-cache", "Cookie: BDCLND=abc"})
            headers_ = curl_slist_append(headers_, line);
        // libcurl uses the list by pointer, so headers_ is kept until the destructor.
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    }
    // The handle is cleaned up before the header list it refers to is freed.
    ~BareCurl() {
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }
    // body_ is cleared each time so an empty body reveals a failed request; failures are only
    // reported and still count toward the time.
    double Run(int count) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            body_.clear();
            if (curl_easy_perform(easy_) != CURLE_OK || body_.empty())
                std::fprintf(stderr, "bare request failed\n");
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    CURL* easy_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

class Client {
public:
    explicit Client(const std::string& url) {
        options_.url = url;
        // options_.cookies points at this object's own cookies_, so a Client is used in place.
        options_.cookies = &cookies_;
    }
    double Run(int count) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            if (client_.Request(options_).empty()) std::fprintf(stderr, "request failed\n");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Printed to show how many connections HttpClient opened across all requests.
    long connections() const { return client_.ConnectionsOpened(); }

private:
    corvane::HttpClient client_;
    std::string cookies_;
    corvane::HttpRequestOptions options_;
};

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    httplib::Server server;
    // The high keep-alive count keeps the server from closing a connection after a set number of
    // requests.
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "BDCLND=abc; path=/");
        res.set_content(R"({"errno":0,"list":[{"fs_id":1,"server_filename":"a.txt"}]})",
                        "application/json");
    });
    // Port 0 selection by the OS; listening then runs on its own thread.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/small";

    // Short chunks taken in turn, each side's fastest chunk counts: other load
    // on the machine hits both sides alike and drops out of the figure.
    BareCurl bare(url);
    Client ours(url);
    // One untimed chunk per side opens connections before timing.
    bare.Run(kChunk);
    ours.Run(kChunk);
    double bareBest = 1e9, oursBest = 1e9;
    for (int done = 0; done < kRequests; done += kChunk) {
        bareBest = std::min(bareBest, bare.Run(kChunk));
        oursBest = std::min(oursBest, ours.Run(kChunk));
    }
    const long connections = ours.connections();
    // A best chunk of 100 requests in 0.05 s gives 2000 requests/s.
    const double bareRate = kChunk / bareBest, oursRate = kChunk / oursBest;
    // stop ends listen_after_bind, so join returns.
    server.stop();
    thread.join();

    std::printf("requests per side: %d, connections opened by HttpClient: %ld\n",
                kRequests + kChunk, connections);
    std::printf("bare libcurl: %.1f requests/s\n", bareRate);
    std::printf("RESULT http_requests_per_s %.1f requests/s\n", oursRate);
    // Above 1 means HttpClient manages fewer requests per second than bare libcurl.
    std::printf("RESULT http_vs_bare_curl %.3f ratio\n", bareRate / oursRate);
    curl_global_cleanup();
    return 0;
}
