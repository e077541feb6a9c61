// The --help text of plexa-host and its commands: options grouped as they
// are declared, each as "-d, --duration SECONDS" with its description
// wrapped to fit 80 columns, no type names or validator texts, then the
// commands and the footer (exit statuses, examples).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace plexa_host {

class HelpFormatter : public CLI::Formatter {
public:
    static constexpr size_t kWidth = 80;
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

// `text` re-wrapped into lines of at most `width` columns, the first starting
// at column `first` (already written by the caller), the others indented by
// `indent` spaces. Blank lines in `text` are kept as paragraph breaks.
std::string WrapText(const std::string& text, size_t first, size_t indent, size_t width);

}  // namespace plexa_host
