// The parameter parser on long host texts: the library's list, which keeps an index by name,
// against the plain list searched from the head for every line (the former way), on the same
// texts in one run.
//
//   parameter_bench [--scan-max LINES]   (default 80000: the head search is quadratic)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "base/parameter_list.h"

namespace {

using mtasetup::Parameter;
using mtasetup::ParameterList;
using mtasetup::Text;

// The former parser: every line walks the list from the head for its name.
class ScannedList {
 public:
  Parameter* find(const Text& name) const {
    for (const auto& parameter : entries_)
      if (parameter->name() == name) return parameter.get();
    return nullptr;
  }
  void set(const Text& name, const Text& value) {
    if (Parameter* existing = find(name)) {
      existing->setValue(value);
      return;
    }
    entries_.push_back(std::make_unique<Parameter>(name, value));
  }
  // The lines split as the library splits them; only the lookup differs.
  void parse(const Text& text) {
    size_t lineStart = 0;
    size_t equals = Text::npos;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != u'\n') {
        if (text[i] == u'=' && equals == Text::npos) equals = i;
        continue;
      }
      if (equals != Text::npos)
        set(text.substr(lineStart, equals - lineStart), text.substr(equals + 1, i - equals - 1));
      lineStart = i + 1;
      equals = Text::npos;
    }
  }
  size_t size() const { return entries_.size(); }

 private:
  std::list<std::unique_ptr<Parameter>> entries_;
};

Text ascii(const std::string& s) { return Text(s.begin(), s.end()); }

// LINES distinct names; with repeats, every name comes twice (the second half sets again).
Text hostText(size_t lines, bool repeats) {
  std::string out;
  size_t names = repeats ? lines / 2 : lines;
  char line[64];
  for (size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "PARAM%08zu=C:\\VORNEX\\value %zu\n", i % names, i);
    out += line;
  }
  return ascii(out);
}

double seconds(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t scanMax = 80000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan-max") == 0 && i + 1 < argc) {
      scanMax = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: parameter_bench [--scan-max LINES]\n");
      return 2;
    }
  }
  std::printf("%-9s %8s %9s | %12s %12s %9s\n", "text", "lines", "names", "indexed s",
              "head scan s", "ratio");
  const size_t sizes[] = {10000, 20000, 40000, 80000, 160000, 1000000};
  for (bool repeats : {false, true}) {
    for (size_t lines : sizes) {
      const Text text = hostText(lines, repeats);
      size_t names = 0;
      const Text probe = u"PARAM00000000";
      double indexed = seconds([&] {
        ParameterList list;
        mtasetup::parseParameterText(list, text);
        names = list.size();
        // Every reader looks a name up once.
        if (mtasetup::parameterValue(list, probe) == nullptr) std::abort();
      });
      std::printf("%-9s %8zu %9zu | %12.3f", repeats ? "repeated" : "distinct", lines, names,
                  indexed);
      if (lines <= scanMax) {
        size_t scannedNames = 0;
        double scanned = seconds([&] {
          ScannedList list;
          list.parse(text);
          scannedNames = list.size();
          if (list.find(probe) == nullptr) std::abort();
        });
        if (scannedNames != names) std::abort();
        std::printf(" %12.3f %8.0fx\n", scanned, scanned / indexed);
      } else {
        std::printf(" %12s %9s\n", "-", "-");
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
