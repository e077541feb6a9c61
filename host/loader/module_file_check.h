// What can be told about a module file before the system's loader maps it.
// A file cut short makes the loader fault when it touches the missing pages
// (SIGBUS inside dlopen), and a module built for another processor comes back
// as "No such file or directory"; both are found here from the headers.
#pragma once

#include <string>

namespace plexa_host {

enum class ModuleFormat { Elf, Pe };

// The file can be read, carries a header of `format` for this host's class
// and machine, names a shared library (DLL), and every part that its headers
// place in the file lies inside it. false with what is wrong in *problem.
bool CheckModuleFile(const std::string& path, ModuleFormat format, std::string* problem);

// The path to hand to the system's loader: a bare name (no directory part)
// means the file in the current folder, as everywhere else on the command
// line, not a search of the library path.
std::string ModuleLoadPath(const std::string& path);

}  // namespace plexa_host
