// Collects the report lines of the code under test, as level and 8-bit text.
#pragma once

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"

namespace mtasetup::testing_support {

using Line = std::pair<int, std::string>;

inline std::vector<Line>& capturedLines() {
  static std::vector<Line> lines;
  return lines;
}

inline std::string narrow(const Text& text) { return std::string(text.begin(), text.end()); }

inline void captureReport(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Text message = formatMessageV(format, args);
  va_end(args);
  capturedLines().emplace_back(level, narrow(message));
}

// Installs the capture for the life of the object.
class ReportCapture {
 public:
  ReportCapture() : previous_(reportFunction) {
    capturedLines().clear();
    reportFunction = &captureReport;
  }
  ~ReportCapture() { reportFunction = previous_; }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::vector<Line>& lines() const { return capturedLines(); }
  // The lines that reach the install log (level 5 and above).
  std::vector<Line> visible() const {
    std::vector<Line> out;
    for (const Line& line : capturedLines())
      if (line.first > 0) out.push_back(line);
    return out;
  }

 private:
  ReportFunction previous_;
};

}  // namespace mtasetup::testing_support
