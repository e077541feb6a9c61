// The cache lines of a pooled message that one asynchronous request's life
// writes, side by side: the sender's steps (build the request, the inline
// answering service's look at it, the core's stamp and "Push To" trace) and
// the worker's (the "Pop From" trace, the client's reads, the release that
// empties the message). A line written on both sides moves between their
// cores twice in every life.
//
// Counted from every store the program makes, as valgrind's lackey tool
// traces them:
//   valgrind --tool=lackey --trace-mem=yes --log-file=LOG esb_lines_probe --run ADDRS
//   esb_lines_probe --count LOG ADDRS      prints "key<TAB>value" lines
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "interfaces/message_layout.h"

namespace {

constexpr uint64_t kLine = 64;

// Each side's steps begin with a store here; the trace is cut at them.
volatile uint64_t g_phase = 0;

void SenderSteps(IEsbMessage* m, int32_t step) {
    using namespace plexa_layout;
    static const uint8_t body[200] = {1};
    m->Reset(kKindRequest, 1001);
    m->Field(kTagSequence)->PutInt(step, 0);
    IEsbField* address = m->Field(kTagAddress);
    address->PutText("norvclient", kAddressService);
    address->PutText("norvclient#0001", kAddressServer);
    m->Field(kTagAsyncSender)->PutInt(0, 0);
    m->Field(kTagBody)->PutBytes(body, sizeof body);
    int32_t sender = 0;
    plexa_host::CEsbMessage::FromInterface(m)->ReadInt(kTagAsyncSender, 0, &sender);
    m->Stamp(52);
    m->AppendTrace("Push To norvclient at:00000000-0000-0000-0000-000000000000");
}

void WorkerSteps(IEsbMessage* m) {
    using namespace plexa_layout;
    m->AppendTrace("Pop From norvclient");
    (void)m->Field(kTagAnswerMark)->IntAt(0);
    (void)m->Field(kTagAsyncSender)->IntAt(0);
    m->Release();
}

int Run(const char* addrs) {
    plexa_host::CMessageFactory factory;
    // A few lives first: a pooled message starts each life with what its
    // last one left (capacities, the arena's block).
    IEsbMessage* m = factory.NewMessage();
    for (int32_t step = 0; step < 4; ++step) {
        SenderSteps(m, step);
        WorkerSteps(m);
        IEsbMessage* next = factory.NewMessage();
        if (next != m) {
            std::fprintf(stderr, "esb_lines_probe: the factory handed out another message\n");
            return 1;
        }
    }
    g_phase = 1;
    SenderSteps(m, 4);
    g_phase = 2;
    WorkerSteps(m);
    g_phase = 3;
    std::FILE* out = std::fopen(addrs, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%" PRIxPTR " %zu %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(m),
                 sizeof(plexa_host::CEsbMessage), reinterpret_cast<uintptr_t>(&g_phase));
    std::fclose(out);
    return 0;
}

int Count(const char* log, const char* addrs) {
    uint64_t object = 0, bytes = 0, marker = 0;
    {
        std::ifstream in(addrs);
        in >> std::hex >> object >> std::dec >> bytes >> std::hex >> marker;
        if (!in) return 1;
    }
    const uint64_t first = object / kLine;
    const uint64_t last = (object + bytes - 1) / kLine;
    std::set<uint64_t> sides[2];
    int phase = 0;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // " S addr,size" a store, " M addr,size" a load and a store.
        if (line.size() < 4 || line[0] != ' ' || (line[1] != 'S' && line[1] != 'M')) continue;
        uint64_t address = 0, size = 0;
        if (std::sscanf(line.c_str() + 3, "%" SCNx64 ",%" SCNu64, &address, &size) != 2) continue;
        if (address == marker) {
            ++phase;
            continue;
        }
        if (phase < 1 || phase > 2 || size == 0) continue;
        for (uint64_t l = address / kLine; l <= (address + size - 1) / kLine; ++l) {
            if (l >= first && l <= last) sides[phase - 1].insert(l);
        }
    }
    if (phase < 3) {
        std::fprintf(stderr, "esb_lines_probe: the trace holds %d of the 3 markers\n", phase);
        return 1;
    }
    size_t both = 0;
    for (uint64_t l : sides[0]) both += sides[1].count(l);
    std::printf("lines.object\t%" PRIu64 "\nlines.sender\t%zu\nlines.worker\t%zu\nlines.both\t%zu\n",
                last - first + 1, sides[0].size(), sides[1].size(), both);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return Run(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return Count(argv[2], argv[3]);
    std::fprintf(stderr, "usage: esb_lines_probe --run ADDRS | --count LOG ADDRS\n");
    return 2;
}
