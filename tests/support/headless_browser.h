// A report opened in a real browser: Debian's chromium, headless, with a new
// empty profile and nothing of its own reaching out (no first-run, sync,
// component updates or background traffic). The page's DOM after it loaded
// is read back (--dump-dom), with the state the report's script leaves in
// #report-state; a screenshot is taken the same way. POSIX only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace headless_browser {

// PLEXA_CHROMIUM when set, else chromium (or chromium-browser) on PATH; "" when there is none.
inline std::string Find() {
    if (const char* set = std::getenv("PLEXA_CHROMIUM"); set != nullptr && *set != '\0') return set;
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        at = end + 1;
    }
    return "";
}

struct Page {
    bool opened = false;  // the browser ran and printed a DOM
    std::string dom;
    std::string log;       // the browser's standard error, for a failure's message
    nlohmann::json state;  // #report-state; null when the script never got there
};

// Runs the browser on `args` + the file's URL; its standard output.
inline bool Run(const std::string& browser, std::vector<std::string> args, const std::string& file,
                const std::string& tmp, std::string* out, std::string* log) {
    const std::string stem = child_process::UniqueStem(tmp, "browser");
    const std::string profile = stem + "_profile";
    std::filesystem::create_directories(profile);
    std::vector<std::string> all = {"--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + profile};
    // Its sandbox cannot start for root (CI runs as root; people do not).
    if (geteuid() == 0) all.push_back("--no-sandbox");
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("file://" + std::filesystem::absolute(file).string());
    child_process::Plan plan;
    plan.program = browser;
    plan.args = all;
    plan.outPath = stem + ".out";
    plan.errPath = stem + ".err";
    child_process::Child child(plan);
    bool ended = child.Started() && child.WaitFor(std::chrono::seconds(60));
    if (!ended) child.Kill();
    *out = child.Out();
    *log = child.Err();
    std::filesystem::remove_all(profile);
    std::filesystem::remove(plan.outPath);
    std::filesystem::remove(plan.errPath);
    return ended && child.ExitStatus() == 0;
}

inline Page Open(const std::string& browser, const std::string& file, const std::string& tmp) {
    Page page;
    page.opened = Run(browser, {"--window-size=1300,1000", "--dump-dom"}, file, tmp, &page.dom, &page.log) &&
                  page.dom.find("</html>") != std::string::npos;
    const std::string open = "<script type=\"application/json\" id=\"report-state\">";
    const size_t at = page.dom.find(open);
    if (at == std::string::npos) return page;
    const size_t from = at + open.size();
    const size_t end = page.dom.find("</script>", from);
    page.state = nlohmann::json::parse(page.dom.substr(from, end - from), nullptr, false);
    if (page.state.is_discarded()) page.state = nullptr;
    return page;
}

// A PNG of the page's first `height` pixels at `width`; false with the browser's log.
inline bool Screenshot(const std::string& browser, const std::string& file, const std::string& png, int width,
                       int height, const std::string& tmp, std::string* log) {
    std::string out;
    const bool ran =
        Run(browser,
            {"--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
             "--screenshot=" + png},
            file, tmp, &out, log);
    struct stat st {};
    return ran && stat(png.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace headless_browser
