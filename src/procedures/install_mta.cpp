/*
 * Installs the MTA in dependent steps: directories, files, registry settings, then the service.
 * The service comes last because it needs the unpacked executable and the settings in place. The
 * first failed step throws its own code, for files, configuration or service, and ends the
 * install.
 */
#include "base/report.h"
#include "package/package_unpacker.h"
#include "procedures/mta_procedures.h"
#include "system/registry_key.h"
#include "system/service_record.h"

namespace mtasetup {

SetupResult installMta(ParameterList& parameters) {
  report(kLevelDetail, u"Starting install of ZANTOR");
  const Text rootDir = parameterText(parameters, u"ROOTDIR");
  const Text workingDir = parameterText(parameters, u"WORKINGDIR");

  report(kLevelProgress, u"Making directories");
  if (!createDirectoryChain(rootDir)) throw SetupFileError;
  if (!createDirectoryChain(workingDir)) throw SetupFileError;

  report(kLevelProgress, u"Unpacking files from archive");
  PackageUnpacker unpacker(parameterText(parameters, u"ArchiveFile"), mta::kPackageName);
  unpacker.addSection(mta::kProgramSection, rootDir);
  unpacker.addSection(mta::kWorkingSection, workingDir);
  if (!unpacker.unpack()) throw SetupFileError;

  report(kLevelProgress, u"Creating configuration");
  RegistryKey settings(kHKeyLocalMachine, mta::kSettingsKey);
  if (!settings.setString(u"MTAName", parameterText(parameters, u"MTAID"))) throw SetupConfigError;
  if (!settings.setString(u"TSAP", parameterText(parameters, u"TSELECTOR"))) throw SetupConfigError;
  // Must be the directory created and filled above, since this setting records where it is.
  if (!settings.setString(u"X400WorkingDirectory", workingDir)) throw SetupConfigError;

  // Built from the same rootDir that the program section is unpacked into, so the service's path
  // points at the file just installed.
  FilePath executable(LocalDrive);
  executable.assign(rootDir).append(mta::kExecutable);

  report(kLevelProgress, u"Installing the services");
  ServiceRecord service(mta::kServiceName, executable.text(), mta::kDisplayName);
  if (!service.install()) throw SetupServiceError;
  // A service that does not start is logged by the record; the install stands.
  service.start();
  return SetupOk;
}

}  // namespace mtasetup
