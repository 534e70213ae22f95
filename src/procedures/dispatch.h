// The option dispatch of each action: runs the procedures of the components that the
// Options parameter names. Returns SetupOk or throws a failing SetupResult.
#pragma once

#include "base/parameter_list.h"
#include "base/setup_result.h"

namespace mtasetup {

SetupResult runInstallOptions(ParameterList& parameters);
SetupResult runUpgradeOptions(ParameterList& parameters);
SetupResult runRemoveOptions(ParameterList& parameters);

}  // namespace mtasetup
