// The setup parameters of one entry call: an ordered list of unique, case-sensitive
// name/value pairs, read from the host's parameter text.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/cobject.h"
#include "platform/platform.h"

namespace mtasetup {

class Parameter : public CObject {
 public:
  Parameter(Text name, Text value) : name_(std::move(name)), value_(std::move(value)) {}
  const Text& name() const { return name_; }
  const Text& value() const { return value_; }
  void setValue(const Text& value) { value_ = value; }

 private:
  Text name_;
  Text value_;
};

// Owns its parameters; destroying the list deletes them from the head onward. An index by
// name sits beside the list so that a host text of many lines is read in linear time.
class ParameterList {
 public:
  using Entries = std::list<std::unique_ptr<Parameter>>;

  ParameterList() = default;
  ParameterList(const ParameterList&) = delete;
  ParameterList& operator=(const ParameterList&) = delete;
  ~ParameterList();

  void append(std::unique_ptr<Parameter> parameter);
  // The first parameter, from the head, whose name equals this one unit by unit.
  Parameter* find(const Text& name) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }

 private:
  Entries entries_;
  // Keys view the names of the entries, which never change and live as long as the list.
  std::unordered_map<std::u16string_view, Parameter*> index_;
};

// Adds the parameters of a text of lines separated by LF; each line is split at its first
// "=". Lines without one are ignored; nothing is trimmed; a repeated name keeps its first
// position and takes the last value.
void parseParameterText(ParameterList& list, const Text& text);
// Replaces the value of the parameter with this name, or appends a new one at the end.
void setParameter(ParameterList& list, const Text& name, const Text& value);
// The first parameter, from the head, whose name equals the given one unit by unit.
Parameter* findParameter(const ParameterList& list, const Text& name);
// The value of that parameter; nullptr when the name is absent (an empty value is not).
// Borrowed: valid until the value is replaced or the list is destroyed.
const Text* parameterValue(const ParameterList& list, const Text& name);
// The value, with an absent parameter read as an empty text.
Text parameterText(const ParameterList& list, const Text& name);

}  // namespace mtasetup
