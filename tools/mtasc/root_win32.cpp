#include <string>

#include "mtasc.h"

// The Windows build controls the machine it runs on.
bool useMachineRoot(const std::string&) { return false; }
