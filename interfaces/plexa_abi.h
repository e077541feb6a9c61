// Common ground of every interface in this directory.
//
// Binary-interface rule: the host and the module may be built by different
// compilers, so every interface here keeps a vtable layout that all of them
// share:
//   - no virtual destructor (lifetime goes through Release),
//   - no overloaded virtual operation and no default body,
//   - one line of inheritance, operations declared in slot order,
//   - a slot the system never calls is still declared as Reserved<N>, so that
//     every later slot keeps its number.
// Results are 32-bit integers; nothing throws across an interface.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PLEXA_EXPORT __declspec(dllexport)
#define PLEXA_IMPORT __declspec(dllimport)
#else
#define PLEXA_EXPORT __attribute__((visibility("default")))
#define PLEXA_IMPORT
#endif
