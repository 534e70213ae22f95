// install_bench: the pieces of scripts/bench.sh that a shell does badly.
//
//   install_bench files DIR --count N --total BYTES --largest BYTES --seed S
//       A file set of N files (the largest of them LARGEST bytes, the rest of mixed sizes
//       adding up to about TOTAL): text, structured binary and random content, in
//       DIR/mtafiles (most) and DIR/mtaworking. Prints "files N bytes B largest L NAME".
//   install_bench small DIR --count N --seed S
//       N small files of 200 to 6,000 bytes in DIR/mtafiles.
//   install_bench copy DIR --count N < LIST
//       Copies N files of LIST (one path a line, in a fixed order), every k-th of them, into
//       DIR/mtafiles (most) and DIR/mtaworking under names made unique and safe for the
//       package: real files of a machine, with their mixed sizes and content. Prints
//       "files N bytes B largest L NAME".
//   install_bench manifest DIR --stored plain|compressed [--shared] [--limit N]
//       A package manifest of the files of DIR on standard output (the first N of them
//       when limited). DIR/mtafiles/zantor.exe, the service that the install registers,
//       always goes in, first and never shared.
//   install_bench time --reps R [--warmup W] CASE...   with CASE = LABEL SETUP RUN CLEANUP
//       Runs the cases round-robin, R times each after W unrecorded rounds: SETUP, then RUN
//       timed (a shell command, its own process), then CLEANUP. Interleaving keeps page
//       cache and writeback conditions the same for every case. Prints per case
//       "LABEL median_s min_s max_s peak_rss_kib median_cpu_s runs_s cpu_runs_s" (peak over
//       the recorded runs; CPU is user plus system time of the run and what it waited for;
//       the runs comma-separated, in the order of the rounds).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "install_bench: %s\n", message.c_str());
  std::exit(2);
}

// splitmix64: fast, and the same stream for a seed on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }
  double unit() { return double(next() >> 11) / double(1ull << 53); }

 private:
  uint64_t state_;
};

enum class Content { Text, Structured, Noise };

const char* extensionOf(Content c) {
  return c == Content::Text ? "txt" : c == Content::Structured ? "dll" : "dat";
}

// Prose-like lines from a fixed vocabulary: compresses about as well as logs and tables.
void fillText(Random& r, const std::vector<std::string>& words, std::string* out, size_t size) {
  size_t column = 0;
  while (out->size() < size) {
    const std::string& w =
        words[std::min(r.below(uint32_t(words.size())), r.below(uint32_t(words.size())))];
    out->append(w);
    column += w.size() + 1;
    if (column > 60 + r.below(20)) {
      out->append("\r\n");
      column = 0;
    } else {
      out->push_back(' ');
    }
  }
  out->resize(size);
}

// Program-like bytes: instruction-sized pieces drawn from a small table, with immediates.
void fillStructured(Random& r, const std::vector<std::string>& pieces, std::string* out,
                    size_t size) {
  while (out->size() < size) {
    out->append(pieces[r.below(uint32_t(pieces.size()))]);
    if (r.below(4) == 0) {
      uint32_t imm = r.below(4) == 0 ? uint32_t(r.next()) : r.below(256);
      out->append(reinterpret_cast<const char*>(&imm), 4);
    }
  }
  out->resize(size);
}

void fillNoise(Random& r, std::string* out, size_t size) {
  out->resize((size + 7) / 8 * 8);
  for (size_t i = 0; i < out->size(); i += 8) {
    uint64_t v = r.next();
    std::memcpy(&(*out)[i], &v, 8);
  }
  out->resize(size);
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("cannot make " + path);
}

void writeWhole(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0)
    die("cannot write " + path);
}

struct Generator {
  explicit Generator(uint64_t seed) : random(seed) {
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      int length = 2 + int(random.below(9));
      for (int k = 0; k < length; ++k) w.push_back(char('a' + random.below(26)));
      words.push_back(w);
    }
    for (int i = 0; i < 200; ++i) {
      std::string p;
      int length = 1 + int(random.below(7));
      for (int k = 0; k < length; ++k) p.push_back(char(random.below(256)));
      pieces.push_back(p);
    }
  }

  void write(const std::string& path, Content content, size_t size) {
    std::string data;
    data.reserve(size + 16);
    if (content == Content::Text) fillText(random, words, &data, size);
    if (content == Content::Structured) fillStructured(random, pieces, &data, size);
    if (content == Content::Noise) fillNoise(random, &data, size);
    writeWhole(path, data);
  }

  Content pick() {
    uint32_t roll = random.below(100);
    return roll < 50 ? Content::Text : roll < 85 ? Content::Structured : Content::Noise;
  }

  Random random;
  std::vector<std::string> words, pieces;
};

uint64_t number(const char* text) {
  char* end = nullptr;
  uint64_t v = std::strtoull(text, &end, 10);
  if (end == text || *end != 0) die(std::string("not a number: ") + text);
  return v;
}

