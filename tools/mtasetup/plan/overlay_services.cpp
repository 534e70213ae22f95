// The overlay's services and programs. Nothing is asked of a service and no program runs:
// what they would do is assumed, and the record says so.
#include "overlay.h"
#include "overlay_paths.h"
#include "platform/common/utf8.h"
#include "procedures/mta_procedures.h"

namespace mtasetup {

namespace {

constexpr uint32_t kScManagerConnect = 0x0001;
const Text kServicesKey = u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";

std::string utf8(const Text& text) { return textToUtf8Lossy(text); }

// The whole struct is reset first, so fields not set here hold their defaults. Stop is accepted in
// the running state alone; any other state accepts no control.
void fillStatus(ServiceStatus* status, uint32_t state) {
  *status = ServiceStatus();
  status->serviceType = kServiceWin32OwnProcess;
  status->currentState = state;
  status->controlsAccepted = state == kServiceRunning ? kServiceAcceptStop : 0;
}

// The switch a command line hands the program: the first word after the program.
Text switchOf(const Text& commandLine) {
  // For "C:\a b\x.exe" -install now, with the program quoted, the closing quote is at 13, the scan
  // goes on from 14, skips the blank and takes the 8 units from 15: -install. Without the quote
  // branch the blank inside the path would end the program too early. With nothing after the
  // program, at equals the size and substr gives an empty text.
  size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == u'"') {
    at = commandLine.find(u'"', 1);
    at = at == Text::npos ? commandLine.size() : at + 1;
  } else {
    at = commandLine.find(u' ');
    if (at == Text::npos) at = commandLine.size();
  }
  while (at < commandLine.size() && commandLine[at] == u' ') ++at;
  size_t end = commandLine.find(u' ', at);
  return commandLine.substr(at, end == Text::npos ? Text::npos : end - at);
}

}  // namespace

// Null means that the overlay has no view of its own yet and the machine has to be asked. A
// service deleted in the plan still has a node, with exists false, so callers must test that as
// well as the pointer.
Overlay::ServiceNode* Overlay::serviceNode(const Text& name) {
  auto found = services_.find(foldedText(name));
  return found != services_.end() ? &found->second : nullptr;
}

// The overlay's node wins over the machine, since it holds the planned changes. Without a node the
// service is taken to exist, because its handle could be opened, and the machine's live state is
// used. Without a machine handle, or when the query fails, the answer is stopped.
uint32_t Overlay::currentState(const OpenService& service, bool* exists) {
  *exists = true;
  if (ServiceNode* node = serviceNode(service.name)) {
    *exists = node->exists;
    return node->state;
  }
  ServiceStatus status;
  if (service.machine != 0 && machine_.queryServiceStatus(service.machine, &status))
    return status.currentState;
  return kServiceStopped;
}

// Copy on first change: the machine's state and display name are copied into a node, which answers
// from then on. A second call returns the same node with its planned changes intact.
Overlay::ServiceNode& Overlay::changeService(const OpenService& service) {
  if (ServiceNode* node = serviceNode(service.name)) return *node;
  ServiceNode node;
  node.name = service.name;
  bool exists = true;
  // This must come before the node is stored, as currentState would otherwise find the new node
  // and not ask the machine.
  node.state = currentState(service, &exists);
  if (ScHandle manager = machine_.openSCManager(kScManagerConnect)) {
    char16_t buffer[512];
    // The size goes in as the buffer's capacity and is then read as the name's length; the clamp
    // to 511 keeps assign inside the buffer. If the call fails, the display name stays empty.
    uint32_t units = 512;
    if (machine_.getServiceDisplayName(manager, service.name, buffer, &units))
      node.displayName.assign(buffer, units < 512 ? units : 511);
    machine_.closeServiceHandle(manager);
  }
  // The assignment yields the stored node, not the local one, so the reference outlives this
  // function.
  return services_[foldedText(service.name)] = node;
}

// The caller gets a handle of the overlay's own, which stands for the real manager handle kept in
// open.machine. Reads that the overlay cannot answer go through that one.
ScHandle Overlay::openSCManager(uint32_t access) {
  ScHandle machine = machine_.openSCManager(access);
  if (machine == 0) return 0;
  ScHandle handle = ScHandle(newHandle());
  OpenService open;
  open.manager = true;
  open.machine = machine;
  openServices_[handle] = open;
  return handle;
}

// A service with a node is opened without the machine, which may not have it at all if the plan
// created it. Otherwise the machine opens it, and its refusal is passed on as 0.
ScHandle Overlay::openService(ScHandle manager, const Text& name, uint32_t access) {
  auto found = openServices_.find(manager);
  if (found == openServices_.end() || !found->second.manager) {
    fail(kErrorInvalidHandle);
    return 0;
  }
  OpenService open;
  open.name = name;
  if (ServiceNode* node = serviceNode(name)) {
    if (!node->exists) {
      fail(kErrorServiceDoesNotExist);
      return 0;
    }
  } else {
    open.machine = machine_.openService(found->second.machine, name, access);
    if (open.machine == 0) return 0;
  }
  ScHandle handle = ScHandle(newHandle());
  openServices_[handle] = open;
  return handle;
}

