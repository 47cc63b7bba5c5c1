#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"

namespace corvane::cli {

// login: reads the cookie text from stdin (without echo on a terminal),
// checks it with the service and stores it.
class LoginCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    std::vector<std::string> refused_;  // a cookie given as an argument
    bool qr_ = false;
    int waitSeconds_ = 300;
    bool proxy_ = false;
};

// whoami: prints the signed-in account's name; exit 1 when signed out,
// expired, or restricted by the service (with until when and why).
class WhoamiCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    bool proxy_ = false;
};

// clean: deletes the copies in the account's disk that no download needs.
class CleanCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;

private:
    bool proxy_ = false;
};

// logout: forgets the stored account.
class LogoutCommand final : public Command {
public:
    void Define(CLI::App& app) override;
    int Run(const std::string& configPath) override;
};

}  // namespace corvane::cli
