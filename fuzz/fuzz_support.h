// Shared pieces of the fuzz programs: a failed property aborts, which both libFuzzer and the
// replay driver treat as a finding, and report lines are formatted, then dropped.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/report.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace mtasetup::fuzzing {

// Formats every report line, so that texts taken from the input also pass through the
// formatter, and keeps nothing.
inline void formatAndDrop(int /*level*/, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Text line = formatMessageV(format, args);
  va_end(args);
  FUZZ_CHECK(line.size() < kReportBufferUnits);
}

inline void useReportSink() { reportFunction = &formatAndDrop; }

// An embedded machine in a folder of its own, made once per process and removed at its end.
// Only drive C: (inside the folder) is mapped: the host's / behind Z: is taken away, and
// the process works in the folder, so no path from an input reaches a file outside it.
class ScratchMachine {
 public:
  ScratchMachine() {
    // In TMPDIR when set: scripts/fuzz.sh gives each run a folder that it removes, since a
    // finding ends the process without the clean-up below.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/mtasetup-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::ofstream(root_ + "/drives") << "Z: none\n";
    std::filesystem::create_directories(root_ + "/drive_c");
    std::filesystem::current_path(root_ + "/drive_c");
    // Whatever reaches the build's default platform stays in the folder too.
    setenv("MTASETUP_ROOT", root_.c_str(), 1);
    machine_ = std::make_unique<PosixPlatform>(root_);
  }
  ~ScratchMachine() {
    machine_.reset();
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;

  PosixPlatform& machine() { return *machine_; }
  const std::string& root() const { return root_; }
  // Writes a file on drive C: (name relative to its root, with "/") and gives its Windows
  // path.
  Text putFile(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream(root_ + "/drive_c/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Text path = u"C:\\" + Text(name.begin(), name.end());
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    return path;
  }

 private:
  std::string root_;
  std::unique_ptr<PosixPlatform> machine_;
};

// The process's machine: made at the first call, with the report sink, and installed as
// the platform.
inline ScratchMachine& scratchMachine() {
  static ScratchMachine scratch;
  static const bool installed = [] {
    setPlatform(&scratch.machine());
    useReportSink();
    return true;
  }();
  (void)installed;
  return scratch;
}

inline std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Texts made from input bytes: one unit per byte, or UTF-16 pairs (a last odd byte is dropped).
inline Text latin1(const uint8_t* data, size_t size) {
  Text out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) out.push_back(char16_t(data[i]));
  return out;
}

inline Text utf16(const uint8_t* data, size_t size) {
  Text out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) out.push_back(char16_t(data[i] | data[i + 1] << 8));
  return out;
}

}  // namespace mtasetup::fuzzing
