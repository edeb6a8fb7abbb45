// How the process gives freed memory back. glibc keeps what a thread freed in
// that thread's arena; with dozens of workers, each large answer left its
// garbage in another arena and the total grew with every export.
#pragma once

#include <cstddef>

namespace ledger {

// At start, before the workers exist.
void limit_malloc_arenas();

// Answers and bodies from this size on are large.
inline constexpr size_t kLargeBody = 1u << 20;

// After a large answer has been built: the pages its work freed go back.
void return_free_memory();

}  // namespace ledger
