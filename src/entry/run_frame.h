// The frame every exported call runs in.
#pragma once

#include <cstdint>

#include "base/parameter_list.h"
#include "base/setup_result.h"

namespace mtasetup {

using Dispatch = SetupResult (*)(ParameterList& parameters);

// Joins TransferDir and ArchiveFile into the archive's full path, stored as ArchiveFile.
void resolveArchiveFile(ParameterList& parameters);

// One entry call: the parameter list, the host channel, the install log and the
// machine's setup lock around the dispatch; a thrown SetupResult becomes the result.
// Install and Upgrade resolve the archive file first, Remove does not.
SetupResult runFrame(const char* parameterText, HostCallback callback, uintptr_t cookie,
                     bool resolveArchive, Dispatch dispatch);

}  // namespace mtasetup
