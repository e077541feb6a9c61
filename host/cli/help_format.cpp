#include "host/cli/help_format.h"

#include <sstream>
#include <vector>

namespace plexa_host {

namespace {

// Where descriptions start, counted from 0. The label "  --verbose" takes 11 columns and is padded
// with 15 spaces.
constexpr size_t kLabelColumn = 26;

// Columns of UTF-8 text: one per character.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", two bytes long,
    // counts as one column.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

// The value an option takes, as help shows it: the declared name without
// what validators add, never one of CLI11's own type names.
std::string ValueName(const CLI::Option* option) {
    std::string name = option->get_type_name();
    // CLI11 appends a validator's text after a colon: "INT:INT in [1 - 10]" is cut to "INT" and
    // then shown as "N".
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.erase(colon);
    if (name == "INT" || name == "UINT") return "N";
    if (name == "FLOAT") return "NUMBER";
    if (name.empty() || name == "TEXT" || name == "BOOLEAN") return "VALUE";
    return name;
}

std::string Label(const CLI::Option* option) {
    // A purely positional argument has no dashed form to list, so its plain name is the label.
    if (option->get_positional() && option->get_lnames().empty() && option->get_snames().empty())
        return option->get_name();
    std::string label;
    for (const std::string& s : option->get_snames()) label += (label.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
    // An expected maximum of 0 marks a flag, which takes no value. A minimum of 0 makes the value
    // optional, as in "-l, --level [N]".
    if (option->get_expected_max() == 0) return label;
    const std::string value = ValueName(option);
    return label + (option->get_expected_min() == 0 ? " [" + value + "]" : " " + value);
}

// A footer as paragraphs: lines that begin at the margin run together and
// are wrapped anew (their breaks were only where the source broke them);
// indented lines (examples, lists) keep their breaks and, when too long,
// go on 4 columns further in.
std::string FitLines(const std::string& text, size_t width) {
    std::string out;
    std::string paragraph;
    auto endParagraph = [&] {
        if (!paragraph.empty()) out += WrapText(paragraph, 0, 0, width) + "\n";
        paragraph.clear();
    };
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t lead = line.find_first_not_of(' ');
        if (lead == std::string::npos) {
            endParagraph();
            out += "\n";
        } else if (lead == 0) {
            paragraph += (paragraph.empty() ? "" : " ") + line;
            // A heading ("Examples:") stands alone.
            if (line.back() == ':') endParagraph();
        } else {
            endParagraph();
            out += std::string(lead, ' ') + WrapText(line.substr(lead), lead, lead + 4, width) + "\n";
        }
    }
    endParagraph();
    return out;
}

}  // namespace

// `first` is the column the caller has already reached, so the first line gets no indent and later
// ones get `indent`. A single line break in the text counts as a space; two or more start a new
// paragraph.
std::string WrapText(const std::string& text, size_t first, size_t indent, size_t width) {
    std::string out;
    size_t column = first;
    bool lineEmpty = true;
    size_t at = 0;
    int newlines = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\n' || text[at] == '\t') {
            if (text[at] == '\n') ++newlines;
            ++at;
            continue;
        }
        size_t end = text.find_first_of(" \n\t", at);
        if (end == std::string::npos) end = text.size();
        // "e.g." stays with its example, an option with its value.
        for (int joined = 0; joined < 2 && end < text.size(); ++joined) {
            // Finds the last word of the unit built so far, since each round may have added one.
            // Two rounds are enough to keep "e.g. --seed 5" together.
            const size_t last = text.find_last_of(" \n\t", end - 1);
            const std::string word =
                text.substr(last == std::string::npos || last < at ? at : last + 1,
                            end - (last == std::string::npos || last < at ? at : last + 1));
            // An option followed by punctuation, such as "--seed,", ends its phrase and takes no
            // value with it.
            const bool option = word.size() > 1 && word[0] == '-' &&
                                std::string(",;:.)").find(word.back()) == std::string::npos;
            if (word != "e.g." && !option) break;
            const size_t next = text.find_first_not_of(" \n\t", end);
            // A word that starts with a dash is another option, not a value; only "e.g." may be
            // joined to one.
            if (next == std::string::npos || (text[next] == '-' && word != "e.g.")) break;
            end = text.find_first_of(" \n\t", next);
            if (end == std::string::npos) end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        // Blank lines before the first word open no paragraph, as `out` is still empty.
        if (newlines >= 2 && !out.empty()) {
            out += "\n\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        } else if (!lineEmpty && column + 1 + Columns(word) > width) {
            // The 1 is the space before the word: from column 70 with width 80, 9 more columns
            // still fit and 10 do not. A word wider than the whole line is placed on an empty one
            // and left to stick out.
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += Columns(word);
        lineEmpty = false;
        newlines = 0;
        at = end;
    }
    return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
    if (name.empty()) name = app->get_name();
    std::string out = "Usage: " + name;
    std::vector<const CLI::Option*> positionals;
    for (const CLI::Option* option : app->get_options())
        if (option->get_positional() && !option->get_group().empty()) positionals.push_back(option);
    out += " [OPTIONS]";
    for (const CLI::Option* option : positionals)
        out += option->get_required() ? " " + option->get_name() + "..." : " [" + option->get_name() + "]";
    // An empty group is CLI11's way of hiding an entry; such commands and options appear nowhere
    // in the help.
    const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
    if (!commands.empty()) out += "\n       " + name + " COMMAND [OPTIONS]";
    out += "\n\n";
    if (!app->get_description().empty()) out += WrapText(app->get_description(), 0, 0, kWidth) + "\n\n";

    // Groups in the order their first option was declared; in each group the
    // positionals first and help last.
    std::vector<std::string> groups;
    for (const CLI::Option* option : app->get_options()) {
        const std::string& group = option->get_group();
        if (group.empty()) continue;
        bool seen = false;
        for (const std::string& g : groups) seen = seen || g == group;
        if (!seen) groups.push_back(group);
    }
    const CLI::Option* help = app->get_help_ptr();
    for (const std::string& group : groups) {
        std::vector<const CLI::Option*> listed;
        for (const CLI::Option* option : positionals)
            if (option->get_group() == group) listed.push_back(option);
        for (const CLI::Option* option : app->get_options())
            if (option->get_group() == group && !option->get_positional() && option != help)
                listed.push_back(option);
        if (help != nullptr && help->get_group() == group) listed.push_back(help);
        out += group + ":\n";
        for (const CLI::Option* option : listed) {
            const std::string label = "  " + Label(option);
            out += label;
            size_t column = Columns(label);
            // At least two spaces must separate label and description, so a label of 25 columns or
            // more gets a line of its own. This also keeps the unsigned subtraction below from
            // wrapping.
            if (column + 2 > kLabelColumn) {
                out += "\n";
                column = 0;
            }
            out += std::string(kLabelColumn - column, ' ');
            out += WrapText(option->get_description(), kLabelColumn, kLabelColumn, kWidth) + "\n";
        }
        out += "\n";
    }
    if (!commands.empty()) {
        out += "Commands (" + name + " COMMAND --help tells more):\n";
        for (const CLI::App* command : commands) {
            std::string summary = command->get_description();
            // Only the first sentence is listed, with its full stop: "Runs a chain. Needs a file."
            // becomes "Runs a chain."
            const size_t stop = summary.find(". ");
            if (stop != std::string::npos) summary.erase(stop + 1);
            const std::string label = "  " + command->get_name();
            out += label + std::string(kLabelColumn - Columns(label), ' ') +
                   WrapText(summary, kLabelColumn, kLabelColumn, kWidth) + "\n";
        }
        out += "\n";
    }
    std::string footer = app->get_footer();
    while (!footer.empty() && footer[0] == '\n') footer.erase(0, 1);
    // The part above already ends in a blank line, so the footer's own leading line breaks were
    // removed first.
    if (!footer.empty()) out += FitLines(footer, kWidth);
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    // Whichever part came last, the text now ends in a single line break.
    return out;
}

}  // namespace plexa_host
