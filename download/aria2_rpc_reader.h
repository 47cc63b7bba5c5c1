#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the answers of an aria2 daemon's JSON-RPC interface. The daemon is a
// peer across the network: every answer is checked for shape, and anything
// unexpected becomes an invalid answer, never an exception.
namespace corvane {

// An error object of an answer: {"code": N, "message": "..."}.
struct Aria2Fault {
    int code = 0;
    std::string message;
};

// A plain call's answer: a string result (a GID, "OK") or a fault.
struct Aria2Answer {
    bool valid = false;  // a JSON-RPC answer with a result or an error
    std::optional<Aria2Fault> fault;
    std::string result;  // the result when it is a string
    std::string error;   // why the answer is invalid
};

// aria2's download states.
enum class Aria2State { Unknown, Active, Waiting, Paused, Error, Complete, Removed };

// One entry of a status batch: aria2.tellStatus's result, or its fault.
struct Aria2TaskStatus {
    std::optional<Aria2Fault> fault;
    Aria2State state = Aria2State::Unknown;
    std::int64_t totalLength = 0;
    std::int64_t completedLength = 0;
    std::int64_t downloadSpeed = 0;
    int errorCode = 0;
    std::string errorMessage;
};

// A system.multicall answer of aria2.tellStatus calls, one entry per call.
struct Aria2StatusBatch {
    bool valid = false;
    std::optional<Aria2Fault> fault;  // the whole call failed
    std::vector<Aria2TaskStatus> entries;
    std::string error;
};

Aria2Answer ReadAria2Answer(std::string_view body);
// `expected` is the number of calls sent; a batch of another length is invalid.
Aria2StatusBatch ReadAria2StatusBatch(std::string_view body, std::size_t expected);

// True when a fault says the daemon does not know the GID (it restarted, or
// the result was purged).
bool IsUnknownGid(const Aria2Fault& fault);
// True when a fault says the RPC token was refused.
bool IsUnauthorized(const Aria2Fault& fault);

}  // namespace corvane
