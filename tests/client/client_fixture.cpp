/*
 * Builds a client and an answering service, links them to each other in one process, and gives the
 * tests ways to watch them. ClientChain owns both ends: its constructor supplies configuration,
 * factory and console before the link is made, and its destructor stops and releases everything
 * and then checks that no message, packer or thread is left. What the client prints goes to a
 * temporary file, which is read back as lines and taken apart by MatchLine. The recording classes
 * keep the calls and messages they get under a mutex, since these can arrive on other threads than
 * the test's own.
 */
#include "tests/client/client_fixture.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <iconv.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/esb/esb_message.h"
#include "interfaces/iconfig_node.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iioc.h"
#include "interfaces/service_ids.h"

namespace client_test {

// The server name and ID come back in the requests as the address "svr#7", which the async tests
// compare with.
const char kPubXml[] = R"(<pub><AppInfo AppName="app" AppID="1" SvrName="svr" SvrID="7"/></pub>)";

ConsoleFile::ConsoleFile() {
    // The clock reading alone could be the same for two files made in quick succession, so a
    // number that goes up within the process is added.
    static std::atomic<int> serial{0};
    std::ostringstream name;
    // Unique per process run and per file: parallel test programs share the directory.
    name << "plexa_client_console_" << std::chrono::steady_clock::now().time_since_epoch().count() << "_"
         << serial.fetch_add(1) << ".txt";
    m_path = (std::filesystem::temp_directory_path() / name.str()).string();
    // Binary mode keeps Windows from writing "\r\n" for "\n", as the tests compare the output byte
    // for byte.
    m_writer = std::fopen(m_path.c_str(), "wb");
}

ConsoleFile::~ConsoleFile() {
    // The file is closed before it is removed, because Windows does not delete a file that fopen
    // still holds open.
    if (m_writer != nullptr) std::fclose(m_writer);
    // With an error code remove reports a failure instead of throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

// The file is opened afresh on each call, so the result is what has reached the file so far. It
// may be called while the writer is open.
std::string ConsoleFile::Text() const {
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each line keeps its line break, and a last piece without one is returned as it is: "a\nb" gives
// "a\n" and "b". A test can tell an unfinished line by that. An empty file gives no lines.
std::vector<std::string> ConsoleFile::Lines() const {
    std::vector<std::string> lines;
    const std::string text = Text();
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end + 1 - begin));
        begin = end + 1;
    }
    return lines;
}

// The condition is tried before the clock is looked at, so it runs at least once, even with a
// limit of 0. It is called about once a millisecond and should be quick and free of side effects.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ThreadCount() {
    // A sanitizer starts a helper thread of its own with the first thread of
    // the process; start one first so that it is part of every baseline.
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
#if defined(_WIN32)
    // The threads of this process in a tool-help snapshot.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // A failed snapshot gives -1, which can't be mistaken for a real count, as the calling thread
    // itself makes at least 1.
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    // The size has to be filled in before the first call, or Thread32First fails.
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot holds the threads of the whole system, so those of other processes are left
        // out here.
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
#else
    std::error_code error;
    int count = 0;
    // Linux lists each thread of the process as one entry in this directory. The error code
    // variants are used so that a failed read ends the count instead of throwing.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
#endif
}

// The format's literal bytes must match exactly and each %lld takes a
// decimal number; the line is then rendered back for an exact comparison.
// Parsed by hand: some C libraries' sscanf stop at bytes above 0x7f after a blank.
bool MatchLine(const std::string& line, const char* format, long long (&values)[4]) {
    // Numbers that the format does not ask for stay at -1, so a caller can tell them from parsed
    // ones. After a false result the array may be partly filled.
    values[0] = values[1] = values[2] = values[3] = -1;
    const char* in = line.c_str();
    int found = 0;
    for (const char* f = format; *f != '\0';) {
        if (std::strncmp(f, "%lld", 4) == 0) {
            char* end = nullptr;
            const long long value = std::strtoll(in, &end, 10);
            // The match fails if there is no number at this place, or if the format asks for a
            // fifth one, which would not fit the array.
            if (end == in || found == 4) return false;
            values[found++] = value;
            in = end;
            f += 4;
            continue;
        }
        // A line shorter than the format fails here as well: its closing zero differs from the
        // next format byte, so the reading stops at the end of the line.
        if (*in != *f) return false;
        ++in;
        ++f;
    }
    // Text left over after the format fails the match, and so does a format without a number.
    if (*in != '\0' || found == 0) return false;
    char rendered[512];
    std::snprintf(rendered, sizeof rendered, format, values[0], values[1], values[2], values[3]);
    // strtoll also takes forms that the client's printing does not produce, such as leading
    // blanks, a plus sign or "007". Rendered back they become " 7" to "7" and "007" to "7", so the
    // comparison turns them down. A line of 512 bytes or more is cut by the buffer and fails too.
    return line == rendered;
}

WindowState WindowOf(CNorvClient& client, int32_t sender) {
    // One Read supplies all four values. The sender index is not checked here, so the caller must
    // pass one that exists.
    const CSenderWindow::Snapshot window = client.m_window[sender].Read();
    return WindowState{window.inFlight, window.received, window.target, window.waiting};
}

