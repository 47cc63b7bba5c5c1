/*
 * Holds the command-line validators whose messages are in the program's language, and
 * ParseCommandLine, which runs CLI11 and turns its help, version and parse errors into output and
 * an exit code. A validator returns an empty string to accept a value and the message otherwise,
 * as CLI11 expects.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>

namespace corvane::cli {

const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("不能为空") : std::string(); }, "",
    "NOT_EMPTY");

const CLI::Validator kNotAFolder(
    [](std::string& value) {
        std::error_code ec;
        // The error_code overload does not throw: a missing or unreadable path is not a folder and
        // passes.
        if (std::filesystem::is_directory(value, ec)) return "是文件夹,不是设置文件: " + value;
        return std::string();
    },
    "", "NOT_A_FOLDER");

// from_chars must use up the whole text, so "12x", " 5" and "+5" are refused; a number too large
// for int fails with an error code and is refused too. The description reads like "[1 - 64]".
CLI::Validator InRange(int min, int max) {
    const std::string range = std::to_string(min) + " 到 " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& value) {
            int number = 0;
            const char* end = value.data() + value.size();
            const auto [at, ec] = std::from_chars(value.data(), end, number);
            if (ec != std::errc() || at != end || number < min || number > max)
                return "应为 " + range + " 之间的整数,而不是 " + value;
            return std::string();
        },
        "[" + std::to_string(min) + " - " + std::to_string(max) + "]", "IN_RANGE");
}

CLI::Validator OneOf(std::vector<std::string> choices) {
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i)
        list += (i == 0 ? "" : i + 1 == choices.size() ? " 或 " : "、") + choices[i];
    return CLI::Validator(
        [choices, list](std::string& value) {
            if (std::find(choices.begin(), choices.end(), value) != choices.end())
                return std::string();
            return "应为 " + list + ",而不是 " + value;
        },
        "", "ONE_OF");
}

namespace {

// CLI11's own texts for what it finds wrong, in the program's language.
std::string UsageErrorText(const CLI::App& app, const CLI::ParseError& error) {
    const std::string what = error.what();
    // The text after the first marker, or the whole message when the marker is absent.
    const auto after = [&what](std::string_view marker) {
        const std::size_t at = what.find(marker);
        return at == std::string::npos ? what : what.substr(at + marker.size());
    };
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) return "多余的参数: " + after(": ");
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        // A missing subcommand and an unknown one raise the same error; the leftover arguments
        // tell them apart.
        if (what.starts_with("A subcommand")) {
            const std::vector<std::string> rest = app.remaining();
            return rest.empty() ? "缺少命令" : "未知的命令: " + rest.front();
        }
        // 12 is the length of " is required", so "--config is required" becomes "缺少 --config".
        if (what.ends_with(" is required")) return "缺少 " + what.substr(0, what.size() - 12);
        return "缺少参数: " + what;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        // "NAME: 1 required T missing", or "Expected exactly 1 arguments to NAME, got 2".
        std::string name = what.substr(0, what.find(':'));
        if (const std::size_t to = what.find(" arguments to "); to != std::string::npos) {
            // 14 is the length of " arguments to "; the name ends at the following comma.
            name = what.substr(to + 14);
            name = name.substr(0, name.find(','));
        }
        return name + ": 缺少值或值的个数不对";
    }
    // Our validators speak for themselves: "NAME: 不能为空".
    if (dynamic_cast<const CLI::ValidationError*>(&error)) return what;
    return "命令行有误: " + what;
}

}  // namespace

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
        std::cerr << "corvane-cli: " << UsageErrorText(app, e) << "\n" << app.help();
        return kExitUsage;
    }
    // -1 cannot be an exit code here, so it tells the caller to run the command.
    return -1;
}

}  // namespace corvane::cli
