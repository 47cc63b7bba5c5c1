/*
 * Checks whether a host answers within one time budget. ProbeProxy resolves the host to an IPv4
 * address and tries one ICMP echo, over an unprivileged ping socket or, when that cannot be
 * opened, over a raw socket. It then falls back to a non-blocking TCP connect with whatever time
 * is left. Every wait polls against a steady-clock deadline, and Socket closes each descriptor on
 * scope exit, so every early return releases it. SplitHostPort turns a "host:port" text into the
 * pieces these probes take.
 */
#include "app/proxy_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of one descriptor, closed on destruction. Copying is deleted so it is never closed
// twice, and a negative descriptor from a failed socket() is held as invalid and never closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Takes the first IPv4 address getaddrinfo returns, with the port left 0 for callers to set. An
// empty host or any lookup failure gives nothing.
std::optional<sockaddr_in> ResolveIpv4(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    sockaddr_in address{};
    // With AF_INET hints the first result is a sockaddr_in, so copying exactly that size reads
    // only its bytes.
    std::memcpy(&address, found->ai_addr, sizeof(address));
    ::freeaddrinfo(found);
    return address;
}

// Clamped to 0 so that poll returns at once once the deadline has passed, instead of receiving a
// negative, and therefore unlimited, timeout.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int ElapsedMs(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Internet checksum. It sums big-endian 16-bit words, adds an odd last byte as a high byte, folds
// carries back into 16 bits and inverts. Example: words 0x0800 and 0x0001 sum to 0x0801, giving
// 0xf7fe.
std::uint16_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// One echo over an open ICMP socket. A ping socket gets bare ICMP replies with
// the identifier set by the kernel; a raw socket gets them behind the IP
// header, together with every other ICMP packet of the machine.
int Echo(const Socket& socket, bool raw, const sockaddr_in& address, Clock::time_point deadline) {
    const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid() & 0xffff);
    const std::uint16_t sequence = 1;
    // An 8-byte ICMP header and a 32-byte payload. Bytes 2–3 must still be zero when the checksum
    // over the whole packet is computed, and then receive it big-endian.
    std::array<unsigned char, 8 + 32> packet{};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<unsigned char>(identifier >> 8);
    packet[5] = static_cast<unsigned char>(identifier & 0xff);
    packet[7] = sequence;
    std::memcpy(packet.data() + 8, "corvane proxy check.............", 32);
    const std::uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xff);

    // Timing starts just before the send, so the round trip excludes building the packet.
    const Clock::time_point start = Clock::now();
    if (::sendto(socket.get(), packet.data(), packet.size(), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0)
        return -1;
    std::array<unsigned char, 1500> reply{};
    for (;;) {
        pollfd waiting{socket.get(), POLLIN, 0};
        // Each wait gets only the time left, so unrelated packets that wake poll cannot stretch
        // the probe past the deadline. A timeout or error gives -1; EINTR waits again.
        const int ready = ::poll(&waiting, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t got = ::recvfrom(socket.get(), reply.data(), reply.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) return -1;
        std::size_t offset = 0;
        if (raw) {
            // A raw reply starts with the IPv4 header, whose length is the low nibble in 32-bit
            // words: 0x45 gives 20 bytes.
            if (got < 20) continue;
            offset = static_cast<std::size_t>(reply[0] & 0x0f) * 4;
        }
        if (static_cast<std::size_t>(got) < offset + 8) continue;
        const unsigned char* icmp = reply.data() + offset;
        // Anything but an echo reply from the probed address is skipped, and so is, on a raw
        // socket, a reply with another identifier.
        if (icmp[0] != ICMP_ECHOREPLY) continue;
        if (from.sin_addr.s_addr != address.sin_addr.s_addr) continue;
        if (raw && (icmp[4] != packet[4] || icmp[5] != packet[5])) continue;
        return ElapsedMs(start);
    }
}

}  // namespace

// Because the connect is non-blocking, the wait is bounded. An immediate success returns at once,
// EINPROGRESS waits for writability, and SO_ERROR then tells an accepted connection from a refused
// one. Port 0 or an unresolvable host gives -1.
int ProbeTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;
    std::optional<sockaddr_in> address = ResolveIpv4(host);
    if (!address || port == 0) return -1;
    address->sin_port = htons(port);
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return -1;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) ==
        0)
        return ElapsedMs(start);
    if (errno != EINPROGRESS) return -1;
    for (;;) {
        pollfd waiting{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return -1;
        return ElapsedMs(start);
    }
}

int ProbeProxy(const std::string& host, std::uint16_t tcpPort, std::chrono::milliseconds timeout) {
    // The deadline is set before the lookup, so name resolution counts against the timeout too.
    const Clock::time_point deadline = Clock::now() + timeout;
    const std::optional<sockaddr_in> address = ResolveIpv4(host);
    if (!address) return -1;
    {
        Socket ping(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (ping.valid()) {
            const int rtt = Echo(ping, false, *address, deadline);
            // An answer ends the probe. With no TCP port, the echo's result, -1 included, is
            // final.
            if (rtt >= 0 || tcpPort == 0) return rtt;
        } else {
            Socket raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            if (raw.valid()) {
                const int rtt = Echo(raw, true, *address, deadline);
                if (rtt >= 0 || tcpPort == 0) return rtt;
            }
        }
    }
    // No echo possible or none answered (ICMP is often filtered): the proxy's
    // own port stands in, within what is left of the same time.
    if (tcpPort == 0) return -1;
    const int left = RemainingMs(deadline);
    // If the echo used up the whole budget, no connect is tried.
    if (left <= 0) return -1;
    return ProbeTcp(host, tcpPort, std::chrono::milliseconds(left));
}

// Splits at the last colon. The port is set only for 1–5 digits worth at most 65535: "proxy:8080"
// gives "proxy" and 8080, while "proxy:" or "proxy:99999" give "proxy" and 0. Without a colon the
// whole text is the host.
void SplitHostPort(const std::string& address, std::string& host, std::uint16_t& port) {
    port = 0;
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        host = address;
        return;
    }
    host = address.substr(0, colon);
    const std::string digits = address.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    // Cannot throw: the digits were checked to be 1–5 decimal characters.
    const unsigned long value = std::stoul(digits);
    if (value <= 65535) port = static_cast<std::uint16_t>(value);
}

}  // namespace corvane
