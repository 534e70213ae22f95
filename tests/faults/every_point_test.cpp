// Interrupted anywhere: the real host runner killed just before each change of the machine
// that an Install, an Upgrade or a Remove makes, every one of them in turn, and the
// recovery run after it.
//
// The actions: Install on a new machine; Upgrade over an installed MTA (three retired
// tools and a folder named like a fourth, a newer and an older library, the site's own
// configuration that must be kept, a shared library); Remove after that upgrade. A clean
// run of each, with the fault layer tracing, names its changes; point N kills the host
// (MTASETUP_FAULTS=kill-at=N) just before the N-th.
//
// What recovery means:
//  1. The same action run again ends as the clean action ends: the files byte for byte,
//     the folders, the whole registry, the service running (gone after a removal). The
//     archive log and the shared counts differ in three ways, all of them the setup's own
//     rules, and all erring on the side of keeping a file:
//     - the archive log only grows: it holds the interrupted run's lines, whole, then the
//       lines the clean action writes, so its entries are those of the clean action;
//     - a shared file whose count the interrupted run had raised is raised once more by
//       the rerun, as by any install over an installation: its count is one above;
//     - a removal killed after it rewrote the archive log and before it lowered the shared
//       counts leaves them one above: the rewritten log has no entry left to lower them by.
//  2. Remove alone after any interrupted Install or Upgrade leaves no service, no
//     temporary file, and no file of the package but the shared ones, which no removal
//     deletes; the working directory stays, as after every removal. An Install killed
//     before it wrote the service record has installed nothing that Remove can find (it
//     finds the MTA through that record): Remove refuses with -7 and changes nothing.
//  3. After every kill and every recovery the registry store passes SQLite's integrity
//     check and the archive log holds only whole lines; after a successful rerun no
//     temporary file is left.
// Each point runs on machines of its own, several points at a time; the tables go to
// standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faults/faults_support.h"

extern char** environ;

