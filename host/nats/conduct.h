// `plexa-host conduct`: one test on many generator hosts. It waits for the
// asked number of agents, compares each one's clock with its own, checks
// that every agent drives the same module version as its own, sends them the
// chain and the settings with a common start time a little in the future,
// shows their combined progress, collects their summaries, merges them and
// writes the merged summary and each agent's own. An agent that fails or
// goes silent is named; the others' results are still merged.
#pragma once

#include <string>
#include <vector>

#include "host/nats/agent_wire.h"
#include "host/nats/kept_results.h"
#include "host/nats/nats_connection.h"
#include "host/run/knee_search.h"
#include "host/run/run_options.h"

namespace plexa_nats {

struct ConductOptions {
    ConnectionOptions connection;
    std::string chain_file;
    int agents = 0;
    double duration_s = 10;
    bool duration_given = false;  // without it, a run of stages lasts as long as they do
    // The run's options that mean the same across agents, as plexa-host's:
    // the warm-up, the target rate (a total, split over the agents by their
    // senders) or its stages (each stage's rate the same way), the
    // thresholds (held against the merged figures) and the CSV of the
    // merged series.
    plexa_host::RunOptions run;
    std::vector<std::string> args;  // KEY=VALUE overrides of the client's <args>
    std::string json_file;          // the merged summary; each agent's beside it
    std::string module_path;        // the module whose version the agents must have
    std::string prefix = kDefaultConductPrefix;
    double agents_timeout_s = 30;     // how long to wait for the agents
    double start_delay_s = 2;         // from the orders to the common start
    double silence_s = 3;             // an agent silent this long during the run is gone
    double link_wait_s = 30;          // past --silence, how long our own link may be down
    double result_wait_s = 20;        // after the end, for the summaries
    bool status_on_terminal = false;  // the progress line redrawn in place
    // Set: no run; the merge of that run's files the agents kept in
    // results_folder (conduct_collect.h).
    std::string collect_run;
    std::string results_folder = kDefaultResultsFolder;
    // --sweep: the knee's search (knee_search.h), each step a conducted run
    // of its own at a total rate split as --rate is, judged on the merged
    // figures; the bound is --max-p99 (run.thresholds), the warm-up of each
    // step --warmup (default 1 s); json_file and run.reportFile then hold
    // the sweep's document and its report.
    bool sweep = false;
    plexa_host::SweepPlan plan;
    double step_seconds = 2;  // each step's measured time
};

// The exit status: 0 every agent finished with status 0 and the merged
// figures met every threshold (a sweep: a knee was found; 6 none); 6 they missed one; 8 an agent did not
// finish (failed, refused, vanished, too few came); 2 a wrong command line
// or chain; 3 the module cannot be loaded; 4 a summary not written, or the
// summaries cannot be merged (each agent's own still written); 5 no
// connection to the server, or it closed for good or stayed down past
// --silence and --link-wait (what came is merged and written).
int RunConduct(const ConductOptions& options);

}  // namespace plexa_nats
