// What the host runner needs from the operating system: loading the setup library and
// finding its exports, its own location, the environment and binary standard input.
// One implementation per system (host_posix.cpp, host_win32.cpp), chosen by the build.
#pragma once

#include <string>

#include "platform/platform.h"

namespace mtasetup::host {

// An opened library, or nullptr with the system's reason in *error.
void* openLibrary(const std::string& path, std::string* error);
void* findExport(void* library, const char* name);
void closeLibrary(void* library);

// The folder of the running executable, without a trailing separator; empty if unknown.
std::string executableDirectory();
// The setup library's file name as the build makes it, the planning library's, and the
// path separator.
const char* libraryFileName();
const char* planLibraryFileName();
char pathSeparator();

bool setEnvironment(const std::string& name, const std::string& value);

// Maps a drive letter of the embedded machine in the root that the library will use, to a
// host folder with a drive type ("fixed", "removable", "remote", "cdrom", "ramdisk"); an
// empty folder unmaps the letter. False with the reason in *error.
bool mapDrive(char letter, const std::string& type, const std::string& folder, std::string* error);
// Standard input delivers bytes unchanged (no text-mode translation).
void makeStandardInputBinary();

// The machine the library works on, for the runner's own reads (--changes, the notes):
// the embedded machine of MTASETUP_ROOT as it stands when first asked, or Windows itself.
Platform& machine();

}  // namespace mtasetup::host
