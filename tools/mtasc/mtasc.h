// mtasc: the service control tool of a machine.
#pragma once

#include <string>

// Points the tool at the machine in dir; false when this platform has no such choice.
bool useMachineRoot(const std::string& dir);