std::string GbkToUtf8(const std::string& gbk) {
#if defined(_WIN32)
    // Code page 936 is GBK on Windows. This first call only measures the length, and the flag
    // makes it return 0 for invalid bytes.
    const int wide =
        MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    // An empty text also measures as 0, so it is told apart from invalid input here and comes out
    // empty.
    if (wide <= 0 && !gbk.empty()) return "<not GBK>";
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), text.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
#else
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no GBK converter>";
    // One or two GBK bytes become at most three in UTF-8, so three times the size is enough. The
    // extra byte keeps the buffer from being empty for empty input.
    std::string out(gbk.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // The converter is closed before the result is looked at, so that both ways out release it.
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) return "<not GBK>";
    // outLeft is the part of the buffer that was not written, and it is cut off the end.
    out.resize(out.size() - outLeft);
    return out;
#endif
}

// The thread count is the baseline for the destructor's check and must be taken before the client
// can start any thread. For packService, no value means the chain's own service, while a value of
// nullptr means that the client gets none at all.
ClientChain::ClientChain(const std::string& pluginXml, const plexa_host::AnswerOptions& answer,
                         std::optional<IPackService*> packService, const std::string& pubXml)
    : m_threadsBefore(ThreadCount()),
      m_lpPackService(packService.value_or(&m_hostPackService)),
      m_answer(std::make_unique<plexa_host::CAnswerService>(&m_factory, answer)),
      m_lpClient(new CNorvClient()) {
    std::string error;
    EXPECT_TRUE(m_plugin.LoadText(pluginXml, "plugin", &error)) << error;
    EXPECT_TRUE(m_pub.LoadText(pubXml, "pub", &error)) << error;
    m_lpClient->m_lpServiceId = plexa_ids::kNorvClient;
    m_lpClient->SetConsole(m_console.Writer(), m_diagnostics.Writer());
    void* facet = nullptr;
    // The client takes its configuration and its dependencies through this interface, and both
    // have to be in place before Initialise is called.
    m_lpClient->QueryInterface(plexa_ids::kIoC, &facet);
    IIoC* ioc = static_cast<IIoC*>(facet);
    ioc->SetConfigNode(plexa_ids::kNodePlugin, m_plugin.Root(), nullptr);
    ioc->SetConfigNode(plexa_ids::kNodePub, m_pub.Root(), nullptr);
    ioc->SetDependency(plexa_ids::kMessageFactory, &m_factory, nullptr);
    if (m_lpPackService != nullptr) ioc->SetDependency(plexa_ids::kPackService, m_lpPackService, nullptr);
    m_lpClient->SetName("client");
    m_answer->SetName("answer");
    // The link is set in both directions: requests go on to the answering side, and its answers
    // find their way back.
    m_lpClient->SetNext(m_answer.get());
    m_answer->SetPrevious(m_lpClient);
}

// The order matters. The client goes first because it still points to the answering side, and the
// counts are taken last, when both ends have given back what they held.
ClientChain::~ClientChain() {
    Stop();
    ReleaseClient();
    m_answer.reset();
    EXPECT_EQ(m_factory.LiveMessageCount(), 0) << "messages left after the run";
    EXPECT_EQ(m_hostPackService.LivePackers(), 0) << "packers left after the run";
    // Copied to a local so that the lambda holds the number itself and needs no access to the
    // chain.
    const int threadsBefore = m_threadsBefore;
    // A thread can stay visible to the system for a moment after it has ended, so the count gets
    // up to 5 s to fall. Fewer threads than before are fine.
    EXPECT_TRUE(WaitUntil([threadsBefore] { return ThreadCount() <= threadsBefore; },
                          std::chrono::milliseconds(5000)))
        << "threads left: " << ThreadCount() << ", before: " << threadsBefore;
}

int32_t ClientChain::Initialise() { return m_lpClient->Initialise(); }

void ClientChain::Start() { m_lpClient->Start(); }

// Only the first call acts, so a test may stop early and the destructor can call it again. The
// client stops before the answering side, and is left out if it has already been released.
void ClientChain::Stop() {
    if (m_stopped) return;
    m_stopped = true;
    if (m_lpClient != nullptr) m_lpClient->Stop();
    m_answer->Stop();
}

void ClientChain::ReleaseClient() {
    if (m_lpClient == nullptr) return;
    m_lpClient->Release();
    // Clearing the pointer makes the destructor's later calls skip the client instead of using it
    // after its release.
    m_lpClient = nullptr;
}

std::vector<std::string> ClientChain::ConsoleUtf8() const {
    std::vector<std::string> lines;
    // Splitting the GBK text at line breaks before converting it works because the second byte of
    // a GBK character is at least 0x40 and can't be mistaken for "\n".
    for (const std::string& line : m_console.Lines()) lines.push_back(GbkToUtf8(line));
    return lines;
}

