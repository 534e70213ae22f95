/*
 * Builds and inspects the machines of the fault tests. A package made once per test program feeds
 * the install and upgrade texts, which run either inside the test process or, through the host's
 * command line, as a child process that may be killed half way. Afterwards snapshot reduces a
 * machine's root folder to plain data (files, registry values, archive log, service state), and
 * differences compares two of them, for instance against the reference of a clean install. A
 * started program must be handed to waitFor, which reaps it, collects its output and deletes the
 * folder that held it.
 */
#include "faults/faults_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "entry/run_frame.h"
#include "platform/posix/posix_service_state.h"
#include "procedures/dispatch.h"

namespace mtasetup::faults {

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kServiceName = TestMachine::kStandinService;

void writeHostFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // mtapkg is started to read them.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string utf8(const Text& text) { return toUtf8(text); }

// Removes the package's folder when the test program ends.
struct PackageHolder {
  TestPackage package;
  ~PackageHolder() {
    std::error_code ignored;
    if (!package.hostFolder.empty()) fs::remove_all(package.hostFolder, ignored);
  }
};

void fillTestPackage(TestPackage& p);

TestPackage buildTestPackage() {
  TestPackage p;
  p.hostFolder = makeTempFolder("mtasetup-faults-pkg-XXXXXX");
  try {
    fillTestPackage(p);
  } catch (...) {
    // No PackageHolder exists until the package is complete, so a failure while filling the folder
    // has to remove it here.
    std::error_code ignored;
    fs::remove_all(p.hostFolder, ignored);
    throw;
  }
  return p;
}

void fillTestPackage(TestPackage& p) {
  const std::string& dir = p.hostFolder;
  fs::copy_file(buildDir() + "/tools/mta-standin/mta-standin", dir + "/zantor.exe");
  writeHostFile(dir + "/readme.txt", "X.400 MTA for the fault tests.\r\n");
  std::string library;
  // The bytes follow from the index alone, so every run packs the same content: i = 1 gives 7919
  // >> 3 = 989, which is stored as 0xDD. The largest product, 5999 * 7919, still fits in an int.
  for (int i = 0; i < 6000; ++i) library.push_back(static_cast<char>((i * 7919) >> 3));
  writeHostFile(dir + "/x400util.dll", library);
  writeHostFile(dir + "/routing.tbl", std::string(30000, 'R') + "end of table\r\n");
  writeHostFile(dir + "/release.manifest",
                "[file]\nsection = MTAFILES\nsource = zantor.exe\nversion = 1.0.0.0\n"
                "check-version = yes\nstored = plain\n"
                "[file]\nsection = MTAFILES\nsource = readme.txt\nstored = plain\n"
                "[file]\nsection = MTAFILES\nsource = x400util.dll\nversion = 1.0.0.0\n"
                "check-version = yes\nshared = yes\nstored = plain\n"
                "[file]\nsection = MTAWORKING\nsource = routing.tbl\n");
  // The builder gets a root of its own inside the package folder, so whatever it leaves there goes
  // away with the package.
  RunResult built = runProgram({buildDir() + "/tools/mtapkg/mtapkg", "build",
                                dir + "/release.manifest", "-o", dir + "/release.pkg"},
                               {{"MTASETUP_ROOT=" + dir + "/builder-root"}, false});
  if (built.exitCode != 0) throw std::runtime_error("mtapkg failed: " + built.output);
  p.transferDir = onDriveZ(dir);
  p.archiveFile = u"release.pkg";
}

// Turns a value into comparable text: the type in decimal, then each byte in hex. A type 4 value
// holding the bytes 01 00 00 00 becomes "4:1,0,0,0,". The bytes are walked as unsigned char
// because a negative char would print as ffffffff and the like.
Text valueText(uint32_t type, const std::string& data) {
  std::ostringstream out;
  out << type << ":";
  for (unsigned char c : data) out << std::hex << static_cast<int>(c) << ",";
  return fromUtf8(out.str());
}

// Adds the values directly under one key, named "path|value"; subkeys are not followed, so each
// needs its own call. A key that cannot be opened adds nothing, and its values then show up as
// missing when two snapshots are compared.
void readKey(PosixPlatform& machine, const Text& path, Installation* into) {
  RegKey key = 0;
  if (machine.regOpenKeyEx(kHKeyLocalMachine, path, 0, kKeyRead, &key) != 0) return;
  Text name;
  uint32_t type = 0;
  std::string data;
  for (uint32_t i = 0; machine.regEnumValue(key, i, &name, &type, &data) == 0; ++i)
    into->values[utf8(path) + "|" + utf8(name)] = utf8(valueText(type, data));
  machine.regCloseKey(key);
}

// The output file of each started program, by process id.
std::map<int64_t, std::string>& outputFiles() {
  static std::map<int64_t, std::string> files;
  return files;
}

// Only the first two spaces separate fields, so a path may contain spaces: MTAFILES 1 "C:\a b"
// splits at 8 and 10 and passes. The second quote must also be the last character, which rejects a
// line cut off inside its path or two entries run together.
bool isArchiveEntry(const std::string& line) {
  // SECTION FLAG "PATH", as the unpacking writes it.
  size_t first = line.find(' ');
  if (first == std::string::npos || first == 0) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string::npos || second == first + 1) return false;
  std::string path = line.substr(second + 1);
  return path.size() >= 2 && path.front() == '"' && path.back() == '"' &&
         path.find('"', 1) == path.size() - 1;
}

}  // namespace

