#include "base/parameter_list.h"

#include <string>

namespace mtasetup {

ParameterList::~ParameterList() {
  index_.clear();
  while (!entries_.empty()) entries_.pop_front();
}

void ParameterList::append(std::unique_ptr<Parameter> parameter) {
  Parameter* added = parameter.get();
  entries_.push_back(std::move(parameter));
  try {
    // An entry already indexed under the name stays there: it is the first from the head.
    index_.emplace(added->name(), added);
  } catch (...) {
    // No entry that a lookup cannot find.
    entries_.pop_back();
    throw;
  }
}

Parameter* ParameterList::find(const Text& name) const {
  auto found = index_.find(name);
  return found != index_.end() ? found->second : nullptr;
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

Parameter* findParameter(const ParameterList& list, const Text& name) { return list.find(name); }

const Text* parameterValue(const ParameterList& list, const Text& name) {
  const Parameter* parameter = findParameter(list, name);
  return parameter != nullptr ? &parameter->value() : nullptr;
}

Text parameterText(const ParameterList& list, const Text& name) {
  const Text* value = parameterValue(list, name);
  return value != nullptr ? *value : Text();
}

}  // namespace mtasetup