// The build function fills in the message before the client sees it. Deliver takes the message
// over when it returns 0; otherwise it still belongs to this method and is released here. It must
// not be called after ReleaseClient.
void ClientChain::DeliverToClient(const std::function<void(IEsbMessage*)>& build) {
    IEsbMessage* message = m_factory.NewMessage();
    ASSERT_NE(message, nullptr);
    build(message);
    if (m_lpClient->Deliver(message, m_answer.get()) != 0) message->Release();
}

MessageRecord RecordOf(IEsbMessage* message) {
    MessageRecord record;
    const plexa_host::CEsbMessage* ours = plexa_host::CEsbMessage::FromInterface(message);
    EXPECT_NE(ours, nullptr);
    // A message of another kind has already failed the test, so an empty record is returned and
    // the fields are left alone.
    if (ours == nullptr) return record;
    record.kind = ours->Kind();
    record.code = ours->Code();
    // Presence is recorded apart from the value, because 0 is a real sender number in tag 12 and
    // could not stand for a missing one. A field without values counts as missing.
    auto has = [ours](int32_t tag) {
        const plexa_host::CEsbField* field = ours->FindField(tag);
        return field != nullptr && field->ValueCount() > 0;
    };
    record.hasTag12 = has(12);
    record.hasTag19 = has(19);
    record.tag3 = message->Field(3)->IntAt(0);
    record.tag5 = message->Field(5)->IntAt(0);
    record.tag11 = message->Field(11)->IntAt(0);
    record.tag12 = message->Field(12)->IntAt(0);
    record.tag19 = message->Field(19)->IntAt(0);
    record.address1 = message->Field(100)->TextAt(1);
    record.address2 = message->Field(100)->TextAt(2);
    int32_t length = 0;
    const void* bytes = message->Field(8)->BytesAt(&length, 0);
    // The length is passed on so that zero bytes in the body are kept. A missing or empty body
    // leaves the text empty.
    if (bytes != nullptr && length > 0) record.body.assign(static_cast<const char*>(bytes), length);
    return record;
}

std::function<void(IEsbMessage*)> MessageLog::Hook() {
    return [this](IEsbMessage* message) {
        // The record is made before the lock is taken, so senders block each other only for the
        // short push. It is a copy, and the log does not depend on the message afterwards.
        MessageRecord record = RecordOf(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(record));
    };
}

// Returns a copy made under the lock, so a test can walk through it while requests are still
// coming in.
std::vector<MessageRecord> MessageLog::Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

size_t MessageLog::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

int32_t RecordingPacker::Release() {
    // The call is counted but nothing is deleted: RecordingPackService owns the packer, and a test
    // can read its calls after the client has released it.
    m_releases.fetch_add(1);
    return 1;
}

// Both forms are updated under one lock and so agree with each other. After Begin and Finish the
// joined text is "Begin;Finish;".
void RecordingPacker::Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    m_joined += call + ";";
}

int32_t RecordingPacker::Begin() {
    Add("Begin");
    return 0;
}

int32_t RecordingPacker::DeclareField(const char* name, char type, int32_t width, int32_t scale) {
    std::string call = std::string("Declare ") + name + " ";
    // A zero type is written as a backslash and a 0, since a real zero byte would sit unseen in
    // the text. DeclareField("a", 'C', 8, 0) is recorded as "Declare a C 8 0".
    if (type == '\0') {
        call += "\\0";
    } else {
        call += type;
    }
    Add(call + " " + std::to_string(width) + " " + std::to_string(scale));
    return 0;
}

int32_t RecordingPacker::PutText(const char* text) {
    Add(std::string("Text ") + text);
    return 0;
}

int32_t RecordingPacker::PutInt(int32_t value) {
    Add("Int " + std::to_string(value));
    return 0;
}

int32_t RecordingPacker::PutDouble(double value) {
    std::ostringstream text;
    // A stream prints at most six significant digits by default: 0.5 is recorded as "Double 0.5",
    // but 1234567 as "Double 1.23457e+06".
    text << "Double " << value;
    Add(text.str());
    return 0;
}

int32_t RecordingPacker::PutChar(char value) {
    // Recorded as a number so that unprintable characters can be read. The step through unsigned
    // char makes 0xff come out as 255 on every platform, not as -1.
    Add("Char " + std::to_string(static_cast<int>(static_cast<unsigned char>(value))));
    return 0;
}

int32_t RecordingPacker::Finish() {
    Add("Finish");
    return 42;
}

std::vector<std::string> RecordingPacker::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Kinds and packers are added together, so index i means the same request in both. Each packer is
// allocated on its own, and the returned pointer stays valid when the list grows, for as long as
// this service lives.
IRecordPacker* RecordingPackService::NewPacker(int32_t kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kinds.push_back(kind);
    m_packers.push_back(std::make_unique<RecordingPacker>());
    return m_packers.back().get();
}

std::vector<int32_t> RecordingPackService::Kinds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kinds;
}

RecordingPacker* RecordingPackService::Packer(size_t i) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index past the end gives nullptr, so a test can ask for a packer that may not have been
    // requested yet.
    return i < m_packers.size() ? m_packers[i].get() : nullptr;
}

size_t RecordingPackService::PackerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packers.size();
}

}  // namespace client_test