// A handle that the overlay did not give out goes to the machine unchanged. Closing drops the
// handle alone; the service's node stays, so a later open sees the planned state.
bool Overlay::closeServiceHandle(ScHandle handle) {
  auto found = openServices_.find(handle);
  if (found == openServices_.end()) return machine_.closeServiceHandle(handle);
  if (found->second.machine != 0) machine_.closeServiceHandle(found->second.machine);
  openServices_.erase(found);
  return true;
}

bool Overlay::queryServiceStatus(ScHandle service, ServiceStatus* status) {
  auto found = openServices_.find(service);
  if (found == openServices_.end() || found->second.manager) return fail(kErrorInvalidHandle);
  if (ServiceNode* node = serviceNode(found->second.name)) {
    // A service deleted while this handle was open still answers, as stopped.
    fillStatus(status, node->exists ? node->state : kServiceStopped);
    return true;
  }
  return machine_.queryServiceStatus(found->second.machine, status);
}

// Interrogate reports the state and stop changes it; other controls are refused. A stop leaves
// four traces: an assumption, the node's new state, the program's path in stoppedImages_ and a
// plan step.
bool Overlay::controlService(ScHandle service, uint32_t control, ServiceStatus* status) {
  auto found = openServices_.find(service);
  if (found == openServices_.end() || found->second.manager) return fail(kErrorInvalidHandle);
  const OpenService& open = found->second;
  bool exists = true;
  // Held by value because changeService returns the live node, whose state is overwritten below
  // while the step still needs the old one.
  const uint32_t state = currentState(open, &exists);
  if (control == kServiceControlInterrogate) {
    // Answered from the state: a service that is not running cannot be asked.
    if (state == kServiceStopped) return fail(kErrorServiceNotActive);
    fillStatus(status, state);
    return true;
  }
  if (control != kServiceControlStop) return fail(kErrorInvalidServiceControl);
  if (state == kServiceStopped) return fail(kErrorServiceNotActive);
  // The assumption is made before the step is added, because add stamps the step with the
  // assumptions so far and this one must be among them.
  const int assumption =
      record_.assume("the service " + utf8(open.name) + " stops when asked (reports stopped)");
  ServiceNode& node = changeService(open);
  node.state = kServiceStopped;
  // Its program ends with it: a program that is running cannot be replaced, a stopped one
  // can.
  Text image = stringOf(valueFacts(machine_, kServicesKey + open.name, u"ImagePath"));
  // A quoted path loses its quotes and what follows them: in "C:\x\a.exe" -s the closing quote is
  // at 11, so 10 units from 1 are kept.
  if (!image.empty() && image[0] == u'"') image = image.substr(1, image.find(u'"', 1) - 1);
  if (!image.empty()) stoppedImages_.insert(foldedText(overlay::normalised(image)));
  PlanStep step{PlanStep::ServiceStop, open.name};
  step.detail = serviceStateName(state) + " -> stopped";
  step.assumption = assumption;
  record_.add(step);
  fillStatus(status, kServiceStopped);
  return true;
}

// Any state but stopped, a pending one included, counts as already running. A service deleted in
// the plan cannot be started through a handle that is still open.
bool Overlay::startService(ScHandle service) {
  auto found = openServices_.find(service);
  if (found == openServices_.end() || found->second.manager) return fail(kErrorInvalidHandle);
  const OpenService& open = found->second;
  bool exists = true;
  const uint32_t state = currentState(open, &exists);
  if (!exists) return fail(kErrorServiceMarkedForDelete);
  if (state != kServiceStopped) return fail(kErrorServiceAlreadyRunning);
  const int assumption =
      record_.assume("the service " + utf8(open.name) + " starts when asked (reports running)");
  ServiceNode& node = changeService(open);
  node.state = kServiceRunning;
  PlanStep step{PlanStep::ServiceStart, open.name};
  step.detail = "stopped -> running";
  step.assumption = assumption;
  record_.add(step);
  return true;
}

bool Overlay::getServiceDisplayName(ScHandle manager, const Text& name, char16_t* buffer,
                                    uint32_t* units) {
  auto found = openServices_.find(manager);
  if (found == openServices_.end() || !found->second.manager) return fail(kErrorInvalidHandle);
  ServiceNode* node = serviceNode(name);
  if (node == nullptr)
    return machine_.getServiceDisplayName(found->second.machine, name, buffer, units);
  if (!node->exists) return fail(kErrorServiceDoesNotExist);
  const uint32_t length = uint32_t(node->displayName.size());
  // The capacity must have room for the closing null. A name of 5 units fails with *units 5, which
  // is handed back as the length, and fits with 6, where the null goes to index 5.
  if (*units <= length) {
    *units = length;
    return fail(kErrorInsufficientBuffer);
  }
  node->displayName.copy(buffer, length);
  buffer[length] = 0;
  *units = length;
  return true;
}

