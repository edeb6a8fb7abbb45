// Request rates of the order list and of new orders beside a fixed answer.
#include <atomic>
#include <cstdio>

#include "harness.h"

namespace bench {

void order_rates(Bench& b) {
  // Tops the ledger up to 100 orders, so a list of page_size 100 has that many to return.
  at_least_orders(b, 100);

  int port = b.service.port();
  Figures trivial = load(port, 8, b.seconds, [](httplib::Client& c) { return c.Get("/client/manifest.json"); });
  Figures list = load(port, 8, b.seconds, [&](httplib::Client& c) {
    return c.Get("/api/orders?page_size=100&include_items=true", b.auth);
  });
  std::atomic<int> n{0};
  // The 8 threads share n to number each new order's notes, hence the atomic.
  Figures create = load(port, 8, b.seconds, [&](httplib::Client& c) {
    return c.Post("/api/orders", b.auth, order_body(b.customer, n++).dump(), "application/json");
  });
  print("GET /client/manifest.json (fixed)", trivial);
  print("GET /api/orders (100 with items)", list);
  print("POST /api/orders", create);
  // The fixed rate over the list rate: for example, 40,000 req/s against 10,000 gives 4.00x.
  std::printf("  order list vs fixed answer: %.2fx slower (goal: within 3x)\n", trivial.rate / list.rate);
}

}  // namespace bench
