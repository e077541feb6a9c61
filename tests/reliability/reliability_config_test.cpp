// Bad configuration through the built plexa-host, run as a process: every
// key of the client's <args> and <sub> with every kind of bad value, the
// public node, and chain files that cannot be read. Each gets its documented
// result and, where one is due, a clear message; none crashes or hangs.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/reliability/reliability_chain.h"
#include "tests/reliability/reliability_process.h"

namespace reliability {
namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Check turns these into conditions on the summary's "requests answered": Zero demands 0, Positive
// demands more than 0, and Any only needs the figure to be there. Zero and Any also let the wanted
// exit status change from 0 to 7.
enum class Answered { Any, Zero, Positive };

// The defaults describe a run that goes well: status 0, no report line of the client and at least
// one answer. A case therefore sets only what differs. With a non-zero exitStatus only that
// status, errHas and the absence of a summary count; the answered and stdout fields are not looked
// at.
struct Expected {
    int exitStatus = 0;
    std::string errHas;  // empty: no report line of the client at all
    Answered answered = Answered::Positive;
    std::string outHas;
    std::string outLacks;  // must not appear on stdout
};

struct ConfigCase {
    // Must be unique among all cases, because the chain file and the path given to RunProcess are
    // both built from it and runs overlap in time.
    std::string name;
    std::string chainText;  // written to <name>.xml unless `chainPath` is given
    std::string chainPath;  // run with this path as it stands
    std::vector<std::string> extraArgs;
    Expected expected;
    // RunAll takes only addressSpaceBytes from here; the environment comes from SanitizerFriendly.
    ProcessLimits limits;
};

// 同步测试开始
constexpr char kSyncStart[] = "\xcd\xac\xb2\xbd\xb2\xe2\xca\xd4\xbf\xaa\xca\xbc";
// 异步测试！！！
constexpr char kAsyncStart[] = "\xd2\xec\xb2\xbd\xb2\xe2\xca\xd4\xa3\xa1\xa3\xa1\xa3\xa1";

// Twelve keys, each with a value that works, so that a case which changes one key shows the effect
// of that key alone. ArgsCases also walks this list to decide which keys to test, so a key added
// here is tested with every kind and may need a branch in ExpectedFor.
const Attributes& BaseArgs() {
    static const Attributes args{{"thread_num", "2"},      {"max_waiting_messages", "0"},
                                 {"max_delay_times", "0"}, {"send_flag", "0"},
                                 {"sendthread_num", "2"},  {"send_num", "1000"},
                                 {"transfer_num", "100"},  {"wait_num", "50"},
                                 {"pack_size", "32"},      {"sleeptime", "0"},
                                 {"reg_wait_time", "0"},   {"synprint_count", "100"}};
    return args;
}

constexpr char kPub[] =
    "<pub><AppInfo AppName=\"cfg\" AppID=\"0001\" SvrName=\"norv\" SvrID=\"0002\"/></pub>";

// Works character by character, so the ampersand of an entity just written is not escaped again:
// a"b<c becomes a&quot;b&lt;c. The other characters may stand as they are inside a double-quoted
// attribute.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// Only the values of `args` are escaped. `sub` and `pub` go in as raw markup, which lets the
// callers pass elements with missing or odd attributes.
std::string Chain(const Attributes& args, const std::string& sub = "<sub id=\"1001\"/>",
                  const std::string& pub = kPub) {
    std::string text = "<chain service=\"norvclient\">" + pub + "<plugin><args";
    for (const auto& [key, value] : args) text += " " + key + "=\"" + Escape(value) + "\"";
    return text + "/>" + sub + "</plugin><answer workers=\"0\"/></chain>\n";
}

// A null `value` leaves the key out, while a pointer to an empty string keeps it as key="". The
// replacement stays at the key's old place, and a key that `base` lacks is not added. Dropping one
// key from BaseArgs gives eleven attributes instead of twelve.
Attributes With(const Attributes& base, const std::string& key, const std::string* value) {
    Attributes args;
    for (const auto& entry : base) {
        if (entry.first != key)
            args.push_back(entry);
        else if (value != nullptr)
            args.emplace_back(key, *value);
    }
    return args;
}

// A new kind needs an entry in kKinds to be run at all, and a case in KindName, KindValue and,
// unless it reads as 0, ReadAs.
enum class Kind { Missing, Empty, NotANumber, Zero, Negative, Beyond, BeyondNegative };
const Kind kKinds[] = {Kind::Missing,  Kind::Empty,  Kind::NotANumber,    Kind::Zero,
                       Kind::Negative, Kind::Beyond, Kind::BeyondNegative};

// The result becomes part of a file name, so it has to be unique and free of characters a path
// cannot take.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Missing:
            return "missing";
        case Kind::Empty:
            return "empty";
        case Kind::NotANumber:
            return "not_a_number";
        case Kind::Zero:
            return "zero";
        case Kind::Negative:
            return "negative";
        case Kind::Beyond:
            return "beyond_32_bits";
        case Kind::BeyondNegative:
            return "beyond_32_bits_negative";
    }
    return "?";
}

