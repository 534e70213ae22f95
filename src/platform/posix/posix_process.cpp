// The process area of the embedded platform: CreateProcessW runs the program behind the
// command line's first token directly (posix_spawn, never a shell), detached in a session
// of its own with its standard handles on /dev/null, and with MTASETUP_ROOT naming this
// machine so that a program built on the embedded platform sees the same root. Each child
// also gets MTASETUP_EXIT_FILE, a file in <root>/exit/ for its exit code of 32 bits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/path_names.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_mutex.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_root_files.h"
#include "platform/posix/posix_share.h"
#include "platform/posix/posix_text.h"

extern char** environ;

namespace mtasetup {

namespace posix {

namespace {
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Where the program token ends: after its closing quote, or at the first blank.
size_t programEnd(const Text& line, Text* program) {
  size_t i = 0;
  program->clear();
  if (!line.empty() && line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    if (close == Text::npos) close = line.size();
    *program = line.substr(1, close - 1);
    i = close < line.size() ? close + 1 : close;
  }
  while (i < line.size() && !isBlank(line[i])) program->push_back(line[i++]);
  return i;
}
}  // namespace

Text programToken(const Text& commandLine) {
  Text program;
  programEnd(commandLine, &program);
  return program;
}

std::vector<Text> splitCommandLine(const Text& line) {
  std::vector<Text> args;
  Text program;
  size_t i = programEnd(line, &program);
  args.push_back(program);
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    Text arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == u'\\') ++n, ++i;
        if (i < line.size() && line[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2 == 1) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
      } else if (line[i] == u'"') {
        quoted = !quoted;
        ++i;
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

namespace {
constexpr char kExitFileVariable[] = "MTASETUP_EXIT_FILE";

// The exit file lies in the machine's exit folder and its name starts with the pid of the
// starter that reads it: a program that inherited the variable from further up (a service
// started by a program of the machine, a grandchild through a shell) has another parent
// and leaves the file alone.
bool exitFileIsMine(const char* path) {
  const char* root = std::getenv("MTASETUP_ROOT");
  if (root == nullptr) return false;
  std::string mine = std::string(root) + "/exit/" + std::to_string(getppid()) + "-";
  return std::strncmp(path, mine.c_str(), mine.size()) == 0 &&
         std::strchr(path + mine.size(), '/') == nullptr;
}
}  // namespace

int exitStatusOf(uint32_t code) {
  uint32_t low = code & 0xFFu;
  return static_cast<int>(low != 0 || code == 0 ? low : 1);
}

void exitProcess(uint32_t code) {
  int status = exitStatusOf(code);
  const char* path = std::getenv(kExitFileVariable);
  if (static_cast<uint32_t>(status) != code && path != nullptr && exitFileIsMine(path)) {
    // Only into the file the starter made: none is made here.
    int fd = posix::openRegularFile(path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd >= 0) {
      char text[16];
      int length = snprintf(text, sizeof text, "%u\n", code);
      posix::writeFull(fd, text, static_cast<size_t>(length));
      close(fd);
    }
  }
  std::exit(status);
}

}  // namespace posix

namespace {

// The code a child left in its exit file, when it agrees with the status it ended with.
bool reportedExitCode(const std::string& exitFile, int status, uint32_t* code) {
  char text[16] = {};
  int fd = posix::openRegularFile(exitFile, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  size_t got = 0;
  bool whole = posix::readFull(fd, text, sizeof text - 1, &got);
  close(fd);
  if (!whole || got < 2 || text[got - 1] != '\n' || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\n' || value > 0xFFFFFFFFul) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != posix::exitStatusOf(value)) return false;
  *code = static_cast<uint32_t>(value);
  return true;
}

// One child, shared by its process and thread handles.
struct Child {
  pid_t pid = 0;
  std::string exitFile;  // empty when none could be made
  std::mutex mutex;
  bool reaped = false;
  uint32_t exitCode = 0;
  ~Child();

  // Collects the exit status when the child has ended (or waits for it with block).
  bool ended(bool block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (reaped) return true;
    int status = 0;
    pid_t got;
    do got = waitpid(pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    reaped = true;
    exitCode = got < 0 ? 1 : exitCodeOf(status);
    if (!exitFile.empty()) {
      if (got > 0) reportedExitCode(exitFile, status, &exitCode);
      unlink(exitFile.c_str());
      exitFile.clear();
    }
    return true;
  }

  // A child killed by a signal must not read as success: crashes get the status codes
  // Windows gives them.
  static uint32_t exitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS:
        return 0xC0000005u;
      case SIGILL:
        return 0xC000001Du;
      case SIGFPE:
        return 0xC0000094u;
      case SIGABRT:
        return 3;
      default:
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
  }
};

// Children whose handles were all closed while they ran: reaped in the background so
// that none stays a zombie.
struct Orphans {
  std::mutex mutex;
  std::vector<pid_t> pids;
  bool reaperRunning = false;
};
Orphans& orphans() {
  static Orphans* o = new Orphans;  // outlives static destruction: the reaper may still run
  return *o;
}

void reapOrphans() {
  Orphans& o = orphans();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(o.mutex);
      std::vector<pid_t> running;
      for (pid_t pid : o.pids) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == 0) running.push_back(pid);
      }
      o.pids.swap(running);
      if (o.pids.empty()) {
        o.reaperRunning = false;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Child::~Child() {
  if (!exitFile.empty()) unlink(exitFile.c_str());
  if (reaped) return;
  int status;
  if (waitpid(pid, &status, WNOHANG) != 0) return;
  Orphans& o = orphans();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.pids.push_back(pid);
  if (!o.reaperRunning) {
    o.reaperRunning = true;
    std::thread(reapOrphans).detach();
  }
}

struct ProcessObject : posix::HandleObject {
  std::shared_ptr<Child> child;
};
struct ThreadObject : posix::HandleObject {
  std::shared_ptr<Child> child;
};

std::shared_ptr<Child> childOf(PosixPlatform& p, Handle handle) {
  auto object = p.handles().find(handle);
  if (auto process = std::dynamic_pointer_cast<ProcessObject>(object)) return process->child;
  if (auto thread = std::dynamic_pointer_cast<ThreadObject>(object)) return thread->child;
  return nullptr;
}

bool hasExtension(const Text& path) {
  size_t dot = path.rfind(u'.');
  return dot != Text::npos && std::none_of(path.begin() + dot, path.end(), isPathSeparator);
}

// An empty file in <root>/exit/ for a child's exit code, named after this process; empty
// when none can be made (the child's code is then its 8-bit status).
std::string makeExitFile(const std::string& root) {
  std::string folder = root + "/exit";
  std::string pattern = folder + "/" + std::to_string(getpid()) + "-XXXXXX";
  std::string name = pattern;
  int fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)) {
    name = pattern;
    fd = mkostemp(&name[0], O_CLOEXEC);
  }
  if (fd < 0) return std::string();
  close(fd);
  return name;
}

struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};
}  // namespace

bool PosixPlatform::createProcess(const Text& commandLine, bool /*inheritHandles*/,
                                  uint32_t /*flags*/, ProcessInfo* info) {
  gate().yield();  // the child may need the machine before this process calls again
  // Every descriptor of the platform is close-on-exec, so the child inherits none of them,
  // whatever inheritHandles asks.
  std::vector<Text> args = posix::splitCommandLine(commandLine);
  Text program = args[0];
  if (program.empty()) return failWith(kErrorFileNotFound);
  // Windows appends ".exe" to a program named without an extension; a host program
  // (Z:\bin\sh) is taken as it is when no such file exists.
  std::string host;
  uint32_t error = kErrorSuccess;
  struct stat st;
  bool found = false;
  if (!hasExtension(program)) {
    found = resolvePath(program + u".exe", &host, &error) && stat(host.c_str(), &st) == 0;
  }
  if (!found) {
    if (!resolvePath(program, &host, &error)) return failWith(error);
    if (stat(host.c_str(), &st) != 0) return failWithErrno(posix::ErrnoContext::kAccess);
  }
  if (!S_ISREG(st.st_mode)) return failWith(kErrorAccessDenied);
  std::vector<std::string> argStrings;
  argStrings.push_back(host);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg;
    if (!posix::toHost(args[i], &arg)) return failWith(kErrorInvalidParameter);
    argStrings.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // The child owns its exit file from here on, also when it cannot be started.
  auto child = std::make_shared<Child>();
  child->exitFile = makeExitFile(root());
  std::string rootVariable = "MTASETUP_ROOT=" + root();
  std::string exitVariable = std::string(posix::kExitFileVariable) + "=" + child->exitFile;
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "MTASETUP_ROOT=", 14) != 0 &&
        std::strncmp(*e, exitVariable.c_str(), sizeof posix::kExitFileVariable) != 0)
      envp.push_back(*e);
  envp.push_back(&rootVariable[0]);
  if (!child->exitFile.empty()) envp.push_back(&exitVariable[0]);
  envp.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return failWith(posix::win32Error(rc, posix::ErrnoContext::kAccess));
  child->pid = pid;
  auto process = std::make_shared<ProcessObject>();
  process->child = child;
  auto thread = std::make_shared<ThreadObject>();
  thread->child = child;
  info->process = handles().add(process);
  info->thread = handles().add(thread);
  info->processId = static_cast<uint32_t>(pid);
  info->threadId = static_cast<uint32_t>(pid);
  return true;
}

uint32_t PosixPlatform::waitForSingleObject(Handle handle, uint32_t milliseconds) {
  gate().yield();
  uint32_t mutexResult = kWaitFailed;
  if (posix::waitForMutex(*this, handle, milliseconds, &mutexResult)) return mutexResult;
  auto child = childOf(*this, handle);
  if (!child) {
    // A file handle is always signalled, as on Windows.
    if (handles().find(handle)) return kWaitObject0;
    return failWith(kErrorInvalidHandle, kWaitFailed);
  }
  if (milliseconds == kInfinite) {
    child->ended(true);
    return kWaitObject0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  auto pause = std::chrono::microseconds(200);
  while (!child->ended(false)) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return kWaitObject0;
}

bool PosixPlatform::getExitCodeProcess(Handle process, uint32_t* exitCode) {
  auto object = handles().get<ProcessObject>(process);
  if (!object) return failWith(kErrorInvalidHandle);
  *exitCode = object->child->ended(false) ? object->child->exitCode : kStillActive;
  return true;
}

}  // namespace mtasetup
