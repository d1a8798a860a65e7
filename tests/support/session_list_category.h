#ifndef TESTS_SUPPORT_SESSION_LIST_CATEGORY_H
#define TESTS_SUPPORT_SESSION_LIST_CATEGORY_H

// The session list's "Session" token category is one for the process: a list a test makes
// takes it over, and draining it when the list goes would leave an older list, such as the
// controller's, handing out no ids.

#include "plugin/direct/DA_Dividodo.h"

class session_list_test_access {
 public:
  session_list_test_access() : m_saved(DA_Dividodo::token_category) {}
  ~session_list_test_access() { DA_Dividodo::token_category = m_saved; }
  session_list_test_access(const session_list_test_access&) = delete;
  session_list_test_access& operator=(const session_list_test_access&) = delete;

 private:
  unsigned m_saved;
};

namespace test_support {
// Keeps the category found at construction and puts it back on destruction: declare it
// before the test's own list, so that it outlives the list.
using KeptSessionCategory = session_list_test_access;
}  // namespace test_support

#endif  // TESTS_SUPPORT_SESSION_LIST_CATEGORY_H