// Null means that the attribute is not written, which differs from the empty text of Kind::Empty.
// The two Beyond values have eleven digits and so lie outside the 32-bit range on either side.
const char* KindValue(Kind kind) {
    switch (kind) {
        case Kind::Missing:
            return nullptr;
        case Kind::Empty:
            return "";
        case Kind::NotANumber:
            return "many";
        case Kind::Zero:
            return "0";
        case Kind::Negative:
            return "-5";
        case Kind::Beyond:
            return "99999999999";
        case Kind::BeyondNegative:
            return "-99999999999";
    }
    return nullptr;
}

// What the configuration number rule makes of the value.
long long ReadAs(Kind kind) {
    // Values outside the 32-bit range are clamped to its nearer end, so 99999999999 is read as
    // 2147483647. Empty text, "many" and "0" all fall to the default and read as 0.
    switch (kind) {
        case Kind::Negative:
            return -5;
        case Kind::Beyond:
            return 2147483647;
        case Kind::BeyondNegative:
            return -2147483648LL;
        default:
            return 0;
    }
}

// True for the kinds that read as 0 or less. A missing key is left out although ReadAs gives 0 for
// it: an absent attribute gets its own default and is not reported as too small.
bool BelowOne(Kind kind) { return kind != Kind::Missing && kind != Kind::Beyond; }

// The documented result of `key` holding a value of `kind`.
Expected ExpectedFor(const std::string& key, Kind kind) {
    // Keys without a branch below, such as transfer_num or sleeptime, keep the defaults of
    // Expected: whatever the bad value, the run must answer requests and the client must stay
    // silent.
    Expected e;
    // The client's messages show the number after clamping, not the text of the file. For
    // send_num="-99999999999" the wanted line therefore starts with "send_num -2147483648 is below
    // 1".
    const std::string read = std::to_string(ReadAs(kind));
    if (key == "thread_num") {
        // Beyond: that many workers cannot be had, and the host is told.
        if (kind == Kind::Beyond) {
            e.exitStatus = 3;
            e.errHas = "no memory for 2147483647 workers";
        }
        // Negative: no worker at all, so no answer is ever taken (not even the registration's).
        if (kind == Kind::Negative || kind == Kind::BeyondNegative) e.answered = Answered::Zero;
    } else if (key == "send_num") {
        if (BelowOne(kind)) {
            e.errHas = "send_num " + read + " is below 1; the asynchronous senders send nothing";
            e.answered = Answered::Zero;
        }
    } else if (key == "sendthread_num") {
        // No message is due here, so errHas stays empty and Check insists that the client reports
        // nothing, even though no request is answered.
        if (BelowOne(kind)) e.answered = Answered::Zero;
        // Beyond: clamped to the most senders there can be, so no sender index 100
        // (线程：100开始发送) ever starts. Whether sender 99 gets to start within the
        // short run depends on the machine's speed, so only the absence is checked.
        if (kind == Kind::Beyond)
            e.outLacks =
                "\xcf\xdf\xb3\xcc\xa3\xba"
                "100\xbf\xaa\xca\xbc\xb7\xa2\xcb\xcd";
    } else if (key == "pack_size") {
        // Zero, empty and non-numeric sizes read as 0, which is allowed and brings no message.
        // Requests are still answered in the negative cases, since 0 takes the value's place.
        if (kind == Kind::Negative || kind == Kind::BeyondNegative)
            e.errHas = "pack_size " + read + " is below 0; 0 is used";
    } else if (key == "synprint_count") {
        if (BelowOne(kind)) e.errHas = "synprint_count " + read + " is below 1; 1000 is used";
    } else if (key == "reg_wait_time") {
        // Missing: the default second is the whole run.
        if (kind == Kind::Missing) e.answered = Answered::Any;
        // The clamped wait is far longer than the one-second run, so the run ends before a request
        // can be answered.
        if (kind == Kind::Beyond) e.answered = Answered::Zero;
    } else if (key == "send_flag") {
        // The kinds that read as 0, and the missing key, start the asynchronous test; the negative
        // and the clamped values start the synchronous one. The start lines are compared as GBK
        // bytes, which fits the --encoding gbk that RunAll passes.
        const bool sync = kind == Kind::Negative || kind == Kind::Beyond || kind == Kind::BeyondNegative;
        e.outHas = sync ? kSyncStart : kAsyncStart;
    }
    return e;
}

