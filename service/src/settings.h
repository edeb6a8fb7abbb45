// The shared settings record.
#pragma once

#include "db.h"
#include "http_api.h"
#include "services.h"

namespace ledger {

json read_settings(Connection& c);
// Checks the given fields and returns them normalised; throws ApiError.
json validate_settings(const json& changes);
// Writes the normalised fields over the record.
void store_settings(Connection& c, const json& fields);

void register_settings_routes(Router& r, Services& s);

}  // namespace ledger
