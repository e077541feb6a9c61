// Reading plexa-host's summary lines in the command-line tests.
#pragma once

#include <cstdlib>
#include <string>

namespace cli_test {

// GBK and UTF-8 forms of the client's first asynchronous line, 异步测试！！！
inline const std::string kAsyncLineGbk = "\xd2\xec\xb2\xbd\xb2\xe2\xca\xd4\xa3\xa1\xa3\xa1\xa3\xa1\n";
inline const std::string kAsyncLineUtf8 = "异步测试！！！\n";

// The value of a summary line "[plexa-host] <label>   <value>", or "" when absent.
inline std::string SummaryText(const std::string& out, const std::string& label) {
    const std::string key = "[plexa-host] " + label + " ";
    size_t at = out.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    while (at < out.size() && out[at] == ' ') ++at;
    size_t end = out.find('\n', at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The leading number of a summary line's value; -1 when the line is absent.
inline long long SummaryNumber(const std::string& out, const std::string& label) {
    std::string text = SummaryText(out, label);
    if (text.empty()) return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace cli_test
