#include "base/report.h"
#include "package/package_unpacker.h"
#include "package/zip_file.h"
#include "procedures/mta_procedures.h"
#include "system/registry_key.h"
#include "system/service_record.h"

namespace mtasetup {

SetupResult removeMta(ParameterList& /*parameters*/) {
  report(kLevelDetail, u"Starting uninstall of ZANTOR");
  report(kLevelProgress, u"Reading configuration");
  ServiceRecord service(mta::kServiceName, mta::kServiceKey);
  uint32_t state = 0;
  const bool queried = service.queryState(state);
  // A removal that ended after the erase leaves the record naming the executable, and
  // the files still to be removed.
  const bool gone = !queried && service.serviceMissing();
  if ((!queried && !gone) || service.executablePath().empty()) throw SetupServiceError;

  FilePath programDir(LocalDrive);
  programDir.assign(service.executablePath()).removeLastComponent();

  Text workingDir;
  RegistryKey settings(kHKeyLocalMachine, mta::kSettingsKey);
  if (!settings.queryString(u"X400WorkingDirectory", workingDir)) throw SetupConfigError;

  if (gone) {
    report(kLevelDetail, u"Service '%s' is already gone, removing the files", mta::kServiceName);
  } else {
    report(kLevelProgress, u"Stopping services");
    if (state != kServiceStopped && !service.stop(mta::kStopBudgetSeconds)) throw SetupServiceError;

    report(kLevelProgress, u"Uninstalling services");
    if (!service.uninstall(true)) throw SetupServiceError;
  }

  report(kLevelProgress, u"Deleting Files");
  PackageUnpacker unpacker(mta::kPackageName);
  unpacker.removeInstalledFiles(Text(mta::kProgramSection), programDir.text());
  // An install or upgrade cut short while it placed a file leaves the placement's
  // temporary files in the section's directory; they are the setup's own, not the site's.
  removePlacementLeftovers(programDir.text());
  removePlacementLeftovers(workingDir);
  // Removed only when nothing is left in it: files the MTA made while it ran stay.
  deleteTree(programDir.text(), 1);

  report(kLevelDetail, u"Working directory '%s' must be deleted manually", workingDir.c_str());
  return SetupOk;
}

}  // namespace mtasetup
