/*
 * Declares the merge subcommand and binds its arguments to the caller's options; nothing is read
 * or added up here.
 */
#include "host/cli/merge_command.h"

#include <CLI/CLI.hpp>

namespace plexa_host {

// The app owns the returned subcommand, so the caller must not delete it, and options has to stay
// alive until parsing is over.
CLI::App* AddMergeCommand(CLI::App& app, MergeOptions* options) {
    CLI::App* merge = app.add_subcommand(
        "merge",
        "Add up the JSON summaries (--json) of several runs that ran at the same time: counts and rates\n"
        "are summed, the latency histograms added and the percentiles taken from the sum.");
    merge->footer("\nExample:\n  plexa-host merge host-a.json host-b.json --json all.json\n");
    // Takes the names without a dash: in the example host-a.json and host-b.json. A missing file
    // is refused while parsing.
    merge->add_option("SUMMARY.json", options->inputs, "Summaries to add up")
        ->type_name("")
        ->required()
        ->check(CLI::ExistingFile);
    // No check here; main tests the path once merge is known to be chosen.
    merge->add_option("--json", options->json_file,
                      "Write the merged summary as JSON to FILE (default: only the text on stdout)")
        ->type_name("FILE");
    return merge;
}

}  // namespace plexa_host
