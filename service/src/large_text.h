// Texts of a whole ledger (the dump, the bundle) are hundreds of megabytes:
// they are reserved once at their expected size and backed by huge pages,
// since faulting in that much fresh memory page by page costs more than
// writing it, and a text of the last state is reused for the next.
#pragma once

#include <cstddef>
#include <string>

namespace ledger {

// Reserves `bytes` in `text` and advises huge pages for it.
void reserve_large(std::string& text, size_t bytes);

}  // namespace ledger
