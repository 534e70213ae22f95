/* The setup library of the X.400 MTA service: three exported actions that a setup host
 * loads and calls. Each takes the parameter text (lines of NAME=VALUE separated by line
 * feeds, in the platform's 8-bit code page), a callback that receives the progress lines,
 * and a cookie handed back to that callback (zero disables it). The result is 0 on
 * success, -7 (service), -9 (files) or -10 (settings) on failure. */
#ifndef MTASETUP_H
#define MTASETUP_H

#include <stdint.h>

#if defined(_WIN32)
#define MTASETUP_API __declspec(dllexport)
#else
#define MTASETUP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SetupResult;
typedef int (*HostCallback)(uintptr_t cookie, int level, const char* text);

MTASETUP_API SetupResult Install(const char* parameters, HostCallback callback, uintptr_t cookie);
MTASETUP_API SetupResult Upgrade(const char* parameters, HostCallback callback, uintptr_t cookie);
MTASETUP_API SetupResult Remove(const char* parameters, HostCallback callback, uintptr_t cookie);

#ifdef __cplusplus
}
#endif

#endif
