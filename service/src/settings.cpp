/*
 * Serves the single settings row (id 1) over GET and PUT /api/settings. A PUT first runs
 * validate_settings on the body with no database work; it returns only the fields the body named,
 * checked and normalised. Inside one write, store_settings overlays those fields on the current
 * row and updates every column, and reads taken before and after the update feed the operation
 * log. The change is announced only after the write returns.
 */
#include "settings.h"

#include <cmath>

#include "api_error.h"
#include "json_input.h"
#include "oplog.h"

namespace ledger {
namespace {

// The fields compared between the before and after reads of a PUT.
const std::vector<const char*> kFields = {"app_title", "logo_data_url", "menu_icons_json", "registration_open",
                                          "registration_limit"};
// Checked against the data URL's whole byte length, header included, not against the decoded
// image.
constexpr size_t kLogoLimit = 3 * 1024 * 1024;

// Needs "data:image/" and then at least one letter, digit or + - . ; = before the first comma. For
// example, "data:image/png;base64,AAA" passes, while "data:image/,x" fails the last check because
// the comma follows the prefix directly. Nothing after the comma is looked at.
bool image_data_url(const std::string& s) {
  const std::string prefix = "data:image/";
  if (s.compare(0, prefix.size(), prefix) != 0) return false;
  auto comma = s.find(',');
  if (comma == std::string::npos) return false;
  for (size_t i = prefix.size(); i < comma; ++i) {
    unsigned char c = s[i];
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == ';' || c == '=')) return false;
  }
  return comma > prefix.size();
}

}  // namespace

json read_settings(Connection& c) {
  Stmt q = c.query(
      "SELECT app_title, logo_data_url, menu_icons_json, registration_open, registration_limit FROM settings "
      "WHERE id = 1");
  // migrate seeds this row, so its absence is a server error rather than a bad request.
  if (!q.step()) throw std::runtime_error("settings row is missing");
  return {{"app_title", q.text(0)},
          {"logo_data_url", q.text(1)},
          {"menu_icons_json", q.text(2)},
          {"registration_open", q.i64(3) != 0},
          {"registration_limit", q.i64(4)}};
}

json validate_settings(const json& b) {
  json out = json::object();
  if (b.contains("app_title")) {
    if (!b["app_title"].is_string()) throw invalid("应用标题必须是文本");
    // Trimmed before counting, so spaces around the title do not count toward the 64 characters.
    std::string t = trim(b["app_title"].get<std::string>());
    if (utf8_length(t) > 64) throw invalid("应用标题最多 64 个字符");
    out["app_title"] = t;
  }
  if (b.contains("logo_data_url")) {
    const json& v = b["logo_data_url"];
    if (!v.is_string()) throw invalid("品牌图标必须是图片数据");
    const auto& s = v.get_ref<const std::string&>();
    // An empty string is allowed and is stored as it is.
    if (!s.empty() && !image_data_url(s)) throw invalid("品牌图标必须是图片文件");
    if (s.size() > kLogoLimit) throw invalid("品牌图标不能超过 3MB");
    out["logo_data_url"] = s;
  }
  if (b.contains("menu_icons_json")) {
    const json& v = b["menu_icons_json"];
    if (!v.is_string()) throw invalid("菜单图标配置必须是 JSON 文本");
    // Parsed with exceptions off only to check that it is an object. The original text, not a
    // re-dump, is stored, so its key order and spacing survive.
    json parsed = json::parse(v.get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw invalid("菜单图标配置必须是 JSON 对象");
    out["menu_icons_json"] = v;
  }
  if (b.contains("registration_open")) {
    if (!b["registration_open"].is_boolean()) throw invalid("允许注册必须是 true 或 false");
    out["registration_open"] = b["registration_open"];
  }
  if (b.contains("registration_limit")) {
    const json& v = b["registration_limit"];
    // A non-number becomes NaN, but the is_number test below refuses it first. 12.0 passes as 12;
    // 12.5, 0 and 101 are refused.
    double d = v.is_number() ? v.get<double>() : NAN;
    if (!v.is_number() || std::floor(d) != d || d < 1 || d > 100) throw invalid("注册上限必须是 1 到 100 之间的整数");
    out["registration_limit"] = static_cast<std::int64_t>(d);
  }
  return out;
}

// A body naming only app_title rewrites the other four columns with their current values. The
// fields must already be normalised, because the get<> calls throw on a wrong type.
void store_settings(Connection& c, const json& f) {
  json merged = read_settings(c);
  for (auto& [k, v] : f.items()) merged[k] = v;
  c.exec(
      "UPDATE settings SET app_title = ?, logo_data_url = ?, menu_icons_json = ?, registration_open = ?, "
      "registration_limit = ? WHERE id = 1",
      merged["app_title"].get<std::string>(), merged["logo_data_url"].get<std::string>(),
      merged["menu_icons_json"].get<std::string>(), merged["registration_open"].get<bool>(),
      merged["registration_limit"].get<std::int64_t>());
}

void register_settings_routes(Router& r, Services& s) {
  r.add("GET", "/api/settings", Access::session, [&s](ApiRequest&, HttpResponse& res) {
    send_data(res, s.db.read([](Connection& c) { return read_settings(c); }));
  });
  r.add("PUT", "/api/settings", Access::session, [&s](ApiRequest& req, HttpResponse& res) {
    // A bad body throws here, before any database work.
    json fields = validate_settings(req.body());
    json after = s.db.write([&](Connection& c) {
      // Both reads happen in the same write as the update, so the log compares exactly the state
      // this request replaced with the state it left.
      json before = read_settings(c);
      store_settings(c, fields);
      json now = read_settings(c);
      LogEntry e{"settings", "系统配置", std::nullopt, "settings_updated"};
      add_object_changes(e.changes, "", before, now, kFields);
      // A PUT that changes nothing writes no log entry, but it still announces and returns the
      // row.
      if (!e.changes.empty()) write_log(c, req, e);
      return now;
    });
    s.announce("settings");
    send_data(res, after);
  });
}

}  // namespace ledger
