/*
 * Names operating systems, their variants and processor types, and declares static queries that
 * report them along with the machine's addresses and names. The browser implementation answers
 * undefined or empty for everything but the OS, so callers have to handle such answers.
 */
#ifndef KORVATH_BASE_ENVIRON_H
#define KORVATH_BASE_ENVIRON_H

#include <list>
#include <string>

namespace korvath {

enum PlatformOS {
  kUndefinedOS, kWindows16OS, kWindows95OS, kOS2OS, kWindowsOS, kWindowsCEOS,
  kLinuxOS, kUnixOS, kMacOS, kIOS, kAndroidOS, kChromeOS
};

enum PlatformVariant {
  kUndefinedVariant, kWindows95, kWindows98, kWindowsME, kOS2, kWindowsCE, kWindowsNT,
  kWindows2000, kWindowsXP, kWindows2003, kWindowsVista, kWindows2008, kWindows7,
  kWindows8, kWindows2012, kSolaris, kUbuntu, kSuse, kRedhat, kFedora, kDebian, kAndroid
};

enum PlatformArch { kUndefinedArch = 0, kX86Arch = 1, kX64Arch = 2, kArmArch = 3 };

// The static description of the platform this build runs on.
class environ {
 public:
  static PlatformOS platformOS();
  static PlatformVariant platformVariant();
  static PlatformArch platformArch();
  // An empty list is a valid answer; the browser build gives one whatever flags and max are.
  static std::list<std::string> macAddresses(unsigned flags, int max);
  static std::string hostName();
  static std::string deviceName();
};

}  // namespace korvath

#endif  // KORVATH_BASE_ENVIRON_H
