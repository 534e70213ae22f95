// The SZDD codec against the implementations written elsewhere, on the same files in one
// run: our expander against libmspack's (file to file, and in memory), our compressor
// against the mscompress program (time and output size).
//
//   szdd_bench [FILE...]     (default: this program, the project's sources, random bytes)
//   szdd_bench --set FOLDER  every file below FOLDER, each expanded on its own: the whole
//                            set's throughput and the time per file, where the costs of
//                            LZOpenFileW, LZCopy and LZClose show beside the bytes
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

// A scratch folder with a machine in it, removed at the end.
struct Scratch {
  Scratch() : dir(makeDir()), machine(dir + "/machine") {
    uint32_t error = 0;
    machine.resolvePath(u"C:\\", &drive, &error);
  }
  ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  static std::string makeDir() {
    char pattern[] = "/tmp/szdd-bench-XXXXXX";
    return mkdtemp(pattern);
  }
  std::string dir;
  mtasetup::PosixPlatform machine;
  std::string drive;  // the host folder of C:
};

// LZOpenFileW, LZCopy and LZClose of one file, as placement calls them.
void lzExpand(mtasetup::PosixPlatform& machine, const Text& from, const Text& to, size_t size) {
  int32_t src = machine.lzOpenFile(from, mtasetup::kOfRead);
  int32_t dst = machine.lzOpenFile(to, mtasetup::kOfCreate);
  if (machine.lzCopy(src, dst) != int32_t(size)) std::fprintf(stderr, "LZCopy!\n");
  machine.lzClose(src);
  machine.lzClose(dst);
}

// Expands every file of a set, each packed by us, file to file through LZ32 and in memory,
// with libmspack's file-to-file expansion of the same files as the reference.
int benchSet(const std::string& folder) {
  std::vector<Bytes> plain, packed;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    plain.push_back(readFile(entry.path().string()));
    packed.push_back(mtasetup::szdd::compress(plain.back().data(), plain.back().size()));
  }
  Scratch scratch;
  const std::string &dir = scratch.dir, &drive = scratch.drive;
  fs::create_directories(drive + "/in");
  fs::create_directories(drive + "/out");
  size_t bytes = 0, packedBytes = 0;
  auto name = [](const char* folder, size_t i) {
    return std::string(folder) + "/" + std::to_string(i);
  };
  for (size_t i = 0; i < packed.size(); ++i) {
    writeFile(drive + "/" + name("in", i), packed[i]);
    bytes += plain[i].size();
    packedBytes += packed[i].size();
  }
  const double mb = double(bytes) / 1e6, files = double(packed.size());
  // Each run into new files, as placement expands into a file it has just made.
  int run = 0;
  const double lzCopy = best(5, [&] {
    const std::string prefix = std::to_string(run++) + "-";
    for (size_t i = 0; i < packed.size(); ++i) {
      const std::string id = std::to_string(i), outId = prefix + id;
      const Text in = u"C:\\in\\" + Text(id.begin(), id.end());
      const Text out = u"C:\\out\\" + Text(outId.begin(), outId.end());
      lzExpand(scratch.machine, in, out, plain[i].size());
    }
  });
  Bytes out;  // kept between runs: the decoder's time, not the allocator's
  const double memory = best(5, [&] {
    for (const Bytes& p : packed) mtasetup::szdd::expandAll(p.data(), p.size(), &out);
  });
  msszdd_decompressor* d = mspack_create_szdd_decompressor(nullptr);
  const double mspack = best(2, [&] {
    for (size_t i = 0; i < packed.size(); ++i) {
      const std::string in = drive + "/" + name("in", i), out = dir + "/mspack.out";
      if (d->decompress(d, in.c_str(), out.c_str()) != MSPACK_ERR_OK)
        std::fprintf(stderr, "libmspack failed\n");
    }
  });
  mspack_destroy_szdd_decompressor(d);
  size_t differ = 0;
  for (size_t i = 0; i < plain.size(); ++i)
    differ += readFile(drive + "/out/0-" + std::to_string(i)) != plain[i];
  if (differ != 0) std::fprintf(stderr, "%zu expansions differ!\n", differ);
  std::printf("%zu files, %zu bytes, %zu packed\n", packed.size(), bytes, packedBytes);
  std::printf("%-24s %9s %12s\n", "expand", "MB/s", "us per file");
  std::printf("%-24s %9.0f %12.1f\n", "ours, in memory", mb / memory, memory / files * 1e6);
  std::printf("%-24s %9.0f %12.1f\n", "ours, LZ32 file to file", mb / lzCopy, lzCopy / files * 1e6);
  std::printf("%-24s %9.0f %12.1f\n", "libmspack, file to file", mb / mspack, mspack / files * 1e6);
  return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--set") return benchSet(argv[2]);
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i)
    inputs.push_back({fs::path(argv[i]).filename().string(), readFile(argv[i])});
  if (inputs.empty()) inputs = defaultInputs();

  Scratch scratch;
  const std::string &dir = scratch.dir, &drive = scratch.drive;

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
    const double lzCopy =
        best(5, [&] { lzExpand(scratch.machine, u"C:\\packed", u"C:\\out", in.data.size()); });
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
  return 0;
}