// The name must end in XXXXXX, which mkdtemp overwrites in place; that is why the pattern itself
// is returned as the real path. The caller owns the folder and has to remove it.
std::string makeTempFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name;
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

const TestPackage& testPackage() {
  // The holder is initialised in place, with no temporary whose destructor would delete the folder
  // early. If building throws, the static stays uninitialised and the next call tries again.
  static PackageHolder holder{buildTestPackage()};
  return holder.package;
}

// One Name=value per line. hostInstall splits this text at the line ends, so no value may contain
// a line break.
std::string installText(const std::string& logPath) {
  const TestPackage& p = testPackage();
  std::string text =
      "Options=ZANTOR\nROOTDIR=C:\\Program Files\\VORNEX\\MTA\nWORKINGDIR=C:\\VORNEX\\work\n"
      "TransferDir=" +
      utf8(p.transferDir) + "\nArchiveFile=" + utf8(p.archiveFile) +
      "\nMTAID=FAULTS-MTA\nTSELECTOR=0x0001\n";
  if (!logPath.empty()) text += "LogPath=" + logPath + "\n";
  return text;
}

std::string upgradeText() {
  const TestPackage& p = testPackage();
  return "Options=ZANTOR\nTransferDir=" + utf8(p.transferDir) +
         "\nArchiveFile=" + utf8(p.archiveFile) + "\n";
}

const char* removeText() { return "Options=ZANTOR\n"; }

// Runs within the calling process, so a kill during it would end the test as well; interrupted
// runs go through hostInstall and startProgram instead.
SetupResult install(const std::string& text) {
  return runFrame(text.c_str(), nullptr, 0, true, runInstallOptions);
}
SetupResult upgrade(const std::string& text) {
  return runFrame(text.c_str(), nullptr, 0, true, runUpgradeOptions);
}
SetupResult remove(const std::string& text) {
  return runFrame(text.c_str(), nullptr, 0, false, runRemoveOptions);
}

const Installation& referenceInstallation() {
  // Made on first use and then shared. The snapshot holds copies of the contents, so it stays
  // valid after the machine it was taken from is destroyed. A failed install throws, and a later
  // call starts over.
  static const Installation reference = [] {
    PreparedMachine clean;
    if (install(installText()) != SetupOk) throw std::runtime_error("the clean install failed");
    return snapshot(clean.root());
  }();
  return reference;
}

PreparedMachine::PreparedMachine() : TestMachine(Start::untouched) {
  // This is the folder where snapshot looks for the archive log.
  fs::create_directories(inRoot("drive_c/Program Files/Common Files/VORNEX"));
}

void killService(const std::string& root) {
  ServiceRuntime runtime;
  ServiceStateFile file(root, kServiceName);
  // The check for a positive id matters: kill with 0 would hit the test's own process group, and
  // with -1 every process it may signal.
  if (!file.read(&runtime) || runtime.pid <= 0) return;
  pid_t pid = static_cast<pid_t>(runtime.pid);
  kill(pid, SIGKILL);
  // SIGKILL takes effect asynchronously, so wait until the process is gone, for 500 rounds of 10
  // ms or about five seconds. After that the function returns without reporting anything.
  for (int i = 0; i < 500 && processStartTime(pid) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Finds the processes started with this root in their environment, leaving out the service itself.
// /proc shows the environment as it was at exec, and one that cannot be read comes back empty and
// matches nothing.
std::vector<int> workersOn(const std::string& root, int64_t servicePid) {
  std::vector<int> pids;
  const std::string mark = "MTASETUP_ROOT=" + root;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == servicePid) continue;
    std::string environment = readHostFile("/proc/" + std::string(entry->d_name) + "/environ");
    // Entries are separated by NUL and compared whole, so the root /tmp/a does not match a process
    // that runs on /tmp/ab.
    for (size_t at = 0; at < environment.size();) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, mark) == 0) pids.push_back(pid);
      at = end + 1;
    }
  }
  closedir(proc);
  return pids;
}

