// What the tests of whole runs share: the examples' chains, the module's
// arguments every run adds, and a JSON summary read back with nlohmann.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_process.h"

namespace cli_test {

inline std::string Example(const char* name) { return std::string(PLEXA_EXAMPLES_DIR) + "/" + name; }

// `args` and the built module, no progress line, the module's own code page.
inline std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.end(), {"--module", PLEXA_MODULE_FILE, "--no-progress", "--encoding", "gbk"});
    return args;
}

inline nlohmann::ordered_json ReadJson(const std::string& path) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(ReadFile(path), nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << path << ":\n" << ReadFile(path);
    return json;
}

}  // namespace cli_test
