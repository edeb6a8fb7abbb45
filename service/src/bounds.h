// Limits no shop ever reaches. Amounts are bounded so that no line, order or
// sum over the whole ledger can leave 64 bits of millionths; texts so that
// every screen, export and spreadsheet cell can hold them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decimal.h"

namespace ledger {

// Quantities and weights: 10^9 of the line's unit.
inline constexpr Micro kMaxMeasure = 1'000'000'000 * kMicroPerUnit;
// A price, a freight, a line and an order: 10^12 yuan.
inline constexpr Micro kMaxMoney = 1'000'000'000'000 * kMicroPerUnit;
// Every order of the ledger together, and every line's tons together: 9×10^12
// (INT64_MAX millionths is 9.22×10^12), so that any SUM of them fits.
inline constexpr Micro kMaxLedgerSum = 9 * kMaxMoney;

// Lines of one order.
inline constexpr std::int64_t kMaxOrderLines = 500;

// Characters (code points) of texts.
inline constexpr size_t kMaxNameChars = 200;
inline constexpr size_t kMaxPhoneChars = 50;
inline constexpr size_t kMaxAddressChars = 500;
inline constexpr size_t kMaxNoteChars = 2000;
// What a restore accepts: as much as a spreadsheet cell holds, so that a
// ledger kept before the limits above still comes back whole.
inline constexpr size_t kMaxRestoredTextChars = 32767;

}  // namespace ledger
