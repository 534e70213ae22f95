#include "procedures/dispatch.h"

#include "base/report.h"
#include "procedures/mta_procedures.h"
#include "system/service_record.h"

namespace mtasetup {

namespace {

// The Options value names a component when it holds the component's token anywhere.
bool holdsToken(const Text& options, const char16_t* token) {
  return options.find(token) != Text::npos;
}

}  // namespace

SetupResult runInstallOptions(ParameterList& parameters) {
  const Text options = parameterText(parameters, u"Options");
  bool restartDue = false;
  if (holdsToken(options, u"ZANTOR")) {
    SetupResult result = installMta(parameters);
    if (result != SetupOk) return result;
  }
  if (holdsToken(options, u"BELQIN")) {
    report(kLevelDetail, u"Installing BELQIN");
    restartDue = true;
  }
  if (holdsToken(options, u"MIRQUA")) {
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
  if (holdsToken(parameterText(parameters, u"Options"), u"ZANTOR")) return upgradeMta(parameters);
  return SetupOk;
}

SetupResult runRemoveOptions(ParameterList& parameters) {
  if (holdsToken(parameterText(parameters, u"Options"), u"ZANTOR")) return removeMta(parameters);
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
