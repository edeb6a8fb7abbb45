/*
 * Serves an optional client directory over open (sessionless) routes. The manifest route always
 * answers JSON: the file when present, otherwise a disabled marker. Other paths are resolved
 * strictly under the directory; any name that is unsafe, missing, not a regular file or unreadable
 * gets the same 404.
 */
#include "client_files.h"

#include <fstream>
#include <sstream>

namespace ledger {
namespace {

// Chooses the type by exact, case-sensitive extension; anything unlisted, including ".HTML", is
// served as octet-stream.
const char* content_type(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".map") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

// Reads the whole file in binary mode; false only when it cannot be opened.
bool read_file(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The file under `root` named by `rest`, or empty when the name leaves it.
std::filesystem::path inside(const std::filesystem::path& root, const std::vector<std::string>& rest) {
  std::filesystem::path p = root;
  for (const auto& seg : rest) {
    // Empty, dot and dot-dot segments, backslashes and NUL bytes are refused before any path is
    // joined.
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos ||
        seg.find('\0') != std::string::npos)
      return {};
    p /= seg;
  }
  std::error_code ec;
  // Resolving symlinks in the existing part of the path means a link pointing out of the root is
  // caught by the check below.
  auto real = std::filesystem::weakly_canonical(p, ec);
  auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return {};
  auto rel = real.lexically_relative(base);
  // An empty relative path is the root itself, and a leading ".." lies outside it; e.g. real
  // /srv/other/x against base /srv/client gives ../other/x.
  if (rel.empty() || *rel.begin() == "..") return {};
  return real;
}

}  // namespace

void register_client_routes(Router& r, Services& s) {
  r.add("GET", "/client/manifest.json", Access::open, [&s](ApiRequest&, HttpResponse& res) {
    // no-store makes each check fetch the current manifest instead of a cached one.
    res.set_header("Cache-Control", "no-store");
    std::string body;
    if (s.options.client_dir && read_file(*s.options.client_dir / "manifest.json", body)) {
      res.set_content(body, "application/json; charset=utf-8");
      return;
    }
    res.set_content("{\"enabled\":false}", "application/json; charset=utf-8");
  });
  r.add("GET", "/client/*", Access::open, [&s](ApiRequest& req, HttpResponse& res) {
    std::filesystem::path file;
    if (s.options.client_dir) file = inside(*s.options.client_dir, req.params);
    std::string body;
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec) || !read_file(file, body)) {
      send_error(res, 404, "NOT_FOUND", "文件不存在");
      return;
    }
    // no-cache lets the browser keep files but revalidate them on each use.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(body, content_type(file));
  });
}

}  // namespace ledger
