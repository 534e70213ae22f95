// Placeholder exports until the run frame is written.
#include "mtasetup.h"

extern "C" {
MTASETUP_API SetupResult Install(const char*, HostCallback, uintptr_t) { return 0; }
MTASETUP_API SetupResult Upgrade(const char*, HostCallback, uintptr_t) { return 0; }
MTASETUP_API SetupResult Remove(const char*, HostCallback, uintptr_t) { return 0; }
}
