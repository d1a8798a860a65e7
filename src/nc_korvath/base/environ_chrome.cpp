#include "nc_korvath/base/environ.h"

namespace korvath {

// The browser build reports a browser OS and knows nothing of the machine under it.
PlatformOS environ::platformOS() { return kChromeOS; }

PlatformVariant environ::platformVariant() { return kUndefinedVariant; }

PlatformArch environ::platformArch() { return kUndefinedArch; }

std::list<std::string> environ::macAddresses(unsigned, int) { return std::list<std::string>(); }

std::string environ::hostName() { return std::string(); }

std::string environ::deviceName() { return std::string(); }

}  // namespace korvath
