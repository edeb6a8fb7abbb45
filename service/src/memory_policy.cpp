#include "memory_policy.h"

#include <malloc.h>

namespace ledger {

void limit_malloc_arenas() {
  // Two arenas flattened twelve exports at 10,000 orders (1.26x → 1.00x) at no
  // measurable cost to request rates; with trimming the level halves as well.
  mallopt(M_ARENA_MAX, 2);
}

void return_free_memory() { malloc_trim(0); }

}  // namespace ledger