// Twelve keys times seven kinds, less the one pack_size case skipped below, gives 83 cases.
std::vector<ConfigCase> ArgsCases() {
    std::vector<ConfigCase> cases;
    for (const auto& [key, ignored] : BaseArgs()) {
        for (Kind kind : kKinds) {
            if (key == "pack_size" && kind == Kind::Beyond) continue;  // its own test below
            Attributes base = BaseArgs();
            // The report interval matters in the synchronous test.
            if (key == "synprint_count") {
                const std::string sync = "2";
                base = With(base, "send_flag", &sync);
            }
            // The null pointer has to be kept beside `text`, because `text` alone is empty for
            // both the missing and the empty kind.
            const char* value = KindValue(kind);
            std::string text = value != nullptr ? value : "";
            ConfigCase c;
            c.name = "args_" + key + "_" + KindName(kind);
            c.chainText = Chain(With(base, key, value != nullptr ? &text : nullptr));
            c.expected = ExpectedFor(key, kind);
            cases.push_back(c);
        }
    }
    return cases;
}

// Except for the list of 300 entries, each case here keeps the default Expected: a bad id or a
// faulty <in> entry must neither stop the run nor make the client report anything.
std::vector<ConfigCase> SubCases() {
    std::vector<ConfigCase> cases;
    for (Kind kind : kKinds) {
        const char* value = KindValue(kind);
        ConfigCase c;
        c.name = std::string("sub_id_") + KindName(kind);
        c.chainText =
            Chain(BaseArgs(), value == nullptr ? "<sub/>" : std::string("<sub id=\"") + value + "\"/>");
        cases.push_back(c);
    }
    const std::pair<const char*, const char*> entries[] = {
        {"in_without_name", "<in value=\"7\" type=\"I\"/>"},
        {"in_without_value", "<in name=\"a\" type=\"S\"/>"},
        {"in_without_type", "<in name=\"a\" value=\"x\"/>"},
        {"in_with_empty_type", "<in name=\"a\" value=\"x\" type=\"\"/>"},
        {"in_with_unknown_type", "<in name=\"a\" value=\"x\" type=\"Q\"/>"},
        {"in_int_beyond_32_bits", "<in name=\"a\" value=\"99999999999\" type=\"I\"/>"},
        {"in_empty_everything", "<in name=\"\" value=\"\" type=\"\"/>"},
    };
    for (const auto& [name, in] : entries) {
        ConfigCase c;
        c.name = std::string("sub_") + name;
        c.chainText = Chain(BaseArgs(), std::string("<sub id=\"1\"><inparams>") + in + "</inparams></sub>");
        cases.push_back(c);
    }
    // 300 entries exceed the 256 that are used, so 300 - 256 = 44 must be reported as left out.
    std::string many = "<sub id=\"1\"><inparams>";
    for (int i = 0; i < 300; ++i) many += "<in name=\"p" + std::to_string(i) + "\" value=\"1\" type=\"I\"/>";
    ConfigCase c;
    c.name = "sub_300_in_entries";
    c.chainText = Chain(BaseArgs(), many + "</inparams></sub>");
    c.expected.errHas = "inparams has 300 in entries; the first 256 are used, 44 left out";
    cases.push_back(c);
    ConfigCase empty;
    empty.name = "sub_inparams_without_in";
    empty.chainText = Chain(BaseArgs(), "<sub id=\"1\"><inparams/></sub>");
    cases.push_back(empty);
    return cases;
}

