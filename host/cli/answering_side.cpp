/*
 * Runs the answering end of a chain inside the host's process, behind the AnsweringSide interface.
 * MakeLocalAnsweringSide reads the chain's settings and builds an object that owns both them and
 * the service, so a pointer from Service() is good only while that object lives.
 */
#include "host/cli/answering_side.h"

#include "host/answer/answer_service.h"
#include "host/esb/message_factory.h"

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
    void Stop() override {
        // Joins the workers first, so none is still answering when the link to the previous
        // service is cleared.
        m_service.Stop();
        m_service.SetPrevious(nullptr);
    }

private:
    AnswerSettings m_settings;
    CAnswerService m_service;
};

}  // namespace

std::unique_ptr<AnsweringSide> MakeLocalAnsweringSide(const Chain& chain, CMessageFactory* factory,
                                                      std::string* error) {
    AnswerSettings settings;
    // On failure the reason left in *error gets the chain file's name put in front, so `error`
    // must not be null.
    if (!ReadAnswerSettings(chain.answerSettings, &settings, error)) {
        *error = "chain file " + chain.source + ": " + *error;
        return nullptr;
    }
    return std::make_unique<LocalAnsweringSide>(factory, settings);
}

}  // namespace plexa_host
