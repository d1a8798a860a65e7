/*
 * Translates between numeric platform ids and the system, variant and architecture they describe,
 * maps application types to wire flags, and compares encryption levels. Both platform lookups scan
 * platform_table from the top, so row order decides between duplicates and the first row doubles
 * as the answer for unknown ids. On top of them CNcProtocol finds the id of the machine it runs on
 * and records the platform of a given id in the context and the tagged values. Encryption levels
 * are not numbered by strength, so they are compared through ranks.
 */
#include "nc_korvath/protocol/platform.h"

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/ncprotocol.h"

namespace korvath {

// Not sorted by id: the lookup by description takes the first match (ids 4, 5 and 8
// describe the same platform and give 4).
const PlatformRow platform_table[] = {
    {0, kUndefinedOS, kUndefinedVariant, kUndefinedArch},
    {1, kWindows16OS, kUndefinedVariant, kX86Arch},
    {2, kWindows95OS, kWindows95, kX86Arch},
    {7, kWindows95OS, kWindows98, kX86Arch},
    {9, kWindows95OS, kWindowsME, kX86Arch},
    {3, kOS2OS, kOS2, kX86Arch},
    {12, kWindowsCEOS, kWindowsCE, kUndefinedArch},
    {4, kWindowsOS, kWindowsNT, kX86Arch},
    {5, kWindowsOS, kWindowsNT, kX86Arch},
    {8, kWindowsOS, kWindowsNT, kX86Arch},
    {6, kWindowsOS, kWindows2000, kX86Arch},
    {10, kWindowsOS, kWindowsXP, kX86Arch},
    {11, kWindowsOS, kWindows2003, kX86Arch},
    {13, kWindowsOS, kWindowsXP, kX64Arch},
    {14, kWindowsOS, kWindows2003, kX64Arch},
    {15, kWindowsOS, kWindowsVista, kX86Arch},
    {16, kWindowsOS, kWindowsVista, kX64Arch},
    {17, kWindowsOS, kWindows2008, kX86Arch},
    {18, kWindowsOS, kWindows2008, kX64Arch},
    {19, kWindowsOS, kWindows7, kX86Arch},
    {20, kWindowsOS, kWindows7, kX64Arch},
    {21, kWindowsOS, kWindows8, kX86Arch},
    {22, kWindowsOS, kWindows8, kX64Arch},
    {23, kWindowsOS, kWindows2012, kX64Arch},
    {1001, kLinuxOS, kUndefinedVariant, kX86Arch},
    {1002, kLinuxOS, kSuse, kX86Arch},
    {1003, kLinuxOS, kRedhat, kX86Arch},
    {1004, kLinuxOS, kFedora, kX86Arch},
    {1005, kLinuxOS, kDebian, kX86Arch},
    {1006, kLinuxOS, kUbuntu, kX86Arch},
    {1100, kUnixOS, kSolaris, kX86Arch},
    {1200, kChromeOS, kUndefinedVariant, kUndefinedArch},
    {2000, kMacOS, kUndefinedVariant, kUndefinedArch},
    {3000, kIOS, kUndefinedVariant, kUndefinedArch},
    {4000, kAndroidOS, kUndefinedVariant, kUndefinedArch},
};

const size_t platform_table_size = sizeof(platform_table) / sizeof(platform_table[0]);

// All three parts must match exactly: kWindows2012 with kX86Arch has no row and gives 0, the id of
// the undefined platform.
int platformIdFor(PlatformOS os, PlatformVariant variant, PlatformArch arch) {
  for (size_t i = 0; i < platform_table_size; ++i) {
    const PlatformRow& row = platform_table[i];
    if (row.os == os && row.variant == variant && row.arch == arch) return row.platid;
  }
  return 0;
}

const PlatformRow& platformRowFor(int platid) {
  for (size_t i = 0; i < platform_table_size; ++i) {
    if (platform_table[i].platid == platid) return platform_table[i];
  }
  // Callers use the reference without a check, which needs the all-undefined row to stay first.
  return platform_table[0];
}

int toQdrAppType(int appType) {
  switch (appType) {
    case 1: return 0x008;  // AppControl
    case 2: return 0x200;  // AppTutor
    case 3: return 0x100;  // AppNotify
    case 4: return 0x800;  // AppTechConsole
    case 5: return 0x400;  // AppStudent
    default: return 0;     // AppSlave, AppJoinClass, AppNotifyConsole, unknown
  }
}

int CNcProtocol::myPlatformId() const {
  return platformIdFor(environ::platformOS(), environ::platformVariant(), environ::platformArch());
}

void CNcProtocol::processPlaformId(int context, int platid, const boost::shared_ptr<ISettable>& settable) const {
  // An id without a row gives undefined descriptions, but tagPlatform below still carries the id
  // as given.
  const PlatformRow& row = platformRowFor(platid);
  boost::shared_ptr<NcProtocolContext> ctx = derefContext(context);
  // The context is updated even when no settable was passed.
  if (ctx) ctx->platformOS = row.os;
  if (!settable) return;
  settable->setTaggedVal(tagPlatform, platid);
  settable->setTaggedVal(tagPlatformOS, static_cast<int>(row.os));
  settable->setTaggedVal(tagPlatformVariant, static_cast<int>(row.variant));
  settable->setTaggedVal(tagPlatformArch, static_cast<int>(row.arch));
}

// Strength ranks, weakest first: levels 1, 3, 4, 2.
int CNcProtocol::orderEncryption(int iEncLevel, bool bStrengthOrder) {
  // The two tables undo each other: level 2 has rank 4, and rank 4 leads back to level 2. Index 0
  // is a filler, as values outside 1 to 4 are returned unchanged.
  static const int kRankOfLevel[5] = {0, 1, 4, 2, 3};
  static const int kLevelOfRank[5] = {0, 1, 3, 4, 2};
  if (iEncLevel < 1 || iEncLevel > 4) return iEncLevel;
  return bStrengthOrder ? kRankOfLevel[iEncLevel] : kLevelOfRank[iEncLevel];
}

int CNcProtocol::strongestEncryption(int iClientLevel, int iEncryptionLevel) {
  int a = orderEncryption(iEncryptionLevel, true);
  int b = orderEncryption(iClientLevel, true);
  // For levels 2 and 4 the ranks are 4 and 3; the larger, 4, converts back to level 2.
  return orderEncryption(a > b ? a : b, false);
}

}  // namespace korvath
