#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The options a subcommand knows: those taking a value and plain flags.
struct OptionTable {
    std::set<std::string> withValue;
    std::set<std::string> flags;
};

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool help = false;
    std::string error;  // a usage error; empty when the arguments are well formed

    bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
    const std::string* Value(const std::string& option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Options may come before, between and after the positional arguments, as
// "--name value" or "--name=value"; "--" ends the options.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments,
                               const OptionTable& options);

}  // namespace corvane::cli
