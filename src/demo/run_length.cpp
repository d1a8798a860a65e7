/*
 * Packs 16-bit units in one greedy pass: two or more equal units become a run, and the units
 * between runs are only marked by index until the next run or the end flushes them as literals.
 */
#include "demo/run_length.h"

#include <algorithm>

namespace demo {
namespace {

constexpr size_t kLongestRun = 127;
constexpr size_t kMostLiteralUnits = 63;  // 126 bytes: literals stay whole units

void AppendUnit(Bytes& out, uint16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

Bytes PackUnits16(const std::vector<uint16_t>& units) {
  Bytes out;
  out.reserve(units.size() / 4 + 16);
  out.push_back(static_cast<char>(0x80));
  out.push_back(2);
  size_t i = 0;
  size_t literalStart = 0;
  auto flushLiterals = [&](size_t end) {
    while (literalStart < end) {
      const size_t n = std::min(kMostLiteralUnits, end - literalStart);
      out.push_back(static_cast<char>(2 * n));
      for (size_t k = 0; k < n; ++k) AppendUnit(out, units[literalStart + k]);
      literalStart += n;
    }
  };
  while (i < units.size()) {
    size_t run = 1;
    while (run < kLongestRun && i + run < units.size() && units[i + run] == units[i]) ++run;
    if (run >= 2) {
      flushLiterals(i);
      // Three equal units give 0x83 and the unit once; the cap of 127 keeps the code within 0xFF,
      // so 130 equal units become runs of 127 and 3.
      out.push_back(static_cast<char>(0x80 + run));
      AppendUnit(out, units[i]);
      i += run;
      literalStart = i;
    } else {
      ++i;
    }
  }
  flushLiterals(units.size());
  out.push_back('\0');
  return out;
}

}  // namespace demo