// --name VALUE options after the positional arguments.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named;
  std::string get(const std::string& name, const std::string& fallback = "") const {
    for (auto& [n, v] : named)
      if (n == name) return v;
    return fallback;
  }
  bool has(const std::string& name) const {
    for (auto& [n, v] : named)
      if (n == name) return true;
    return false;
  }
};

Options parse(int argc, char** argv, int first, const std::vector<std::string>& flags) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      o.positional.push_back(a);
    } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      o.named.emplace_back(a, "");
    } else {
      if (i + 1 >= argc) die(a + " needs a value");
      o.named.emplace_back(a, argv[++i]);
    }
  }
  return o;
}

int makeFiles(const Options& o) {
  if (o.positional.size() != 1) die("files DIR --count N --total BYTES --largest BYTES --seed S");
  const std::string dir = o.positional[0];
  const uint64_t count = number(o.get("--count", "1000").c_str());
  const uint64_t total = number(o.get("--total", "367001600").c_str());
  const uint64_t largest = number(o.get("--largest", "67108864").c_str());
  if (count < 2 || largest >= total) die("need two files or more and a largest below the total");
  Generator g(number(o.get("--seed", "1").c_str()));
  makeDirectory(dir);
  makeDirectory(dir + "/mtafiles");
  makeDirectory(dir + "/mtaworking");

  // Log-uniform sizes from 200 bytes to 4 MiB, scaled so that all add up to the total.
  std::vector<double> raw(count - 1);
  double sum = 0;
  for (double& s : raw) sum += s = 200.0 * std::pow(4194304.0 / 200.0, g.random.unit());
  const double scale = double(total - largest) / sum;
  uint64_t written = largest;
  const std::string largestName = "mtafiles/routing.txt";
  g.write(dir + "/" + largestName, Content::Text, largest);
  for (uint64_t i = 0; i + 1 < count; ++i) {
    const uint64_t size =
        std::clamp<uint64_t>(uint64_t(std::llround(raw[i] * scale)), 1, largest - 1);
    const Content content = g.pick();
    char name[64];
    std::snprintf(name, sizeof name, "%s/f%05" PRIu64 ".%s",
                  i % 10 == 9 ? "mtaworking" : "mtafiles", i, extensionOf(content));
    g.write(dir + "/" + name, content, size);
    written += size;
  }
  std::printf("files %" PRIu64 " bytes %" PRIu64 " largest %" PRIu64 " %s\n", count, written,
              largest, largestName.c_str());
  return 0;
}

int makeSmallFiles(const Options& o) {
  if (o.positional.size() != 1) die("small DIR --count N --seed S");
  const std::string dir = o.positional[0];
  const uint64_t count = number(o.get("--count", "10000").c_str());
  Generator g(number(o.get("--seed", "1").c_str()));
  makeDirectory(dir);
  makeDirectory(dir + "/mtafiles");
  uint64_t written = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t size = 200 + g.random.below(5801);
    const Content content = g.pick();
    char name[64];
    std::snprintf(name, sizeof name, "/mtafiles/s%05" PRIu64 ".%s", i, extensionOf(content));
    g.write(dir + name, content, size);
    written += size;
  }
  std::printf("files %" PRIu64 " bytes %" PRIu64 "\n", count, written);
  return 0;
}

// The base name of path in letters, digits, '.', '-' and '_' only, at most 60 of them, and
// no dot at its end.
std::string safeName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  name.resize(std::min<size_t>(name.size(), 60));
  // Windows drops a name's trailing dots.
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool copyFile(const std::string& from, const std::string& to, uint64_t* size) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) die("cannot write " + to);
  std::vector<char> buffer(1 << 20);
  *size = 0;
  size_t n = 0;
  bool ok = true;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    ok = ok && std::fwrite(buffer.data(), 1, n, out) == n;
    *size += n;
  }
  ok = ok && !std::ferror(in);
  std::fclose(in);
  if (std::fclose(out) != 0 || !ok) die("cannot copy " + from);
  return true;
}

