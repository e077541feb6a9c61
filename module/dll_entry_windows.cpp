// The Windows loader's entry routine of the DLL: nothing to set up or tear
// down, for any reason. A shared object elsewhere has none.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
