/*
 * Checks the proxy probes against a real listening socket on loopback, and the splitting of
 * host:port strings. Listener binds port 0 so the system picks a free port, then reads the chosen
 * port back with getsockname. Its port stays 0 when any step fails, which the tests assert against
 * before probing; Close lets a test stop listening while it still knows the number.
 */
#include "app/proxy_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::milliseconds;

// A listening TCP socket on a free port of 127.0.0.1.
class Listener {
public:
    Listener() {
        // Port 0 in the zeroed address lets bind choose the port.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    // Closing twice is harmless because the descriptor is set to -1 after the first close.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ProbeTcp, AnswersOnlyWhenSomethingListens) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    // A probe of a listening port returns 0 or more; after Close, the same port and port 0 both
    // give -1.
    EXPECT_GE(ProbeTcp("127.0.0.1", listener.port(), milliseconds(2000)), 0);
    const std::uint16_t port = listener.port();
    listener.Close();
    EXPECT_EQ(ProbeTcp("127.0.0.1", port, milliseconds(2000)), -1);
    EXPECT_EQ(ProbeTcp("127.0.0.1", 0, milliseconds(2000)), -1);
}

TEST(ProbeProxy, LoopbackAnswersAndAnEmptyHostFails) {
    Listener listener;
    // By echo where the system allows it, else through the listening port.
    EXPECT_GE(ProbeProxy("127.0.0.1", listener.port()), 0);
    // An empty host fails even though the port listens.
    EXPECT_EQ(ProbeProxy("", listener.port()), -1);
}

TEST(SplitHostPort, Forms) {
    const struct {
        const char* address;
        const char* host;
        std::uint16_t port;
    } cases[] = {{"10.0.0.1:808", "10.0.0.1", 808},
                 {"proxy.local", "proxy.local", 0},
                 {"h:x1", "h", 0},
                 {"h:70000", "h", 0},
                 {"h:", "h", 0}};
    for (const auto& c : cases) {
        std::string host;
        // Starts at 1 so each case shows the port was written. A missing, non-numeric, empty or
        // out-of-range port all give 0 (70000 exceeds 65535), while the host is still split off.
        std::uint16_t port = 1;
        SplitHostPort(c.address, host, port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

}  // namespace
}  // namespace corvane
