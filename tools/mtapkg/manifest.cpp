/*
 * Turns two text formats into data: manifests, which give one record per [file] block, and
 * defaults files, which give a list of keys per pattern. Both parsers let readBlocks split the
 * text and pass its lines to a block and a key callback, and both test values through applyKey, so
 * a key means the same in either. Parsing stops at the first problem, with path and line in error.
 * A block has no closing mark, so a manifest record is checked when the next one starts or the
 * text ends.
 */
#include "manifest.h"

#include <cstdlib>
#include <functional>
#include <set>

#include "text.h"

namespace mtasetup::mtapkg {

namespace {

bool failAt(const std::string& path, int line, const std::string& what, std::string* error) {
  *error = path + ":" + std::to_string(line) + ": " + what;
  return false;
}

std::string trim(const std::string& s) {
  // '\r' counts as a blank, so lines ending in CRLF read the same as those ending in LF.
  const char* blanks = " \t\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// A value may be quoted to keep blanks at its ends or to hold a '#'; \" and \\ inside.
bool unquote(const std::string& raw, std::string* out) {
  if (raw.empty() || raw[0] != '"') {
    *out = raw;
    return true;
  }
  out->clear();
  for (size_t i = 1; i < raw.size(); ++i) {
    // The closing quote must be the last character: "a" b is refused, and so is a text that runs
    // out before one. A backslash takes the next character as it is, so \n gives n, not a line
    // break.
    if (raw[i] == '"') return i + 1 == raw.size();
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out->push_back(raw[i]);
  }
  return false;
}

bool parseYesNo(const std::string& v, int32_t* out) {
  if (v == "yes" || v == "1") return *out = 1, true;
  if (v == "no" || v == "0") return *out = 0, true;
  return false;
}

bool parseNumber(const std::string& v, int32_t* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old value has to be cleared first. Base 0 takes
  // 0x10 as 16 and 010 as 8. Values above INT32_MAX are let in as bit patterns: 0xFFFFFFFF is
  // stored as -1, while 0x100000000 is refused.
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (*end != 0 || errno != 0 || n < INT32_MIN || n > int64_t(UINT32_MAX)) return false;
  *out = int32_t(uint32_t(n));
  return true;
}

std::string folderOf(const std::string& path) {
  // The slash stays, so that folder + value is a path: a/b/m.txt gives a/b/. A bare file name
  // gives an empty folder and leaves a relative source as written.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a file of [blocks] and key = value lines, calling onBlock for each "[...]" line and
// onKey for each key line with the value as written, in file order, until one of them
// gives false.
bool readBlocks(const std::string& path, const std::string& text,
                const std::function<bool(int, const std::string&)>& onBlock,
                const std::function<bool(int, const std::string&, const std::string&)>& onKey,
                std::string* error) {
  int lineNo = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (!onBlock(lineNo, line)) return false;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return failAt(path, lineNo, "expected key = value", error);
    if (!onKey(lineNo, trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) return false;
  }
  return true;
}

}  // namespace

KeyResult applyKey(ManifestEntry* entry, const std::string& key, const std::string& value,
                   const std::string& folder) {
  ManifestEntry& e = *entry;
  Text wide;
  // The value must convert even for a number or a yes/no key, and this comes before the key is
  // looked at: a bad value under an unknown key gives NotUtf8.
  if (!fromUtf8(value, &wide)) return KeyResult::NotUtf8;
  bool ok = true;
  if (key == "section") {
    e.section = wide;
  } else if (key == "source") {
    ok = !value.empty();
    e.source = !value.empty() && value[0] == '/' ? value : folder + value;
  } else if (key == "name") {
    e.fileName = wide;
  } else if (key == "version") {
    // Any text but auto turns off the reading of the version resource, an empty one included, so a
    // record can be given an empty version on purpose.
    e.autoVersion = value == "auto";
    e.fileVersion = e.autoVersion ? Text() : wide;
  } else if (key == "kind") {
    ok = parseNumber(value, &e.recordKind);
  } else if (key == "check-version") {
    ok = parseYesNo(value, &e.checkVersion);
  } else if (key == "overwrite") {
    if (value == "keep")
      e.overwriteMode = 2;
    else if (value == "replace")
      e.overwriteMode = 3;
    else
      ok = parseNumber(value, &e.overwriteMode);
  } else if (key == "shared") {
    ok = parseYesNo(value, &e.shared);
  } else if (key == "stored") {
    ok = value == "compressed" || value == "plain";
    e.compressed = value == "compressed";
  } else if (key.size() == 6 && key.compare(0, 5, "extra") == 0 && key[5] >= '1' && key[5] <= '4') {
    e.extraText[key[5] - '1'] = wide;
  } else if (key == "extra-number") {
    ok = parseNumber(value, &e.extraNumber);
  } else {
    return KeyResult::Unknown;
  }
  return ok ? KeyResult::Ok : KeyResult::BadValue;
}

namespace {

// The message of a key that applyKey did not take, or empty.
std::string keyProblem(KeyResult result, const std::string& key, const std::string& value) {
  switch (result) {
    case KeyResult::Ok:
      return std::string();
    case KeyResult::NotUtf8:
      return "value is not UTF-8";
    case KeyResult::Unknown:
      return "unknown key '" + key + "'";
    case KeyResult::BadValue:
      break;
  }
  return "bad value '" + value + "' for " + key;
}

}  // namespace

bool parseManifest(const std::string& path, const std::string& text,
                   std::vector<ManifestEntry>* entries, std::string* error) {
  entries->clear();
  // The keys met in the current block. They tell a key left out from one given as empty, which the
  // fields alone could not show.
  std::set<std::string> seen;
  // Checks the entry just finished and fills in what it left out.
  auto finish = [&]() {
    if (entries->empty()) return true;
    ManifestEntry& e = entries->back();
    if (seen.count("section") == 0) return failAt(path, e.line, "record has no section", error);
    if (seen.count("source") == 0) return failAt(path, e.line, "record has no source", error);
    // An explicit name stays as given, even an empty one. Otherwise bin/zantor.exe gives
    // zantor.exe.
    if (seen.count("name") == 0 && !fromUtf8(baseName(e.source), &e.fileName))
      return failAt(path, e.line, "source name is not UTF-8", error);
    return true;
  };
  auto onBlock = [&](int line, const std::string& header) {
    if (header != "[file]")
      return failAt(path, line, "unknown block " + header + " (only [file])", error);
    // The previous record is checked before the new one is added and seen is cleared, since finish
    // looks at entries->back() and at the keys of that record.
    if (!finish()) return false;
    entries->emplace_back();
    entries->back().line = line;
    seen.clear();
    return true;
  };
  auto onKey = [&](int line, const std::string& key, const std::string& raw) {
    if (entries->empty()) return failAt(path, line, "key outside a [file] block", error);
    std::string value;
    if (!unquote(raw, &value)) return failAt(path, line, "unterminated quote", error);
    if (!seen.insert(key).second) return failAt(path, line, "key '" + key + "' given twice", error);
    const std::string problem =
        keyProblem(applyKey(&entries->back(), key, value, folderOf(path)), key, value);
    return problem.empty() || failAt(path, line, problem, error);
  };
  // finish runs only after readBlocks succeeds; otherwise it could replace the message already in
  // error.
  return readBlocks(path, text, onBlock, onKey, error) && finish();
}

bool parseDefaults(const std::string& path, const std::string& text,
                   std::vector<DefaultsBlock>* blocks, std::string* error) {
  blocks->clear();
  std::set<std::string> seen;
  auto onBlock = [&](int line, const std::string& header) {
    if (header.size() < 3 || header.back() != ']')
      return failAt(path, line, "expected [PATTERN]", error);
    blocks->push_back({line, header.substr(1, header.size() - 2), {}});
    seen.clear();
    return true;
  };
  auto onKey = [&](int line, const std::string& key, const std::string& raw) {
    if (blocks->empty()) return failAt(path, line, "key outside a [PATTERN] block", error);
    std::string value;
    if (!unquote(raw, &value)) return failAt(path, line, "unterminated quote", error);
    if (key == "section" || key == "source" || key == "name")
      return failAt(path, line, "'" + key + "' comes from the folder tree, not from defaults",
                    error);
    if (!seen.insert(key).second) return failAt(path, line, "key '" + key + "' given twice", error);
    // The value is tried on a throwaway entry, so a mistake is reported at its own line in the
    // defaults file. What is kept is the unquoted text, ready for applyKey.
    ManifestEntry probe;
    const std::string problem = keyProblem(applyKey(&probe, key, value, ""), key, value);
    if (!problem.empty()) return failAt(path, line, problem, error);
    blocks->back().keys.emplace_back(key, value);
    return true;
  };
  return readBlocks(path, text, onBlock, onKey, error);
}

namespace {

// '*' stands for any run of characters but '/', '?' for one of them.
bool globMatch(const char* p, const char* s) {
  for (; *p != 0; ++p, ++s) {
    if (*p == '*') {
      // '*' is tried with no characters first, then with one more each round, up to the end of the
      // text or the next '/'. The loop leaves only by returning, so the check below does not see a
      // '*'. *.dll matches a.dll after taking one character.
      for (;; ++s) {
        if (globMatch(p + 1, s)) return true;
        if (*s == 0 || *s == '/') return false;
      }
    }
    if (*s == 0 || (*p == '?' ? *s == '/' : *p != *s)) return false;
  }
  return *s == 0;
}

}  // namespace

bool defaultsMatch(const std::string& pattern, const std::string& section,
                   const std::string& name) {
  // A name may itself hold folders, and '*' stops at '/', so *.dll does not match sub/a.dll.
  if (pattern.find('/') == std::string::npos) return globMatch(pattern.c_str(), name.c_str());
  return globMatch(pattern.c_str(), (section + "/" + name).c_str());
}

}  // namespace mtasetup::mtapkg
