#include "entry/run_frame.h"

#include <string>

#include "base/report.h"
#include "platform/platform.h"
#include "system/file_path.h"
#include "system/setup_lock.h"

namespace mtasetup {

void resolveArchiveFile(ParameterList& parameters) {
  FilePath archive(parameterText(parameters, u"TransferDir"), LocalDrive);
  archive.append(parameterText(parameters, u"ArchiveFile"));
  setParameter(parameters, u"ArchiveFile", archive.text());
}

namespace {
// The action's run of changes, told to the platform so that it may keep its locks of the
// machine from one call to the next; given up however the action ends.
struct MachineHold {
  MachineHold() { platform().holdMachine(true); }
  ~MachineHold() { platform().holdMachine(false); }
  MachineHold(const MachineHold&) = delete;
  MachineHold& operator=(const MachineHold&) = delete;
};
}  // namespace

SetupResult runFrame(const char* parameterText, HostCallback callback, uintptr_t cookie,
                     bool resolveArchive, Dispatch dispatch) {
  SetupResult result = SetupOk;
  try {
    ParameterList parameters;
    setHostCallback(callback, cookie);
    // A host that passes no text at all gets the behaviour of an empty one.
    parseParameterText(parameters,
                       platform().ansiToText(parameterText != nullptr ? parameterText : ""));
    if (resolveArchive) resolveArchiveFile(parameters);
    openInstallLog(parameterValue(parameters, u"LogPath"));
    {
      // Taken once the log is open, so that a wait for another action is in it.
      SetupLock lock;
      MachineHold hold;
      try {
        result = dispatch(parameters);
      } catch (SetupResult thrown) {
        result = thrown;
      }
    }
    closeInstallLog();
    // The list is destroyed here, after the log is closed.
  } catch (...) {
    // Anything else (memory exhaustion, say) must not unwind into the host, which need not
    // be C++; the work is unfinished, so it counts as a failure to put files in place.
    closeInstallLog();
    result = SetupFileError;
  }
  return result;
}

}  // namespace mtasetup
