/*
 * Checks a parsed summary against tables that say which kind of value each known member must hold.
 * CheckSummary settles the format first, since it decides which tables apply; CheckMembers then
 * walks a table, reads each member that is present through JsonMembers, and goes down into inner
 * objects and lists by the tables its rules point to. The values read are thrown away: what counts
 * is whether the reader accepted them. The tables are filled while the program starts, so
 * CheckSummary must not be called from another file's static initialiser.
 */
#include "host/results/summary_check.h"

#include <vector>

#include "host/results/json_reader.h"

namespace plexa_host {

namespace {

// Picks the read that CheckMembers makes for a member. A new kind needs its own case in that
// switch, which has no default: without one the member would pass unread.
enum class Kind {
    Text,
    Count,
    Signed,  // a whole number that may be below 0 (-1: not known)
    Number,  // 0 or more, fractions allowed
    Percent,
    Flag,
    Texts,      // an object whose every member is a text
    Counts,     // an object whose every member is a count
    TextList,   // a list of texts
    CountList,  // a list of counts
    Buckets,    // [[upper bound ns, count], ...]
    Spectrum,   // [[percentile, ns], ...]
    CountRows,  // [[count, ...], ...]
    Object,
    ObjectList,
};

// One line of a table. An Object or ObjectList rule must point inner at a table, since
// CheckMembers follows the pointer without testing it for null. The tables pointed to live as long
// as the program.
struct Rule {
    const char* key;
    Kind kind;
    const std::vector<Rule>* inner = nullptr;  // Object and ObjectList: their members
    bool required = false;                     // else checked only where it is there
};

// Both bounds are derived from kMostJsonCount, so a change there moves them together. This one
// bounds values with fractions and so is a double.
constexpr double kMostNumber = static_cast<double>(kMostJsonCount);
// Used with either sign: a Signed member may lie from -kMostSigned to kMostSigned, which lets -1
// through.
constexpr int64_t kMostSigned = static_cast<int64_t>(kMostJsonCount);

// The members PutLatency writes under latency_ns. The mean is an average and may have a fraction,
// such as 1234.568, so it is a Number while the others are whole.
const std::vector<Rule> kLatency = {{"samples", Kind::Count}, {"min", Kind::Count}, {"mean", Kind::Number},
                                    {"p50", Kind::Count},     {"p90", Kind::Count}, {"p99", Kind::Count},
                                    {"p99_9", Kind::Count},   {"max", Kind::Count}};
// The resolution is written as one divided by LatencyBuckets::kSub, a fraction, and so cannot be a
// Count.
const std::vector<Rule> kHistogram = {
    {"bucket", Kind::Text}, {"resolution", Kind::Number}, {"buckets", Kind::Buckets}};
// Service times keep their buckets in the same object as their percentiles, where the latency has
// a histogram_ns beside it, so this one table covers both.
const std::vector<Rule> kServiceTime = {
    {"samples", Kind::Count}, {"p50", Kind::Count}, {"p90", Kind::Count},      {"p99", Kind::Count},
    {"p99_9", Kind::Count},   {"max", Kind::Count}, {"buckets", Kind::Buckets}};
// below_target_pct has an upper bound of its own: 100 passes and 100.1 is refused. staged is
// written only when it is true, so a rate without it is normal.
const std::vector<Rule> kRate = {{"target_per_s", Kind::Number},
                                 {"senders", Kind::Count},
                                 {"started", Kind::Count},
                                 {"measured_s", Kind::Number},
                                 {"achieved_per_s", Kind::Number},
                                 {"below_target_pct", Kind::Percent},
                                 {"held", Kind::Flag},
                                 {"staged", Kind::Flag}};
// One entry of the threads list in kBench. It stands before kBench because that table takes its
// address; the other inner tables come before their users for the same reason.
const std::vector<Rule> kBenchThread = {{"thread", Kind::Count},
                                        {"cycles", Kind::Count},
                                        {"interval_ms", Kind::Count},
                                        {"reports", Kind::Count},
                                        {"cycles_per_s", Kind::Number}};
// Comes into play only where a summary has a bench member, which SummaryToJson writes in bench
// mode alone.
const std::vector<Rule> kBench = {{"lines_seen", Kind::Flag},
                                  {"threads_configured", Kind::Count},
                                  {"threads_reported", Kind::Count},
                                  {"reports_in_warmup", Kind::Count},
                                  {"cycles", Kind::Count},
                                  {"cycles_per_s", Kind::Number},
                                  {"threads", Kind::ObjectList, &kBenchThread}};
// The members from started on are there only in records of a paced run. As none of the rules is
// required, one table serves both sorts of record. Figures that a side adds under other names are
// not listed and pass unread.
const std::vector<Rule> kSeriesRecord = {
    {"t_s", Kind::Number},           {"seconds", Kind::Number},       {"warmup", Kind::Flag},
    {"answers", Kind::Count},        {"answers_per_s", Kind::Number}, {"p50_ns", Kind::Count},
    {"p99_ns", Kind::Count},         {"max_ns", Kind::Count},         {"refused", Kind::Count},
    {"timed_out", Kind::Count},      {"live_messages", Kind::Signed}, {"cycles", Kind::Count},
    {"started", Kind::Count},        {"started_per_s", Kind::Number}, {"service_p50_ns", Kind::Count},
    {"service_p99_ns", Kind::Count}, {"service_max_ns", Kind::Count}, {"target_per_s", Kind::Number}};
// Shared by the latency and the service time of a stage, which carry two percentiles each and no
// buckets.
const std::vector<Rule> kStagePercentiles = {{"p50", Kind::Count}, {"p99", Kind::Count}};
// target_requests is a Count although the stage figures hold it as a floating-point number:
// StagesJson rounds it to a whole one before it is written.
const std::vector<Rule> kStage = {{"index", Kind::Count},
                                  {"start_s", Kind::Number},
                                  {"duration_s", Kind::Number},
                                  {"from_per_s", Kind::Number},
                                  {"to_per_s", Kind::Number},
                                  {"measured_s", Kind::Number},
                                  {"target_requests", Kind::Count},
                                  {"started", Kind::Count},
                                  {"achieved_per_s", Kind::Number},
                                  {"held", Kind::Flag},
                                  {"latency_ns", Kind::Object, &kStagePercentiles},
                                  {"service_time_ns", Kind::Object, &kStagePercentiles}};
// The names inside args and answer are free and only their values are checked, so a new argument
// needs no change here. The values must be texts even for numbers: "8" passes and 8 is refused.
const std::vector<Rule> kSettings = {{"args", Kind::Texts}, {"answer", Kind::Texts}};
// Shorter than kLatency. A mean or p90 in a host's latency is no error; it is simply not checked.
const std::vector<Rule> kHostLatency = {
    {"samples", Kind::Count}, {"p50", Kind::Count}, {"p99", Kind::Count}, {"max", Kind::Count}};
const std::vector<Rule> kHostHistogram = {{"buckets", Kind::Buckets}};
// The name is the only required member in these tables: a host entry without it is refused, while
// an entry with nothing but a name passes. The nullptr fills inner so that the initialiser can
// reach required.
const std::vector<Rule> kServeHost = {{"name", Kind::Text, nullptr, true},
                                      {"answered", Kind::Count},
                                      {"late", Kind::Count},
                                      {"refused", Kind::Count},
                                      {"longest_silence_ms", Kind::Count},
                                      {"longest_silence_from_ms", Kind::Count},
                                      {"latency_ns", Kind::Object, &kHostLatency},
                                      {"histogram_ns", Kind::Object, &kHostHistogram},
                                      {"latency_from", Kind::Text}};
// A bridge's own figures, under its transport's name ("nats", "amqp", "mqtt").
const std::vector<Rule> kBridge = {{"published", Kind::Count},
                                   {"answered", Kind::Count},
                                   {"registrations", Kind::Count},
                                   {"timed_out", Kind::Count},
                                   {"late", Kind::Count},
                                   {"refused", Kind::Count},
                                   {"refused_by_serve", Kind::Count},
                                   {"undeliverable", Kind::Count},
                                   {"malformed", Kind::Count},
                                   {"no_responders", Kind::Count},
                                   {"registration_resends", Kind::Count},
                                   {"registration_repeats", Kind::Count},
                                   {"answered_at_stop", Kind::Count},
                                   {"open_at_stop", Kind::Count},
                                   {"disconnects", Kind::Count},
                                   {"reconnects", Kind::Count},
                                   {"disconnected_s", Kind::Number},
                                   {"lost", Kind::Flag},
                                   {"timed_out_unnamed", Kind::Count},
                                   {"serve_warnings", Kind::TextList},
                                   {"hosts", Kind::ObjectList, &kServeHost},
                                   {"per_second_columns", Kind::TextList},
                                   {"per_second", Kind::CountRows},
                                   {"refused_by_broker", Kind::Count},
                                   {"target", Kind::Flag}};

// A run's summary, and what merge and conduct write of several.
const std::vector<Rule> kRunSummary = {{"mode", Kind::Text},
                                       {"send_flag", Kind::Count},
                                       {"chain", Kind::Text},
                                       {"module", Kind::Text},
                                       {"module_service", Kind::Text},
                                       {"module_version", Kind::Signed},
                                       {"module_built", Kind::Text},
                                       {"host", Kind::Text},
                                       {"start_utc", Kind::Text},
                                       {"end_utc", Kind::Text},
                                       {"settings", Kind::Object, &kSettings},
                                       {"stopped_by", Kind::Text},
                                       {"duration_s", Kind::Number},
                                       {"warmup_s", Kind::Number},
                                       {"answered_in_warmup", Kind::Count},
                                       {"answered", Kind::Count},
                                       {"answers_per_s", Kind::Number},
                                       {"latency_kind", Kind::Text},
                                       {"latency_ns", Kind::Object, &kLatency},
                                       {"percentiles_ns", Kind::Spectrum},
                                       {"histogram_ns", Kind::Object, &kHistogram},
                                       {"rate", Kind::Object, &kRate},
                                       {"service_time_ns", Kind::Object, &kServiceTime},
                                       {"stages", Kind::ObjectList, &kStage},
                                       {"bench", Kind::Object, &kBench},
                                       {"refused_puts", Kind::Count},
                                       {"refused_forwards", Kind::Count},
                                       {"timed_out", Kind::Count},
                                       {"module_error_lines", Kind::Count},
                                       {"refusal_error_lines", Kind::Count},
                                       {"errors", Kind::Count},
                                       {"thresholds_missed", Kind::TextList},
                                       {"series", Kind::ObjectList, &kSeriesRecord},
                                       {"live_messages", Kind::Signed},
                                       {"live_packers", Kind::Count},
                                       {"bodies_not_kept", Kind::Signed},
                                       {"nats", Kind::Object, &kBridge},
                                       {"amqp", Kind::Object, &kBridge},
                                       {"mqtt", Kind::Object, &kBridge},
                                       {"threads_left", Kind::Signed},
                                       {"send_flags", Kind::CountList},
                                       {"merged_from", Kind::Count},
                                       {"inputs", Kind::TextList}};

// A serve's summary is checked against this table and then against kRunSummary as well. A name
// found in both, such as host, duration_s or inputs, must therefore have the same kind in both, or
// a value good for one table would be refused by the other.
const std::vector<Rule> kServeSummary = {{"role", Kind::Text},
                                         {"transport", Kind::Text},
                                         {"server", Kind::Text},
                                         {"source", Kind::Text},
                                         {"name", Kind::Text},
                                         {"subject", Kind::Text},
                                         {"queue", Kind::Text},
                                         {"workers", Kind::Count},
                                         {"host", Kind::Text},
                                         {"start_utc", Kind::Text},
                                         {"end_utc", Kind::Text},
                                         {"stopped_by", Kind::Text},
                                         {"duration_s", Kind::Number},
                                         {"served", Kind::Count},
                                         {"served_per_s", Kind::Number},
                                         {"registrations", Kind::Count},
                                         {"per_sender", Kind::Counts},
                                         {"other_sender", Kind::Count},
                                         {"malformed", Kind::Count},
                                         {"publish_failed", Kind::Count},
                                         {"no_reply_subject", Kind::Count},
                                         {"refused_pending", Kind::Count},
                                         {"refused", Kind::Count},
                                         {"dropped", Kind::Count},
                                         {"duplicated", Kind::Count},
                                         {"delayed", Kind::Count},
                                         {"misaddressed", Kind::Count},
                                         {"disconnects", Kind::Count},
                                         {"reconnects", Kind::Count},
                                         {"disconnected_s", Kind::Number},
                                         {"lost", Kind::Flag},
                                         {"merged_from", Kind::Count},
                                         {"inputs", Kind::TextList}};

// Checks a list of two-item lists. In a spectrum the first item is a percentile from 0 to 100 with
// fractions allowed, as in [99.9, 1200]; in buckets it is a count of nanoseconds, so 99.9 would be
// refused. The second item is a count in both. Order and repeats are not looked at, and an empty
// list passes.
void CheckPairs(JsonList list, bool spectrum) {
    for (size_t i = 0; i < list.Size(); ++i) {
        JsonList pair = list.List(i);
        // A pair must have exactly two items. Without this return the reads below would ask a
        // shorter pair for items it does not have.
        if (!pair.Items(2, 2)) return;
        double percentile = 0;
        // Takes both reads of a bucket in turn, since neither value is kept.
        uint64_t count = 0;
        if (spectrum)
            pair.Number(0, &percentile, 0, 100);
        else
            pair.Count(0, &count);
        pair.Count(1, &count);
    }
}

// Goes through the rules in table order, so of two bad members the one listed first in the table
// is reported, wherever they stand in the document. The reader is passed by value and callers test
// Ok() on their own copy afterwards, so this depends on the copies sharing one error state.
void CheckMembers(JsonMembers members, const std::vector<Rule>& rules) {
    // Places for the reads to put their values, reused from rule to rule and not looked at
    // afterwards.
    std::string text;
    uint64_t count = 0;
    int64_t whole = 0;
    double number = 0;
    bool flag = false;
    for (const Rule& rule : rules) {
        // Ends the walk once something has failed, be it the previous member or one deeper down in
        // an inner object, so the later rules are not tried on a summary that is already refused.
        if (!members.Ok()) return;
        // An absent optional member is passed over. An absent required one goes on to its read,
        // and it is that read which refuses it.
        if (!members.Has(rule.key) && !rule.required) continue;
        switch (rule.kind) {
            case Kind::Text:
                members.Text(rule.key, &text);
                break;
            case Kind::Count:
                members.Count(rule.key, &count);
                break;
            case Kind::Signed:
                members.Whole(rule.key, &whole, -kMostSigned, kMostSigned);
                break;
            case Kind::Number:
                members.Number(rule.key, &number, 0, kMostNumber);
                break;
            case Kind::Percent:
                members.Number(rule.key, &number, 0, 100);
                break;
            case Kind::Flag:
                members.Flag(rule.key, &flag);
                break;
            // The member names of such objects are not known beforehand, as with per_sender, so
            // all their members are checked alike and not by a table.
            case Kind::Texts:
                members.Object(rule.key).AllTexts();
                break;
            case Kind::Counts:
                members.Object(rule.key).AllCounts();
                break;
            // One item that is not a text is enough to refuse the summary. An empty list passes,
            // since the loop does not run.
            case Kind::TextList: {
                JsonList list = members.List(rule.key);
                for (size_t i = 0; i < list.Size(); ++i) list.Text(i, &text);
                break;
            }
            case Kind::CountList: {
                JsonList list = members.List(rule.key);
                for (size_t i = 0; i < list.Size(); ++i) list.Count(i, &count);
                break;
            }
            case Kind::Buckets:
                CheckPairs(members.List(rule.key), false);
                break;
            case Kind::Spectrum:
                CheckPairs(members.List(rule.key), true);
                break;
            // Rows may differ in length or be empty: only the items are checked, and the length of
            // a row is not compared with per_second_columns.
            case Kind::CountRows: {
                JsonList rows = members.List(rule.key);
                for (size_t i = 0; i < rows.Size(); ++i) {
                    JsonList row = rows.List(i);
                    for (size_t j = 0; j < row.Size(); ++j) row.Count(j, &count);
                }
                break;
            }
            // The recursion goes as deep as the tables do, however deeply the document is nested.
            // The longest path is run summary, bridge, host and host latency, four tables in all.
            case Kind::Object:
                CheckMembers(members.Object(rule.key), *rule.inner);
                break;
            // Every entry is checked on its own against the same inner table, so the entries of
            // one list need not carry the same optional members.
            case Kind::ObjectList: {
                JsonList list = members.List(rule.key);
                for (size_t i = 0; i < list.Size(); ++i) CheckMembers(list.Object(i), *rule.inner);
                break;
            }
        }
    }
}

}  // namespace

// The format is the only top-level member that must be there: a summary holding nothing but a
// known format passes. A true result therefore says that the known members present are well
// formed, not that a given member exists. On success *error is left as it was.
bool CheckSummary(const Json& summary, const std::string& place, std::string* error) {
    JsonMembers members(summary, place);
    std::string format;
    members.Text("format", &format);
    // Ok() is tested first so that a format which is missing or not a text keeps the reader's own
    // message. The text found is quoted up to 40 bytes. That cut can fall inside a UTF-8
    // character, so the dump is told to replace broken bytes, where the library's default is to
    // throw.
    if (members.Ok() && format != kRunSummaryFormat && format != kServeSummaryFormat)
        members.Refuse("format",
                       "expected \"" + std::string(kRunSummaryFormat) + "\" or \"" + kServeSummaryFormat +
                           "\", found text " +
                           Json(format.substr(0, 40)).dump(-1, ' ', false, Json::error_handler_t::replace));
    // A serve's summary has members of its own; those merge reads of every summary are checked in both.
    if (members.Ok() && format == kServeSummaryFormat) CheckMembers(members, kServeSummary);
    // Runs for both formats, but not after a failure in the serve's own table, whose message is
    // then the one to report.
    if (members.Ok()) CheckMembers(members, kRunSummary);
    if (members.Ok()) return true;
    *error = members.Error();
    return false;
}

}  // namespace plexa_host
