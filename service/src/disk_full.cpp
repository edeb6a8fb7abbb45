/*
 * Recognizes an exception caused by a full disk or an exceeded quota and turns it into a 507
 * refusal. The refusal's message names what the request left unsaved. That text is chosen from the
 * first kUnsaved prefix the path matches, or otherwise from a default that depends on whether the
 * method is GET.
 */
#include "disk_full.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "db.h"

namespace ledger {
namespace {

struct Unsaved {
  const char* prefix;
  const char* what;  // follows "磁盘空间不足，"
};

// First match wins; prefixes end at a segment boundary.
constexpr Unsaved kUnsaved[] = {
    {"/api/orders", "销售记录未保存"},
    {"/api/customers", "客户资料未保存"},
    {"/api/settings", "系统设置未保存"},
    {"/api/brick-specs", "砖类价格区间未保存"},
    {"/api/restore/", "备份未恢复，现有数据未改动"},
    {"/api/auth/register", "账号未创建"},
    {"/api/auth/login", "未能登录"},
    {"/api/auth/logout", "未能退出登录"},
    {"/api/export/excel", "Excel 文件未生成"},
};

// A prefix matches only up to a segment end. "/api/orders" matches "/api/orders" and
// "/api/orders/5" but not "/api/ordersx", and a prefix ending in '/' matches anything beneath it.
bool starts_segment(const std::string& path, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (path.compare(0, n, prefix) != 0) return false;
  return prefix[n - 1] == '/' || path.size() == n || path[n] == '/';
}

}  // namespace

bool is_disk_full(const std::exception& e) {
  if (auto db = dynamic_cast<const DbError*>(&e))
    return (db->code & 0xff) == SQLITE_FULL || db->system_errno == ENOSPC || db->system_errno == EDQUOT;
  if (auto sys = dynamic_cast<const std::system_error*>(&e))
    return sys->code() == std::errc::no_space_on_device || sys->code().value() == EDQUOT;
  return false;
}

ApiError disk_full_refusal(const std::string& method, const std::string& path) {
  // The default wording depends only on whether the request was a GET.
  const char* what = method == "GET" ? "本次操作未完成" : "本次更改未保存";
  for (const auto& u : kUnsaved)
    if (starts_segment(path, u.prefix)) {
      what = u.what;
      break;
    }
  return {507, "DISK_FULL", std::string("磁盘空间不足，") + what};
}

}  // namespace ledger
