/*
 * Builds JSON by appending to one string. Each value and key first passes through beforeValue,
 * which decides on the comma from a stack of flags, one per open object or array. Nesting is not
 * checked, so callers must pair each begin with its end and follow each key with one value.
 */
#include "json_writer.h"

#include <cstdio>

#include "platform/common/utf8.h"

namespace mtasetup {

// For {"a":1,"b":2} the flag is false at key a, so no comma; the value 1 follows a key and is let
// through; key b finds the flag true and gets the comma.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  filled_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  filled_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  filled_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  filled_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(const char* name) {
  string8(name);
  out_ += ':';
  // Set only after string8 has run, which would otherwise use up the flag for the name itself.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(const Text& text) { return string8(textToUtf8Lossy(text)); }

JsonWriter& JsonWriter::string8(const std::string& utf8) {
  beforeValue();
  out_ += '"';
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out_ += escaped;
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(const std::string& json) {
  beforeValue();
  out_ += json;
  return *this;
}

}  // namespace mtasetup
