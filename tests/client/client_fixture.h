#pragma once

// A client wired as a host wires it: real factory, configuration nodes read
// from XML text, the answering service at the far end of the chain, and the
// client's console lines captured in files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/norv_client.h"
#include "host/answer/answer_service.h"
#include "host/config/config_document.h"
#include "host/esb/message_factory.h"
#include "host/pack/pack_service.h"
#include "interfaces/irecord.h"

class IConfigNode;

namespace client_test {

// A file the client writes its lines to, read back whole at any time.
class ConsoleFile {
public:
    ConsoleFile();
    ~ConsoleFile();
    FILE* Writer() const { return m_writer; }
    std::string Text() const;
    std::vector<std::string> Lines() const;  // each with its "\n"

private:
    std::string m_path;
    FILE* m_writer = nullptr;
};

// Polls `condition` every millisecond for up to `limit`; whether it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Threads of this process now (0 where the platform cannot say).
int ThreadCount();

// The window state of asynchronous sender i, read under its mutex.
struct WindowState {
    int32_t inFlight;
    int32_t received;
    int32_t target;
    uint8_t waiting;
};
WindowState WindowOf(CNorvClient& client, int32_t sender);

// Whether `line` is exactly `format` (up to four conversions, each %lld)
// filled with some numbers; the numbers go to `values`.
bool MatchLine(const std::string& line, const char* format, long long (&values)[4]);

// GBK bytes as UTF-8 (iconv), for comparing console lines with their text.
std::string GbkToUtf8(const std::string& gbk);

// The public node every test uses: server identity "svr#7", application "app#1".
extern const char kPubXml[];

// What a message carried when it passed the answering service.
struct MessageRecord {
    int32_t kind = 0;
    int32_t code = 0;
    int32_t tag3 = 0;
    int32_t tag5 = 0;
    int32_t tag11 = 0;
    int32_t tag12 = 0;
    int32_t tag19 = 0;
    std::string address1;  // tag 100 index 1
    std::string address2;  // tag 100 index 2
    std::string body;      // tag 8
    bool hasTag12 = false;
    bool hasTag19 = false;
};

MessageRecord RecordOf(IEsbMessage* message);

// Collects the records of the messages a hook sees, from any thread.
class MessageLog {
public:
    std::function<void(IEsbMessage*)> Hook();
    std::vector<MessageRecord> Records() const;
    size_t Size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<MessageRecord> m_records;
};

// A packer that writes down every call; its "packed bytes" are that list.
// It shows the order of calls, which no packed record can.
class RecordingPacker final : public IRecordPacker {
public:
    int32_t QueryInterface(const char*, void** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override;
    int32_t Reserved3() override { return 0; }
    int32_t Begin() override;
    int32_t Reserved5() override { return 0; }
    int32_t DeclareField(const char* name, char type, int32_t width, int32_t scale) override;
    int32_t PutText(const char* text) override;
    int32_t PutInt(int32_t value) override;
    int32_t PutDouble(double value) override;
    int32_t PutChar(char value) override;
    int32_t Reserved11() override { return 0; }
    int32_t Finish() override;
    const void* Data() override { return m_joined.data(); }
    int32_t Size() override { return static_cast<int32_t>(m_joined.size()); }

    std::vector<std::string> Calls() const;
    int32_t Releases() const { return m_releases.load(); }

private:
    void Add(const std::string& call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_joined;  // the calls, each ended by ';'
    std::atomic<int32_t> m_releases{0};
};

// Hands out recording packers and keeps them for inspection.
class RecordingPackService final : public IPackService {
public:
    int32_t QueryInterface(const char*, void** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t Reserved3() override { return 0; }
    IRecordPacker* NewPacker(int32_t kind) override;

    std::vector<int32_t> Kinds() const;
    RecordingPacker* Packer(size_t i) const;
    size_t PackerCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<int32_t> m_kinds;
    std::vector<std::unique_ptr<RecordingPacker>> m_packers;
};

// One client in a chain of two. The destructor stops and releases
// everything and checks that no message is left and no thread runs on.
class ClientChain {
public:
    // `pluginXml` is the plug-in node's XML text (root element "plugin").
    // `packService`: the host's pack service when not given, none for null.
    explicit ClientChain(const std::string& pluginXml, const plexa_host::AnswerOptions& answer = {},
                         std::optional<IPackService*> packService = std::nullopt,
                         const std::string& pubXml = kPubXml);
    ~ClientChain();

    // Runs the init function; its result.
    int32_t Initialise();
    void Start();
    // Stops the client and then the answering service.
    void Stop();
    // Releases the client now, stopped or not; the client is gone afterwards
    // and Stop stops only the answering service.
    void ReleaseClient();

    CNorvClient& Client() { return *m_lpClient; }
    plexa_host::CAnswerService& Answer() { return *m_answer; }
    plexa_host::CMessageFactory& Factory() { return m_factory; }
    const ConsoleFile& Console() const { return m_console; }
    const ConsoleFile& Diagnostics() const { return m_diagnostics; }
    // Console lines converted to UTF-8.
    std::vector<std::string> ConsoleUtf8() const;

    // Delivers a message built by `build` to the client as its next neighbour does.
    void DeliverToClient(const std::function<void(IEsbMessage*)>& build);

private:
    int m_threadsBefore;
    plexa_host::CMessageFactory m_factory;
    plexa_host::ConfigDocument m_plugin;
    plexa_host::ConfigDocument m_pub;
    plexa_host::PackService m_hostPackService;
    IPackService* m_lpPackService;
    ConsoleFile m_console;
    ConsoleFile m_diagnostics;
    std::unique_ptr<plexa_host::CAnswerService> m_answer;
    CNorvClient* m_lpClient;
    bool m_stopped = false;
};

}  // namespace client_test
