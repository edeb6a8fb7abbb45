// The path group: path text rules of this platform.
#include <array>
#include <cstdlib>
#include <filesystem>

#include "function_groups.h"
#include "user_dirs.h"

namespace quillory {

namespace {

namespace fs = std::filesystem;

// Reads `paths` as raw JSON without exceptions; text that does not parse is not an array and gets
// the same error. An absolute part replaces what came before it: ["a", "../b", "c"] normalizes to
// "b/c", and ["a", "/x"] gives "/x".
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
  // Shared by the one-path commands, which reply with the argument reader's own error when `path`
  // is missing or not text.
  std::string text;
  if (!c.args.text("path", text)) return c.reply.error(c.args.error());
  F(c, text);
}

void is_absolute(BuiltinCall& c, const std::string& text) { c.reply.value(fs::path(text).is_absolute()); }

void normalize(BuiltinCall& c, const std::string& text) {
  // lexically_normal turns "" into "", so empty text is answered with "." here. "a/./b/../c" gives
  // "a/c".
  c.reply.value(text.empty() ? "." : fs::path(text).lexically_normal().string());
}

void dirname(BuiltinCall& c, const std::string& text) {
  fs::path path(text);
  // "" and "/" have no relative part and are refused. "/a" gives "/", and a bare "a" gives an
  // empty string.
  if (!path.has_relative_path()) return c.reply.error("Path does not have a parent");
  c.reply.value(path.parent_path().string());
}

void extname(BuiltinCall& c, const std::string& text) {
  // The extension keeps its dot, which substr(1) drops: "x.tar.gz" gives "gz". A dotfile such as
  // ".bashrc" has no extension and is refused.
  std::string ext = fs::path(text).extension().string();
  if (ext.empty()) return c.reply.error("Path does not have an extension");
  c.reply.value(ext.substr(1));
}

void basename(BuiltinCall& c, const std::string& text) {
  std::optional<std::string> strip;
  if (!c.args.optional_text("ext", strip)) return c.reply.error(c.args.error());
  std::string name = fs::path(text).filename().string();
  // A path ending in a separator, like "/a/b/", has an empty filename and is refused.
  if (name.empty()) return c.reply.error("Path does not have a basename");
  // The suffix is removed only when something is left: "notes.txt" with ".txt" gives "notes",
  // while "x" with "x" stays "x".
  if (strip && name.size() > strip->size() && name.ends_with(*strip)) name.resize(name.size() - strip->size());
  c.reply.value(name);
}

// The folders a page may ask for by name, through the XDG rules.
std::optional<std::string> directory(std::string_view name, const std::string& identifier) {
  // Passes a missing base through, so a missing XDG folder makes every folder built on it missing
  // too.
  auto under = [](std::optional<std::string> base, std::string_view rest) -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return (fs::path(*base) / rest).string();
  };
  auto data = [] { return base_dir("XDG_DATA_HOME", ".local/share"); };
  auto config = [] { return base_dir("XDG_CONFIG_HOME", ".config"); };
  auto cache = [] { return base_dir("XDG_CACHE_HOME", ".cache"); };
  if (name == "home") return home_folder();
  if (name == "document") return documents_folder();
  if (name == "download") return downloads_folder();
  // user_dir is asked twice: once as the test, once for the value.
  if (name == "desktop") return user_dir("DESKTOP") ? user_dir("DESKTOP") : under(home_folder(), "Desktop");
  if (name == "audio") return user_dir("MUSIC");
  if (name == "picture") return user_dir("PICTURES");
  if (name == "video") return user_dir("VIDEOS");
  if (name == "public") return user_dir("PUBLICSHARE");
  if (name == "template") return user_dir("TEMPLATES");
  if (name == "data" || name == "localData") return data();
  if (name == "config") return config();
  if (name == "cache") return cache();
  if (name == "font") return under(data(), "fonts");
  if (name == "executable") return under(home_folder(), ".local/bin");
  if (name == "runtime") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute value is accepted; an unset or relative XDG_RUNTIME_DIR gives none, which
    // the caller reports as "unknown path".
    if (runtime && runtime[0] == '/') return std::string(runtime);
    return std::nullopt;
  }
  if (name == "temp") {
    const char* tmp = std::getenv("TMPDIR");
    // Unlike "runtime", "temp" always has an answer: an unset or relative TMPDIR falls back to
    // "/tmp".
    return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp");
  }
  if (name == "appData" || name == "appLocalData") return under(data(), identifier);
  if (name == "appConfig") return under(config(), identifier);
  if (name == "appCache") return under(cache(), identifier);
  // The log folder nests twice, giving the data folder, then the identifier, then "logs".
  if (name == "appLog") return under(under(data(), identifier), "logs");
  return std::nullopt;  // "resource" among them: the program keeps its files inside itself
}

// {directory, path?}: the folder, with the path below it.
void resolve_directory(BuiltinCall& c) {
  std::string name;
  std::optional<std::string> below;
  if (!c.args.text("directory", name) || !c.args.optional_text("path", below)) return c.fail();
  // An absolute `path` replaces the folder when it is joined below.
  auto folder = directory(name, c.app.config.identifier);
  if (!folder) return c.reply.error("unknown path");
  fs::path out(*folder);
  if (below) out /= *below;
  c.reply.value(out.lexically_normal().string());
}

// {paths}: the absolute path they lead to from the working folder, the last
// absolute one starting afresh.
void resolve(BuiltinCall& c) {
  auto paths = c.json("paths");
  if (!paths || !paths->is_array()) return c.invalid("paths", "expected a sequence"), c.fail();
  std::error_code ec;
  // The error code keeps a failing current_path from throwing.
  fs::path out = fs::current_path(ec);
  for (const auto& part : *paths) {
    if (!part.is_string()) return c.invalid("paths", "expected a sequence of strings"), c.fail();
    out /= part.get<std::string>();
  }
  out = out.lexically_normal();
  std::string text = out.string();
  // Drops a trailing separator that normalizing keeps, but not from the root: "/tmp/x/" gives
  // "/tmp/x", while "/" stays "/".
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  c.reply.value(text);
}

constexpr std::array<BuiltinCommand, 8> kCommands = {{
    {"basename", on_path<basename>},
    {"dirname", on_path<dirname>},
    {"extname", on_path<extname>},
    {"is_absolute", on_path<is_absolute>},
    {"join", join},
    {"normalize", on_path<normalize>},
    {"resolve", resolve},
    {"resolve_directory", resolve_directory},
}};

}  // namespace

std::span<const BuiltinCommand> path_commands() { return kCommands; }

}  // namespace quillory