namespace mtasetup::faults {
namespace {

namespace fs = std::filesystem;

enum class Action { Install, Upgrade, Remove };
const Action kActions[] = {Action::Install, Action::Upgrade, Action::Remove};

const char* verb(Action action) {
  switch (action) {
    case Action::Install:
      return "install";
    case Action::Upgrade:
      return "upgrade";
    case Action::Remove:
      return "remove";
  }
  return "";
}

const char kProgramDir[] = "Program Files/VORNEX/MTA";
const char kArchiveLog[] = "Program Files/Common Files/VORNEX/zantor.arclog";
// Registry keys as the state names them: in lower case, since their case does not count.
const char kRecordValue[] = "software\\vornex\\services\\zantor\\currentversion|PathName";
const char kSharedKey[] = "software\\microsoft\\windows\\currentversion\\shareddlls";
const char kExecutable[] = "C:\\Program Files\\VORNEX\\MTA\\zantor.exe";
const char kInUseLine[] =
    "Copy file failure (LZ32.DLL) -  C:\\Program Files\\VORNEX\\MTA\\~buf0001.tmp";
const char* const kTemporaryNames[] = {"~buf0001.tmp", "~buf0002.tmp", ".arclog.new"};

std::string sourceDir() {
  const char* dir = std::getenv("MTASETUP_SOURCE_DIR");
  return dir != nullptr && *dir != 0 ? dir : ".";
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---------------------------------------------------------------------------------------
// The two releases

// Release 2 has a newer converter (its stored version is above the installed file's), an
// older shared utility library (the installed one stays and is counted again), and a
// configuration that must not replace the site's own.
struct Releases {
  std::string folder;       // inside the test package's folder, which goes at the end
  std::string transferDir;  // the folder as drive Z: sees it
};

std::string record(const char* section, const std::string& name, const std::string& source,
                   const std::string& keys) {
  return "[file]\nsection = " + std::string(section) + "\nname = " + name + "\nsource = " + source +
         "\n" + keys;
}

std::string manifest(int release) {
  // The fixtures carry the version 1.2.3.65535 in their resources.
  const std::string fixtures = sourceDir() + "/tests/package/fixtures/";
  const std::string r = std::to_string(release);
  const bool first = release == 1;
  return record("MTAFILES", "zantor.exe", "zantor.exe",
                "version = 1." + r + ".0.0\ncheck-version = yes\n") +
         record("MTAFILES", "x400conv.dll", fixtures + (first ? "version64.exe" : "version32.exe"),
                std::string(first ? "version = auto" : "version = 1.3.0.0") +
                    "\ncheck-version = yes\n") +
         record("MTAFILES", "x400util.dll", fixtures + (first ? "version64.exe" : "data_only.exe"),
                std::string(first ? "version = auto" : "version = 1.0.0.0") +
                    "\ncheck-version = yes\nshared = yes\n") +
         record("MTAFILES", "readme.txt", "readme" + r + ".txt", "stored = plain\n") +
         record("MTAWORKING", "mta.cfg", "mta" + r + ".cfg", "overwrite = keep\nstored = plain\n") +
         record("MTAWORKING", "routing.tbl", "routing" + r + ".tbl", "");
}

const Releases& releases() {
  static const Releases built = [] {
    Releases made;
    Releases* r = &made;
    const TestPackage& base = testPackage();  // the stand-in beside a package of its own
    r->folder = base.hostFolder + "/releases";
    r->transferDir = toUtf8(base.transferDir) + "\\releases";
    fs::create_directories(r->folder);
    fs::copy_file(base.hostFolder + "/zantor.exe", r->folder + "/zantor.exe");
    for (int release : {1, 2}) {
      const std::string n = std::to_string(release);
      writeFile(r->folder + "/readme" + n + ".txt", "X.400 MTA, release " + n + ".\r\n");
      writeFile(r->folder + "/mta" + n + ".cfg", "MTAName=RELEASE" + n + "\r\n");
      std::string table;
      for (int i = 0; i < 2000; ++i) table += "ROUTE " + n + "\r\n";
      writeFile(r->folder + "/routing" + n + ".tbl", table);
      writeFile(r->folder + "/r" + n + ".manifest", manifest(release));
      RunResult packed =
          runProgram({buildDir() + "/tools/mtapkg/mtapkg", "build",
                      r->folder + "/r" + n + ".manifest", "-o", r->folder + "/r" + n + ".pkg"},
                     {{"MTASETUP_ROOT=" + r->folder + "/builder-root"}, false});
      if (packed.exitCode != 0) throw std::runtime_error("mtapkg failed: " + packed.output);
    }
    return made;
  }();
  return built;
}

// ---------------------------------------------------------------------------------------
// The host runner, run from any thread

struct HostRun {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string output;
};

// The host's arguments for an action on root; Install and Upgrade take release 1 and 2.
std::vector<std::string> hostArguments(const std::string& root, Action action,
                                       const std::string& faults) {
  std::vector<std::string> argv{buildDir() + "/mtasetup", "--root", root};
  if (!faults.empty())
    argv.insert(argv.end(), {"--library", buildDir() + "/libmtasetup-faults.so"});
  argv.push_back(verb(action));
  argv.push_back("Options=ZANTOR");
  const std::string transfer = "TransferDir=" + releases().transferDir;
  switch (action) {
    case Action::Install:
      argv.insert(argv.end(),
                  {"ROOTDIR=C:\\Program Files\\VORNEX\\MTA", "WORKINGDIR=C:\\VORNEX\\work",
                   transfer, "ArchiveFile=r1.pkg", "MTAID=MTA1", "TSELECTOR=0001"});
      break;
    case Action::Upgrade:
      argv.insert(argv.end(), {transfer, "ArchiveFile=r2.pkg"});
      break;
    case Action::Remove:
      break;
  }
  argv.push_back("LogPath=C:\\setup.log");
  return argv;
}

// posix_spawn rather than fork: the points run on several threads at once.
HostRun runHost(const std::string& root, Action action, const std::string& faults = {}) {
  std::vector<std::string> argv = hostArguments(root, action, faults);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("MTASETUP_FAULTS=", 0) == 0 || entry.rfind("MTA_STANDIN_", 0) == 0) continue;
    environment.push_back(entry);
  }
  if (!faults.empty()) environment.push_back("MTASETUP_FAULTS=" + faults);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outputFile = root + "/host-output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  HostRun run;
  if (spawned != 0) {
    run.output = "cannot start the host runner";
    return run;
  }
  // A host that hangs is killed after a minute, so that it fails its point.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.output = readHostFile(outputFile);
  std::error_code ignored;
  fs::remove(outputFile, ignored);
  return run;
}

std::string resultOf(const HostRun& run) {
  if (run.signal != 0) return "killed by signal " + std::to_string(run.signal);
  return run.exitCode == 0 ? "0" : "-" + std::to_string(run.exitCode);
}

// The last progress line the host printed: the step it was in.
std::string lastStep(const std::string& output) {
  std::string step;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.rfind("result:", 0) != 0) step = line;
  return step.empty() ? "(before the first step)" : step;
}

