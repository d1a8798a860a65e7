/*
 * Counts nested initialisations: the first starts the token registry, the last ends it.
 */
#include "nc_korvath/core/base.h"

#include "nc_korvath/base/token.h"

namespace korvath {

int32_t base::m_init = 0;

void base::initialize() {
  if (++m_init == 1) token::initialize();
}

void base::deinitialize() {
  if (--m_init == 0) token::deinitialize();
}

}  // namespace korvath
