// Bundle, dump and restore times at 10,000 orders.
#include <cstdio>

#include "harness.h"

namespace bench {

// Restores 200 customers and 10,000 orders in one request, then times the bundle twice, a SQL
// export, and a SQL restore of that same export.
void backup_figures(Bench& b) {
  // 10,000 orders in one go through the Excel restore.
  std::printf("loading 10,000 orders...\n");
  std::fflush(stdout);
  json customers = json::array();
  for (int i = 0; i < 200; ++i)
    customers.push_back({{"key", numbered("c", i)}, {"name", numbered("客户", i)}, {"phone", ""},
                         {"address", ""}, {"notes", ""}});
  json orders = json::array();
  for (int i = 0; i < 10000; ++i) {
    json o = order_body(0, i);
    // Notes and items come from order_body with customer 0. Each order names its customer by key,
    // cycling through all 200 (i % 200). Every tenth order is cancelled and every third is unpaid.
    orders.push_back({{"order_no", numbered("B", i)},
                      {"customer_key", numbered("c", i % 200)},
                      {"status", i % 10 == 0 ? "cancelled" : "confirmed"},
                      {"payment_status", i % 3 == 0 ? "unpaid" : "paid"},
                      {"sold_at", "2024-03-05 08:07:00"},
                      {"notes", o["notes"]},
                      {"items", o["items"]}});
  }
  auto t = Clock::now();
  auto restored = b.cli.Post("/api/restore/excel", b.auth,
                             json{{"customers", customers}, {"orders", orders}}.dump(), "application/json");
  // A request that got no response prints status 0.
  std::printf("  Excel restore of 10,000 orders          %8.1f ms (status %d)\n", ms_since(t),
              restored ? restored->status : 0);

  t = Clock::now();
  auto bundle = b.cli.Get("/api/backup/bundle", b.auth);
  double uncached = ms_since(t);
  // The same request is sent again with no change in between, and this second timing is the one
  // reported as cached.
  t = Clock::now();
  b.cli.Get("/api/backup/bundle", b.auth);
  double cached = ms_since(t);
  std::printf("  bundle, uncached                        %8.1f ms (goal: under 1000 ms)\n", uncached);
  std::printf("  bundle, cached                          %8.1f ms (goal: under 50 ms)\n", cached);
  std::printf("  bundle size                             %8.1f MiB\n", bundle ? bundle->body.size() / 1048576.0 : 0.0);

  // A change, so that the dump is made afresh.
  b.cli.Put("/api/settings", b.auth, R"({"app_title":"bench"})", "application/json");
  t = Clock::now();
  auto dump = b.cli.Get("/api/export/sql", b.auth);
  std::printf("  SQL dump (export, uncached)             %8.1f ms, %.1f MiB\n", ms_since(t),
              dump ? dump->body.size() / 1048576.0 : 0.0);
  // If the export got no response, the restore is sent an empty sql string.
  std::string body = json{{"sql", dump ? dump->body : ""}}.dump();
  t = Clock::now();
  auto back = b.cli.Post("/api/restore/sql", b.auth, body, "application/json");
  std::printf("  SQL restore                             %8.1f ms (status %d)\n", ms_since(t),
              back ? back->status : 0);
  // On any status other than 200, the restore's response body is printed under its timing.
  if (back && back->status != 200) std::printf("    %s\n", back->body.c_str());
}

}  // namespace bench
