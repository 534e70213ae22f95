// The stand-in MTA service: what this library expects of the MTA's service executable,
// with misbehaviour that tests can script.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace standin {

using mtasetup::Text;

constexpr const char16_t* kServiceName = u"vornex.zantor";
constexpr const char16_t* kDisplayName = u"VORNEX X.400 Mail (MTA)";
// The registry key of the settings, below HKEY_LOCAL_MACHINE.
constexpr const char16_t* kSettingsKey = u"SOFTWARE\\mtasetup\\mta-standin";

struct Settings {
  uint32_t installExit = 0;  // an exit code given by a switch without doing its work
  uint32_t updateExit = 0;
  uint32_t eraseExit = 0;
  uint32_t removeExit = 0;
  uint32_t startDelay = 0;      // ms of start pending with rising check points
  uint32_t stallStart = 0;      // ms of start pending with check point 1 throughout
  uint32_t startExit = 0;       // reports stopped with this exit code instead of running
  uint32_t refuseStop = 0;      // does not accept the stop control
  uint32_t stopSteps = 3;       // stop pending reports with rising check points
  uint32_t stopStepTime = 100;  // ms between them
  uint32_t stallStop = 0;       // ms of stop pending with check point 1 throughout
};

// Registry values first, then MTA_STANDIN_<NAME> from the environment over them.
Settings loadSettings();
void printSettingsHelp();

// Where the service's status goes: SetServiceStatus or its embedded counterpart.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void report(uint32_t state, uint32_t checkPoint, uint32_t waitHint,
                      uint32_t exitCode = 0) = 0;
};

// The control handler's share: the stop control reports stop pending at once.
void onStop(const Settings& settings, StatusSink& sink, std::atomic<bool>& stopRequested);
// The service's life once its main runs, up to its last report (stopped).
void serviceLife(const Settings& settings, StatusSink& sink, std::atomic<bool>& stopRequested);
uint32_t acceptedControls(const Settings& settings);

// -- service side, one file per platform
// The running program's own path, as the image path of the service (unquoted).
Text ownImagePath();
// Runs as the service; the process's exit code.
int runService(const Settings& settings);
// Ends the program with a Win32 exit code, all 32 bits of it reaching the starter.
[[noreturn]] void exitWith(uint32_t code);

}  // namespace standin
