#include "manifest.h"

#include <cstdlib>
#include <set>

#include "text.h"

namespace mtasetup::mtapkg {

namespace {

std::string trim(const std::string& s) {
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
  errno = 0;
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (*end != 0 || errno != 0 || n < INT32_MIN || n > int64_t(UINT32_MAX)) return false;
  *out = int32_t(uint32_t(n));
  return true;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parseManifest(const std::string& path, const std::string& text,
                   std::vector<ManifestEntry>* entries, std::string* error) {
  entries->clear();
  std::set<std::string> seen;
  bool haveName = false;
  int lineNo = 0;
  auto fail = [&](int line, const std::string& what) {
    *error = path + ":" + std::to_string(line) + ": " + what;
    return false;
  };
  // Checks the entry just finished and fills in what it left out.
  auto finish = [&]() {
    if (entries->empty()) return true;
    ManifestEntry& e = entries->back();
    if (seen.count("section") == 0) return fail(e.line, "record has no section");
    if (seen.count("source") == 0) return fail(e.line, "record has no source");
    if (!haveName && !fromUtf8(baseName(e.source), &e.fileName))
      return fail(e.line, "source name is not UTF-8");
    return true;
  };

  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    if (line == "[file]") {
      if (!finish()) return false;
      entries->emplace_back();
      entries->back().line = lineNo;
      seen.clear();
      haveName = false;
      continue;
    }
    if (line[0] == '[') return fail(lineNo, "unknown block " + line + " (only [file])");
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(lineNo, "expected key = value");
    if (entries->empty()) return fail(lineNo, "key outside a [file] block");
    const std::string key = trim(line.substr(0, eq));
    std::string value;
    if (!unquote(trim(line.substr(eq + 1)), &value)) return fail(lineNo, "unterminated quote");
    if (!seen.insert(key).second) return fail(lineNo, "key '" + key + "' given twice");
    ManifestEntry& e = entries->back();
    Text wide;
    if (!fromUtf8(value, &wide)) return fail(lineNo, "value is not UTF-8");
    bool ok = true;
    if (key == "section") {
      e.section = wide;
    } else if (key == "source") {
      ok = !value.empty();
      e.source = !value.empty() && value[0] == '/' ? value : folderOf(path) + value;
    } else if (key == "name") {
      e.fileName = wide;
      haveName = true;
    } else if (key == "version") {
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
    } else if (key.size() == 6 && key.compare(0, 5, "extra") == 0 && key[5] >= '1' &&
               key[5] <= '4') {
      e.extraText[key[5] - '1'] = wide;
    } else if (key == "extra-number") {
      ok = parseNumber(value, &e.extraNumber);
    } else {
      return fail(lineNo, "unknown key '" + key + "'");
    }
    if (!ok) return fail(lineNo, "bad value '" + value + "' for " + key);
  }
  return finish();
}

}  // namespace mtasetup::mtapkg
