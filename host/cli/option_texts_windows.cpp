/*
 * Supplies the help wording for systems with .dll modules, code pages and console events, as
 * string literals that the caller must not free.
 */
#include "host/cli/option_texts.h"

namespace plexa_host {

const char* ModuleHelp() {
    return "Module file to load (default: qsv_norvclient.dll next to plexa-host),\n"
           "e.g. --module build-win\\bin\\qsv_norvclient.dll";
}

// The page number matters for redirected output: 65001 is UTF-8, so auto converts there too, while
// another code page gets the bytes unchanged.
const char* EncodingHelp() {
    return "How the client's Chinese console lines (GBK) are shown: utf-8 shows them on\n"
           "the console as text whatever its code page, and as UTF-8 in a file or pipe;\n"
           "gbk passes the bytes through; auto converts on a console or when the code\n"
           "page is 65001 (default auto), e.g. --encoding gbk";
}

const char* StopHelp() {
    return "Ctrl-C, Ctrl-Break or closing the console stops the test cleanly: the client is\n"
           "stopped and released and the summary is printed; a second Ctrl-C ends the process\n"
           "at once.\n";
}

}  // namespace plexa_host
