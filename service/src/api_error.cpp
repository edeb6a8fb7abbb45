/*
 * Maps a failure status to its code and fallback message by searching a fixed table; unlisted
 * statuses get a generic entry.
 */
#include "api_error.h"

namespace ledger {

const StatusText& status_text(int status) {
  static const StatusText table[] = {
      {400, "VALIDATION", "请求格式错误"},
      {401, "UNAUTHORIZED", "请先登录"},
      {403, "FORBIDDEN", "没有权限"},
      {404, "NOT_FOUND", "接口不存在"},
      {405, "METHOD_NOT_ALLOWED", "不支持的请求方法"},
      {409, "CONFLICT", "请求失败"},
      {413, "PAYLOAD_TOO_LARGE", "请求内容过大"},
      {414, "ERROR", "请求地址过长"},
      {415, "UNSUPPORTED_MEDIA_TYPE", "请求内容必须是 JSON"},
      {429, "TOO_MANY_REQUESTS", "请求过于频繁，请稍后再试"},
      {431, "ERROR", "请求头过大"},
      {503, "BUSY", "服务繁忙，请稍后再试"},
      {507, "DISK_FULL", "磁盘空间不足"},
  };
  static const StatusText client = {0, "ERROR", "请求失败"};
  static const StatusText server = {500, "INTERNAL", "服务内部错误"};
  for (const auto& t : table)
    if (t.status == status) return t;
  // Example: 502 is not listed, so it gets the INTERNAL entry, whose status field reads 500.
  return status >= 500 ? server : client;
}

}  // namespace ledger
