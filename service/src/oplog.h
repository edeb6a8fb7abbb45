// The operation log: who changed what, field by field.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db.h"
#include "http_api.h"
#include "services.h"

namespace ledger {

struct LogEntry {
  std::string entity_type;
  std::string entity_label;
  std::optional<std::string> order_no;
  std::string action;
  json changes = json::array();
};

// Appends {field, before, after} when the two differ.
void add_change(json& changes, const std::string& field, const json& before, const json& after);
// Diffs two objects key by key (keys of `fields`), under `prefix`.
void add_object_changes(json& changes, const std::string& prefix, const json& before, const json& after,
                        const std::vector<const char*>& fields);
// Diffs two lists position by position; a row that only one side has is one change.
void add_list_changes(json& changes, const std::string& prefix, const json& before, const json& after,
                      const std::vector<const char*>& fields);

void write_log(Connection& c, const ApiRequest& req, const LogEntry& e);

void register_log_routes(Router& r, Services& s);

}  // namespace ledger
