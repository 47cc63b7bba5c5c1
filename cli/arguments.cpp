#include "cli/arguments.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace corvane::cli {

const CLI::Validator kNotEmpty(
    [](std::string& value) {
        return value.empty() ? std::string("may not be empty") : std::string();
    },
    "", "NOT_EMPTY");

const CLI::Validator kNotAFolder(
    [](std::string& value) {
        std::error_code ec;
        if (std::filesystem::is_directory(value, ec))
            return "is a folder, not a settings file: " + value;
        return std::string();
    },
    "", "NOT_A_FOLDER");

int ParseCommandLine(CLI::App& app, const std::vector<std::string>& arguments) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // The usage of the command concerned: help() follows the subcommands
        // parsed so far.
        std::cerr << "corvane-cli: " << e.what() << "\n" << app.help();
        return kExitUsage;
    }
    return -1;
}

}  // namespace corvane::cli
