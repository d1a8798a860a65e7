#ifndef KORVATH_PROTOCOL_PLATFORM_H
#define KORVATH_PROTOCOL_PLATFORM_H

#include <cstddef>

#include "nc_korvath/base/environ.h"

namespace korvath {

// One row of the table between the protocol's platform ids and the platform description.
struct PlatformRow {
  int platid;
  PlatformOS os;
  PlatformVariant variant;
  PlatformArch arch;
};

extern const PlatformRow platform_table[];
extern const size_t platform_table_size;

// The id of the first row that matches the description; 0 when none does.
int platformIdFor(PlatformOS os, PlatformVariant variant, PlatformArch arch);
// The first row with this id; row 0 (all undefined) when none has it.
const PlatformRow& platformRowFor(int platid);

// The flag that stands for an application type on the wire (takes an AppType value).
int toQdrAppType(int appType);

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PLATFORM_H
