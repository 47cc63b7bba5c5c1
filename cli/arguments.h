#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace corvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

inline constexpr int kMinJobs = 1;
inline constexpr int kMaxJobs = 64;

// An argument naming an item of the share tree may not be empty: "" would
// silently stand for the whole tree.
extern const CLI::Validator kNotEmpty;

// The --config value names a file, not a folder.
extern const CLI::Validator kNotAFolder;

// A whole number within [min, max]; a choice among fixed words. CLI11's own
// Range and IsMember explain themselves in English.
CLI::Validator InRange(int min, int max);
CLI::Validator OneOf(std::vector<std::string> choices);

// Parses the command line into `app` (the program with its subcommands).
// Returns -1 when the arguments are well formed and the command should run;
// else the exit code, after printing the help (stdout, 0) or the error and
// the usage of the command concerned (stderr, 2).
int ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace corvane::cli
