// The result of an exported call. Procedures throw one of the failure values; only the
// exported function catches it and hands it to the host.
#pragma once

#include "mtasetup.h"

namespace mtasetup {

using SetupResult = ::SetupResult;

constexpr SetupResult SetupOk = 0;
constexpr SetupResult SetupServiceError = -7;  // the MTA's service cannot be handled
constexpr SetupResult SetupFileError = -9;     // files or directories cannot be put in place
constexpr SetupResult SetupConfigError = -10;  // the MTA settings cannot be written or read

}  // namespace mtasetup
