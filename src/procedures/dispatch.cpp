// Placeholder dispatch until the component procedures are written: nothing to do.
#include "procedures/dispatch.h"

namespace mtasetup {

SetupResult runInstallOptions(ParameterList&) { return SetupOk; }
SetupResult runUpgradeOptions(ParameterList&) { return SetupOk; }
SetupResult runRemoveOptions(ParameterList&) { return SetupOk; }

}  // namespace mtasetup
