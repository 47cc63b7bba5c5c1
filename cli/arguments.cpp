#include "cli/arguments.h"

namespace corvane::cli {

ParsedArguments ParseArguments(const std::vector<std::string>& arguments,
                               const OptionTable& options) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        const std::size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        if (options.flags.count(name) != 0 && !hasValue) {
            parsed.flags.insert(name);
        } else if (options.withValue.count(name) != 0) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    parsed.error = name + " needs a value";
                    return parsed;
                }
                value = arguments[++i];
            }
            parsed.values[name] = value;
        } else {
            parsed.error = "unknown option " + name;
            return parsed;
        }
    }
    return parsed;
}

}  // namespace corvane::cli
