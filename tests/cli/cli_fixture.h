#pragma once

// A test that runs corvane-cli as a child in a temporary data folder and
// keeps what each run printed, and what all of them printed together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/settings.h"
#include "tests/cli/child_process.h"
#include "tests/common/temp_dir.h"

namespace corvane::testing {

class CliFixture : public ::testing::Test {
protected:
    int Cli(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(),
                         {ExecutableDir() + "/corvane-cli", "--config", config_});
        ChildProcess child(arguments, input);
        const int code = child.Wait();
        out_ += child.Out();
        err_ += child.Err();
        lastOut_ = child.Out();
        lastErr_ = child.Err();
        return code;
    }

    TempDir temp_;
    std::string data_ = temp_.path() + "/data";
    std::string config_ = temp_.path() + "/corvane.toml";
    std::string out_, err_, lastOut_, lastErr_;
};

}  // namespace corvane::testing
