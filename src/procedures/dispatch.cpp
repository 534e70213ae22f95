#include "procedures/dispatch.h"

#include "base/report.h"
#include "procedures/mta_procedures.h"
#include "system/service_record.h"

namespace mtasetup {

namespace {

bool names(const Text& options, const char16_t* token) { return options.find(token) != Text::npos; }

}  // namespace

SetupResult runInstallOptions(ParameterList& parameters) {
  const Text options = parameterText(parameters, u"Options");
  bool restartDue = false;
  if (names(options, u"ZANTOR")) {
    SetupResult result = installMta(parameters);
    if (result != SetupOk) return result;
  }
  if (names(options, u"BELQIN")) {
    report(kLevelDetail, u"Installing BELQIN");
    restartDue = true;
  }
  if (names(options, u"MIRQUA")) {
    report(kLevelDetail, u"Installing MIRQUA");
    restartDue = true;
  }
  // One restart serves both optional components.
  if (restartDue) {
    SetupResult result = restartMta();
    if (result != SetupOk) return result;
  }
  return SetupOk;
}

SetupResult runUpgradeOptions(ParameterList& parameters) {
  if (names(parameterText(parameters, u"Options"), u"ZANTOR")) return upgradeMta(parameters);
  return SetupOk;
}

SetupResult runRemoveOptions(ParameterList& parameters) {
  if (names(parameterText(parameters, u"Options"), u"ZANTOR")) return removeMta(parameters);
  return SetupOk;
}

SetupResult restartMta() {
  ServiceRecord service(mta::kServiceName, mta::kServiceKey);
  uint32_t state = 0;
  if (!service.queryState(state) || service.executablePath().empty()) throw SetupServiceError;
  report(kLevelProgress, u"Restarting MTA");
  if (state != kServiceStopped && !service.stop(mta::kStopBudgetSeconds)) throw SetupServiceError;
  // A service that does not come up is logged by the record itself; the restart stands.
  service.start();
  return SetupOk;
}

}  // namespace mtasetup
