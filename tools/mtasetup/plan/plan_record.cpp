/*
 * Collects what a planned action does, in order, and writes it out as text or JSON once the action
 * has ended. While it runs, touched paths, keys and values, programs and service changes become
 * steps, and report messages become log lines, host lines and sometimes notes. Each step and line
 * is stamped with the number of assumptions made so far, which tells how far it can be relied on.
 * A touch step holds just a name: the writers look it up in the final net changes and drop it if
 * nothing came of it. Both writers therefore need the finished change set and the result.
 */
#include "plan_record.h"

#include <cstdio>

#include "overlay.h"
#include "overlay_paths.h"
#include "platform/common/utf8.h"

namespace mtasetup {

namespace {

// A report message above this many 8-bit bytes reaches neither the log nor the host.
constexpr size_t kNarrowLimit = 8192;

std::string utf8(const Text& text) { return textToUtf8Lossy(text); }

// What the install log and the host get of a message: one byte per unit, cut before the
// first unit above U+00FF.
bool narrowed(const Text& message, std::string* bytes) {
  // The 1 stands for the closing null, so 8190 units is the longest message that passes and 8191
  // is refused.
  if (message.size() + 1 >= kNarrowLimit) return false;
  bytes->clear();
  for (char16_t c : message) {
    // A cut message still counts as valid, even when its first unit is the one that does not fit
    // and the bytes come out empty.
    if (c > 0xFF) break;
    bytes->push_back(char(c));
  }
  return true;
}

// The loop variable must be unsigned: byte 0xE9 has to become U+00E9, and a signed char would be
// extended to 0xFFE9.
Text widened(const std::string& bytes) {
  Text out;
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// On a mismatch rest is left alone, which lets interpret try one prefix after another with the
// same variable.
bool startsWith(const Text& text, const char16_t* prefix, Text* rest) {
  Text head(prefix);
  if (text.compare(0, head.size(), head) != 0) return false;
  *rest = text.substr(head.size());
  return true;
}

// The placement messages put two blanks before the path.
Text afterBlank(const Text& rest) {
  // The prefix matched by the caller already took the first blank, so one more is dropped here. A
  // path without it is returned as it is.
  return !rest.empty() && rest[0] == u' ' ? rest.substr(1) : rest;
}

// Assumptions add up, so the range always starts at 1: 0 gives nothing, 1 gives [1] and 3 gives
// [1-3].
std::string marks(int assumes) {
  if (assumes == 0) return std::string();
  return assumes == 1 ? "[1]" : "[1-" + std::to_string(assumes) + "]";
}

// "name  detail" padded so that the marks stand in one column.
void appendLine(std::string& out, const std::string& line, int assumes) {
  out += line;
  if (assumes > 0) {
    // A line of 60 bytes gets 18 blanks and then the two before the mark. A line of 78 or more
    // gets no padding, so its mark moves right. Lines without assumptions are not padded.
    if (line.size() < 78) out.append(78 - line.size(), ' ');
    out += "  " + marks(assumes);
  }
  out += '\n';
}

// The net changes by what the steps name, letter case aside.
class ChangeIndex {
 public:
  // The maps hold pointers into changes, so that object must outlive the index. Names are folded
  // here and in the lookups alike; paths are normalised as well, or another spelling of the same
  // path would not be found.
  explicit ChangeIndex(const MachineChanges& changes) {
    for (const FileChange& c : changes.files) files_[foldedText(overlay::normalised(c.path))] = &c;
    for (const KeyChange& c : changes.keys) keys_[foldedText(c.key)] = &c;
    // The line feed keeps key and name apart: key ab with value c and key a with value bc would
    // otherwise share one entry.
    for (const ValueChange& c : changes.values)
      values_[foldedText(c.key) + u'\n' + foldedText(c.name)] = &c;
  }
  const FileChange* file(const Text& path) const {
    return find(files_, foldedText(overlay::normalised(path)));
  }
  const KeyChange* key(const Text& key) const { return find(keys_, foldedText(key)); }
  const ValueChange* value(const Text& key, const Text& name) const {
    return find(values_, foldedText(key) + u'\n' + foldedText(name));
  }

 private:
  template <typename T>
  static const T* find(const std::map<Text, const T*>& index, const Text& name) {
    // Null means no net change, as for a file that was made and deleted again within the action.
    auto found = index.find(name);
    return found != index.end() ? found->second : nullptr;
  }
  std::map<Text, const FileChange*> files_;
  std::map<Text, const KeyChange*> keys_;
  std::map<Text, const ValueChange*> values_;
};

// The kind of a file's change as the plan tells it: a file put in place by a move
// replaces the one there.
std::string planKind(const FileChange& change, bool moved) {
  // Only this one kind is reworded; a moved file that was not there before keeps the kind that
  // fileChangeKind gave it.
  std::string kind = fileChangeKind(change);
  if (kind == "file changed" && moved) kind = "file replaced";
  return kind;
}

// Going from 100 bytes of version 1.0 to 120 bytes of 2.0 gives (version 1.0 -> 2.0, 100 -> 120
// bytes). If one side alone has a version, the other reads none; if neither has, that part is left
// out. When neither side is a file, as with a folder, the result is empty and callers add nothing.
std::string fileDetail(const FileChange& change) {
  auto version = [](const FileFacts& f) { return f.version.empty() ? "none" : utf8(f.version); };
  const FileFacts& b = change.before;
  const FileFacts& a = change.after;
  if (a.kind == FileFacts::File && b.kind == FileFacts::File) {
    std::string out = "(";
    if (!a.version.empty() || !b.version.empty())
      out += "version " + version(b) + " -> " + version(a) + ", ";
    return out + std::to_string(b.size) + " -> " + std::to_string(a.size) + " bytes)";
  }
  if (a.kind == FileFacts::File)
    return "(" + std::to_string(a.size) + " bytes" +
           (a.version.empty() ? "" : ", version " + utf8(a.version)) + ")";
  if (b.kind == FileFacts::File)
    return "(was " + std::to_string(b.size) + " bytes" +
           (b.version.empty() ? "" : ", version " + utf8(b.version)) + ")";
  return std::string();
}

std::string valueName(const Text& name) { return name.empty() ? "(default)" : utf8(name); }

}  // namespace

// Catches a file moved into place with the content that was already there. It leaves no net
// change, so without this test the writers would drop the step.
bool PlanRecord::rewritten(const Text& path) const {
  return overlay_ != nullptr && overlay_->movedInto(path) && overlay_->holdsFile(path);
}

void PlanRecord::touchPath(const Text& path) {
  // emplace succeeds for the first touch alone, so a path gets one step, placed where it was first
  // touched. The f:, k: and v: prefixes let paths, keys and values share one map without clashing.
  if (touched_.emplace(u"f:" + foldedText(path), true).second) add(PlanStep{PlanStep::Path, path});
}

void PlanRecord::touchKey(const Text& key) {
  if (touched_.emplace(u"k:" + foldedText(key), true).second) add(PlanStep{PlanStep::Key, key});
}

void PlanRecord::touchValue(const Text& key, const Text& name) {
  if (touched_.emplace(u"v:" + foldedText(key) + u"\n" + foldedText(name), true).second) {
    PlanStep step{PlanStep::Value, key};
    step.name = name;
    add(step);
  }
}

void PlanRecord::add(PlanStep step) {
  // Stamped here for all steps, so whoever adds a step that rests on an assumption must call
  // assume first.
  step.assumes = assumptionCount();
  steps_.push_back(std::move(step));
}

int PlanRecord::assume(const std::string& text) {
  const int id = assumptionCount() + 1;
  // Ids start at 1, which leaves 0 to mean no assumption. The two sizes are the zero-based
  // positions of the first log line and host line that come after this assumption.
  assumptions_.push_back({id, text, logLines_.size(), hostLines_.size()});
  return id;
}

void PlanRecord::note(const char* label, const Text& subject, const std::string& detail) {
  PlanStep step{PlanStep::Note, subject};
  step.label = label;
  step.detail = detail;
  add(step);
}

// Levels below 5 leave no trace, 5 and up reach the log lines, and 10 and up the host lines too. A
// message too long to be narrowed gives no lines but is still interpreted.
void PlanRecord::reportLine(int level, const Text& message) {
  if (level < 5) return;
  std::string bytes;
  const bool valid = narrowed(message, &bytes);
  // The log writes a line feed inside a message as a line end of its own.
  size_t start = 0;
  while (valid) {
    size_t end = bytes.find('\n', start);
    std::string piece =
        bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty pieces are dropped, so a line feed at the end or two in a row add no blank line. A
    // message that is empty as a whole still gives one empty line.
    if (!piece.empty() || bytes.empty()) logLines_.push_back({piece, assumptionCount()});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The host gets the message in one piece, line feeds included.
  if (level >= 10 && valid) hostLines_.push_back({bytes, assumptionCount()});
  interpret(message);
}

// Turns messages about files and folders left in place or not placed into notes, since these cause
// no change that a step could show. It goes by the exact wording: if a message is reworded where
// it is reported, its note silently disappears. Messages that match no prefix are passed over.
void PlanRecord::interpret(const Text& message) {
  Text rest;
  if (startsWith(message, u"Not overwriting ", &rest)) {
    note("file kept", afterBlank(rest), "keep-existing: an existing file is never replaced");
  } else if (startsWith(message, u"Current file is newer/same ", &rest)) {
    const Text path = afterBlank(rest);
    // Asked at the time of the message, because later steps may still change the file.
    Text installed = overlay_ != nullptr ? overlay_->factsNow(path).version : Text();
    note("file kept", path,
         installed.empty() ? "the installed file is newer or the same"
                           : "the installed version " + utf8(installed) + " is newer or the same");
  } else if (startsWith(message, u"Copy file failure (unsafe name) - ", &rest)) {
    note("file refused", afterBlank(rest), "an unsafe name: it would reach outside its folder");
  } else if (startsWith(message, u"Copy file failure (LZ32.DLL) - ", &rest)) {
    Text path;
    // The overlay may know which path was refused and why. If it gives no path, the one from the
    // message is used with a general reason.
    std::string why = overlay_ != nullptr ? overlay_->lastRefusal(&path) : std::string();
    if (path.empty())
      note("file not placed", afterBlank(rest), "it cannot be expanded");
    else
      note("file not placed", path, why);
  } else if (startsWith(message, u"FileSystem : Unable to delete file '", &rest)) {
    // The last separator is taken, so a path that contains the same four units stays whole. The 4
    // skips the quote, blank, dash and blank before the error.
    size_t quote = rest.rfind(u"' - ");
    if (quote != Text::npos)
      note("file kept", rest.substr(0, quote),
           "it cannot be deleted (error " + utf8(rest.substr(quote + 4)) + ")");
  } else if (startsWith(message, u"FileSystem : Unable to delete directory '", &rest)) {
    // Here the first separator counts, so whatever follows it, further separators included,
    // belongs to the reason.
    size_t quote = rest.find(u"' - ");
    if (quote != Text::npos)
      note("folder kept", rest.substr(0, quote), utf8(rest.substr(quote + 4)));
  } else if (startsWith(message, u"DecrementReferenceCount(", &rest)) {
    // Searching from the end lets the path contain the same pair: C:\a(1).dll)=2 splits into
    // C:\a(1).dll and the count 2.
    size_t close = rest.rfind(u")=");
    if (close != Text::npos)
      note("file kept", rest.substr(0, close),
           "shared: it stays and its count goes down to " + utf8(rest.substr(close + 2)));
  } else if (startsWith(message, u"Archive log entry kept (", &rest)) {
    size_t close = rest.find(u"): ");
    if (close != Text::npos)
      note("file kept", rest.substr(close + 3),
           utf8(rest.substr(0, close)) + ": its archive log entry stays");
  }
}

// The steps give the order and the index gives the content, so a change is shown as its net result
// at the place where it was first touched.
std::string PlanRecord::text(const MachineChanges& changes, bool logOpened) const {
  std::string out =
      "Plan of " + action_ + ": nothing was changed, no program was run, no service was asked.\n\n";
  out += "Changes, in the order the action would make them:\n";
  const ChangeIndex index(changes);
  int number = 0;
  auto line = [&](const std::string& kind, const std::string& rest, int assumes) {
    char head[48];
    // The number goes up only when a line is written, so dropped steps leave no gaps in the
    // numbering.
    std::snprintf(head, sizeof head, "%4d  %-16s ", ++number, kind.c_str());
    appendLine(out, head + rest, assumes);
  };
  for (const PlanStep& step : steps_) {
    switch (step.kind) {
      case PlanStep::Path:
        if (const FileChange* c = index.file(step.subject)) {
          std::string detail = fileDetail(*c);
          line(planKind(*c, overlay_ != nullptr && overlay_->movedInto(c->path)),
               utf8(c->path) + (detail.empty() ? "" : "  " + detail), step.assumes);
        } else if (rewritten(step.subject)) {
          line("file replaced", utf8(step.subject) + "  (by the same content)", step.assumes);
        }
        break;
      case PlanStep::Key:
        if (const KeyChange* c = index.key(step.subject))
          line(c->made ? "key made" : "key removed", utf8(c->key), step.assumes);
        break;
      case PlanStep::Value:
        if (const ValueChange* c = index.value(step.subject, step.name)) {
          // The order of the tests matters: a value absent before is new, then one absent after is
          // deleted, and what remains existed on both sides.
          const char* kind = !c->before.exists  ? "value new"
                             : !c->after.exists ? "value deleted"
                                                : "value changed";
          line(kind,
               utf8(c->key) + "  " + valueName(c->name) + ": " +
                   describeValueChange(c->before, c->after),
               step.assumes);
        }
        break;
      case PlanStep::Program:
        line("program runs", utf8(step.subject), step.assumes);
        break;
      case PlanStep::ServiceStart:
        line("service start", utf8(step.subject) + ": " + step.detail, step.assumes);
        break;
      case PlanStep::ServiceStop:
        line("service stop", utf8(step.subject) + ": " + step.detail, step.assumes);
        break;
      case PlanStep::ServiceMade:
        // Steps from assumeSwitch carry the id of the program's assumption, and that nonzero id is
        // what adds these words.
        line("service made", utf8(step.subject) + (step.assumption != 0 ? ", by the switch" : ""),
             step.assumes);
        break;
      case PlanStep::ServiceErased:
        line("service erased", utf8(step.subject) + (step.assumption != 0 ? ", by the switch" : ""),
             step.assumes);
        break;
      case PlanStep::Note:
        line(step.label, utf8(step.subject) + "  " + step.detail, step.assumes);
        break;
    }
  }
  if (number == 0) out += "  (none)\n";
  if (!assumptions_.empty()) {
    out += "\nAssumptions (a line marked [1-n] holds only if assumptions 1 to n hold):\n";
    for (const PlanAssumption& a : assumptions_)
      out += "  " + std::to_string(a.id) + "  " + a.text + "\n";
  }
  if (!hasLogPath_) {
    out += "\nNo install log: LogPath is not given.\n";
  } else if (!logOpened) {
    out += "\nNo install log: " + utf8(logPath_) + " cannot be opened.\n";
  } else {
    out += "\nInstall log " + utf8(logPath_) + ", the lines the action would add:\n";
    // The stored bytes are one per character, so they are widened and encoded again as UTF-8;
    // written raw, those above 0x7F would spoil the output.
    for (const Line& l : logLines_) appendLine(out, "  " + utf8(widened(l.bytes)), l.assumes);
  }
  out += "\nHost lines:\n";
  for (const Line& l : hostLines_) appendLine(out, "  " + utf8(widened(l.bytes)), l.assumes);
  if (hostLines_.empty()) out += "  (none)\n";
  // The result comes after everything else, so it rests on all assumptions made.
  appendLine(out, "\nResult: " + std::to_string(result_), assumptionCount());
  return out;
}

// Follows the same rules as text for which steps appear, so a change to one writer usually needs
// its match in the other.
std::string PlanRecord::json(const MachineChanges& changes, bool logOpened) const {
  JsonWriter json;
  json.beginObject();
  json.key("action").string8(action_);
  json.key("steps").beginArray();
  const ChangeIndex index(changes);
  for (const PlanStep& step : steps_) {
    // Opens the step's object, which is closed after the switch. A step with nothing to show must
    // therefore leave with continue before calling this, or the object would stay open.
    auto begin = [&](const std::string& kind) {
      json.beginObject().key("kind").string8(kind).key("assumes").number(step.assumes);
      if (step.assumption != 0) json.key("assumption").number(step.assumption);
    };
    switch (step.kind) {
      case PlanStep::Path: {
        const FileChange* c = index.file(step.subject);
        if (c == nullptr && rewritten(step.subject)) {
          begin("file replaced");
          // Closes its own object because continue skips the common close below. There is no net
          // change to take facts from, so same stands in for before and after.
          json.key("path").string(step.subject).key("same").boolean(true).endObject();
          continue;
        }
        if (c == nullptr) continue;
        begin(planKind(*c, overlay_ != nullptr && overlay_->movedInto(c->path)));
        json.key("path").string(c->path).key("before");
        writeFileFactsJson(json, c->before);
        json.key("after");
        writeFileFactsJson(json, c->after);
        break;
      }
      case PlanStep::Key: {
        const KeyChange* c = index.key(step.subject);
        if (c == nullptr) continue;
        begin(c->made ? "key made" : "key removed");
        json.key("key").string(c->key);
        break;
      }
      case PlanStep::Value: {
        const ValueChange* c = index.value(step.subject, step.name);
        if (c == nullptr) continue;
        begin(!c->before.exists  ? "value new"
              : !c->after.exists ? "value deleted"
                                 : "value changed");
        json.key("key").string(c->key).key("name").string(c->name).key("before");
        writeValueFactsJson(json, c->before);
        json.key("after");
        writeValueFactsJson(json, c->after);
        break;
      }
      case PlanStep::Program:
        begin("program runs");
        json.key("command").string(step.subject);
        break;
      case PlanStep::ServiceStart:
      case PlanStep::ServiceStop:
        begin(step.kind == PlanStep::ServiceStart ? "service start" : "service stop");
        json.key("name").string(step.subject).key("change").string8(step.detail);
        break;
      case PlanStep::ServiceMade:
      case PlanStep::ServiceErased:
        begin(step.kind == PlanStep::ServiceMade ? "service made" : "service erased");
        json.key("name").string(step.subject);
        break;
      case PlanStep::Note:
        begin(step.label);
        json.key("path").string(step.subject).key("reason").string8(step.detail);
        break;
    }
    json.endObject();
  }
  json.endArray();
  json.key("assumptions").beginArray();
  for (const PlanAssumption& a : assumptions_)
    json.beginObject()
        .key("id")
        .number(a.id)
        .key("text")
        .string8(a.text)
        .key("log_line")
        .number(int64_t(a.logLine))
        .key("host_line")
        .number(int64_t(a.hostLine))
        .endObject();
  json.endArray();
  json.key("install_log");
  // Null means that no log was asked for. A log that could not be opened is an object with opened
  // false and no lines.
  if (!hasLogPath_) {
    json.null();
  } else {
    json.beginObject().key("path").string(logPath_).key("opened").boolean(logOpened);
    json.key("lines").beginArray();
    if (logOpened)
      for (const Line& l : logLines_) json.string(widened(l.bytes));
    json.endArray().endObject();
  }
  json.key("host_lines").beginArray();
  for (const Line& l : hostLines_) json.string(widened(l.bytes));
  json.endArray();
  json.key("result").number(result_);
  json.key("result_assumes").number(assumptionCount());
  json.key("changes");
  // The full net changes are written too, independent of the steps, so a change that no step names
  // still shows up.
  writeChangesJson(json, changes);
  json.endObject();
  return json.text();
}

}  // namespace mtasetup
