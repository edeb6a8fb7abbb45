// The backup workbook (seven sheets) written from a bundle's records.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace ledger {

// `bundle` has `meta` (generated_at, export_scope) and `data` (orders,
// customers, products, product_specs, brick_specs, settings). Answers the
// .xlsx bytes; `scratch` is a folder for the library's temporary file.
std::string write_workbook(const nlohmann::json& bundle, const std::filesystem::path& scratch);

}  // namespace ledger
