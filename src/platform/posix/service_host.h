// The side of the embedded service manager that a service program uses, shaped after
// StartServiceCtrlDispatcherW, RegisterServiceCtrlHandlerW and SetServiceStatus.
//
// The manager starts a service's image with MTASETUP_ROOT (the machine) and
// MTASETUP_SERVICE (the service's name) in its environment.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace mtasetup::servicehost {

using ServiceMain = std::function<void(const Text& serviceName)>;
using ControlHandler = std::function<void(uint32_t control)>;
using StatusHandle = uintptr_t;  // 0: failure

// StartServiceCtrlDispatcherW for a program that holds one service: runs main on a
// thread of its own and delivers the controls to the registered handler on the calling
// thread. Returns true once the service has reported stopped. False with 1063
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when the manager did not start this process.
bool startServiceCtrlDispatcher(const ServiceMain& main);

// RegisterServiceCtrlHandlerW: 0 with 1060 for a name other than the service's own.
StatusHandle registerServiceCtrlHandler(const Text& serviceName, const ControlHandler& handler);

// SetServiceStatus: state, accepted controls, exit codes, check point and wait hint.
bool setServiceStatus(StatusHandle handle, const ServiceStatus& status);

}  // namespace mtasetup::servicehost
