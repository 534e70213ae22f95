// The load and unload handler of the ELF library.
#include "base/report.h"

namespace {

__attribute__((constructor)) void libraryLoaded() {
  mtasetup::reportFunction = mtasetup::Report;
  mtasetup::report(mtasetup::kLevelTrace, u"Install DLL Loaded");
}

__attribute__((destructor)) void libraryUnloaded() {
  mtasetup::report(mtasetup::kLevelTrace, u"Install DLL Unloaded");
}

}  // namespace
