// Benchmarks of the embedded platform's hot paths: what one placed file and one registry
// value cost. Not a test; run by hand: build/default/tests/posix/posix_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/posix_platform.h"

namespace mtasetup {
namespace {

const Text kSharedDlls = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Widens char by char, so the result is right for ASCII text only, which is all the callers pass.
Text widen(const std::string& s) { return Text(s.begin(), s.end()); }

// One machine in a temporary folder of its own. Each benchmark builds it before its timed loop, so
// neither the set-up nor the removal is measured.
struct Root {
  Root() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/mtasetup-bench-XXXXXX";
    dir = mkdtemp(pattern);
    machine = std::make_unique<PosixPlatform>(dir);
    machine->createDirectory(u"C:\\Program Files\\Vornex");
    machine->createDirectory(u"C:\\Program Files\\Vornex\\Zantor");
  }
  ~Root() {
    // Destroyed by hand because members outlive the destructor's body: otherwise the machine would
    // still exist while its folder is removed.
    machine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  std::unique_ptr<PosixPlatform> machine;
};

void placeFile(benchmark::State& state) {
  Root root;
  std::string data(4096, 'x');
  for (auto _ : state) {
    // The folders are spelled in another case than Root made them, so the lookup by case is part
    // of the cost. From the second pass on, the same file is replaced and the folder does not
    // grow.
    Handle h = root.machine->createFile(u"C:\\PROGRAM FILES\\vornex\\zantor\\~buf0001.tmp",
                                        kGenericWrite, 0, kCreateAlways, 0);
    root.machine->writeFile(h, data.data(), 4096, nullptr);
    root.machine->closeHandle(h);
  }
}
BENCHMARK(placeFile);

void attributesWithOtherCase(benchmark::State& state) {
  Root root;
  // The loop below asks for the last of these 200 names, in another case.
  for (int i = 0; i < 200; ++i) {
    std::string name = "C:\\Program Files\\Vornex\\Zantor\\file" + std::to_string(i) + ".dll";
    Handle h = root.machine->createFile(Text(name.begin(), name.end()), kGenericWrite, 0,
                                        kCreateAlways, 0);
    root.machine->closeHandle(h);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(
        root.machine->getFileAttributes(u"c:\\program files\\VORNEX\\zantor\\FILE199.DLL"));
}
BENCHMARK(attributesWithOtherCase);

void setAndQueryValue(benchmark::State& state) {
  Root root;
  RegKey key = 0;
  root.machine->regCreateKeyEx(kHKeyLocalMachine, u"software\\vornex\\services\\zantor", 0,
                               kKeyAllAccess, &key, nullptr);
  uint32_t n = 0;
  for (auto _ : state) {
    // Raised first, so that each write stores a number different from the one before.
    ++n;
    root.machine->regSetValueEx(key, u"Count", kRegDword, reinterpret_cast<uint8_t*>(&n), 4);
    // Set again on every pass, because the query takes the buffer's capacity in size and returns
    // the length there.
    uint32_t size = 4, out = 0;
    root.machine->regQueryValueEx(key, u"count", nullptr, reinterpret_cast<uint8_t*>(&out), &size);
  }
  root.machine->regCloseKey(key);
}
BENCHMARK(setAndQueryValue);

// What a shared file costs the registry: the calls of one count raised for a file that has
// none yet (open the key, read the missing value, write it, close), each file a new value.
void countNewSharedFile(benchmark::State& state) {
  Root root;
  RegKey made = 0;
  root.machine->regCreateKeyEx(kHKeyLocalMachine, kSharedDlls, 0, kKeyAllAccess, &made, nullptr);
  // The key stays in the registry after this close, so the timed open finds it.
  root.machine->regCloseKey(made);
  uint32_t n = 0;
  for (auto _ : state) {
    // The names run file1.dll, file2.dll and so on, so the key holds one more value after each
    // pass and later passes work on a larger key.
    Text name = u"C:\\Program Files\\VORNEX\\MTA\\file" + widen(std::to_string(++n)) + u".dll";
    RegKey key = 0;
    root.machine->regOpenKeyEx(kHKeyLocalMachine, kSharedDlls, 0, kKeyAllAccess, &key);
    uint32_t type = 0, size = 4, value = 0;
    root.machine->regQueryValueEx(key, name, &type, reinterpret_cast<uint8_t*>(&value), &size);
    value = 2;
    root.machine->regSetValueEx(key, name, kRegDword, reinterpret_cast<uint8_t*>(&value), 4);
    root.machine->regCloseKey(key);
  }
}
BENCHMARK(countNewSharedFile);

void runProgram(benchmark::State& state) {
  Root root;
  for (auto _ : state) {
    ProcessInfo info;
    root.machine->createProcess(u"Z:\\bin\\true", false, kDetachedProcess, &info);
    // The wait brings the program's whole run into the measured time, not just its start.
    root.machine->waitForSingleObject(info.process, kInfinite);
    // Both handles are released on each pass, or they would pile up over the iterations.
    root.machine->closeHandle(info.thread);
    root.machine->closeHandle(info.process);
  }
}
BENCHMARK(runProgram);

}  // namespace
}  // namespace mtasetup

// Defines main, so it stands outside the namespaces.
BENCHMARK_MAIN();
