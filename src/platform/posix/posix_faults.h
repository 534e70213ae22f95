// Fault injection for the embedded platform, off unless MTASETUP_FAULTS is set.
//
// Tests of interruption run a real setup host and need it to die at a chosen point, the
// way SQLite's test VFS fails its n-th write. The variable selects one mode:
//   MTASETUP_FAULTS=kill-at=N    the process SIGKILLs itself just before its N-th mutating
//                                call of the seam (N counted from 1)
//   MTASETUP_FAULTS=count=FILE   counts the mutating calls and writes the total, in decimal,
//                                to the host file FILE when the process exits
// Mutating calls: everything that changes the machine (files, directories, registry,
// services, processes, LZ32 output). The variable is taken out of the environment when it
// is read, so that the programs the host starts (the service's own executable) run
// without it. It is meant for setup hosts, not for the service's programs.
#pragma once

#include "platform/platform.h"

namespace mtasetup {

// The platform the process uses: the machine itself, or a fault layer over it when
// MTASETUP_FAULTS asks for one. Read once; the layer lives as long as the process.
Platform& faultLayerOver(Platform& machine);

}  // namespace mtasetup
