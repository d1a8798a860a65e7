#ifndef TESTS_SUPPORT_HELD_NUMBERS_H
#define TESTS_SUPPORT_HELD_NUMBERS_H

#include <cstddef>
#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/base/types.h"

namespace test_support {

// While it lives, holds every free number of a token category but the spared token's and
// `leftFree` others, so that the next token drawn from the category is the spared one, if
// that is free at all.
class HeldNumbers {
 public:
  HeldNumbers(unsigned category, korvath::Token spared, size_t leftFree = 0) {
    bool sparedWasFree = false;
    for (korvath::Token t = korvath::token::alloc(category); t != korvath::kNoToken;
         t = korvath::token::alloc(category)) {
      if (t == spared) {
        sparedWasFree = true;
      } else {
        m_held.push_back(t);
      }
    }
    if (sparedWasFree) korvath::token::dealloc(spared);
    for (; leftFree > 0 && !m_held.empty(); --leftFree) {
      korvath::token::dealloc(m_held.back());
      m_held.pop_back();
    }
  }
  ~HeldNumbers() {
    for (korvath::Token t : m_held) korvath::token::dealloc(t);
  }
  HeldNumbers(const HeldNumbers&) = delete;
  HeldNumbers& operator=(const HeldNumbers&) = delete;

 private:
  std::vector<korvath::Token> m_held;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_HELD_NUMBERS_H
