#pragma once

// PLEXA_OS_API marks what plexa_os exports. The build defines it for the
// library and its users (plexa_os/CMakeLists.txt): on Windows the DLL exports
// it and its users import it; elsewhere it has default visibility, the rest
// of the library being hidden.
