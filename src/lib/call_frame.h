#pragma once
// A command call whose large values travel beside its JSON arguments instead
// of inside them: a byte array as its own bytes, not as a JSON array of
// numbers four times as long, and a long JSON value (a backup's dump)
// compressed. The body is
//
//   <description>\n<arguments><section>...
//
// where the description is a JSON object on one line,
//   {"args":<bytes of the arguments>,"sections":[{"key":"excelBytes","kind":"bytes","size":<bytes>},
//    {"key":"sql","kind":"json","encoding":"gzip","size":<bytes>}, ...]}
// the arguments a JSON object of the other keys, and each section the value
// of its key: a byte array's bytes ("bytes") or a JSON value's text
// ("json"), each as it is or as one gzip member ("encoding": "gzip").
// Unframed, the command reads the same arguments as from a plain JSON body.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillory {

struct UnframedCall {
  std::string json;  // the arguments, the "json" sections among them
  std::vector<std::pair<std::string, std::string>> bytes;  // key, the byte array's bytes
};

// The call's arguments, or why the frame is refused ("invalid call frame: ...").
std::variant<UnframedCall, std::string> unframe_call(std::string body);

}  // namespace quillory
