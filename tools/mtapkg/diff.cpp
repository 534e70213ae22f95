// mtapkg diff: the records an upgrade from one package to another adds, removes and
// changes.
#include <algorithm>
#include <cstdio>
#include <map>

#include "package_io.h"
#include "package_tool.h"
#include "platform/common/sha256.h"
#include "platform/common/szdd.h"
#include "text.h"

namespace mtasetup::mtapkg {

namespace {

// What a record places and how; the data itself only as its digest.
struct Summary {
  // Held as UTF-16 so that keyOf can fold the name and column can lay it out; the fields turn it
  // into UTF-8.
  Text section, name, version;
  uint32_t size = 0;
  int32_t kind = 0, checkVersion = 0, overwrite = 0, shared = 0;
  bool szdd = false;
  std::string digest;
};

// The compared fields, in the order they are shown. The name stands in the line's head
// and is shown as a field only when its letter case changed; the table shortens digests.
struct Field {
  // Steers display only, since comparison works on the strings that of returns. Number goes bare
  // into JSON and the others are quoted; Text and Name pass through column in the table; Digest is
  // cut there; Name is left out when a whole record is listed.
  enum Kind { Name, Text, Number, Digest };
  const char* label;
  Kind kind;
  std::string (*of)(const Summary&);
};

// One entry here is enough to have a value compared and shown in both outputs, and its label is
// also the JSON key. Change::fields keeps pointers to these entries, so the table has to outlive
// every Change.
const Field kFields[] = {
    {"name", Field::Name, [](const Summary& s) { return toUtf8(s.name); }},
    {"version", Field::Text, [](const Summary& s) { return toUtf8(s.version); }},
    {"size", Field::Number, [](const Summary& s) { return std::to_string(s.size); }},
    {"kind", Field::Number, [](const Summary& s) { return std::to_string(s.kind); }},
    {"check-version", Field::Number,
     [](const Summary& s) { return std::to_string(s.checkVersion); }},
    {"overwrite", Field::Number, [](const Summary& s) { return std::to_string(s.overwrite); }},
    {"shared", Field::Number, [](const Summary& s) { return std::to_string(s.shared); }},
    {"stored", Field::Text,
     [](const Summary& s) { return std::string(s.szdd ? "szdd" : "plain"); }},
    {"sha256", Field::Digest, [](const Summary& s) { return s.digest; }},
};

// Appends one Summary per record in the order readPackage hands them over, and returns its status
// unchanged. That order matters later, when records with equal keys are paired.
int summarize(const std::string& path, std::vector<Summary>* records, std::ostream& err) {
  return readPackage(path, err, [&](int, const CZIPFile& r) {
    const CFileInfo& f = r.fileInfo;
    Summary s;
    s.section = f.section;
    s.name = f.fileName;
    s.version = f.fileVersion;
    s.size = uint32_t(f.expandedSize);
    s.kind = f.recordKind;
    s.checkVersion = f.checkVersion;
    s.overwrite = f.overwriteMode;
    s.shared = f.shared;
    Bytes content;
    // The digest is taken over the content as it is placed, not as it is stored. A file that was
    // plain and is now szdd with the same content therefore shows a change of "stored" but none of
    // "sha256".
    s.szdd = placedContent(r, &content);
    // The content is dropped after each record, so memory holds digests rather than the expanded
    // files of two packages.
    s.digest = sha256Hex(content.data(), content.size());
    records->push_back(std::move(s));
  });
}

// Sections are told apart by case, as the setup maps them; names not, as Windows finds
// files (letters A to Z).
std::string keyOf(const Summary& s) {
  Text name = s.name;
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  // The zero byte keeps the two parts apart: without it, section "A" with name "bc" and section
  // "Ab" with name "c" would both give "Abc". It also sorts below every other byte, so the records
  // of section "A" come before those of "AB".
  return toUtf8(s.section) + '\0' + toUtf8(name);
}

// One difference. The record pointers lead into the vectors that diffPackages holds, so those must
// stay alive and must not grow. At most one of the two is null, and fields is filled only when
// both are set.
struct Change {
  const Summary* before;  // null when added
  const Summary* after;   // null when removed
  std::vector<const Field*> fields;
};

std::string jsonText(const std::string& utf8) { return quoted(utf8, "\\u%04x"); }

// Number fields come from std::to_string, so their digits are valid JSON as they stand.
std::string jsonValue(const Field& field, const Summary& s) {
  return field.kind == Field::Number ? field.of(s) : jsonText(field.of(s));
}

std::string tableValue(const Field& field, const Summary& s) {
  std::string v = field.of(s);
  // Enough to tell digests apart by eye; the comparison and the JSON output use the whole digest.
  if (field.kind == Field::Digest) return v.substr(0, 12);
  if (field.kind == Field::Number) return v;
  // The field gives UTF-8 but column takes UTF-16, hence the way back.
  Text wide;
  fromUtf8(v, &wide);
  return column(wide);
}

void writeTable(const std::vector<Change>& changes, std::ostream& out) {
  int added = 0, removed = 0, changed = 0;
  for (const Change& c : changes) {
    const Summary& s = c.after != nullptr ? *c.after : *c.before;
    const char* what = c.before == nullptr ? "added" : c.after == nullptr ? "removed" : "changed";
    // The longest words have seven letters, so "%-8s" yields eight characters and the closing
    // zero, nine bytes of the sixteen.
    char head[16];
    std::snprintf(head, sizeof head, "%-8s", what);
    // The head carries the old name when there is one. If "Readme.txt" became "README.TXT", the
    // line starts with the first and the name field then shows both.
    out << head << ' ' << column(s.section) << ' '
        << column(c.before != nullptr ? c.before->name : s.name) << ' ';
    std::string separator;
    if (c.before == nullptr || c.after == nullptr) {
      for (const Field& f : kFields) {
        if (f.kind == Field::Name) continue;
        out << separator << f.label << ' ' << tableValue(f, s);
        separator = ", ";
      }
    } else {
      for (const Field* f : c.fields) {
        out << separator << f->label << ' ' << tableValue(*f, *c.before) << " -> "
            << tableValue(*f, *c.after);
        separator = ", ";
      }
    }
    out << "\n";
    (c.before == nullptr ? added : c.after == nullptr ? removed : changed) += 1;
  }
  if (!changes.empty())
    out << added << " added, " << removed << " removed, " << changed << " changed\n";
}

void writeJson(const std::string& oldPath, const std::string& newPath,
               const std::vector<Change>& changes, std::ostream& out) {
  out << "{\n  \"old\": " << jsonText(oldPath) << ",\n  \"new\": " << jsonText(newPath);
  // One pass over the changes per list groups them by sort of change and keeps the sorted order
  // within each list.
  for (const char* list : {"added", "removed", "changed"}) {
    out << ",\n  \"" << list << "\": [";
    std::string separator = "\n    ";
    for (const Change& c : changes) {
      const char* what = c.before == nullptr ? "added" : c.after == nullptr ? "removed" : "changed";
      // Both sides are C strings; making one a std::string compares the letters instead of the
      // addresses.
      if (std::string(what) != list) continue;
      const Summary& s = c.after != nullptr ? *c.after : *c.before;
      out << separator << "{\"section\": " << jsonText(toUtf8(s.section))
          << ", \"name\": " << jsonText(toUtf8(c.before != nullptr ? c.before->name : s.name));
      if (c.before == nullptr || c.after == nullptr) {
        for (const Field& f : kFields)
          if (f.kind != Field::Name) out << ", \"" << f.label << "\": " << jsonValue(f, s);
      } else {
        out << ", \"changes\": {";
        // A field occurs at most once in the list, so comparing with the first pointer is enough
        // to place the commas.
        for (const Field* f : c.fields)
          out << (f == c.fields.front() ? "" : ", ") << "\"" << f->label
              << "\": {\"old\": " << jsonValue(*f, *c.before)
              << ", \"new\": " << jsonValue(*f, *c.after) << "}";
        out << "}";
      }
      out << "}";
      separator = ",\n    ";
    }
    // A separator that still has its first value means that nothing was written, and the list
    // closes on the same line as "[]".
    out << (separator == "\n    " ? "]" : "\n  ]");
  }
  out << "\n}\n";
}

}  // namespace

int diffPackages(const std::string& oldPath, const std::string& newPath, bool json,
                 std::ostream& out, std::ostream& err) {
  std::vector<Summary> before, after;
  // Both packages are read before either status is tested, so one run reports the problems of
  // both.
  const int oldStatus = summarize(oldPath, &before, err);
  const int newStatus = summarize(newPath, &after, err);
  if (oldStatus != kOk || newStatus != kOk) {
    err << "mtapkg: no comparison: a package could not be read whole\n";
    return kError;
  }
  // Records of one key pair up in package order; the rest were added or removed.
  std::map<std::string, std::vector<const Summary*>> unmatched;
  // Filled backwards so that back() is the earliest record still unpaired. With old records 3 and
  // 7 under one key the list is [7, 3], and the first new record of that key takes 3.
  for (auto it = before.rbegin(); it != before.rend(); ++it) unmatched[keyOf(*it)].push_back(&*it);
  std::vector<std::pair<std::string, Change>> changes;
  for (const Summary& s : after) {
    const std::string key = keyOf(s);
    // A key that only the new package has gets an empty list here, which adds nothing in the loop
    // over removed records below.
    std::vector<const Summary*>& old = unmatched[key];
    if (old.empty()) {
      changes.push_back({key, {nullptr, &s, {}}});
      continue;
    }
    Change c{old.back(), &s, {}};
    old.pop_back();
    for (const Field& f : kFields)
      if (f.of(*c.before) != f.of(s)) c.fields.push_back(&f);
    // An unchanged pair is left out of the report, but its old record has already been popped and
    // so cannot turn up as removed.
    if (!c.fields.empty()) changes.push_back({key, c});
  }
  for (auto& [key, old] : unmatched)
    for (auto it = old.rbegin(); it != old.rend(); ++it)
      changes.push_back({key, {*it, nullptr, {}}});
  // The sort must be stable: under one key, added and changed records keep the order of the new
  // package, followed by the removed ones in the order of the old.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Change> sorted;
  for (auto& entry : changes) sorted.push_back(entry.second);
  if (json)
    writeJson(oldPath, newPath, sorted, out);
  else
    writeTable(sorted, out);
  // Differences are reported through the exit status as well, so a script can test for them
  // without reading the output.
  return sorted.empty() ? kOk : kFailed;
}

}  // namespace mtasetup::mtapkg
