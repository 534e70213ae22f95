// The process area of the embedded platform: CreateProcessW runs the program behind the
// command line's first token directly (posix_spawn, never a shell), detached in a session
// of its own with its standard handles on /dev/null, and with MTASETUP_ROOT naming this
// machine so that a program built on the embedded platform sees the same root.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_process.h"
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

}  // namespace posix

namespace {
using posix::win32Error;

// One child, shared by its process and thread handles.
struct Child {
  pid_t pid = 0;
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
  auto object = posix::handleTable(p).find(handle);
  if (auto process = std::dynamic_pointer_cast<ProcessObject>(object)) return process->child;
  if (auto thread = std::dynamic_pointer_cast<ThreadObject>(object)) return thread->child;
  return nullptr;
}

bool hasExtension(const Text& path) {
  size_t dot = path.rfind(u'.');
  return dot != Text::npos && path.find_first_of(u"\\/", dot) == Text::npos;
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
  // Every descriptor of the platform is close-on-exec, so the child inherits none of them,
  // whatever inheritHandles asks.
  std::vector<Text> args = posix::splitCommandLine(commandLine);
  Text program = args[0];
  if (program.empty()) {
    setLastError(kErrorFileNotFound);
    return false;
  }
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
    if (!resolvePath(program, &host, &error)) {
      setLastError(error);
      return false;
    }
    if (stat(host.c_str(), &st) != 0) {
      setLastError(win32Error(errno));
      return false;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  std::vector<std::string> argStrings;
  argStrings.push_back(host);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string arg;
    if (!posix::toHost(args[i], &arg)) {
      setLastError(kErrorInvalidParameter);
      return false;
    }
    argStrings.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::string rootVariable = "MTASETUP_ROOT=" + root();
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "MTASETUP_ROOT=", 14) != 0) envp.push_back(*e);
  envp.push_back(&rootVariable[0]);
  envp.push_back(nullptr);

  SpawnSetup setup;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    setLastError(rc == ENOEXEC ? kErrorBadExeFormat : win32Error(rc));
    return false;
  }
  auto child = std::make_shared<Child>();
  child->pid = pid;
  auto process = std::make_shared<ProcessObject>();
  process->child = child;
  auto thread = std::make_shared<ThreadObject>();
  thread->child = child;
  info->process = posix::handleTable(*this).add(process);
  info->thread = posix::handleTable(*this).add(thread);
  info->processId = static_cast<uint32_t>(pid);
  info->threadId = static_cast<uint32_t>(pid);
  return true;
}

uint32_t PosixPlatform::waitForSingleObject(Handle handle, uint32_t milliseconds) {
  auto child = childOf(*this, handle);
  if (!child) {
    // A file handle is always signalled, as on Windows.
    if (posix::handleTable(*this).find(handle)) return kWaitObject0;
    setLastError(kErrorInvalidHandle);
    return kWaitFailed;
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
  auto object = posix::handleTable(*this).get<ProcessObject>(process);
  if (!object) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  *exitCode = object->child->ended(false) ? object->child->exitCode : kStillActive;
  return true;
}

}  // namespace mtasetup
