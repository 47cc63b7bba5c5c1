#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

// Checks that a host answers: one ICMP echo over an unprivileged ping socket,
// else a raw socket, else a TCP connect to tcpPort (when not 0), all within
// timeout. Returns the round trip in milliseconds, -1 when there was no answer.
int ProbeProxy(const std::string& host, std::uint16_t tcpPort = 0,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// The TCP stand-in alone: milliseconds until the connection was accepted, or -1.
int ProbeTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// Splits "host:port"; port 0 when there is none or it is not a number.
void SplitHostPort(const std::string& address, std::string& host, std::uint16_t& port);

}  // namespace corvane
