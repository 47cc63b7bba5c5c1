#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace corvane {
class FileCommands;
}

namespace corvane::cli {

struct CliContext;

// One subcommand: it declares its arguments on its own CLI11 subcommand, and
// runs once they are parsed. Adding a command is a class here and one row of
// the table in main.cpp.
class Command {
public:
    virtual ~Command() = default;
    virtual void Define(CLI::App& app) = 0;
    // Returns the process's exit code. configPath: the --config value.
    virtual int Run(const std::string& configPath) = 0;
};

class ResolveCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    std::string link_;
    std::string password_;
    bool proxy_ = false;
    bool wait_ = false;  // for another run on the same data folder
};

class LsCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    std::string folder_;
};

class LinkCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    static int SavedFileLink(const CliContext& context, const FileCommands& commands,
                             const std::string& path);
    std::string file_;
};

class GetCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    std::vector<std::string> items_;
    int jobs_ = 4;
    std::string engineName_;  // empty: the settings' [download] engine
    bool force_ = false;      // fetch files again that are already there
    bool wait_ = false;       // for another run on the same data folder
    bool proxy_ = false;      // the account's requests through the proxy
};

}  // namespace corvane::cli
