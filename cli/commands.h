#pragma once

#include <string>
#include <vector>

namespace corvane::cli {

// Each subcommand takes the arguments after its name and the --config value,
// and returns the process's exit code.
class ResolveCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

class LsCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

class LinkCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

class GetCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

// Prints a usage error and the usage text on stderr; returns the usage exit code.
int UsageError(const std::string& message, const char* usage);

}  // namespace corvane::cli
