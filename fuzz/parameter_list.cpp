// The parameter parser over any text, as 8-bit host text or as UTF-16: the list must hold
// each name once, in the order of first appearance, with the value of its last line.
#include <map>
#include <vector>

#include "base/parameter_list.h"
#include "fuzz_support.h"

namespace mtasetup::fuzzing {
namespace {

// The lines of the text with an equals sign, as name and value.
std::vector<std::pair<Text, Text>> assignments(const Text& text) {
  std::vector<std::pair<Text, Text>> out;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find(u'\n', start), text.size());
    const Text line = text.substr(start, end - start);
    const size_t equals = line.find(u'=');
    if (equals != Text::npos) out.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    if (end == text.size()) return out;
    start = end + 1;
  }
}

void check(const Text& text) {
  ParameterList list;
  parseParameterText(list, text);

  std::vector<Text> order;
  std::map<Text, Text> last;
  for (const auto& [name, value] : assignments(text)) {
    if (last.count(name) == 0) order.push_back(name);
    last[name] = value;
  }
  FUZZ_CHECK(list.size() == order.size());
  size_t i = 0;
  for (const auto& parameter : list) {
    FUZZ_CHECK(parameter->name() == order[i]);
    FUZZ_CHECK(parameter->value() == last[order[i]]);
    const Text* value = parameterValue(list, order[i]);
    FUZZ_CHECK(value != nullptr && value == &parameter->value());
    ++i;
  }
  // A name that no line gives reads as absent.
  const Text absent = text + u"\n";
  FUZZ_CHECK(parameterValue(list, absent) == nullptr && parameterText(list, absent).empty());

  // Setting an existing name keeps its place; a new one goes to the end.
  if (!order.empty()) {
    setParameter(list, order[0], u"changed");
    FUZZ_CHECK(list.size() == order.size() && (*list.begin())->value() == u"changed");
  }
  setParameter(list, absent, u"new");
  FUZZ_CHECK(list.size() == order.size() + 1 && parameterText(list, absent) == u"new");
}

}  // namespace
}  // namespace mtasetup::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mtasetup::fuzzing;
  // The host's 8-bit text as the embedded platform reads it, and the bytes as UTF-16.
  check(latin1(data, size));
  check(utf16(data, size));
  return 0;
}
