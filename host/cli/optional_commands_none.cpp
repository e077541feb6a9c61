#include "host/cli/optional_commands.h"

namespace plexa_host {

namespace {

// A build without the NATS client library: the answering service in this process only.
class NoOptionalCommands final : public OptionalCommands {
public:
    bool RunChosen(int*) override { return false; }
    AnsweringSideMaker SideMaker() override { return MakeLocalAnsweringSide; }
    int RunStatus(int status) const override { return status; }
};

}  // namespace

std::unique_ptr<OptionalCommands> OptionalCommands::Add(CLI::App&) {
    return std::make_unique<NoOptionalCommands>();
}

}  // namespace plexa_host
