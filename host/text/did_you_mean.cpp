#include "host/text/did_you_mean.h"

#include <algorithm>
#include <cctype>

namespace plexa_host {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edit distance in tenths: a letter inserted, removed, replaced or two
// neighbours swapped cost 10; a letter that differs only in case costs 1, so
// that "svrid" finds "SvrID" before any real typo does.
int Distance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i) * 10;
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j) * 10;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            int change = a[i - 1] == b[j - 1] ? 0 : Lower(a[i - 1]) == Lower(b[j - 1]) ? 1 : 10;
            int best = std::min({d[i - 1][j] + 10, d[i][j - 1] + 10, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                best = std::min(best, d[i - 2][j - 2] + 10);
            d[i][j] = best;
        }
    }
    return d[n][m];
}

}  // namespace

std::string NearestName(const std::string& typed, const std::vector<std::string>& known) {
    // One or two letters ("-x") are too short to tell a typo from another name.
    if (typed.size() < 3) return "";
    std::string nearest;
    int nearestDistance = 0;
    for (const std::string& name : known) {
        const int distance = Distance(typed, name);
        if (nearest.empty() || distance < nearestDistance) {
            nearest = name;
            nearestDistance = distance;
        }
    }
    // Up to one typo in four letters, at least one, at most three.
    const int allowed = 10 * static_cast<int>(std::clamp<size_t>(typed.size() / 4, 1, 3)) + 9;
    if (nearest.empty() || nearestDistance > allowed || nearestDistance == 0) return "";
    return nearest;
}

std::vector<std::string> NamesBegunBy(const std::string& typed, const std::vector<std::string>& known) {
    const size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
    std::vector<std::string> begun;
    if (letters < 2) return begun;
    for (const std::string& name : known)
        if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0) begun.push_back(name);
    return begun;
}

std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known) {
    constexpr size_t kMostNamed = 3;
    const std::vector<std::string> begun = NamesBegunBy(typed, known);
    if (!begun.empty() && begun.size() <= kMostNamed) {
        std::string names = begun.front();
        for (size_t i = 1; i < begun.size(); ++i) names += (i + 1 == begun.size() ? " or " : ", ") + begun[i];
        return "; did you mean " + names + "?";
    }
    const std::string nearest = NearestName(typed, known);
    return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
}

}  // namespace plexa_host
