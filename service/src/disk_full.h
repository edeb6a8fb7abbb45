// A write that failed because the disk is full, told as such, with what was
// not saved. Nothing is lost: the change's transaction was rolled back.
#pragma once

#include <exception>
#include <string>

#include "api_error.h"

namespace ledger {

bool is_disk_full(const std::exception& e);

// 507 "磁盘空间不足，…" naming what the request to `path` would have kept.
ApiError disk_full_refusal(const std::string& method, const std::string& path);

}  // namespace ledger
