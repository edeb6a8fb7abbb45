#include "large_text.h"

#include <sys/mman.h>

#include <cstdint>

namespace ledger {

void reserve_large(std::string& text, size_t bytes) {
  if (text.capacity() >= bytes) return;  // memory already in use is the cheapest there is
  text.reserve(bytes);
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (text.capacity() < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kHuge - 1);
  // Only advice: where the kernel has no huge pages it uses small ones.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ledger
