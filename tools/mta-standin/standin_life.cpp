// How the stand-in behaves as a service, whichever manager runs it.
#include <chrono>
#include <thread>

#include "standin.h"

using namespace mtasetup;

namespace standin {

namespace {

constexpr uint32_t kPendingReportMs = 250;  // between the reports of a pending state

void pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Repeats a pending state at check point 1 for ms (kInfinite: for ever).
void stall(StatusSink& sink, uint32_t state, uint32_t ms) {
  for (uint64_t spent = 0; ms == kInfinite || spent < ms; spent += kPendingReportMs) {
    sink.report(state, 1, 2 * kPendingReportMs);
    pause(kPendingReportMs);
  }
}

uint32_t stopWaitHint(const Settings& settings) {
  // Generous against the step time, so that a poll never sees a stall that is not one.
  return settings.stallStop != 0 ? 2 * kPendingReportMs : 5 * settings.stopStepTime;
}

}  // namespace

uint32_t acceptedControls(const Settings& settings) {
  return settings.refuseStop != 0 ? 0 : kServiceAcceptStop;
}

void onStop(const Settings& settings, StatusSink& sink, std::atomic<bool>& stopRequested) {
  if (stopRequested.exchange(true)) return;
  sink.report(kServiceStopPending, 1, stopWaitHint(settings));
}

void serviceLife(const Settings& settings, StatusSink& sink, std::atomic<bool>& stopRequested) {
  if (settings.stallStart != 0) stall(sink, kServiceStartPending, settings.stallStart);
  uint32_t checkPoint = 1;
  for (uint32_t spent = 0; spent < settings.startDelay; spent += kPendingReportMs) {
    sink.report(kServiceStartPending, checkPoint++, 2 * kPendingReportMs);
    pause(kPendingReportMs);
  }
  if (settings.startExit != 0) {
    sink.report(kServiceStopped, 0, 0, settings.startExit);
    return;
  }
  sink.report(kServiceRunning, 0, 0);
  while (!stopRequested) pause(20);
  if (settings.stallStop != 0) {
    stall(sink, kServiceStopPending, settings.stallStop);
  } else {
    for (uint32_t step = 2; step <= settings.stopSteps; ++step) {
      pause(settings.stopStepTime);
      sink.report(kServiceStopPending, step, stopWaitHint(settings));
    }
    pause(settings.stopStepTime);
  }
  sink.report(kServiceStopped, 0, 0);
}

}  // namespace standin
