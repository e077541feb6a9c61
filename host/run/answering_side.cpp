/*
 * Puts the in-process answering service behind the AnsweringSide interface. The maker reads the
 * chain's answer settings first and builds the side only when they are valid; the side then owns
 * the service and a copy of the settings, which it needs later for the banner and to decide which
 * fault counts belong in the summary.
 */
#include "host/run/answering_side.h"

#include <string>

#include "host/answer/answer_service.h"
#include "host/esb/message_factory.h"
#include "host/results/run_summary.h"

namespace plexa_host {

namespace {

class LocalAnsweringSide final : public AnsweringSide {
public:
    LocalAnsweringSide(CMessageFactory* factory, const AnswerSettings& settings)
        : m_settings(settings), m_service(factory, settings.options) {
        m_service.SetName(settings.name.c_str());
    }

    IMessageService* Service() override { return &m_service; }
    std::string Describe() const override {
        return m_settings.name + " (" + DescribeAnswerSettings(m_settings) + ")";
    }
    AnswerFigures Figures() const override { return ReadAnswerFigures(m_service); }
    void Pace() override { m_service.DropRequestsPastTheStop(); }
    void Stop() override {
        // The service stops before its link to the client is cleared; the other way round, an
        // answer still under way could meet a null neighbour.
        m_service.Stop();
        m_service.SetPrevious(nullptr);
    }
    // What the configured faults did, so that the counts of the run add up.
    void AddToSummary(RunSummary* summary) const override {
        const AnswerOptions& o = m_settings.options;
        // A fault that is not configured leaves no trace in the summary, while a configured one
        // that never struck is shown as 0. The same count goes to the text lines and to the JSON.
        auto add = [summary](bool configured, const char* label, const char* key, uint64_t value) {
            if (!configured) return;
            summary->extraLines.emplace_back(label, std::to_string(value));
            summary->extraJson.emplace_back(key, std::to_string(value));
        };
        add(o.dropEvery != 0, "answers dropped", "answers_dropped", m_service.Dropped());
        add(o.duplicateEvery != 0, "answers duplicated", "answers_duplicated", m_service.Duplicated());
        add(o.delayEvery != 0, "answers delayed", "answers_delayed", m_service.Delayed());
        add(o.misaddressEvery != 0, "answers misaddressed", "answers_misaddressed", m_service.Misaddressed());
    }

private:
    AnswerSettings m_settings;
    CAnswerService m_service;
};

}  // namespace

std::unique_ptr<AnsweringSide> MakeLocalAnsweringSide(const Chain& chain, CMessageFactory* factory,
                                                      std::string* error) {
    AnswerSettings settings;
    // The reader's message names only the key, so the chain's source is put in front of it here.
    if (!ReadAnswerSettings(chain.answerSettings, &settings, error)) {
        *error = "chain file " + chain.source + ": " + *error;
        return nullptr;
    }
    return std::make_unique<LocalAnsweringSide>(factory, settings);
}

}  // namespace plexa_host
