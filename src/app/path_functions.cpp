// The path group: path text rules of this platform.
#include <array>
#include <filesystem>

#include "function_groups.h"

namespace quillory {

namespace {

namespace fs = std::filesystem;

void join(BuiltinCall& c) {
  auto raw = c.args.raw("paths");
  nlohmann::json paths = raw ? nlohmann::json::parse(*raw, nullptr, false) : nlohmann::json();
  if (!paths.is_array()) return c.reply.error("invalid args `paths` for command `join`: expected a sequence");
  fs::path out;
  for (const auto& part : paths) {
    if (!part.is_string()) return c.reply.error("invalid args `paths` for command `join`: expected a string");
    out /= part.get<std::string>();
  }
  c.reply.value(out.lexically_normal().string());
}

// The commands that take one `path`.
template <void (*F)(BuiltinCall&, const std::string&)>
void on_path(BuiltinCall& c) {
  std::string text;
  if (!c.args.text("path", text)) return c.reply.error(c.args.error());
  F(c, text);
}

void is_absolute(BuiltinCall& c, const std::string& text) { c.reply.value(fs::path(text).is_absolute()); }

void normalize(BuiltinCall& c, const std::string& text) {
  c.reply.value(text.empty() ? "." : fs::path(text).lexically_normal().string());
}

void dirname(BuiltinCall& c, const std::string& text) {
  fs::path path(text);
  if (!path.has_relative_path()) return c.reply.error("Path does not have a parent");
  c.reply.value(path.parent_path().string());
}

void extname(BuiltinCall& c, const std::string& text) {
  std::string ext = fs::path(text).extension().string();
  if (ext.empty()) return c.reply.error("Path does not have an extension");
  c.reply.value(ext.substr(1));
}

void basename(BuiltinCall& c, const std::string& text) {
  std::optional<std::string> strip;
  if (!c.args.optional_text("ext", strip)) return c.reply.error(c.args.error());
  std::string name = fs::path(text).filename().string();
  if (name.empty()) return c.reply.error("Path does not have a basename");
  if (strip && name.size() > strip->size() && name.ends_with(*strip)) name.resize(name.size() - strip->size());
  c.reply.value(name);
}

constexpr std::array<BuiltinCommand, 6> kCommands = {{
    {"basename", on_path<basename>},
    {"dirname", on_path<dirname>},
    {"extname", on_path<extname>},
    {"is_absolute", on_path<is_absolute>},
    {"join", join},
    {"normalize", on_path<normalize>},
}};

}  // namespace

std::span<const BuiltinCommand> path_commands() { return kCommands; }

}  // namespace quillory
