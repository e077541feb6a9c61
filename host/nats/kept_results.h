// Where agents keep what their runs measured, so that a conductor that is
// gone loses nothing: one folder, a summary and a series per run and agent,
// named by both (RUN.AGENT.json, RUN.AGENT.csv). Run ids and agent names
// are plain tokens (agent_wire.h), so that no name leads out of the folder.
#pragma once

#include <string>
#include <vector>

namespace plexa_nats {

// The folder agents keep their results in when none is given, under the
// current folder.
inline constexpr char kDefaultResultsFolder[] = "plexa-results";

// Makes `folder` (and its parents) when it is not there; false with *error
// when it cannot be made or is no folder.
bool PrepareResultsFolder(const std::string& folder, std::string* error);

// FOLDER/RUN.AGENT.EXTENSION ("json", "csv"); empty when the run id or the
// agent's name is no plain token.
std::string KeptResultFile(const std::string& folder, const std::string& runId, const std::string& agent,
                           const char* extension);

// The summaries kept for `runId` in `folder` (RUN.AGENT.json, in name
// order); false with *error when the folder cannot be read.
bool FindKeptSummaries(const std::string& folder, const std::string& runId, std::vector<std::string>* files,
                       std::vector<std::string>* agents, std::string* error);

}  // namespace plexa_nats
