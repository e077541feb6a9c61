#include "host/cli/host_console.h"

#include <cstdio>
#include <string>

#include "host/run/load_test.h"

namespace plexa_host {

namespace {

bool Converts(Encoding encoding) {
    if (encoding == Encoding::Utf8) return true;
    if (encoding == Encoding::Gbk) return false;
    return AutoConvertsOutput();
}

}  // namespace

void HostConsole::Open() {
    std::string error;
    if (Converts(m_encoding) && !m_converter.Start(&error))
        std::fprintf(stderr, "%swarning: %s; the client's lines stay GBK\n", kRunLinePrefix, error.c_str());
    if (!m_converter.Running()) KeepLinesWhole();
}

}  // namespace plexa_host
