#ifndef KORVATH_CORE_BASE_H
#define KORVATH_CORE_BASE_H

#include <cstdint>

namespace korvath {

// The base library's counted initialisation: the first call readies the token registry.
class base {
 public:
  static void initialize();
  static void deinitialize();

 private:
  static int32_t m_init;
};

}  // namespace korvath

#endif  // KORVATH_CORE_BASE_H
