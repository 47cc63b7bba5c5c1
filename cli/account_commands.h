#pragma once

#include <string>
#include <vector>

namespace corvane::cli {

// login: reads the cookie text from stdin (without echo on a terminal),
// checks it with the service and stores it.
class LoginCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

// whoami: prints the signed-in account's name; exit 1 when signed out or expired.
class WhoamiCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

// logout: forgets the stored account.
class LogoutCommand {
public:
    static const char* Usage();
    static int Run(const std::vector<std::string>& arguments, const std::string& configPath);
};

}  // namespace corvane::cli
