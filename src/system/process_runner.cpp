/*
 * Starts a child process and turns its outcome into one number, so that a caller such as
 * ServiceRecord can simply test for zero. When asked to wait, it blocks without a time limit until
 * the child ends.
 */
#include "system/process_runner.h"

#include "base/report.h"

namespace mtasetup {

namespace {
// What the caller gets when the child started but its end could not be observed.
constexpr int32_t kWaitFailedResult = 110;
}  // namespace

int32_t runProcess(Text commandLine, bool wait) {
  Platform& p = platform();
  report(kLevelDetail, u"Executing %s", commandLine.c_str());

  ProcessInfo info;
  if (!p.createProcess(commandLine, true, kDetachedProcess, &info)) {
    // Read before report runs, which could replace the last error.
    const int32_t error = static_cast<int32_t>(p.getLastError());
    report(kLevelDetail, u"Unable to execute %s - %d", commandLine.c_str(),
           static_cast<int>(error));
    return error;
  }
  // The wait needs only the process handle; closing the thread handle does not affect the child.
  p.closeHandle(info.thread);

  int32_t result = 0;
  if (wait) {
    uint32_t exitCode = 0;
    if (p.waitForSingleObject(info.process, kInfinite) != kWaitObject0 ||
        !p.getExitCodeProcess(info.process, &exitCode)) {
      result = kWaitFailedResult;
    } else {
      result = static_cast<int32_t>(exitCode);
    }
    report(kLevelDetail, u"Process returns: %d", static_cast<int>(result));
  } else {
    report(kLevelTrace, u"Process started okay");
  }
  p.closeHandle(info.process);
  return result;
}

}  // namespace mtasetup
