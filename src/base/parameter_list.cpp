#include "base/parameter_list.h"

#include <string>

namespace mtasetup {

ParameterList::~ParameterList() {
  while (!entries_.empty()) entries_.pop_front();
}

void parseParameterText(ParameterList& list, const Text& text) {
  size_t start = 0;
  for (;;) {
    size_t lineFeed = text.find(u'\n', start);
    size_t end = lineFeed == Text::npos ? text.size() : lineFeed;
    // Only this line is searched, so a long text of lines without "=" stays linear.
    const char16_t* line = text.data() + start;
    if (const char16_t* equals = std::char_traits<char16_t>::find(line, end - start, u'=')) {
      size_t at = start + static_cast<size_t>(equals - line);
      setParameter(list, text.substr(start, at - start), text.substr(at + 1, end - at - 1));
    }
    if (lineFeed == Text::npos) return;
    start = lineFeed + 1;
  }
}

void setParameter(ParameterList& list, const Text& name, const Text& value) {
  if (Parameter* existing = findParameter(list, name)) {
    existing->setValue(value);
    return;
  }
  list.append(std::make_unique<Parameter>(name, value));
}

Parameter* findParameter(const ParameterList& list, const Text& name) {
  for (const auto& parameter : list)
    if (parameter->name() == name) return parameter.get();
  return nullptr;
}

const Text* parameterValue(const ParameterList& list, const Text& name) {
  const Parameter* parameter = findParameter(list, name);
  return parameter != nullptr ? &parameter->value() : nullptr;
}

Text parameterText(const ParameterList& list, const Text& name) {
  const Text* value = parameterValue(list, name);
  return value != nullptr ? *value : Text();
}

}  // namespace mtasetup
