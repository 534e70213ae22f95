// The seam's face of the planning overlay. Every operation of platform/operations.def
// gets an override here, chosen by its area and effect:
//   core and mutex reads           go to the machine (the time, the error code, the
//                                  machine's setup lock);
//   every operation of the areas   goes to the Overlay's function of the same name.
//   that keep state (files,
//   registry, services, process,
//   lz, version)
// An operation of an area and effect not named below does not compile, and one that the
// Overlay does not handle does not either: a new operation cannot slip past the plan.
#pragma once

#include "overlay.h"
#include "platform/wrapper.h"

namespace mtasetup {

class PlanLayer : public PlatformWrapper {
 public:
  PlanLayer(Platform& machine, Overlay& overlay) : PlatformWrapper(machine), overlay_(overlay) {}

#define MTASETUP_PLAN_MACHINE(Result, name, parameters, arguments)
#define MTASETUP_PLAN_OVERLAY(Result, name, parameters, arguments) \
  Result name parameters override { return overlay_.name arguments; }
#define MTASETUP_PLAN_core_reads MTASETUP_PLAN_MACHINE
#define MTASETUP_PLAN_mutex_reads MTASETUP_PLAN_MACHINE
#define MTASETUP_PLAN_files_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_files_changes MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_files_opens MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_registry_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_registry_changes MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_services_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_services_changes MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_process_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_process_changes MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_lz_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_lz_changes MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_lz_opens MTASETUP_PLAN_OVERLAY
#define MTASETUP_PLAN_version_reads MTASETUP_PLAN_OVERLAY
#define MTASETUP_OPERATION(area, effect, Result, name, parameters, arguments, fault) \
  MTASETUP_PLAN_##area##_##effect(Result, name, parameters, arguments)
#include "platform/operations.def"
#undef MTASETUP_OPERATION

 private:
  Overlay& overlay_;
};

}  // namespace mtasetup