// Each case leaves out one of the four AppInfo attributes and gives the other three. The number
// beside each key is the line that the assertion text on stderr must name, so it has to follow
// that text if it changes.
std::vector<ConfigCase> PubCases() {
    std::vector<ConfigCase> cases;
    const std::pair<const char*, int> keys[] = {
        {"AppName", 404}, {"AppID", 405}, {"SvrName", 430}, {"SvrID", 431}};
    for (const auto& [key, line] : keys) {
        std::string pub = "<pub><AppInfo";
        for (const char* other : {"AppName", "AppID", "SvrName", "SvrID"}) {
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            if (std::string(other) != key) pub += std::string(" ") + other + "=\"x\"";
        }
        pub += "/></pub>";
        ConfigCase c;
        c.name = std::string("pub_without_") + key;
        c.chainText = Chain(BaseArgs(), "<sub id=\"1\"/>", pub);
        c.expected.exitStatus = 3;
        const char* expression = std::string(key).find("ID") != std::string::npos ? "lpID" : "lpValue";
        c.expected.errHas = std::string("Assertion failed: ") + expression +
                            ", file Class/service_impl, line " + std::to_string(line);
        cases.push_back(c);
    }
    return cases;
}

std::string Tmp(const std::string& name) { return std::string(PLEXA_RELIABILITY_TMP) + "/" + name; }

std::vector<ConfigCase> ChainFileCases() {
    std::vector<ConfigCase> cases;
    // For a chain file that is refused while it is read: status 2, in contrast to the 3 of
    // PubCases, and a message containing `errHas`.
    auto failing = [&](const std::string& name, const std::string& text, const std::string& errHas) {
        ConfigCase c;
        c.name = name;
        c.chainText = text;
        c.expected.exitStatus = 2;
        c.expected.errHas = errHas;
        cases.push_back(c);
    };
    failing("chain_broken_xml", "<chain service=\"norvclient\"><pub><AppInfo/></pub><plugin>\n<args",
            "chain_broken_xml.xml:2:");
    // RunAll decides by chainPath, not by chainText, so the empty text still produces a file, one
    // of zero bytes.
    failing("chain_empty_file", "", "chain_empty_file.xml:1:1: No document element found");
    // Expanded, &c; would be 10 x 10 x 10 = 1000 characters. The wanted message shows that the
    // document is refused for its DOCTYPE instead, whatever size the entities would reach.
    failing(
        "chain_entity_expansion",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE chain [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;"
        "&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n<chain service=\"&c;\">" +
            std::string(kPub) + "<plugin><args/></plugin></chain>\n",
        "DOCTYPE declarations are not accepted");
    failing("chain_external_entity",
            "<!DOCTYPE chain [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><chain service=\"&x;\">" +
                std::string(kPub) + "<plugin/></chain>",
            "DOCTYPE declarations are not accepted");
    failing("chain_wrong_root", "<plugin><args/></plugin>", "the root element must be <chain>");
    failing("chain_without_appinfo", "<chain><pub/><plugin><args/></plugin></chain>",
            "<pub> has no <AppInfo> element");

    // With chainPath set, RunAll writes no file, so the path stays without one as long as no case
    // is named no_such_chain.
    ConfigCase missing;
    missing.name = "chain_missing_file";
    missing.chainPath = Tmp("no_such_chain.xml");
    missing.expected.exitStatus = 2;
    missing.expected.errHas = "no_such_chain.xml";
    cases.push_back(missing);

    ConfigCase directory;
    directory.name = "chain_is_a_directory";
    directory.chainPath = PLEXA_RELIABILITY_TMP;
    directory.expected.exitStatus = 2;
    directory.expected.errHas = "directory";
    cases.push_back(directory);

    // A file without read permission cannot be shown to root, who reads it anyway.
    if (geteuid() != 0) {
        ConfigCase unreadable;
        unreadable.name = "chain_unreadable";
        // The test body creates this file and takes its permissions away before RunAll, under the
        // same geteuid condition. The two places must agree on both the name and the condition.
        unreadable.chainPath = Tmp("unreadable_chain.xml");
        unreadable.expected.exitStatus = 2;
        unreadable.expected.errHas = "unreadable_chain.xml";
        cases.push_back(unreadable);
    }
    return cases;
}

// The sanitizers turn a refused huge allocation into an abort unless told
// to hand back null as the program expects.
ProcessLimits SanitizerFriendly() {
    ProcessLimits limits;
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* now = std::getenv(name);
        // Options already in the environment are kept and the new one is put after them:
        // "verbosity=1" becomes "verbosity=1:allocator_may_return_null=1". An unset and an empty
        // variable both give the new option without a leading colon.
        std::string value = now != nullptr && *now != '\0' ? std::string(now) + ":" : "";
        limits.environment.push_back(std::string(name) + "=" + value + "allocator_may_return_null=1");
    }
    return limits;
}

