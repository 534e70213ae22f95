// A whole unpack of any package onto the embedded machine, then the removal of what it
// placed: no file may appear outside the sections' directories, every archive log line
// names a path inside them, and the removal deletes every unshared file it lists and
// leaves the log empty.
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "package/archive_log.h"
#include "package/package_unpacker.h"

namespace mtasetup::fuzzing {
namespace {

namespace fs = std::filesystem;

const Text kFiles = u"C:\\target\\files";
const Text kWorking = u"C:\\target\\work";
const std::string kVornex = "/drive_c/Program Files/Common Files/VORNEX";

// Every file and folder of drive C: that is neither the target nor one this run made.
std::vector<std::string> strayEntries(const std::string& root) {
  const std::set<std::string> known = {"/drive_c/setup",
                                       "/drive_c/setup/package.pkg",
                                       "/drive_c/Program Files",
                                       "/drive_c/Program Files/Common Files",
                                       kVornex,
                                       kVornex + "/unpack.arclog",
                                       kVornex + "/unpack.arclog.new",
                                       "/drive_c/target",
                                       "/drive_c/target/files",
                                       "/drive_c/target/work"};
  std::vector<std::string> stray;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/drive_c")) {
    const std::string path = entry.path().string().substr(root.size());
    const bool inTarget =
        path.rfind("/drive_c/target/files/", 0) == 0 || path.rfind("/drive_c/target/work/", 0) == 0;
    if (!inTarget && known.count(path) == 0) stray.push_back(path);
  }
  return stray;
}

bool insideSection(const Text& path) {
  for (const Text& directory : {kFiles, kWorking}) {
    const Text prefix = directory + u"\\";
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    // No component that climbs out, whatever Windows makes of trailing dots and blanks.
    size_t start = prefix.size();
    while (start <= path.size()) {
      size_t end = path.find_first_of(u"\\/", start);
      if (end == Text::npos) end = path.size();
      const Text part = path.substr(start, end - start);
      if (part.find_first_not_of(u". ") == Text::npos && part.find(u"..") != Text::npos)
        return false;
      start = end + 1;
    }
    return path.find(u':', 2) == Text::npos;
  }
  return false;
}

void unpackThenRemove(const uint8_t* data, size_t size) {
  ScratchMachine& scratch = scratchMachine();
  const std::string root = scratch.root();
  std::error_code ignored;
  fs::remove_all(root + "/drive_c/target", ignored);
  fs::create_directories(root + "/drive_c/target/files");
  fs::create_directories(root + "/drive_c/target/work");
  fs::create_directories(root + "/drive_c/setup");
  fs::create_directories(root + kVornex);
  fs::remove(root + kVornex + "/unpack.arclog", ignored);
  const Text package = scratch.putFile("setup/package.pkg", data, size);

  {
    PackageUnpacker unpacker(package, u"unpack");
    unpacker.addSection(u"MTAFILES", kFiles);
    unpacker.addSection(u"MTAWORKING", kWorking);
    unpacker.unpack();
  }
  const std::vector<std::string> stray = strayEntries(root);
  for (const std::string& path : stray)
    std::fprintf(stderr, "outside the sections: %s\n", path.c_str());
  FUZZ_CHECK(stray.empty());

  // Every line names a placed file inside a section's directory.
  const std::string log = readHostFile(root + kVornex + "/unpack.arclog");
  std::vector<Text> unshared;
  std::vector<Text> fields;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos);
    splitFields(latin1(reinterpret_cast<const uint8_t*>(log.data()) + start, end - start), fields);
    FUZZ_CHECK(fields.size() == 3 && (fields[1] == u"S" || fields[1] == u"-"));
    const Text path = decodeLogText(std::string(fields[2].begin(), fields[2].end()));
    FUZZ_CHECK(insideSection(path));
    if (fields[1] == u"-") unshared.push_back(path);
    start = end + 2;
  }

  // A package that could not be opened or was empty leaves no log, and the removal fails.
  const bool logged = fs::exists(root + kVornex + "/unpack.arclog");
  {
    PackageUnpacker remover(u"unpack");
    FUZZ_CHECK(remover.removeInstalledFiles(std::nullopt, u"C:\\target") == (logged ? 1 : 0));
  }
  FUZZ_CHECK(readHostFile(root + kVornex + "/unpack.arclog").empty());
  for (const Text& path : unshared)
    FUZZ_CHECK(scratch.machine().getFileAttributes(path) == kInvalidFileAttributes);
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mtasetup::fuzzing::unpackThenRemove(data, size);
  return 0;
}
