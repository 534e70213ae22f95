// Records what the code under test reports: installs itself as the process-wide report
// function for its lifetime and keeps every line, level 0 included, formatted as Report
// would format it.
//
//   ReportCapture log;
//   ... code under test ...
//   EXPECT_THAT(log.lines(), ElementsAre(ReportLine{5, u"FileSystem: Created 'C:\\a'"}));
//   EXPECT_THAT(log.texts(kLevelDetail), Contains(u"..."));  // level 5 and above only
//   EXPECT_THAT(log.narrowLines(kLevelDetail), ElementsAre(Pair(10, "Starting ...")));
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "support/test_text.h"

namespace mtasetup {

struct ReportLine {
  int level;
  Text text;
  bool operator==(const ReportLine& other) const {
    return level == other.level && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& os, const ReportLine& line) {
  return os << "{" << line.level << ", \"" << narrow(line.text) << "\"}";
}

class ReportCapture {
 public:
  ReportCapture() : previous_(reportFunction), outer_(current()) {
    current() = this;
    reportFunction = &ReportCapture::record;
  }
  ~ReportCapture() {
    current() = outer_;
    reportFunction = previous_;
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::vector<ReportLine>& lines() const { return lines_; }
  // The texts of the lines at minLevel and above, in order.
  std::vector<Text> texts(int minLevel = kLevelTrace) const {
    std::vector<Text> out;
    for (const ReportLine& line : lines_) {
      if (line.level >= minLevel) out.push_back(line.text);
    }
    return out;
  }
  // The same in 8-bit form (see narrow), for expected lines written as string literals.
  std::vector<std::pair<int, std::string>> narrowLines(int minLevel = kLevelTrace) const {
    std::vector<std::pair<int, std::string>> out;
    for (const ReportLine& line : lines_) {
      if (line.level >= minLevel) out.emplace_back(line.level, narrow(line.text));
    }
    return out;
  }
  std::vector<std::string> narrowTexts(int minLevel = kLevelTrace) const {
    std::vector<std::string> out;
    for (const ReportLine& line : lines_) {
      if (line.level >= minLevel) out.push_back(narrow(line.text));
    }
    return out;
  }
  void clear() { lines_.clear(); }

 private:
  static ReportCapture*& current() {
    static ReportCapture* instance = nullptr;
    return instance;
  }
  static void record(int level, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    Text text = formatMessageV(format, args);
    va_end(args);
    if (current() != nullptr) current()->lines_.push_back(ReportLine{level, std::move(text)});
  }

  ReportFunction previous_;
  ReportCapture* outer_;
  std::vector<ReportLine> lines_;
};

}  // namespace mtasetup
