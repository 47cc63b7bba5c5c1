#pragma once

// The save route's part of bench_resolve: the share's files saved into the
// account's own disk and linked, on the same service and share.

#include <cstddef>
#include <map>
#include <string>

#include "account/account_api.h"
#include "share/share_entry.h"

namespace corvane::bench {

struct SaveRouteFigures {
    std::string error;         // empty: measured
    std::size_t requests = 0;  // per save: all of them are the route's own
    std::map<std::string, int> requestsByPath;
    int transfers = 0;
    int linked = 0;
    double seconds = 0, cpuSeconds = 0;          // medians of the rounds
    double bareSeconds = 0, bareCpuSeconds = 0;  // the same requests, bare libcurl
    // Median of each round's save time over its own replay's: a pair runs
    // back to back, so a load that comes and goes touches both alike.
    double ratio = 0;
    double readSeconds = 0;  // of seconds: reading the transfer and link answers alone
    long connections = 0, bareConnections = 0;  // most opened in one round
    std::size_t answerBytes = 0;                // answer bodies of one save
};

// Saves entries (a resolved share's records) rounds times, each after a
// warm-up that creates the save folder. Each round's requests are then
// replayed by a bare libcurl handle against the same state of the disk: the
// copies are deleted before the replay and after it, outside the timings.
SaveRouteFigures MeasureSaveRoute(const std::string& base, const std::string& logPath,
                                  const ShareKey& share, const ShareEntryList& entries, int rounds);

}  // namespace corvane::bench
