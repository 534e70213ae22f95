// A small writer of JSON text: objects, arrays, strings (UTF-16 or UTF-8 in, UTF-8 out),
// numbers, booleans and null, with the commas put in where they belong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mtasetup {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of an object.
  JsonWriter& key(const char* name);
  JsonWriter& string(const Text& text);
  JsonWriter& string8(const std::string& utf8);
  JsonWriter& number(int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Text that is already JSON, such as a document another writer made.
  JsonWriter& raw(const std::string& json);

  const std::string& text() const { return out_; }

 private:
  void beforeValue();

  std::string out_;
  // Per open object or array: whether it has a member yet.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

}  // namespace mtasetup