// ---------------------------------------------------------------------------------------
// A machine for one run

// A fresh root as the product's setup host leaves it. At the end the MTA's service is
// killed, no process of the machine may be left, and the folder goes.
class PointMachine {
 public:
  PointMachine() : root_(makeTempFolder("mtasetup-points-XXXXXX")) {
    fs::create_directories(root_ + "/drive_c/Program Files/Common Files/VORNEX");
  }
  ~PointMachine() {
    stopEverything();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  PointMachine(const PointMachine&) = delete;
  PointMachine& operator=(const PointMachine&) = delete;

  const std::string& root() const { return root_; }
  std::string driveC(const std::string& relative) const { return root_ + "/drive_c/" + relative; }

  // Kills the service and anything else still at work on the machine; the number of
  // processes that were left besides the service.
  size_t stopEverything() {
    killService(root_);
    std::vector<int> left = workersOn(root_, 0);
    for (int pid : left) kill(pid, SIGKILL);
    return left.size();
  }

 private:
  std::string root_;
};

// Prepares the machine an action starts from.
void prepare(PointMachine& m, Action action) {
  if (action == Action::Install) return;
  if (HostRun r = runHost(m.root(), Action::Install); r.exitCode != 0)
    throw std::runtime_error("the install to start from failed: " + r.output);
  for (const char* tool : {"sarquddo.exe", "fenwolak.exe", "kavunest.exe"})
    writeFile(m.driveC(kProgramDir + std::string("/") + tool), "retired tool\r\n");
  fs::create_directories(m.driveC(kProgramDir + std::string("/gobrint.exe")));
  writeFile(m.driveC("VORNEX/work/mta.cfg"), "MTAName=SITE\r\n");
  if (action == Action::Remove) {
    if (HostRun r = runHost(m.root(), Action::Upgrade); r.exitCode != 0)
      throw std::runtime_error("the upgrade to start from failed: " + r.output);
  }
}

// ---------------------------------------------------------------------------------------
// What a machine holds

struct State {
  std::map<std::string, std::string> files;  // below drive_c, but the install and archive logs
  std::set<std::string> folders;
  std::vector<std::string> archiveLines;
  bool wholeLines = true;                       // every line ends in CR LF and is an entry
  std::map<std::string, std::string> registry;  // "key|value" -> "type:data", but SharedDLLs
  std::map<std::string, int32_t> sharedCounts;  // SharedDLLs, by path
  uint32_t service = 0;                         // its state; 0 when there is no service
  std::string integrity;
  std::vector<std::string> temporaries;  // temporary files of the setup, anywhere on C:
  std::string installLog;                // C:\setup.log, for what it says, never compared
};

bool isTemporary(const std::string& name) {
  for (const char* tail : kTemporaryNames) {
    const std::string t = tail;
    if (name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0)
      return true;
  }
  return false;
}

std::string hexOf(uint32_t type, const std::string& data) {
  std::ostringstream out;
  out << type << ":";
  for (unsigned char c : data) out << std::hex << static_cast<int>(c) << ",";
  return out.str();
}

void readRegistry(PosixPlatform& machine, RegKey key, const Text& path, State* into) {
  Text name;
  uint32_t type = 0;
  std::string data;
  std::string keyName = toUtf8(path);
  for (char& c : keyName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (uint32_t i = 0; machine.regEnumValue(key, i, &name, &type, &data) == 0; ++i) {
    if (keyName == kSharedKey) {
      int32_t count = 0;
      if (type == kRegDword && data.size() == 4) std::memcpy(&count, data.data(), 4);
      into->sharedCounts[toUtf8(name)] = count;
    } else {
      into->registry[keyName + "|" + toUtf8(name)] = hexOf(type, data);
    }
  }
  for (uint32_t i = 0; machine.regEnumKey(key, i, &name) == 0; ++i) {
    const Text child = path.empty() ? name : path + u"\\" + name;
    RegKey sub = 0;
    if (machine.regOpenKeyEx(kHKeyLocalMachine, child, 0, kKeyRead, &sub) != 0) continue;
    readRegistry(machine, sub, child, into);
    machine.regCloseKey(sub);
  }
}

// The platform's objects in this process are made one at a time.
std::mutex& inProcessPlatform() {
  static std::mutex m;
  return m;
}

State stateOf(const PointMachine& m) {
  State s;
  const std::string driveC = m.root() + "/drive_c";
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(driveC, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), driveC).string();
    if (it->is_directory()) {
      s.folders.insert(relative);
      continue;
    }
    if (isTemporary(relative)) s.temporaries.push_back(relative);
    if (relative == kArchiveLog || relative == "setup.log") continue;
    s.files[relative] = readHostFile(it->path().string());
  }
  s.installLog = readHostFile(m.driveC("setup.log"));
  const std::string log = readHostFile(m.driveC(kArchiveLog));
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      s.wholeLines = false;
      s.archiveLines.push_back(log.substr(start));
      break;
    }
    std::string line = log.substr(start, end - start);
    // SECTION FLAG "PATH"
    size_t quote = line.find(" \"");
    if (quote == std::string::npos || line.back() != '"' ||
        line.find('"', quote + 2) != line.size() - 1)
      s.wholeLines = false;
    s.archiveLines.push_back(line);
    start = end + 2;
  }
  // A machine killed before its first registry call has no store yet.
  const std::string store = m.root() + "/registry.db";
  s.integrity = fs::exists(store) ? integrityOf(store) : "ok";

  std::lock_guard<std::mutex> one(inProcessPlatform());
  PosixPlatform machine(m.root());
  readRegistry(machine, kHKeyLocalMachine, Text(), &s);
  s.service = serviceStateOn(machine);
  return s;
}

