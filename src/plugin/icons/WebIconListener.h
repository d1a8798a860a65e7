#ifndef PLUGIN_WEBICONLISTENER_H
#define PLUGIN_WEBICONLISTENER_H

#include <string>

// What the web-site icon loader reports, on its own thread.
class IWebIconListener {
 public:
  // The icon for `siteAddress` arrived: `iconLength` bytes at `iconData`,
  // which stay the caller's and are valid during the call only.
  virtual void IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) = 0;
  // Loading the icon for `siteAddress` failed with the loader's `reason`.
  virtual void IconLoadFailed(const std::string& siteAddress, int reason) = 0;

 protected:
  // Listeners are not deleted through this interface.
  ~IWebIconListener() = default;
};

#endif  // PLUGIN_WEBICONLISTENER_H
