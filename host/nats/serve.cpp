/*
 * Runs the NATS serve by joining the bridge's serve loop to a CNatsServeTransport, either held by
 * a CNatsServe or run to its end by one blocking call. The options go two ways: the transport is
 * built from the whole set, while SettingsOf copies the loop's share. Start creates the loop; the
 * other members forward to it, or do nothing or give empty values while there is none.
 */
#include "host/nats/serve.h"

#include "host/bridge/serve_name.h"
#include "host/nats/nats_serve_transport.h"

namespace plexa_nats {

using plexa_bridge::HostName;
using plexa_bridge::ProcessId;

// Works byte by byte, so the length is kept and a two-byte UTF-8 letter becomes two underscores;
// "web.1-42" becomes "web_1-42".
std::string ServeNameToken(const std::string& name) {
    std::string token = name;
    for (char& c : token) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7f || c == '.' || c == '*' || c == '>') c = '_';
    }
    return token;
}

std::string DefaultServeName() { return ServeNameToken(HostName() + "-" + std::to_string(ProcessId())); }

plexa_bridge::ServeSettings SettingsOf(const ServeOptions& options) {
    plexa_bridge::ServeSettings s;
    s.workers = options.workers;
    s.json_file = options.json_file;
    s.duration_s = options.duration_s;
    s.name = options.name;
    s.max_pending = options.max_pending;
    s.answer = options.answer;
    s.notices = options.notices;
    return s;
}

CNatsServe::CNatsServe() = default;
CNatsServe::~CNatsServe() { Stop(); }

bool CNatsServe::Start(const ServeOptions& options, std::string* error) {
    m_loop = std::make_unique<plexa_bridge::CServeLoop>(std::make_unique<CNatsServeTransport>(options));
    return m_loop->Start(SettingsOf(options), error);
}

// The loop is kept after stopping, so Counts and Name still read from it.
void CNatsServe::Stop() {
    if (m_loop) m_loop->Stop();
}

ServeCounts CNatsServe::Counts() const { return m_loop ? m_loop->Counts() : ServeCounts(); }

void CNatsServe::NoteHeard() {
    if (m_loop) m_loop->Transport().Tick();
}

LinkFigures CNatsServe::Link() const { return m_loop ? m_loop->Transport().Link() : LinkFigures(); }

bool CNatsServe::Lost() const { return m_loop && m_loop->Transport().Lost(); }

namespace {
// The accessors return references, so their fallback must outlive the call.
const std::string kNone;
}  // namespace

const std::string& CNatsServe::DisplayUrl() const {
    return m_loop ? m_loop->Transport().DisplayUrl() : kNone;
}

const std::string& CNatsServe::Name() const { return m_loop ? m_loop->Name() : kNone; }

int RunServe(const ServeOptions& options) {
    return plexa_bridge::RunServeLoop(std::make_unique<CNatsServeTransport>(options), SettingsOf(options),
                                      [] { CloseClientLibrary(); });
}

}  // namespace plexa_nats