// ---------------------------------------------------------------------------------------
// The rules

// Differences in what must always match: files, folders, registry, service.
void compareExactly(const State& want, const State& got, std::ostringstream& out) {
  out << mapDifferences(want.files, got.files, "file", "; ");
  out << mapDifferences(want.registry, got.registry, "registry value", "; ");
  for (const std::string& f : want.folders)
    if (got.folders.count(f) == 0) out << "folder missing: " << f << "; ";
  for (const std::string& f : got.folders)
    if (want.folders.count(f) == 0) out << "folder not expected: " << f << "; ";
  if (want.service != got.service)
    out << "service state " << got.service << ", not " << want.service << "; ";
}

void checkAlways(const State& s, const char* when, std::ostringstream& out) {
  if (s.integrity != "ok") out << when << ": registry store " << s.integrity << "; ";
  if (!s.wholeLines) out << when << ": archive log holds a broken line; ";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// What a clean run of each action leaves, and what it starts from.
struct Reference {
  State start;                       // before the action
  State clean;                       // after a clean run
  State removed;                     // after a clean run and then a clean removal
  std::vector<std::string> changes;  // the action's changes, in order
};

struct Point {
  Action action;
  long n;
  std::string change;       // the change it was killed before
  std::string step;         // the step the host was in
  std::string rerun;        // what the rerun gave
  std::string removeAlone;  // what Remove alone gave
  std::string failures;     // broken rules; empty when recovered
};

// Rule 1 for the action run again.
void judgeRerun(const Reference& ref, Action action, const State& killed, const HostRun& run,
                const State& after, Point& point, std::ostringstream& failures) {
  std::vector<std::string> notes;
  if (run.exitCode != 0)
    failures << "rerun gave " << resultOf(run) << ": " << lastStep(run.output) << "; ";
  compareExactly(ref.clean, after, failures);
  checkAlways(after, "after the rerun", failures);
  if (!after.temporaries.empty())
    failures << "temporary files left: " << joined(after.temporaries) << "; ";

  // Archive log: for a removal exactly the clean one; else the killed run's lines, then
  // the lines the clean action writes.
  std::vector<std::string> lines = ref.clean.archiveLines;
  if (action != Action::Remove) {
    lines = killed.archiveLines;
    // An install that left the MTA running is installed over while it runs: its executable
    // is in use and is not replaced (the placement says so), so it gets no line.
    const bool inUse = action == Action::Install && killed.service == kServiceRunning;
    for (auto it = ref.clean.archiveLines.begin() + ref.start.archiveLines.size();
         it != ref.clean.archiveLines.end(); ++it)
      if (!inUse || it->find(kExecutable) == std::string::npos) lines.push_back(*it);
    if (inUse) {
      notes.push_back("zantor.exe in use, kept");
      if (after.installLog.find(kInUseLine) == std::string::npos)
        failures << "no line tells that zantor.exe could not be replaced; ";
    }
    if (killed.archiveLines.size() > ref.start.archiveLines.size())
      notes.push_back("log +" +
                      std::to_string(killed.archiveLines.size() - ref.start.archiveLines.size()) +
                      " lines");
  }
  if (after.archiveLines != lines)
    failures << "archive log has " << after.archiveLines.size() << " lines, not the "
             << lines.size() << " expected; ";

  // Shared counts.
  const bool logRewritten =
      action == Action::Remove && killed.archiveLines == ref.clean.archiveLines;
  for (const auto& [path, cleanCount] : ref.clean.sharedCounts) {
    auto before = ref.start.sharedCounts.find(path);
    auto atKill = killed.sharedCounts.find(path);
    const bool counted = atKill != killed.sharedCounts.end();
    const bool uncounted = before == ref.start.sharedCounts.end();
    const bool raised = counted && (uncounted || atKill->second > before->second);
    const bool lowered = counted && !uncounted && atKill->second < before->second;
    int32_t want = cleanCount;
    if (action != Action::Remove && raised) {
      want = cleanCount + 1;
      notes.push_back("count raised twice");
    } else if (action == Action::Remove && logRewritten && !lowered) {
      want = cleanCount + 1;
      notes.push_back("count not lowered");
    }
    auto got = after.sharedCounts.find(path);
    if (got == after.sharedCounts.end() || got->second != want)
      failures << "shared count of " << path << " is "
               << (got == after.sharedCounts.end() ? std::string("none")
                                                   : std::to_string(got->second))
               << ", not " << want << "; ";
  }
  if (after.sharedCounts.size() != ref.clean.sharedCounts.size())
    failures << "shared counts of other files; ";
  point.rerun = resultOf(run) + (notes.empty() ? ", as clean" : ", as clean but " + joined(notes));
}

// Rule 2 for Remove alone after an interrupted Install or Upgrade: what may stay is what a
// clean removal leaves, and what stood there before that is no file of the package (a
// retired tool that the upgrade had not deleted yet).
void judgeRemoval(const Reference& ref, const HostRun& run, const State& after,
                  std::ostringstream& failures) {
  checkAlways(after, "after the removal", failures);
  if (run.exitCode != 0)
    failures << "Remove gave " << resultOf(run) << ": " << lastStep(run.output) << "; ";
  if (after.service != 0) failures << "the service is still there; ";
  if (!after.temporaries.empty())
    failures << "temporary files left: " << joined(after.temporaries) << "; ";
  for (const auto& [file, content] : after.files) {
    const bool removalLeaves = ref.removed.files.count(file) != 0;
    const bool foreign = ref.start.files.count(file) != 0 && ref.clean.files.count(file) == 0;
    if (!removalLeaves && !foreign) failures << "left " << file << "; ";
  }
  for (const std::string& folder : after.folders)
    if (ref.removed.folders.count(folder) == 0 && ref.start.folders.count(folder) == 0)
      failures << "left the folder " << folder << "; ";
  for (const std::string& line : after.archiveLines)
    if (line.rfind("MTAFILES ", 0) == 0) failures << "left the entry " << line << "; ";
}

void removeAlone(const Reference& ref, PointMachine& m, const State& killed, Point& point,
                 std::ostringstream& failures) {
  HostRun run = runHost(m.root(), Action::Remove);
  waitForWorkers(m.root());
  State after = stateOf(m);
  std::ostringstream broken;
  if (killed.registry.count(kRecordValue) != 0) {
    judgeRemoval(ref, run, after, broken);
    point.removeAlone = resultOf(run) + (broken.str().empty() ? ", clean" : "");
  } else {
    // Nothing that Remove can find: it refuses and changes nothing. Install again, and
    // then Remove, clean up.
    checkAlways(after, "after Remove alone", broken);
    std::ostringstream changed;
    compareExactly(killed, after, changed);
    if (run.exitCode != 7) broken << "Remove alone gave " << resultOf(run) << ", not -7; ";
    if (!changed.str().empty()) broken << "Remove alone changed: " << changed.str();
    HostRun install = runHost(m.root(), Action::Install);
    if (install.exitCode != 0) broken << "Install again gave " << resultOf(install) << "; ";
    HostRun removal = runHost(m.root(), Action::Remove);
    waitForWorkers(m.root());
    judgeRemoval(ref, removal, stateOf(m), broken);
    point.removeAlone = resultOf(run) + ", finds no record; Install, Remove: " +
                        (broken.str().empty() ? "clean" : resultOf(removal));
  }
  failures << broken.str();
}

Reference referenceFor(Action action) {
  Reference ref;
  PointMachine m;
  prepare(m, action);
  ref.start = stateOf(m);
  const std::string trace = m.root() + "/changes";
  HostRun run = runHost(m.root(), action, "trace=" + trace);
  if (run.exitCode != 0)
    throw std::runtime_error(std::string("the clean ") + verb(action) + " failed");
  std::istringstream lines(readHostFile(trace));
  for (std::string line; std::getline(lines, line);) ref.changes.push_back(line);
  ref.clean = stateOf(m);
  if (action != Action::Remove) {
    if (runHost(m.root(), Action::Remove).exitCode != 0)
      throw std::runtime_error("the clean removal failed");
    ref.removed = stateOf(m);
  } else {
    ref.removed = ref.clean;
  }
  return ref;
}

// Kills the action at point n on a fresh machine; the state it left.
State interrupt(PointMachine& m, Action action, long n, Point& point,
                std::ostringstream& failures) {
  prepare(m, action);
  HostRun killed = runHost(m.root(), action, "kill-at=" + std::to_string(n));
  if (killed.signal != SIGKILL) failures << "the host was not killed: " << resultOf(killed) << "; ";
  point.step = lastStep(killed.output);
  // What the killed host started finishes (the service's own process runs on).
  waitForWorkers(m.root());
  State s = stateOf(m);
  checkAlways(s, "after the kill", failures);
  return s;
}

Point runPoint(const Reference& ref, Action action, long n) {
  Point point{action, n, ref.changes[static_cast<size_t>(n - 1)], "", "", "", ""};
  std::ostringstream failures;
  bool serviceRan = false;  // the killed host left the MTA's service running
  try {
    {
      PointMachine m;
      State killed = interrupt(m, action, n, point, failures);
      HostRun rerun = runHost(m.root(), action);
      waitForWorkers(m.root());
      judgeRerun(ref, action, killed, rerun, stateOf(m), point, failures);
      if (size_t left = m.stopEverything(); left != 0) failures << left << " processes left; ";
      serviceRan = killed.service == kServiceRunning;
    }
    if (serviceRan) {
      // A power failure takes the MTA's service down with the host.
      PointMachine m;
      interrupt(m, action, n, point, failures);
      killService(m.root());
      State killed = stateOf(m);
      HostRun rerun = runHost(m.root(), action);
      waitForWorkers(m.root());
      Point down = point;
      judgeRerun(ref, action, killed, rerun, stateOf(m), down, failures);
      point.rerun += "; with the service down too: " + down.rerun;
      if (size_t left = m.stopEverything(); left != 0) failures << left << " processes left; ";
    }
    if (action != Action::Remove) {
      PointMachine m;
      State killed = interrupt(m, action, n, point, failures);
      removeAlone(ref, m, killed, point, failures);
      if (size_t left = m.stopEverything(); left != 0) failures << left << " processes left; ";
    } else {
      point.removeAlone = "(the rerun)";
    }
  } catch (const std::exception& e) {
    failures << e.what() << "; ";
  }
  point.failures = failures.str();
  return point;
}

size_t workerCount() {
  cpu_set_t cpus;
  size_t n = 2;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) n = static_cast<size_t>(CPU_COUNT(&cpus));
  // The runs mostly wait for the service to stop; twice the processors keeps them busy.
  return std::clamp<size_t>(2 * n, 2, 8);
}

