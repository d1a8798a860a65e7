#ifndef TESTS_SUPPORT_FRESH_TOKEN_REGISTRY_H
#define TESTS_SUPPORT_FRESH_TOKEN_REGISTRY_H

// The token registry is process-wide and numbers categories in the order they are
// reserved, so the numbers a test sees depend on the tests before it.

#include <cstdint>
#include <utility>

#include "nc_korvath/base/token.h"
#include "pp/lock.h"

namespace korvath {

// While it lives, the registry is empty and numbers categories from 1, as in a fresh
// process; afterwards it is as it was. Everything that holds a category reserved meanwhile
// must be gone before it.
class token_test_access {
 public:
  token_test_access() { swap(); }
  ~token_test_access() { swap(); }
  token_test_access(const token_test_access&) = delete;
  token_test_access& operator=(const token_test_access&) = delete;

 private:
  void swap() {
    pp::AutoLock guard(token::m_lock);
    token::m_pools.swap(m_other);
    std::swap(token::m_next_category, m_otherNext);
  }

  token::pool_map m_other;  // destroyed outside the lock: resolvers may hold containers
  uint32_t m_otherNext = 1;
};

}  // namespace korvath

namespace test_support {
using FreshTokenRegistry = korvath::token_test_access;
}  // namespace test_support

#endif  // TESTS_SUPPORT_FRESH_TOKEN_REGISTRY_H
