// The planning library (libmtasetup-plan.so, mtasetup-plan.dll): the setup library's own
// code over the planning overlay. Install, Upgrade and Remove run the action as the setup
// library does, with every change kept in memory; nothing on the machine changes, no
// program runs and no service is asked anything. The plan goes to the file that
// PlanOutput names, as text or as JSON. A tool library for `mtasetup --plan`: a setup
// host has no use for it.
#include <cstdarg>
#include <cstdio>

#include "base/report.h"
#include "entry/run_frame.h"
#include "overlay.h"
#include "plan_layer.h"
#include "procedures/dispatch.h"

namespace mtasetup {
namespace {

std::string planFile;
bool planAsJson = false;
PlanRecord* running = nullptr;

// Report, with every line also handed to the plan.
void planReport(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Text message = formatMessageV(format, args);
  va_end(args);
  if (running != nullptr) running->reportLine(level, message);
  if (level >= kLevelDetail) writeLogEntry(message);
  if (level >= kLevelProgress) {
    NarrowText narrow(message);
    if (narrow.valid()) notifyHost(level, narrow.c_str());
  }
}

SetupResult plan(const char* action, const char* parameters, HostCallback callback,
                 uintptr_t cookie, bool resolveArchive, Dispatch dispatch) {
  Platform& machine = platform();
  PlanRecord record(action);
  SetupResult result;
  {
    Overlay overlay(machine, record);
    PlanLayer layer(machine, overlay);
    ParameterList list;
    parseParameterText(list, machine.ansiToText(parameters != nullptr ? parameters : ""));
    record.setLogPath(parameterValue(list, u"LogPath"));
    ReportFunction previous = reportFunction;
    reportFunction = planReport;
    running = &record;
    setPlatform(&layer);
    result = runFrame(parameters, callback, cookie, resolveArchive, dispatch);
    setPlatform(&machine == &defaultPlatform() ? nullptr : &machine);
    running = nullptr;
    reportFunction = previous;
    record.setResult(result);
    const bool logOpened = record.hasLogPath() && overlay.holdsFile(record.logPath());
    MachineChanges changes = overlay.changes();
    std::string out =
        planAsJson ? record.json(changes, logOpened) + "\n" : record.text(changes, logOpened);
    if (!planFile.empty()) {
      if (FILE* file = std::fopen(planFile.c_str(), "wb")) {
        std::fwrite(out.data(), 1, out.size(), file);
        std::fclose(file);
      }
    }
  }
  return result;
}

}  // namespace
}  // namespace mtasetup

extern "C" {

// Where the plans of the following calls go (a host file, replaced by each call), and
// whether as JSON (nonzero) or as text.
MTASETUP_API void PlanOutput(const char* file, int json) {
  mtasetup::planFile = file != nullptr ? file : "";
  mtasetup::planAsJson = json != 0;
}

MTASETUP_API SetupResult Install(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::plan("install", parameters, callback, cookie, true, mtasetup::runInstallOptions);
}

MTASETUP_API SetupResult Upgrade(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::plan("upgrade", parameters, callback, cookie, true, mtasetup::runUpgradeOptions);
}

MTASETUP_API SetupResult Remove(const char* parameters, HostCallback callback, uintptr_t cookie) {
  return mtasetup::plan("remove", parameters, callback, cookie, false, mtasetup::runRemoveOptions);
}
}
