// What the bridge's processes show, checked for what they must not: a
// password and a private key's text; and an error's one line. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace bridge_test {

// What must appear in no output: `password`, and the key file's PEM
// armour and each line of its body.
inline std::vector<std::string> Secrets(const std::string& password, const std::string& keyFile) {
    std::vector<std::string> secrets = {password, "PRIVATE KEY"};
    std::istringstream key(child_process::ReadFile(keyFile));
    for (std::string line; std::getline(key, line);)
        if (!line.empty() && line.rfind("-----", 0) != 0) secrets.push_back(line);
    return secrets;
}

inline void ExpectNoneShown(const std::vector<std::string>& texts, const std::vector<std::string>& secrets) {
    ASSERT_GT(secrets.size(), 2u) << "the key file has no body";
    for (const std::string& text : texts)
        for (const std::string& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << "shown: " << secret << "\nin: " << text;
}

// `err` is one line, `prefix` and a reason that holds `fragment`.
inline void ExpectOneErrorLine(const std::string& err, const std::string& prefix,
                               const std::string& fragment) {
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_NE(err.find(fragment), std::string::npos) << err;
    EXPECT_TRUE(!err.empty() && err.find('\n') == err.size() - 1) << "not one line: " << err;
}

}  // namespace bridge_test
