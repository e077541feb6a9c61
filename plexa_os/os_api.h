/*
 * Exports plexa_os symbols while building it; Windows users import them instead.
 */
#pragma once

#if defined(_WIN32)
#if defined(PLEXA_OS_BUILD)
#define PLEXA_OS_API __declspec(dllexport)
#else
#define PLEXA_OS_API __declspec(dllimport)
#endif
#else
#define PLEXA_OS_API __attribute__((visibility("default")))
#endif