// plexa-host counts its threads right after the last join (RunLoadTest,
// host/run/load_test.cpp), when a joined thread can still be listed in
// /proc/self/task; under load it then reports "threads left 1" and exits 4
// now and then although every thread ended. Such a run is repeated once.
bool CensusFalseAlarm(const ProcessResult& r) {
    // Deliberately narrow: two threads left, or one live message, is not excused. If the repeated
    // run ends in the same way, its result stands and Check fails it.
    return r.Exited() && r.exitStatus == 4 && r.SummaryNumber("threads left") == 1 &&
           r.SummaryNumber("live messages") == 0;
}

// Fills in chainPath of the cases it is given, hence the non-const reference. The result at index
// i belongs to cases[i]. All chain files are written before the first runner starts.
std::vector<ProcessResult> RunAll(std::vector<ConfigCase>& cases) {
    for (ConfigCase& c : cases) {
        if (!c.chainPath.empty()) continue;
        c.chainPath = Tmp(c.name + ".xml");
        std::ofstream(c.chainPath, std::ios::binary) << c.chainText;
    }
    // Sized before the threads start, so that each runner writes only the elements of the indices
    // it drew and needs no lock. The vector must not grow while they run.
    std::vector<ProcessResult> results(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    // Each run lasts about a second, so six at a time keep the whole set of cases short.
    for (int r = 0; r < 6; ++r) {
        runners.emplace_back([&] {
            // The atomic increment gives each index to exactly one runner. A runner stops at its
            // first index past the end, so `next` finishes above cases.size(), which does no harm.
            for (size_t i = next++; i < cases.size(); i = next++) {
                std::vector<std::string> args{"--duration", "1",        "--no-progress", "--encoding",
                                              "gbk",        "--module", ModuleFile()};
                args.insert(args.end(), cases[i].extraArgs.begin(), cases[i].extraArgs.end());
                args.push_back(cases[i].chainPath);
                ProcessLimits limits = SanitizerFriendly();
                limits.addressSpaceBytes = cases[i].limits.addressSpaceBytes;
                results[i] = RunProcess(PLEXA_HOST_BIN, args, Tmp(cases[i].name), limits);
                if (CensusFalseAlarm(results[i])) {
                    results[i] = RunProcess(PLEXA_HOST_BIN, args, Tmp(cases[i].name), limits);
                }
            }
        });
    }
    // The runners hold references to cases, results and next, so they must all have ended before
    // this function returns.
    for (std::thread& runner : runners) runner.join();
    return results;
}

// A failed ASSERT leaves only this function, so the calling loop still checks the remaining cases;
// the trace adds the case name to each failure. Start, hang and signal are checked first because
// an exit status means something only for a process that ended by itself.
void Check(const ConfigCase& c, const ProcessResult& r) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.hung) << "plexa-host did not end\n" << r.HangText();
    ASSERT_EQ(r.signal, 0) << "plexa-host ended by signal " << r.signal << "\n" << r.err;
    // A test run that answers nothing is not a success (exit status 7); the
    // codec benchmark sends nothing to answer.
    const bool answeredNothing = c.expected.answered != Answered::Positive &&
                                 r.out.find("message codec benchmark") == std::string::npos &&
                                 r.SummaryNumber("requests answered") == 0;
    // With send_num="0" the expected status is 0 and nothing is answered, so 7 is wanted. For
    // Answered::Any the run itself decides: 7 if it answered nothing, otherwise 0. For Positive it
    // stays 0, so a run without answers fails.
    const int wanted = c.expected.exitStatus == 0 && answeredNothing ? 7 : c.expected.exitStatus;
    EXPECT_EQ(r.exitStatus, wanted) << r.err;
    // Sanitizer reports on stderr fail the case even when the exit status is the wanted one.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (!c.expected.errHas.empty()) {
        EXPECT_NE(r.err.find(c.expected.errHas), std::string::npos)
            << "wanted on stderr: " << c.expected.errHas << "\nstderr:\n"
            << r.err;
    }
    if (c.expected.exitStatus != 0) {
        // Refused before anything ran: no summary.
        EXPECT_EQ(r.out.find("[plexa-host] summary"), std::string::npos);
        return;
    }
    if (c.expected.errHas.empty()) {
        EXPECT_EQ(r.err.find("norvclient:"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Assertion failed"), std::string::npos) << r.err;
        // A run with status 7 has to print its own error line, so the ban on the word "error" can
        // hold only for status 0.
        if (wanted == 0) {
            EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("error: the run measured nothing"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(r.SummaryNumber("live messages"), 0) << r.out;
    EXPECT_EQ(r.SummaryNumber("threads left"), 0) << r.out;
    const long long answered = r.SummaryNumber("requests answered");
    // A negative figure is taken to mean that there is no summary. Without this check a missing
    // summary would show up only as a confusing wrong count below.
    ASSERT_GE(answered, 0) << "no summary:\n" << r.out;
    if (c.expected.answered == Answered::Zero) {
        EXPECT_EQ(answered, 0);
    }
    if (c.expected.answered == Answered::Positive) {
        EXPECT_GT(answered, 0);
    }
    if (!c.expected.outHas.empty()) {
        EXPECT_NE(r.out.find(c.expected.outHas), std::string::npos)
            << "wanted on stdout: " << c.expected.outHas;
    }
    if (!c.expected.outLacks.empty()) {
        EXPECT_EQ(r.out.find(c.expected.outLacks), std::string::npos)
            << "not wanted on stdout: " << c.expected.outLacks;
    }
}

TEST(BadConfiguration, EveryKeyEveryBadValueAndEveryBrokenChainFile) {
    std::vector<ConfigCase> cases = ArgsCases();
    // The three functions share one signature, so the braced list deduces to function pointers.
    // Their cases join those of ArgsCases and all go through one pool of runners.
    for (auto* more : {SubCases, PubCases, ChainFileCases}) {
        std::vector<ConfigCase> extra = more();
        cases.insert(cases.end(), extra.begin(), extra.end());
    }
    // Needed before RunAll, which does not create files for cases that bring their own chainPath.
    // If an earlier run left the file at mode 0, the stream cannot open it again, but the file is
    // still there and unreadable, which is all the case needs.
    if (geteuid() != 0) {
        std::ofstream(Tmp("unreadable_chain.xml")) << Chain(BaseArgs());
        chmod(Tmp("unreadable_chain.xml").c_str(), 0);
    }
    std::vector<ProcessResult> results = RunAll(cases);
    for (size_t i = 0; i < cases.size(); ++i) Check(cases[i], results[i]);
}

// A pack_size beyond what a host message keeps (read as 2147483647 bytes,
// under a memory limit): the senders send on, the host counts every body it
// could not keep, and the run ends with its summary and status 4.
TEST(BadConfiguration, PackSizeBeyondWhatAMessageKeepsIsCountedByTheHost) {
    if (UnderSanitizer()) GTEST_SKIP() << "an address-space limit does not work with sanitizer shadow memory";
    // Check is not used for this case: it takes a non-zero status to mean that no summary was
    // printed, while this run must end with status 4 and a summary as well.
    std::vector<ConfigCase> cases(1);
    cases[0].name = "args_pack_size_beyond_32_bits";
    const std::string beyond = "99999999999";
    // The synchronous sender's zero filler takes address space, not memory.
    const std::string sync = "2";
    cases[0].chainText = Chain(With(With(BaseArgs(), "pack_size", &beyond), "send_flag", &sync));
    // 6 GiB, or 6442450944 bytes, about three times the clamped pack_size of 2147483647. The LL is
    // needed because 6 << 30 does not fit in a 32-bit int.
    cases[0].limits.addressSpaceBytes = 6LL << 30;
    const ProcessResult r = RunAll(cases)[0];
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.hung) << "plexa-host did not end\n" << r.HangText();
    EXPECT_EQ(r.exitStatus, 4) << r.err;
    // Here the text of the file is reported, not the clamped number, so the user finds the value
    // as it was written.
    EXPECT_NE(r.err.find("<args pack_size=\"99999999999\">: beyond the 32-bit range"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("request bodies were not kept"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("norvclient:"), std::string::npos) << r.err;
    EXPECT_GT(r.SummaryNumber("requests answered"), 0) << r.out;
    // Each answered request had a body that could not be kept. The count may be higher, as a
    // request can lose its body and still go unanswered.
    EXPECT_GE(r.SummaryNumber("bodies not kept"), r.SummaryNumber("requests answered")) << r.out;
    EXPECT_EQ(r.SummaryNumber("live messages"), 0) << r.out;
}

}  // namespace
}  // namespace reliability
