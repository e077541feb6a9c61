// The parts of plexa-host's --help that differ by platform
// (option_texts_posix.cpp, option_texts_windows.cpp).
#pragma once

namespace plexa_host {

// The --module option: the default module file and an example.
const char* ModuleHelp();
// The --encoding option: what auto and utf-8 do on this platform.
const char* EncodingHelp();
// The footer's lines on how a stop request ends the test.
const char* StopHelp();

}  // namespace plexa_host
