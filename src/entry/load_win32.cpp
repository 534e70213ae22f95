// The module entry of the Windows DLL: makes Report the report function on load.
#include <windows.h>

#include "base/report.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      mtasetup::reportFunction = mtasetup::Report;
      mtasetup::report(mtasetup::kLevelTrace, u"Install DLL Loaded");
      break;
    case DLL_PROCESS_DETACH:
      mtasetup::report(mtasetup::kLevelTrace, u"Install DLL Unloaded");
      break;
    default:
      break;
  }
  return TRUE;
}
