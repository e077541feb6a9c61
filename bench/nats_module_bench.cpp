// The asynchronous test of the real module (examples/async.xml) in one run
// two ways: answered in-process by our answering service, and through the
// NATS bridge to a serve process over a local nats-server. Each iteration
// measures one second of steady load; items/s is answers per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "../tests/nats/nats_server_fixture.h"
#include "host/cli/nats_commands.h"
#include "host/esb/message_factory.h"
#include "host/loader/module_loader.h"
#include "host/nats/bridge_choice.h"
#include "host/nats/serve.h"
#include "host/pack/pack_service.h"
#include "host/run/answering_side.h"
#include "host/run/chain_file.h"
#include "host/run/client_session.h"
#include "host/run/host_services.h"
#include "interfaces/service_ids.h"

namespace {

// Measures how many answers per second the module's asynchronous chain gets, with the answers made
// either in this process or by a forked child reached through nats-server. main starts the server
// and then the child, and each benchmark run builds its own chain, answering side and client in
// RunAsyncTest, while the loaded module is shared by all runs. The globals carry the server, its
// monitoring port and the child's pid from main to the runs. Child and bridge must use the same
// subject, or requests would not meet their answerer.
constexpr char kSubject[] = "plexa.bench.module";
nats_test::NatsServer g_server;
int g_monitorPort = 0;
pid_t g_serve = -1;

// The function-local statics make the load happen once, on the first call. A failure is remembered
// too: its reason is printed that one time, and later calls return null without trying again.
const plexa_host::NorvClientModule* Module() {
    static plexa_host::NorvClientModule module;
    static bool loaded = [] {
        std::string error;
        bool ok = module.Load(plexa_host::DefaultModulePath(), &error);
        if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
        return ok;
    }();
    return loaded ? &module : nullptr;
}

// The client's console lines would drown the report: they go to /dev/null
// while a chain runs.
class QuietStdout {
public:
    // Works on descriptor 1 rather than on the stdio stream, so direct writes are silenced too.
    // The flush comes first so that text already buffered still reaches the real output.
    QuietStdout() {
        std::fflush(stdout);
        m_saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Flushed while descriptor 1 still points at /dev/null; otherwise the buffered client
        // lines would appear once the output is restored.
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

void RunAsyncTest(benchmark::State& state, bool overNats) {
    const plexa_host::NorvClientModule* module = Module();
    if (module == nullptr) {
        state.SkipWithError("module not loadable");
        return;
    }
    plexa_host::Chain chain;
    std::string error;
    // Overrides the chain file's sender count with the benchmark's first argument.
    plexa_host::Assignments args = {{"sendthread_num", std::to_string(state.range(0))}};
    if (!plexa_host::LoadChain(std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml", args, {}, &chain,
                               &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    plexa_nats::NatsCommands nats;
    nats.bridge.connection.url = g_server.Url();
    nats.bridge.subject = kSubject;
    nats.bridge_in_chain = overNats;
    // The in-process benchmark registers one argument, so range(1) may be read only when overNats
    // is true; the short circuit ensures that. Over NATS, arguments {4, 0} give false and {4, 1}
    // give true.
    nats.bridge.connection.send_asap = !overNats || state.range(1) != 0;
    plexa_host::CMessageFactory factory;
    plexa_host::PackService pack;
    plexa_host::HostService config(plexa_ids::kConfig), log(plexa_ids::kLog), security(plexa_ids::kSecurity);
    auto maker = plexa_nats::BridgeSideMaker(&nats, plexa_host::MakeLocalAnsweringSide);
    std::unique_ptr<plexa_host::AnsweringSide> side = maker(chain, &factory, &error);
    if (!side) {
        state.SkipWithError(error.c_str());
        return;
    }
    plexa_host::ClientWiring wiring;
    wiring.plugin = chain.document.Wrap(chain.plugin);
    wiring.pub = chain.document.Wrap(chain.pub);
    wiring.services = {{module->Dependency(), &factory},
                       {plexa_ids::kPackService, &pack},
                       {plexa_ids::kConfig, &config},
                       {plexa_ids::kLog, &log},
                       {plexa_ids::kSecurity, &security}};
    wiring.name = chain.serviceName.c_str();
    // The client's requests go on to the answering side, which therefore has to exist before the
    // client is created.
    wiring.next = side->Service();

    uint64_t total = 0;
    double serverIn = 0, seconds = 0;
    {
        // The block's end restores standard output and destroys the client before the figures are
        // reported.
        QuietStdout quiet;
        plexa_host::ClientSession client;
        if (!client.Create(*module, wiring, &error)) {
            side->Stop();
            state.SkipWithError(error.c_str());
            return;
        }
        client.Start();
        // Waits for a first answer so that start-up stays out of the measured span.
        nats_test::WaitUntil([&] { return side->Figures().answered > 0; }, 10000);
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            uint64_t a0 = side->Figures().answered;
            double in0 = nats_test::VarzNumber(g_monitorPort, "in_msgs");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            uint64_t a1 = side->Figures().answered;
            serverIn += nats_test::VarzNumber(g_monitorPort, "in_msgs") - in0;
            // The real elapsed time is used because a sleep may overrun. With a0 at 50000 and a1
            // at 170000, the iteration adds 120000 answers.
            double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(spent);
            seconds += spent;
            total += a1 - a0;
        }
        // The senders stop before the side that answers them.
        client.Stop();
        side->Stop();
        client.Release();
    }
    plexa_host::AnswerFigures figures = side->Figures();
    state.SetItemsProcessed(static_cast<int64_t>(total));
    // A total above zero also keeps the per-answer division valid.
    if (overNats && total > 0) {
        // The server's own count of what it received over the measured
        // seconds: requests in and replies in, per answer.
        state.counters["server_in_msgs_per_s"] = serverIn / seconds;
        // For example, 200000 messages received for 100000 answers gives 2.
        state.counters["server_in_per_answer"] = serverIn / static_cast<double>(total);
    }
    state.counters["refused_puts"] = static_cast<double>(figures.refusedPuts);
    state.counters["refused_forwards"] = static_cast<double>(figures.refusedForwards);
    // Destroyed before the count, so that neither client nor side exists when live messages are
    // read.
    side.reset();
    state.counters["live_messages"] = static_cast<double>(factory.LiveMessageCount());
}

void BM_AsyncTest_InProcess(benchmark::State& state) { RunAsyncTest(state, false); }
void BM_AsyncTest_OverNats(benchmark::State& state) { RunAsyncTest(state, true); }

}  // namespace

// Argument: sender threads (sendthread_num); the rest as examples/async.xml.
BENCHMARK(BM_AsyncTest_InProcess)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Second argument: 1 publishes go out at once (the default), 0 --nats-buffered.
BENCHMARK(BM_AsyncTest_OverNats)
    ->ArgsProduct({{1, 2, 4}, {1, 0}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Chosen before the start because the server is told to monitor on it and the runs later read
    // in_msgs from it.
    g_monitorPort = nats_test::FreeLoopbackPort();
    if (!nats_test::NatsServer::Installed() || !g_server.Start({"-m", std::to_string(g_monitorPort)})) {
        std::fprintf(stderr, "nats-server is not installed or did not start: nothing to measure\n");
        return 0;
    }
    // The serve process, started before any thread of ours.
    g_serve = fork();
    if (g_serve == 0) {
        plexa_nats::ServeOptions options;
        options.connection.url = g_server.Url();
        options.subject = kSubject;
        options.workers = 2;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // _exit skips the exit handlers and static destructors, which would otherwise run in the
        // child on its copies of the parent's objects, g_server among them.
        _exit(plexa_nats::RunServe(options));
    }
    // Gives the child time to get ready before the first load; it is a fixed wait, not a check.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    benchmark::RunSpecifiedBenchmarks();
    // The child is ended and reaped while the server is still up, and only then is the server
    // stopped.
    kill(g_serve, SIGTERM);
    waitpid(g_serve, nullptr, 0);
    g_server.Stop();
    benchmark::Shutdown();
    return 0;
}
