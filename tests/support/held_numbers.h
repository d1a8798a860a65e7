#ifndef TESTS_SUPPORT_HELD_NUMBERS_H
#define TESTS_SUPPORT_HELD_NUMBERS_H

#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/base/types.h"

namespace test_support {

// While it lives, holds every free number of a token category but the spared token's, so
// that the next token drawn from the category is the spared one, if that is free at all.
class HeldNumbers {
 public:
  HeldNumbers(unsigned category, korvath::Token spared) {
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
