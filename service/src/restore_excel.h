// The restore payload read from a backup workbook.
#pragma once

#include <nlohmann/json.hpp>

#include "db.h"
#include "http_api.h"

namespace ledger {

struct ExcelRestore;

// Reads and checks the whole payload (a JSON body) before anything is
// written; throws ApiError.
std::shared_ptr<ExcelRestore> read_excel_restore(Connection& c, const std::string& body);
// Replaces customers, orders and items (and brick rows, settings when given)
// inside the caller's transaction; answers {orders, customers}.
nlohmann::json apply_excel_restore(Connection& c, const ApiRequest& req, const ExcelRestore& r);

}  // namespace ledger
