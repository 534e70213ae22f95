// The memory a long text costs: a package whose one file name is very long, unpacked, and
// an archive log with one very long line, removed. Prints the peak resident size of the
// process beside the text's own size; run each case in a process of its own.
//
//   long_text_bench name16 MB     a file name of MB megabytes in the UTF-16 form
//   long_text_bench name8 MB      the same in the 8-bit form
//   long_text_bench entry MB      an archive log entry of the section removed, MB long
//   long_text_bench shared MB     the same, of a shared file (its count is lowered)
//   long_text_bench kept MB       a line of another section (copied to the new log)
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/archive_log.h"
#include "package/package_unpacker.h"
#include "platform/posix/posix_platform.h"

namespace {

using mtasetup::Text;
namespace fs = std::filesystem;

long peakKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void put(std::ofstream& out, const void* data, size_t size) {
  out.write(static_cast<const char*>(data), std::streamsize(size));
}
void putWord(std::ofstream& out, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  put(out, b, 2);
}
void putDword(std::ofstream& out, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  put(out, b, 4);
}
// n bytes of 'a', written a block at a time so that making the file costs no memory.
void putRun(std::ofstream& out, size_t n, size_t unitBytes) {
  std::string block(1 << 20, 'a');
  if (unitBytes == 2)
    for (size_t i = 1; i < block.size(); i += 2) block[i] = 0;
  while (n > 0) {
    size_t chunk = std::min(n, block.size());
    put(out, block.data(), chunk);
    n -= chunk;
  }
}

// One record of section MTAFILES whose name is `bytes` long in the chosen form.
void writePackage(const std::string& path, size_t bytes, bool utf16) {
  std::ofstream out(path, std::ios::binary);
  putWord(out, 2);
  putWord(out, 1);
  putWord(out, 0);  // no stored data
  const uint8_t section[] = {8, 'M', 'T', 'A', 'F', 'I', 'L', 'E', 'S'};
  put(out, section, sizeof section);
  const uint8_t empty = 0;
  put(out, &empty, 1);  // fileVersion
  put(out, &empty, 1);  // extraText1
  const uint8_t marker[] = {0xFF, 0xFE, 0xFF};
  if (utf16) put(out, marker, 3);
  const uint8_t escape[] = {0xFF, 0xFF, 0xFF};
  put(out, escape, 3);
  putDword(out, uint32_t(utf16 ? bytes / 2 : bytes));
  putRun(out, utf16 ? bytes / 2 * 2 : bytes, utf16 ? 2 : 1);
  for (int i = 0; i < 3; ++i) put(out, &empty, 1);  // extraText2..4
  for (uint32_t v : {0u, 0u, 0u, 0u, 3u, 0u}) putDword(out, v);
}

void writeLog(const std::string& path, size_t bytes, const char* section, const char* flag) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = std::string(section) + " " + flag + " \"C:\\app\\";
  put(out, head.data(), head.size());
  putRun(out, bytes > head.size() + 3 ? bytes - head.size() - 3 : 0, 1);
  put(out, "\"\r\n", 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: long_text_bench name16|name8|entry|shared|kept MB\n");
    return 2;
  }
  const std::string mode = argv[1];
  const size_t bytes = size_t(std::strtoul(argv[2], nullptr, 10)) << 20;
  char pattern[] = "/tmp/mtasetup-longtext-XXXXXX";
  const std::string root = mkdtemp(pattern);
  mtasetup::PosixPlatform machine(root);
  mtasetup::setPlatform(&machine);
  const std::string vornex = root + "/drive_c/Program Files/Common Files/VORNEX";
  fs::create_directories(vornex);
  fs::create_directories(root + "/drive_c/app");

  long before = 0;
  if (mode == "name16" || mode == "name8") {
    writePackage(root + "/drive_c/package.pkg", bytes, mode == "name16");
    before = peakKilobytes();
    mtasetup::PackageUnpacker unpacker(u"C:\\package.pkg", u"zantor");
    unpacker.addSection(u"MTAFILES", u"C:\\app");
    unpacker.unpack();
  } else if (mode == "entry" || mode == "shared" || mode == "kept") {
    writeLog(vornex + "/zantor.arclog", bytes, mode == "kept" ? "MTAWORKING" : "MTAFILES",
             mode == "shared" ? "S" : "-");
    before = peakKilobytes();
    mtasetup::removeLoggedFiles(u"C:\\Program Files\\Common Files\\VORNEX\\zantor.arclog",
                                Text(u"MTAFILES"), u"C:\\app");
  } else {
    std::fprintf(stderr, "long_text_bench: unknown mode %s\n", mode.c_str());
    return 2;
  }
  const long peak = peakKilobytes();
  mtasetup::setPlatform(nullptr);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const double textMb = double(bytes) / (1 << 20);
  std::printf("%s: text %.0f MB, peak %.0f MB (%.0f MB before), %.2f times the text\n",
              mode.c_str(), textMb, peak / 1024.0, before / 1024.0, peak / 1024.0 / textMb);
  return 0;
}
