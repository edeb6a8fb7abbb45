// Prints the restore payload of a shop's ledger of N orders (see shop_data.h),
// so that the benches in JavaScript fill the service with the same data.
// Usage: quillory-shop-ledger ORDERS [CUSTOMERS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shop_data.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) < 0) {
    std::fprintf(stderr, "usage: %s ORDERS [CUSTOMERS]\n", argv[0]);
    return 2;
  }
  int customers = argc > 2 ? std::atoi(argv[2]) : 500;
  std::string text = bench::shop_ledger(std::atoi(argv[1]), customers < 1 ? 1 : customers).dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