// The service's id is read once, before the loop. Like killService it gives up silently after 500
// rounds, so a caller that needs the workers gone must check that itself.
void waitForWorkers(const std::string& root) {
  ServiceRuntime runtime;
  ServiceStateFile(root, kServiceName).read(&runtime);
  for (int i = 0; i < 500 && !workersOn(root, runtime.pid).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Installation snapshot(const std::string& root) {
  Installation out;
  const std::string driveC = root + "/drive_c";
  const std::string archiveLog = "Program Files/Common Files/VORNEX/zantor.arclog";
  std::error_code error;
  // With the error code a missing drive_c gives an empty file list instead of an exception.
  for (auto it = fs::recursive_directory_iterator(driveC, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string relative = fs::relative(it->path(), driveC).string();
    // The archive log is compared by its lines; install logs at the top are no part of it.
    bool installLog = relative.find('/') == std::string::npos && relative.size() > 4 &&
                      relative.compare(relative.size() - 4, 4, ".log") == 0;
    // For example "setup.log" directly on the drive is skipped, while "VORNEX/work/setup.log"
    // contains a slash and is compared like any other file.
    if (relative == archiveLog || installLog) continue;
    out.files[relative] = readHostFile(it->path().string());
  }
  std::string log = readHostFile(driveC + "/" + archiveLog);
  // Each entry must end in CR LF. Text left after the last one is a write cut short: it clears
  // archiveWholeLines and is neither stored nor counted. A complete line of the wrong form also
  // clears the flag but is still recorded.
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      out.archiveWholeLines = false;
      break;
    }
    std::string line = log.substr(start, end - start);
    if (!isArchiveEntry(line)) out.archiveWholeLines = false;
    out.archiveEntries.insert(line);
    ++out.archiveLines;
    start = end + 2;
  }

  PosixPlatform machine(root);
  readKey(machine, u"software\\vornex\\services\\zantor\\currentversion", &out);
  // Read separately because readKey does not descend from currentversion into settings.
  readKey(machine, u"software\\vornex\\services\\zantor\\currentversion\\settings", &out);
  readKey(machine, serviceKeyPath(kServiceName), &out);
  RegKey shared = 0;
  if (machine.regOpenKeyEx(kHKeyLocalMachine,
                           u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 0, kKeyRead,
                           &shared) == 0) {
    // The size goes in as the capacity of count in bytes. sharedCount keeps its default unless the
    // value exists and is a DWORD.
    uint32_t type = 0, count = 0, size = sizeof count;
    if (machine.regQueryValueEx(shared, u"C:\\Program Files\\VORNEX\\MTA\\x400util.dll", &type,
                                reinterpret_cast<uint8_t*>(&count), &size) == 0 &&
        type == kRegDword)
      out.sharedCount = static_cast<int>(count);
    machine.regCloseKey(shared);
  }
  out.serviceState = serviceStateOn(machine);
  return out;
}

// Returns 0 when the service cannot be opened or queried. Windows service states start at 1, so 0
// cannot be mistaken for a real one.
uint32_t serviceStateOn(PosixPlatform& machine) {
  uint32_t state = 0;
  ScHandle manager = machine.openSCManager(kScManagerAllAccess);
  if (manager != 0) {
    ScHandle service = machine.openService(manager, kServiceName, kServiceAllAccess);
    ServiceStatus status;
    if (service != 0 && machine.queryServiceStatus(service, &status)) state = status.currentState;
    if (service != 0) machine.closeServiceHandle(service);
    machine.closeServiceHandle(manager);
  }
  return state;
}

// Gives "ok" for a sound database, otherwise the first problem SQLite reports, or "cannot open" if
// the check could not run at all. Opening read-only keeps a missing database from being created.
std::string integrityOf(const std::string& database) {
  sqlite3* db = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return verdict;
}

std::string mapDifferences(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b, const char* what,
                           const char* end) {
  std::ostringstream out;
  // This pass finds names missing from b or with other content; the second finds names only in b.
  // Each differing name is therefore reported once, without its content.
  for (const auto& [name, content] : a) {
    auto it = b.find(name);
    if (it == b.end())
      out << what << " only in the first: " << name << end;
    else if (it->second != content)
      out << what << " differs: " << name << end;
  }
  for (const auto& [name, content] : b)
    if (a.count(name) == 0) out << what << " only in the second: " << name << end;
  return out.str();
}

// An empty result means equal. archiveLines and sharedCount are not compared, so a test that
// depends on them must check them separately.
std::string differences(const Installation& a, const Installation& b) {
  std::ostringstream out;
  out << mapDifferences(a.files, b.files, "file", "\n");
  out << mapDifferences(a.values, b.values, "registry value", "\n");
  if (a.archiveEntries != b.archiveEntries) {
    out << "archive log entries differ:\n";
    for (const std::string& line : a.archiveEntries) out << "  first:  " << line << "\n";
    for (const std::string& line : b.archiveEntries) out << "  second: " << line << "\n";
  }
  if (!a.archiveWholeLines || !b.archiveWholeLines) out << "archive log holds a broken line\n";
  if (a.serviceState != b.serviceState)
    out << "service state " << a.serviceState << " against " << b.serviceState << "\n";
  return out.str();
}

bool filePermissionsHold() {
  if (geteuid() != 0) return true;
  // For root, try once whether the capabilities can be dropped. If prctl refuses, the child exits
  // with 126 and the answer is false, so permission tests would prove nothing here.
  RunResult probe = runProgram({"/bin/true"}, {{}, true});
  return probe.exitCode == 0;
}

// The first argument must be a path, since execv does not search PATH. Output goes to a file
// rather than a pipe, so a program that writes a lot never blocks before waitFor is called.
int64_t startProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  std::string outputFile = makeTempFolder("mtasetup-faults-run-XXXXXX") + "/output";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      // Both descriptors share one file offset, so standard output and error land in the file in
      // the order they were written.
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    // putenv keeps the pointer it is given, hence the copy.
    for (const std::string& assignment : options.environment) putenv(strdup(assignment.c_str()));
    // Root passes every permission check; without these two capabilities in its bounding
    // set, the program (and what it starts) is held to the file modes like anyone else.
    if (options.withoutFileOverride && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit rather than exit, because the child is a copy of the test program: exit would run its
    // static destructors, and PackageHolder's would delete the package the parent still uses. 127
    // means the program could not be executed, 126 above that the capabilities could not be
    // dropped.
    _exit(127);
  }
  outputFiles()[pid] = outputFile;
  return pid;
}

