// The procedures of the MTA component. Each returns SetupOk or throws a failing
// SetupResult; nothing is undone when a later step fails.
#pragma once

#include "base/parameter_list.h"
#include "base/setup_result.h"
#include "system/file_path.h"

namespace mtasetup {

// Where the MTA keeps its service, settings and files.
namespace mta {
constexpr const char16_t* kServiceName = u"vornex.zantor";
constexpr const char16_t* kDisplayName = u"VORNEX X.400 Mail (MTA)";
constexpr const char16_t* kServiceKey = u"software\\vornex\\services\\zantor\\currentversion";
constexpr const char16_t* kSettingsKey =
    u"software\\vornex\\services\\zantor\\currentversion\\settings";
constexpr const char16_t* kExecutable = u"zantor.exe";
constexpr const char16_t* kPackageName = u"zantor";
constexpr const char16_t* kProgramSection = u"MTAFILES";
constexpr const char16_t* kWorkingSection = u"MTAWORKING";
constexpr uint32_t kStopBudgetSeconds = 10;
}  // namespace mta

SetupResult installMta(ParameterList& parameters);
SetupResult upgradeMta(ParameterList& parameters);
SetupResult removeMta(ParameterList& parameters);
SetupResult restartMta();

// Deletes the retired tool programs from the program directory; false when one of them
// exists and cannot be deleted.
bool deleteOldTools(const FilePath& programDirectory);

}  // namespace mtasetup
