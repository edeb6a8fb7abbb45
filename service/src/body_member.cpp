/*
 * Pulls one top-level string member out of a JSON body through nlohmann's SAX parser, so no
 * document tree is built. The handler keeps only that member's string and validates everything
 * else, so a malformed body fails even when the member was found. A body that is not valid JSON,
 * not an object, or lacks the member as text ends in an ApiError 400.
 */
#include "body_member.h"

#include <nlohmann/json.hpp>

#include "api_error.h"

namespace ledger {
namespace {

using nlohmann::json;

// Keeps the one member; everything else is only checked for being JSON.
struct Taker : nlohmann::json_sax<json> {
  const char* wanted;
  int depth = 0;
  bool at_key = false;
  bool is_object = false;
  bool found = false, wrong_type = false;
  std::string value;

  explicit Taker(const char* k) : wanted(k) {}
  void scalar() {
    // A non-string value under the wanted key marks it wrong; with duplicates the last one
    // decides, so {"sql":"a","sql":1} is refused.
    if (at_key) wrong_type = true;
    at_key = false;
  }
  bool null() override { return scalar(), true; }
  bool boolean(bool) override { return scalar(), true; }
  bool number_integer(number_integer_t) override { return scalar(), true; }
  bool number_unsigned(number_unsigned_t) override { return scalar(), true; }
  bool number_float(number_float_t, const string_t&) override { return scalar(), true; }
  bool binary(binary_t&) override { return scalar(), true; }
  bool string(string_t& s) override {
    if (at_key) {
      value = std::move(s);  // the lexer's buffer: taken, not copied
      found = true;
      wrong_type = false;
    }
    at_key = false;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth == 0) is_object = true;
    scalar();
    ++depth;
    return true;
  }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override {
    scalar();
    ++depth;
    return true;
  }
  bool end_array() override { return --depth, true; }
  bool key(string_t& k) override {
    // Only keys at depth 1 count, so the same key inside a nested object is ignored.
    at_key = depth == 1 && k == wanted;
    return true;
  }
  // Returning false stops the parse and makes sax_parse return false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::string take_text_member(const std::string& body, const char* key, const std::string& missing) {
  Taker t(key);
  if (!json::sax_parse(body, &t)) throw invalid("请求内容不是有效的 JSON");
  if (!t.is_object) throw invalid("请求内容必须是 JSON 对象");
  if (!t.found || t.wrong_type) throw invalid(missing);
  return std::move(t.value);
}

}  // namespace ledger
