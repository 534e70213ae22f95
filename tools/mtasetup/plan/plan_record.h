// What a planned action would do, in the order it would do it: the changes the overlay
// saw, the assumptions it made where the machine cannot be asked (programs are not run,
// services are not touched), the lines of the install log and of the host, the result.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine_changes.h"

namespace mtasetup {

class Overlay;

struct PlanStep {
  enum Kind {
    Path,          // a file or folder the action changes; its net change says how
    Key,           // a registry key it makes or removes
    Value,         // a registry value it writes or deletes
    Program,       // a program it runs
    ServiceStart,  // what it asks of a service
    ServiceStop,
    ServiceMade,  // what a program's switch is assumed to do
    ServiceErased,
    Note,  // a file it leaves as it is, and why
  };
  PlanStep(Kind kind, Text subject) : kind(kind), subject(std::move(subject)) {}
  Kind kind;
  Text subject;        // the path, key, command line or service name
  Text name;           // a value's name
  std::string label;   // Note: "file kept", "file refused", ...
  std::string detail;  // Note: why; Program: what is assumed of it
  int assumes = 0;     // holds only if assumptions 1..assumes hold
  int assumption = 0;  // the assumption this step makes, if any
};

struct PlanAssumption {
  int id;
  std::string text;
  size_t logLine;   // the first line of the install log that depends on it
  size_t hostLine;  // the first host line that depends on it
};

class PlanRecord {
 public:
  explicit PlanRecord(std::string action) : action_(std::move(action)) {}
  void attach(Overlay* overlay) { overlay_ = overlay; }

  // A path, key or value the action changes; only the first change sets its place.
  void touchPath(const Text& path);
  void touchKey(const Text& key);
  void touchValue(const Text& key, const Text& name);
  void add(PlanStep step);
  // Makes an assumption and returns its number.
  int assume(const std::string& text);
  int assumptionCount() const { return int(assumptions_.size()); }

  // Every line the library reports (the run's report function hands them over).
  void reportLine(int level, const Text& message);

  void setResult(int32_t result) { result_ = result; }
  void setLogPath(const Text* path) {
    if (path != nullptr) logPath_ = *path;
    hasLogPath_ = path != nullptr;
  }

  // The plan, with the net changes the overlay holds.
  std::string text(const MachineChanges& changes, bool logOpened) const;
  std::string json(const MachineChanges& changes, bool logOpened) const;

  const Text& logPath() const { return logPath_; }
  bool hasLogPath() const { return hasLogPath_; }

 private:
  struct Line {
    std::string bytes;  // as the install log or the host gets it (8-bit)
    int assumes;
  };
  void note(const char* label, const Text& subject, const std::string& detail);
  // A file put in place again with the content it had: no change, but the action did it.
  bool rewritten(const Text& path) const;
  void interpret(const Text& message);

  std::string action_;
  Overlay* overlay_ = nullptr;
  std::vector<PlanStep> steps_;
  std::map<Text, bool> touched_;  // folded paths, keys and values seen so far
  std::vector<PlanAssumption> assumptions_;
  std::vector<Line> logLines_;
  std::vector<Line> hostLines_;
  int32_t result_ = 0;
  Text logPath_;
  bool hasLogPath_ = false;
};

}  // namespace mtasetup
