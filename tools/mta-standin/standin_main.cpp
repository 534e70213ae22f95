// mta-standin: the switches of the MTA service executable, and the service itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin.h"

using namespace mtasetup;

namespace standin {

namespace {

// Ties a setting's name to its field in Settings through a member pointer, so that loading and the
// help text both run from one table.
struct Knob {
  const char* name;
  uint32_t Settings::*field;
  const char* help;
};

// A new setting needs its field in Settings and a row here; without the row it is neither read nor
// shown in the help.
const Knob kKnobs[] = {
    {"InstallExit", &Settings::installExit, "exit code of -install, given without installing"},
    {"UpdateExit", &Settings::updateExit, "exit code of -update"},
    {"EraseExit", &Settings::eraseExit, "exit code of -erase, given without deleting"},
    {"RemoveExit", &Settings::removeExit, "exit code of -remove, given without deleting"},
    {"StartDelay", &Settings::startDelay, "ms of start pending, check point rising every 250 ms"},
    {"StallStart", &Settings::stallStart, "ms of start pending stuck at check point 1"},
    {"StartExit", &Settings::startExit, "report stopped with this exit code instead of running"},
    {"RefuseStop", &Settings::refuseStop, "1: do not accept the stop control"},
    {"StopSteps", &Settings::stopSteps, "stop pending reports with rising check points (3)"},
    {"StopStepTime", &Settings::stopStepTime,
     "ms between them (100); the wait hint is five times that"},
    {"StallStop", &Settings::stallStop, "ms of stop pending stuck at check point 1"},
};

// Makes the environment form of a name: each capital after the first character gets an underscore
// before it, so InstallExit becomes INSTALL_EXIT. Only ASCII letters are changed.
std::string upper(const char* name) {
  std::string out;
  for (const char* p = name; *p != 0; ++p) {
    if (p != name && *p >= 'A' && *p <= 'Z') out.push_back('_');
    out.push_back(static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
  }
  return out;
}

Text widen(const char* text) {
  Text out;
  // The cast keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// The fallback keeps a failed call from ending as exit code 0 when no error was recorded.
int lastErrorOr(int fallback) {
  uint32_t error = platform().getLastError();
  return error != 0 ? static_cast<int>(error) : fallback;
}

// Opens the stand-in's own service; 0 with the error in *code.
ScHandle openOwnService(int* code) {
  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  if (manager == 0) {
    *code = lastErrorOr(1);
    return 0;
  }
  ScHandle service = platform().openService(manager, kServiceName, kServiceAllAccess);
  // The error is taken before the manager is closed, as that call may replace it. On success *code
  // is left as it was, so callers set it themselves.
  if (service == 0) *code = lastErrorOr(1);
  platform().closeServiceHandle(manager);
  return service;
}

int install() {
  ScHandle manager = platform().openSCManager(kScManagerAllAccess);
  if (manager == 0) return lastErrorOr(1);
  // The image path is quoted because the service manager reads it as a command line, where a
  // folder name with a space would otherwise be split.
  ScHandle service =
      platform().createService(manager, kServiceName, kDisplayName, kServiceAllAccess,
                               kServiceDemandStart, u"\"" + ownImagePath() + u"\"");
  int code = service == 0 ? lastErrorOr(1) : 0;
  if (service != 0) platform().closeServiceHandle(service);
  platform().closeServiceHandle(manager);
  // Setup runs -install again over an existing installation (a repeated or resumed
  // install): the service is already registered, which is what was asked.
  if (code == static_cast<int>(kErrorServiceExists)) {
    // If the open fails, its error replaces "service exists" in code. If it succeeds, code still
    // holds the old error and must be set to 0 below.
    ScHandle existing = openOwnService(&code);
    if (existing != 0) {
      platform().closeServiceHandle(existing);
      code = 0;
    }
  }
  return code;
}

// Changes nothing: being able to open the service with full access is the whole test, and
// otherwise the open's error is the result.
int update() {
  int code = 0;
  ScHandle service = openOwnService(&code);
  if (service == 0) return code;
  platform().closeServiceHandle(service);
  return 0;
}

int erase() {
  int code = 0;
  ScHandle service = openOwnService(&code);
  if (service == 0) return code;
  // On Windows this only marks the service for deletion; it goes away once it has stopped and its
  // handles are closed, so the close below is part of the removal.
  if (!platform().deleteService(service)) code = lastErrorOr(1);
  platform().closeServiceHandle(service);
  return code;
}

void usage() {
  std::printf(
      "usage: mta-standin [-install | -update | -erase | -remove | --help]\n"
      "Stands in for the MTA's service executable.\n"
      "  -install   create the service \"vornex.zantor\" (\"VORNEX X.400 Mail (MTA)\"),\n"
      "             or keep it when it exists already,\n"
      "             image path: this program; exit code 0 or the Win32 error\n"
      "  -update    exit code 0 when the service exists\n"
      "  -erase, -remove   delete the service\n"
      "  (none)     run as the service: reports running; on stop, stop pending with\n"
      "             rising check points, then stopped\n");
  printSettingsHelp();
}

}  // namespace

Settings loadSettings() {
  Settings settings;
  RegKey key = 0;
  // Without the key the defaults stand, and the environment is still read.
  bool haveKey = platform().regOpenKeyEx(kHKeyLocalMachine, kSettingsKey, 0, kKeyRead, &key) == 0;
  for (const Knob& knob : kKnobs) {
    if (haveKey) {
      uint32_t type = 0;
      uint32_t value = 0;
      uint32_t size = sizeof value;
      // Type and size are both checked, because size alone can mislead: the REG_SZ "1" also takes
      // four bytes, two for the digit and two for the terminator. A value that does not fit leaves
      // the default in place.
      if (platform().regQueryValueEx(key, widen(knob.name), &type,
                                     reinterpret_cast<uint8_t*>(&value), &size) == 0 &&
          type == kRegDword && size == sizeof value)
        settings.*knob.field = value;
    }
    // Read after the registry so that it wins. Base 0 accepts 16, 0x10 and 020 as the same number;
    // text without digits counts as 0 and still replaces the registry's value.
    if (const char* env = std::getenv(("MTA_STANDIN_" + upper(knob.name)).c_str()))
      settings.*knob.field = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
  }
  if (haveKey) platform().regCloseKey(key);
  return settings;
}

void printSettingsHelp() {
  std::printf(
      "\nMisbehaviour for tests: REG_DWORD values in HKEY_LOCAL_MACHINE\\SOFTWARE\\mtasetup\\"
      "mta-standin,\nor the environment variable MTA_STANDIN_<NAME> (it wins; a service "
      "started by the\nWindows service manager does not see the caller's environment).\n"
      "A time of 0xFFFFFFFF is for ever.\n");
  for (const Knob& knob : kKnobs)
    std::printf("  %-13s MTA_STANDIN_%-15s %s\n", knob.name, upper(knob.name).c_str(), knob.help);
}

}  // namespace standin

namespace {

// What the switch asks; the program's exit code.
uint32_t runSwitch(int argc, char** argv) {
  using namespace standin;
  if (argc > 2) {
    usage();
    return kErrorInvalidParameter;
  }
  // Loaded before the switch is looked at, since both the service and the scripted exit codes
  // depend on it.
  Settings settings = loadSettings();
  if (argc == 1) return static_cast<uint32_t>(runService(settings));
  std::string arg = argv[1];
  if (arg == "--help" || arg == "-help" || arg == "/?" || arg == "-?") {
    usage();
    return 0;
  }
  // A scripted code replaces the work: with InstallExit at 5 the program ends with 5 and creates
  // no service. 0 means not scripted, so success cannot be forced this way.
  if (arg == "-install")
    return settings.installExit != 0 ? settings.installExit : static_cast<uint32_t>(install());
  if (arg == "-update")
    return settings.updateExit != 0 ? settings.updateExit : static_cast<uint32_t>(update());
  if (arg == "-erase")
    return settings.eraseExit != 0 ? settings.eraseExit : static_cast<uint32_t>(erase());
  // Does the same work as -erase but has its own scripted code, so a test can make one fail and
  // not the other.
  if (arg == "-remove")
    return settings.removeExit != 0 ? settings.removeExit : static_cast<uint32_t>(erase());
  std::fprintf(stderr, "mta-standin: unknown switch %s\n", argv[1]);
  return kErrorInvalidParameter;
}

}  // namespace

// Returning the code from main would lose its upper bits on POSIX, where a parent normally sees
// only the low eight: 1060 would arrive as 36.
int main(int argc, char** argv) { standin::exitWith(runSwitch(argc, argv)); }
