// JSON written straight into a text, for answers too large to build as a
// document first (the bundle of a whole ledger).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.h"

namespace ledger {

// Appends `s` as a JSON string; bytes that are not UTF-8 become U+FFFD, as
// the document writer's "replace" does.
void append_json_string(std::string& out, std::string_view s);

// Writes members and elements with their commas; the caller nests properly.
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  JsonText& begin_object() { return open('{'); }
  JsonText& end_object() { return close('}'); }
  JsonText& begin_array() { return open('['); }
  JsonText& end_array() { return close(']'); }
  JsonText& key(std::string_view k);
  // A key already written as JSON with its colon ("\"id\":"), for keys
  // written over and over.
  JsonText& written_key(std::string_view k);

  JsonText& text(std::string_view s);
  JsonText& integer(std::int64_t v);
  JsonText& micro(Micro v);  // the exact decimal: 12.5, 3
  JsonText& boolean(bool v);
  JsonText& null();
  // A JSON text that is already complete (a document's dump).
  JsonText& raw(std::string_view json);

 private:
  JsonText& open(char c);
  JsonText& close(char c);
  void element();

  std::string& out_;
  std::vector<bool> first_{true};  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace ledger