int copyFiles(const Options& o) {
  if (o.positional.size() != 1) die("copy DIR --count N < LIST");
  const std::string dir = o.positional[0];
  const uint64_t count = number(o.get("--count", "6000").c_str());
  std::vector<std::string> paths;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string path = line;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty()) paths.push_back(path);
  }
  if (count == 0 || paths.size() < count) die("the list has fewer files than asked for");
  makeDirectory(dir);
  makeDirectory(dir + "/mtafiles");
  makeDirectory(dir + "/mtaworking");
  const uint64_t step = paths.size() / count;
  uint64_t copied = 0, bytes = 0, largest = 0;
  std::string largestName;
  for (uint64_t i = 0; i < paths.size() && copied < count; i += step) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "r%05" PRIu64 "-", copied);
    const std::string name =
        std::string(copied % 10 == 9 ? "mtaworking/" : "mtafiles/") + prefix + safeName(paths[i]);
    uint64_t size = 0;
    if (!copyFile(paths[i], dir + "/" + name, &size)) continue;  // gone or unreadable now
    ++copied;
    bytes += size;
    if (size > largest) {
      largest = size;
      largestName = name;
    }
  }
  std::printf("files %" PRIu64 " bytes %" PRIu64 " largest %" PRIu64 " %s\n", copied, bytes,
              largest, largestName.c_str());
  return 0;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int writeManifest(const Options& o) {
  if (o.positional.size() != 1)
    die("manifest DIR --stored plain|compressed [--shared] [--limit N]");
  const std::string dir = o.positional[0];
  const std::string stored = o.get("--stored", "compressed");
  if (stored != "plain" && stored != "compressed") die("--stored is plain or compressed");
  const bool shared = o.has("--shared");
  uint64_t left = o.has("--limit") ? number(o.get("--limit").c_str()) : UINT64_MAX;
  std::printf("# Benchmark package: the files of %s, stored %s.\n", dir.c_str(), stored.c_str());
  auto record = [&](const char* section, const std::string& name, bool isShared) {
    std::printf(
        "[file]\nsection = %s\nsource = %s/%s/%s\nversion = 1.0.0.0\n"
        "check-version = yes\nstored = %s\n%s\n",
        section[3] == 'f' ? "MTAFILES" : "MTAWORKING", dir.c_str(), section, name.c_str(),
        stored.c_str(), isShared ? "shared = yes\n" : "");
  };
  const std::string service = "zantor.exe";
  std::vector<std::string> programFiles = namesIn(dir + "/mtafiles");
  if (std::find(programFiles.begin(), programFiles.end(), service) != programFiles.end())
    record("mtafiles", service, false);
  for (const char* section : {"mtafiles", "mtaworking"}) {
    for (const std::string& name : namesIn(dir + "/" + section)) {
      if (name == service) continue;
      if (left == 0) return 0;
      --left;
      record(section, name, shared);
    }
  }
  return 0;
}

struct Case {
  std::string label, setup, run, cleanup;
  std::vector<double> seconds, cpuSeconds;
  long peakRssKib = 0;
};

double median(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

void shell(const std::string& command, const std::string& what) {
  if (command.empty()) return;
  int status = std::system(command.c_str());
  if (status != 0) die(what + " failed (status " + std::to_string(status) + "): " + command);
}

// One timed run in its own process; its peak RSS from wait4 (the child and what it waited for).
double timedRun(Case& c, bool record) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", c.run.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(c.label + ": the run failed (status " + std::to_string(status) + "): " + c.run);
  if (record) {
    c.peakRssKib = std::max(c.peakRssKib, long(usage.ru_maxrss));
    // CPU time suffers less than wall time from other load on a shared machine.
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    c.cpuSeconds.push_back(toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime));
  }
  return seconds;
}

int timeCases(int argc, char** argv) {
  int reps = 5, warmup = 1;
  std::vector<Case> cases;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = int(number(argv[++i]));
    } else if (a == "--warmup" && i + 1 < argc) {
      warmup = int(number(argv[++i]));
    } else if (i + 3 < argc) {
      cases.push_back({a, argv[i + 1], argv[i + 2], argv[i + 3], {}, {}, 0});
      i += 3;
    } else {
      die("time --reps R [--warmup W] LABEL SETUP RUN CLEANUP ...");
    }
  }
  if (cases.empty() || reps < 1) die("nothing to time");
  for (int round = 0; round < warmup + reps; ++round) {
    for (Case& c : cases) {
      shell(c.setup, c.label + " setup");
      const double s = timedRun(c, round >= warmup);
      shell(c.cleanup, c.label + " cleanup");
      if (round >= warmup) c.seconds.push_back(s);
    }
  }
  for (Case& c : cases) {
    std::vector<double> s = c.seconds;
    std::sort(s.begin(), s.end());
    std::printf("%s %.4f %.4f %.4f %ld %.4f", c.label.c_str(), median(s), s.front(), s.back(),
                c.peakRssKib, median(c.cpuSeconds));
    // Each run in its round's order, wall then CPU: a ratio of two cases can be taken round
    // by round, each side by side with the other.
    for (const std::vector<double>* runs : {&c.seconds, &c.cpuSeconds}) {
      const char* gap = " ";
      for (double r : *runs) {
        std::printf("%s%.4f", gap, r);
        gap = ",";
      }
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "files") return makeFiles(parse(argc, argv, 2, {}));
  if (command == "small") return makeSmallFiles(parse(argc, argv, 2, {}));
  if (command == "copy") return copyFiles(parse(argc, argv, 2, {}));
  if (command == "manifest") return writeManifest(parse(argc, argv, 2, {"--shared"}));
  if (command == "time") return timeCases(argc, argv);
  die("files|small|copy|manifest|time ... (see the head of install_bench.cpp)");
}
