// Loads a module the way plexa-host does and writes what came of it into a
// file: "loaded <service id>" or "error <reason>". For the loader test,
// which runs it from a folder of its own.
#include <cstdio>
#include <string>

#include "host/loader/module_loader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: loader_probe MODULE RESULT_FILE\n");
        return 2;
    }
    plexa_host::NorvClientModule module;
    std::string error;
    const bool loaded = module.Load(argv[1], &error);
    FILE* result = std::fopen(argv[2], "wb");
    if (result == nullptr) return 2;
    std::fprintf(result, "%s %s", loaded ? "loaded" : "error", loaded ? module.ServiceId() : error.c_str());
    std::fclose(result);
    return loaded ? 0 : 1;
}