ScHandle Overlay::createService(ScHandle manager, const Text& name, const Text& displayName,
                                uint32_t /*access*/, uint32_t /*startType*/,
                                const Text& /*imagePath*/) {
  auto found = openServices_.find(manager);
  if (found == openServices_.end() || !found->second.manager) {
    fail(kErrorInvalidHandle);
    return 0;
  }
  ServiceNode* node = serviceNode(name);
  // The node decides if there is one, so a service that the plan deleted can be created again
  // although the machine still has it. The machine is asked only when there is no node.
  if ((node != nullptr && node->exists) ||
      (node == nullptr && serviceState(machine_, name) != kNoService)) {
    fail(kErrorServiceExists);
    return 0;
  }
  services_[foldedText(name)] = ServiceNode{name, true, kServiceStopped, displayName};
  record_.add(PlanStep{PlanStep::ServiceMade, name});
  // No machine handle goes with this one; status and changes are answered from the node stored
  // above.
  OpenService open;
  open.name = name;
  ScHandle handle = ScHandle(newHandle());
  openServices_[handle] = open;
  return handle;
}

// The node is kept with exists false rather than removed. Without it, lookups would fall through
// to the machine, where the service is still present.
bool Overlay::deleteService(ScHandle service) {
  auto found = openServices_.find(service);
  if (found == openServices_.end() || found->second.manager) return fail(kErrorInvalidHandle);
  ServiceNode& node = changeService(found->second);
  if (!node.exists) return fail(kErrorServiceMarkedForDelete);
  node.exists = false;
  record_.add(PlanStep{PlanStep::ServiceErased, found->second.name});
  return true;
}

// Applies what the program's switch is assumed to do to the planned services. The switch alone
// decides, not which program it is, and the service is always mta::kServiceName. Installing one
// that exists, or erasing one that does not, adds no step.
void Overlay::assumeSwitch(const Text& commandLine, int assumption) {
  const Text which = switchOf(commandLine);
  const Text name = mta::kServiceName;
  ServiceNode* node = serviceNode(name);
  const bool exists = node != nullptr ? node->exists : serviceState(machine_, name) != kNoService;
  PlanStep step{PlanStep::ServiceMade, name};
  step.assumption = assumption;
  if (which == u"-install" && !exists) {
    services_[foldedText(name)] = ServiceNode{name, true, kServiceStopped, mta::kDisplayName};
    record_.add(step);
  } else if ((which == u"-erase" || which == u"-remove") && exists) {
    if (node == nullptr) {
      // A service known just to the machine gets a node first, so that there is a place to mark it
      // as gone.
      services_[foldedText(name)] = ServiceNode{name, true, kServiceStopped, mta::kDisplayName};
      node = serviceNode(name);
    }
    node->exists = false;
    step.kind = PlanStep::ServiceErased;
    record_.add(step);
  }
}

// The program is recorded under one assumption, that it exits 0, and the service step its switch
// leads to carries the same assumption id. The program's step is added first, so the plan shows
// the cause before the effect.
bool Overlay::createProcess(const Text& commandLine, bool /*inheritHandles*/, uint32_t /*flags*/,
                            ProcessInfo* info) {
  const Text which = switchOf(commandLine);
  std::string does;
  if (which == u"-install")
    does = "; its switch registers the service " + utf8(mta::kServiceName) +
           " (the service manager's record of it is the program's, not in this plan)";
  else if (which == u"-erase" || which == u"-remove")
    does = "; its switch erases the service " + utf8(mta::kServiceName);
  const int assumption = record_.assume("the program " + utf8(commandLine) + " exits 0" + does);
  PlanStep step{PlanStep::Program, commandLine};
  step.assumption = assumption;
  record_.add(step);
  assumeSwitch(commandLine, assumption);
  info->process = newHandle();
  info->thread = newHandle();
  info->processId = 0;
  info->threadId = 0;
  // Both handles are noted as the overlay's, so a wait on either returns at once and neither is
  // passed to the machine.
  processes_[info->process] = true;
  processes_[info->thread] = true;
  machine_.setLastError(kErrorSuccess);
  return true;
}

// A planned program counts as finished from the start, so the timeout plays no part.
uint32_t Overlay::waitForSingleObject(Handle handle, uint32_t milliseconds) {
  if (processes_.count(handle) != 0) return kWaitObject0;
  return machine_.waitForSingleObject(handle, milliseconds);
}

bool Overlay::getExitCodeProcess(Handle process, uint32_t* exitCode) {
  if (processes_.count(process) == 0) return machine_.getExitCodeProcess(process, exitCode);
  *exitCode = 0;
  return true;
}

}  // namespace mtasetup