void printTable(Action action, const Reference& ref, const std::vector<Point>& points) {
  std::map<std::string, int> outcomes;
  std::printf("\n%s: %zu points\n", verb(action), ref.changes.size());
  std::printf("%4s  %-62s  %-30s  %-40s  %s\n", "N", "killed before", "in step", "the rerun gave",
              "Remove alone gave");
  for (const Point& p : points) {
    if (p.action != action) continue;
    std::printf("%4ld  %-62s  %-30s  %-40s  %s%s%s\n", p.n, p.change.c_str(), p.step.c_str(),
                p.rerun.c_str(), p.removeAlone.c_str(),
                p.failures.empty() ? "" : "  FAILED: ", p.failures.c_str());
    // The summary counts the kinds of outcome, whatever the number of lines logged.
    static const std::regex lines("log \\+[0-9]+ lines");
    const std::string rerun = std::regex_replace(p.rerun, lines, "log grown");
    ++outcomes[p.failures.empty() ? rerun + " | " + p.removeAlone : "FAILED"];
  }
  for (const auto& [outcome, count] : outcomes) std::printf("  %3d x %s\n", count, outcome.c_str());
}

TEST(EveryPoint, AnActionKilledBeforeAnyOfItsChangesIsRecoveredByItsRerunOrByRemove) {
  std::map<Action, Reference> refs;
  for (Action action : kActions) refs[action] = referenceFor(action);
  for (Action action : kActions) ASSERT_GT(refs[action].changes.size(), 10u) << verb(action);

  std::vector<Point> points;
  std::vector<std::pair<Action, long>> jobs;
  for (Action action : kActions)
    for (long n = 1; n <= static_cast<long>(refs[action].changes.size()); ++n)
      jobs.push_back({action, n});
  points.resize(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < workerCount(); ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();)
        points[i] = runPoint(refs[jobs[i].first], jobs[i].first, jobs[i].second);
    });
  for (std::thread& t : workers) t.join();

  for (Action action : kActions) printTable(action, refs[action], points);
  for (const Point& p : points)
    EXPECT_EQ(p.failures, "") << verb(p.action) << " killed before change " << p.n << " ("
                              << p.change << ", in step " << p.step << ")";
}

}  // namespace
}  // namespace mtasetup::faults
