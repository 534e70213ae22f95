// The SZDD codec against the implementations written elsewhere, on the same files in one
// run: our expander against libmspack's (file to file, and in memory), our compressor
// against the mscompress program (time and output size).
//
//   szdd_bench [FILE...]     (default: this program, the project's sources, random bytes)
#include <mspack.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/common/szdd.h"
#include "platform/posix/posix_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mtasetup::Text;
namespace fs = std::filesystem;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes b(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The best of a few runs, in seconds: the least disturbed by the rest of the machine.
double best(int runs, const std::function<void()>& work) {
  double fastest = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    fastest = std::min(
        fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return fastest;
}

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> defaultInputs() {
  std::vector<Input> inputs;
  inputs.push_back({"program", readFile("/proc/self/exe")});
  Bytes text;
  for (const auto& entry : fs::recursive_directory_iterator(MTASETUP_SOURCE_DIR "/src")) {
    if (!entry.is_regular_file()) continue;
    Bytes part = readFile(entry.path().string());
    text.insert(text.end(), part.begin(), part.end());
  }
  while (!text.empty() && text.size() < (2u << 20))
    text.insert(text.end(), text.begin(), text.end());
  inputs.push_back({"sources", text});
  Bytes noise(2u << 20);
  std::mt19937 gen(5);
  for (auto& c : noise) c = uint8_t(gen());
  inputs.push_back({"random", noise});
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i)
    inputs.push_back({fs::path(argv[i]).filename().string(), readFile(argv[i])});
  if (inputs.empty()) inputs = defaultInputs();

  char pattern[] = "/tmp/szdd-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  mtasetup::PosixPlatform machine(dir + "/machine");
  std::string drive;
  uint32_t error = 0;
  machine.resolvePath(u"C:\\", &drive, &error);

  std::printf("%-10s %9s | %9s %9s %9s %6s | %9s %9s %6s | %9s %9s %6s\n", "file", "size",
              "ours MB/s", "LZCopy", "mspack", "ratio", "ours MB/s", "mscomp", "ratio", "ours out",
              "ms out", "size");
  for (const Input& in : inputs) {
    const double mb = double(in.data.size()) / 1e6;
    writeFile(dir + "/plain", in.data);
    writeFile(drive + "/plain", in.data);

    // Compressing: ours in memory plus reading and writing its files, mscompress as a
    // program (what it is), each on the same bytes.
    Bytes ours;
    const double oursCompress = best(5, [&] {
      Bytes data = readFile(dir + "/plain");
      ours = mtasetup::szdd::compress(data.data(), data.size());
      writeFile(dir + "/ours.sz_", ours);
    });
    const std::string command =
        "cd '" + dir + "' && rm -f theirs_ && cp plain theirs && mscompress theirs";
    const double theirsCompress = best(2, [&] {
      if (std::system(command.c_str()) != 0) std::perror("mscompress");
    });
    const size_t theirsSize = fs::file_size(dir + "/theirs_");
    writeFile(drive + "/packed", ours);

    // Expanding: the same compressed file, file to file, by both.
    const double lzCopy = best(5, [&] {
      int32_t src = machine.lzOpenFile(u"C:\\packed", mtasetup::kOfRead);
      int32_t dst = machine.lzOpenFile(u"C:\\out", mtasetup::kOfCreate);
      if (machine.lzCopy(src, dst) != int32_t(in.data.size())) std::fprintf(stderr, "LZCopy!\n");
      machine.lzClose(src);
      machine.lzClose(dst);
    });
    const double memory = best(5, [&] {
      Bytes out;
      mtasetup::szdd::expandAll(ours.data(), ours.size(), &out);
    });
    msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
    const std::string packed = dir + "/ours.sz_", expanded = dir + "/mspack.out";
    const double mspack = best(3, [&] {
      if (d->decompress(d, packed.c_str(), expanded.c_str()) != MSPACK_ERR_OK)
        std::fprintf(stderr, "libmspack failed\n");
    });
    mspack_destroy_szdd_decompressor(d);
    if (readFile(expanded) != in.data || readFile(drive + "/out") != in.data)
      std::fprintf(stderr, "%s: expansions differ!\n", in.name.c_str());

    std::printf("%-10s %9zu | %9.0f %9.0f %9.0f %5.1fx | %9.1f %9.1f %5.1fx | %9zu %9zu %5.3f\n",
                in.name.c_str(), in.data.size(), mb / memory, mb / lzCopy, mb / mspack,
                mspack / lzCopy, mb / oursCompress, mb / theirsCompress,
                theirsCompress / oursCompress, ours.size(), theirsSize,
                double(ours.size()) / double(theirsSize));
  }
  std::printf(
      "\nexpand: ours in memory, ours through LZOpenFileW/LZCopy (file to file), libmspack"
      " (file to file); ratio = libmspack time / LZCopy time\n"
      "compress: ours (read, compress, write) against the mscompress program;"
      " ratio = mscompress time / ours; size = ours / mscompress\n");
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
