// The fault layer of the test build of the setup library (libmtasetup-faults.so): the same
// library as libmtasetup.so with a wrapper over the embedded platform that the interruption
// tests steer through the environment, the way SQLite's test VFS fails its n-th write. The
// library users run has none of this. The variable selects one mode:
//   MTASETUP_FAULTS=kill-at=N    the process SIGKILLs itself just before its N-th mutating
//                                call of the seam (N counted from 1)
//   MTASETUP_FAULTS=count=FILE   counts the mutating calls and writes the total, in decimal,
//                                to the host file FILE when the library is unloaded
//   MTASETUP_FAULTS=trace=FILE   writes one line per mutating call to FILE when the library
//                                is unloaded: the operation and its first text argument, so
//                                that the n-th line names what kill-at=n interrupts
// Mutating calls: everything that changes the machine (files, directories, registry,
// services, processes, LZ32 output). The variable is taken out of the environment when the
// library is loaded, so that the programs the host starts (the service's own executable)
// run without it. Without the variable the library behaves as libmtasetup.so does.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/utf8.h"
#include "platform/operation_effects.h"
#include "platform/posix/posix_platform.h"
#include "platform/wrapper.h"

namespace mtasetup {

namespace {

// The first text among an operation's arguments (a path, a value name), for the trace.
inline bool appendText(std::string& out, const Text& text) {
  out = textToUtf8Lossy(text);
  return true;
}
template <typename Other>
bool appendText(std::string&, const Other&) {
  return false;
}
template <typename... Arguments>
std::string firstText(const Arguments&... arguments) {
  std::string out;
  (void)(appendText(out, arguments) || ...);
  return out;
}

class FaultLayer : public PlatformWrapper {
 public:
  enum class Mode { Kill, Count, Trace };
  FaultLayer(Platform& machine, Mode mode, long killAt, std::string file)
      : PlatformWrapper(machine), mode_(mode), killAt_(killAt), file_(std::move(file)) {}
  ~FaultLayer() override {
    setPlatform(nullptr);
    if (mode_ == Mode::Kill) return;
    if (FILE* out = std::fopen(file_.c_str(), "w")) {
      if (mode_ == Mode::Count) std::fprintf(out, "%ld\n", calls_);
      for (const std::string& line : trace_) std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }

// Every operation that may change the machine counts, just before it runs.
#define MTASETUP_FAULTS_reads(Result, name, parameters, arguments)
#define MTASETUP_FAULTS_changes(Result, name, parameters, arguments) \
  Result name parameters override {                                  \
    countChange(#name, [&] { return firstText arguments; });         \
    return PlatformWrapper::name arguments;                          \
  }
#define MTASETUP_FAULTS_opens(Result, name, parameters, arguments)                        \
  Result name parameters override {                                                       \
    if (name##Changes arguments) countChange(#name, [&] { return firstText arguments; }); \
    return PlatformWrapper::name arguments;                                               \
  }
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  MTASETUP_FAULTS_##effect(Result, name, parameters, arguments)
#include "platform/operations.def"
#undef MTASETUP_OPERATION
#undef MTASETUP_FAULTS_reads
#undef MTASETUP_FAULTS_changes
#undef MTASETUP_FAULTS_opens

 private:
  template <typename Describe>
  void countChange(const char* operation, Describe describe) {
    if (++calls_ == killAt_) kill(getpid(), SIGKILL);
    if (mode_ == Mode::Trace) trace_.push_back(std::string(operation) + " " + describe());
  }

  Mode mode_;
  long calls_ = 0;
  long killAt_;
  std::string file_;
  std::vector<std::string> trace_;
};

// Installed as the platform of the library when it is loaded, before any export runs.
__attribute__((constructor)) void installFaultLayer() {
  const char* setting = std::getenv("MTASETUP_FAULTS");
  if (setting == nullptr || *setting == 0) return;
  std::string mode = setting;
  unsetenv("MTASETUP_FAULTS");
  long killAt = 0;
  std::string file;
  FaultLayer::Mode kind = FaultLayer::Mode::Kill;
  if (mode.rfind("kill-at=", 0) == 0) {
    killAt = std::strtol(mode.c_str() + 8, nullptr, 10);
  } else if (mode.rfind("count=", 0) == 0) {
    kind = FaultLayer::Mode::Count;
    file = mode.substr(6);
  } else if (mode.rfind("trace=", 0) == 0) {
    kind = FaultLayer::Mode::Trace;
    file = mode.substr(6);
  } else {
    // A mistyped mode must not pass for a run with faults.
    std::fprintf(stderr, "MTASETUP_FAULTS: unknown mode %s\n", mode.c_str());
    kill(getpid(), SIGABRT);
  }
  static FaultLayer layer(PosixPlatform::processMachine(), kind, killAt, file);
  setPlatform(&layer);
}

}  // namespace
}  // namespace mtasetup
