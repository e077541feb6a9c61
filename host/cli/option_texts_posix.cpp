/*
 * Supplies the help wording for systems with .so modules, locales and SIGTERM, as string literals
 * that the caller must not free.
 */
#include "host/cli/option_texts.h"

namespace plexa_host {

const char* ModuleHelp() {
    return "Module file to load (default: qsv_norvclient.so next to plexa-host),\n"
           "e.g. --module build/bin/qsv_norvclient.so";
}

const char* EncodingHelp() {
    return "How the client's Chinese console lines (GBK) are shown: utf-8 converts them,\n"
           "gbk passes the bytes through, auto converts when the locale is UTF-8,\n"
           "C or POSIX (default auto), e.g. --encoding gbk";
}

// Ends with a newline because AddRunOptions appends the rest of the footer directly behind it; the
// two option texts above do not need one.
const char* StopHelp() {
    return "Ctrl-C (SIGINT) or SIGTERM stops the test cleanly: the client is stopped and released\n"
           "and the summary is printed; a second Ctrl-C ends the process at once.\n";
}

}  // namespace plexa_host
