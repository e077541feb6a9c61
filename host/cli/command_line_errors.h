// A command line CLI11 could not read, reported in the host's one-line form
// ("[plexa-host] error: ..."), with the nearest option for a mistyped one.
#pragma once

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace plexa_host {

// Prints help for --help (exit status 0) or the error; returns the exit status.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv);

}  // namespace plexa_host
