// What an agent has told its conductor about one run, kept so that it can
// be told again: the start, each second's progress and the result. A
// conductor whose own link was down asks for what it missed (Resend); after
// the result it reads the agent's clock once more and says Received.
//
// One thread: the agent's (the run calls Progress on it each second).
#pragma once

#include <string>
#include <vector>

#include "host/nats/agent_wire.h"
#include "host/nats/control_link.h"

namespace plexa_nats {

class AgentReports {
public:
    AgentReports(ControlLink* link, std::string subject, std::string runId)
        : m_link(link), m_subject(std::move(subject)), m_runId(std::move(runId)) {}

    void Start(const Started& started);
    // Sends `progress` with the next sequence number.
    void Progress(plexa_nats::Progress progress);
    // Sends the result, in parts each well inside the server's limit.
    void Result(const plexa_nats::Result& result);

    // Answers what has come for this agent so far (clock probes, Resend),
    // without waiting; true once the conductor said Received.
    bool AnswerWaiting() { return Answer(0); }
    // After the result: answers the conductor until Received comes, the
    // stop is asked, the link is lost or `seconds` have passed.
    void Hold(double seconds);

private:
    bool Answer(int waitMs);
    void Resend(uint64_t from);

    ControlLink* m_link;
    std::string m_subject;
    std::string m_runId;
    std::string m_started;                // encoded; empty before the start
    std::vector<std::string> m_progress;  // encoded, by sequence
    std::vector<std::string> m_parts;     // the result's, encoded
    bool m_received = false;
};

}  // namespace plexa_nats
