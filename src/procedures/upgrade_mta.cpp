/*
 * Upgrades an installed MTA in place. The service record supplies the program directory and the
 * settings key the working directory; then the service is stopped, retired tools are deleted, the
 * archive is unpacked, and the executable is run with its update switch before the service is
 * started. Both directories are read before the first change, so a missing setting fails with the
 * service untouched.
 */
#include "base/report.h"
#include "package/package_unpacker.h"
#include "procedures/mta_procedures.h"
#include "system/registry_key.h"
#include "system/service_record.h"

namespace mtasetup {

namespace {

// Tools that earlier releases installed and this one no longer ships, in the order they
// are looked for.
constexpr const char16_t* kOldToolFiles[] = {
    u"sarquddo.exe", u"fenwolak.exe", u"gobrint.exe",
    u"tejulvon.exe", u"morilpad.exe", u"kavunest.exe",
};

}  // namespace

bool deleteOldTools(const FilePath& programDirectory) {
  FilePath path(programDirectory);
  report(kLevelDetail, u"Looking for old files");
  for (const char16_t* name : kOldToolFiles) {
    path.append(name);
    report(kLevelTrace, u"Checking for %s", path.text().c_str());
    if (fileExists(path.text()) && !deleteTree(path.text(), 1)) return false;
    // Back to the bare directory, or the next name would be appended below this one.
    path.removeLastComponent();
  }
  return true;
}

SetupResult upgradeMta(ParameterList& parameters) {
  report(kLevelDetail, u"Starting upgrade of ZANTOR");
  report(kLevelProgress, u"Reading configuration");
  ServiceRecord service(mta::kServiceName, mta::kServiceKey);
  uint32_t state = 0;
  if (!service.queryState(state) || service.executablePath().empty()) throw SetupServiceError;

  Text workingDir;
  RegistryKey settings(kHKeyLocalMachine, mta::kSettingsKey);
  if (!settings.queryString(u"X400WorkingDirectory", workingDir)) throw SetupConfigError;

  report(kLevelProgress, u"Stopping services");
  // Stopping a stopped service fails, so stop is called only in another state. Windows also keeps
  // the file of a running program from being deleted or replaced.
  if (state != kServiceStopped && !service.stop(mta::kStopBudgetSeconds)) throw SetupServiceError;

  FilePath programDir(LocalDrive);
  programDir.assign(service.executablePath()).removeLastComponent();
  if (!deleteOldTools(programDir)) throw SetupFileError;

  report(kLevelProgress, u"Unpacking files from archive");
  PackageUnpacker unpacker(parameterText(parameters, u"ArchiveFile"), mta::kPackageName);
  unpacker.addSection(mta::kProgramSection, programDir.text());
  unpacker.addSection(mta::kWorkingSection, workingDir);
  if (!unpacker.unpack()) throw SetupFileError;

  report(kLevelProgress, u"Upgrading the services");
  if (!service.upgrade()) throw SetupServiceError;
  service.start();
  return SetupOk;
}

}  // namespace mtasetup
