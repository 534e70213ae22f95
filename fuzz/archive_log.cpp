// The archive log over any bytes: the removal of a section's files reads the log, deletes
// and rewrites it with exactly the lines it keeps; and lines that the log's writer could
// have made split back into what was written.
#include <filesystem>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "package/archive_log.h"

namespace mtasetup::fuzzing {
namespace {

const std::string kVornex = "/drive_c/Program Files/Common Files/VORNEX";
const Text kLogPath = u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog";
const Text kProgramDir = u"C:\\app";

// The lines a text-mode reader sees: split at LF, one CR before it dropped, a last line
// without LF kept when it is not empty.
std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

Text wide(const std::string& s) {
  return latin1(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

bool isSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// Fields that addEntry can write and the removal read back unchanged: a section without
// separators that does not start with a quote, and a path without quote or line feed.
bool writable(const std::vector<Text>& fields) {
  if (fields.size() != 3 || fields[0].empty() || fields[0][0] == u'"') return false;
  for (char16_t c : fields[0])
    if (isSeparator(c)) return false;
  return fields[2].find_first_of(u"\"\n") == Text::npos;
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mtasetup;
  using namespace mtasetup::fuzzing;
  namespace fs = std::filesystem;
  ScratchMachine& scratch = scratchMachine();
  if (size == 0) return 0;

  // The first byte picks the section to remove: every section, MTAFILES, or the first
  // field of the log's first line.
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> lines = linesOf(content);
  std::vector<Text> fields;
  std::optional<Text> section;
  if (data[0] % 3 == 1) {
    section = u"MTAFILES";
  } else if (data[0] % 3 == 2) {
    splitFields(lines.empty() ? Text() : wide(lines[0]), fields);
    section = fields.empty() ? Text() : fields[0];
  }

  // A few files for the log to name, made again for every input.
  const std::string root = scratch.root();
  std::error_code ignored;
  fs::remove_all(root + "/drive_c/app", ignored);
  fs::create_directories(root + "/drive_c/app/sub");
  fs::create_directories(root + "/drive_c/app/empty");
  for (const char* name : {"/drive_c/app/a.dll", "/drive_c/app/b.exe", "/drive_c/app/sub/c.txt"})
    std::ofstream(root + name) << "x";
  std::ofstream(root + "/drive_c/outside.txt") << "x";
  fs::create_directories(root + kVornex);
  fs::remove(root + kVornex + "/zantor.arclog.new", ignored);
  std::ofstream(root + kVornex + "/zantor.arclog", std::ios::binary) << content;

  FUZZ_CHECK(removeLoggedFiles(kLogPath, section, kProgramDir) == 1);

  // The new log holds every line that was not removed, in order, each with CR LF; only
  // entries inside the program directory leave it.
  std::string kept;
  for (const std::string& line : lines) {
    splitFields(wide(line), fields);
    const bool removed =
        fields.size() == 3 && (!section || fields[0] == *section) &&
        keptEntryReason(decodeLogText(std::string(fields[2].begin(), fields[2].end())),
                        kProgramDir) == nullptr;
    if (!removed) kept += line + "\r\n";
  }
  FUZZ_CHECK(readHostFile(root + kVornex + "/zantor.arclog") == kept);
  FUZZ_CHECK(!fs::exists(root + kVornex + "/zantor.arclog.new"));
  // Nothing outside the program directory was touched.
  FUZZ_CHECK(fs::exists(root + "/drive_c/outside.txt"));

  // What the writer makes of a line's fields splits back into them.
  {
    fs::remove(root + kVornex + "/again.arclog", ignored);
    std::vector<std::vector<Text>> written;
    ArchiveLog log(u"again");
    for (size_t i = 0; i < lines.size() && written.size() < 8; ++i) {
      splitFields(wide(lines[i]), fields);
      if (!writable(fields)) continue;
      const int32_t shared = fields[1].find(u'S') != Text::npos ? 1 : 0;
      FUZZ_CHECK(log.addEntry(fields[0], fields[2], shared) == 1);
      written.push_back({fields[0], shared != 0 ? u"S" : u"-", fields[2]});
    }
    log.close();
    const std::vector<std::string> again = linesOf(readHostFile(root + kVornex + "/again.arclog"));
    FUZZ_CHECK(again.size() == written.size());
    for (size_t i = 0; i < again.size(); ++i) {
      splitFields(wide(again[i]), fields);
      FUZZ_CHECK(fields == written[i]);
    }
  }
  return 0;
}