RunResult waitFor(int64_t pid) { return waitFor(pid, 0); }

// With 0 seconds waitpid blocks and the deadline is never consulted; with a positive limit the
// process is polled every 20 ms.
RunResult waitFor(int64_t pid, int seconds) {
  RunResult result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pid_t got = waitpid(static_cast<pid_t>(pid), &status, seconds > 0 ? WNOHANG : 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(static_cast<pid_t>(pid), SIGKILL);
      // The next round blocks until the killed process is reaped, so no zombie is left and the
      // result carries its signal along with timedOut.
      seconds = 0;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  auto it = outputFiles().find(pid);
  if (it != outputFiles().end()) {
    result.output = readHostFile(it->second);
    std::error_code ignored;
    fs::remove_all(fs::path(it->second).parent_path(), ignored);
    // The system may give the same id to a later process, so the entry must not outlive this one.
    outputFiles().erase(it);
  }
  return result;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  return waitFor(startProgram(argv, options));
}

std::vector<std::string> hostInstall(const std::string& root, const std::string& logPath) {
  std::vector<std::string> argv{buildDir() + "/mtasetup", "--root", root, "install"};
  std::istringstream lines(installText(logPath));
  // Each line becomes one argument, so "ROOTDIR=C:\Program Files\VORNEX\MTA" needs no quoting. The
  // line break at the end of the text adds no empty argument.
  for (std::string line; std::getline(lines, line);) argv.push_back(line);
  return argv;
}

std::vector<std::string> hostRemove(const std::string& root, const std::string& logPath) {
  std::vector<std::string> argv{buildDir() + "/mtasetup", "--root", root, "remove",
                                "Options=ZANTOR"};
  if (!logPath.empty()) argv.push_back("LogPath=" + logPath);
  return argv;
}

// A file that cannot be opened reads as empty; workersOn relies on this when a process ends during
// the scan. Reading to the end instead of asking for the size matters for /proc, whose files
// report a size of 0.
std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace mtasetup::faults
