#ifndef HOST_WEB_CLASS_NAMES_H
#define HOST_WEB_CLASS_NAMES_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "host/web/class_reading.h"
#include "host/web/class_ref.h"

namespace host {
namespace web {

// The configured names (what `start` and `update` set, read as the engine reads them), the
// web lists, and the sites' icons asked for.
class ClassNames {
 public:
  // Icons kept at most: beyond, the one asked longest ago goes.
  static constexpr size_t kMaxIcons = 256;
  // A site's name at most (a host name has 253 bytes at most): a longer one is kept of no icon.
  static constexpr size_t kMaxSite = 1024;

  // `start` replaces every name with those of its configuration; `update` sets those it names.
  void Start(const std::string& json, ClassChanges* changed);
  void Update(const std::string& json, ClassChanges* changed);
  void SetWebFilter(const std::string& sites, ClassChanges* changed);
  void SetApprovedList(const std::string& sites, ClassChanges* changed);
  // getWebIcon: the site's icon is loading, unless it is known.
  void AskIcon(const std::string& site, ClassChanges* changed);
  // NC 70 (an icon) or NC 120 (none).
  void IconEvent(const Event& event, ClassChanges* changed);

  // The name students see: OperatorName, else UserName, else "Tutor".
  std::string Teacher() const;

  std::string NamesMessage() const;
  std::string WebListsMessage() const;
  bool HasIcon(const std::string& site) const { return icons_.count(site) != 0; }
  // The icon's message; empty when it is not kept.
  std::string IconMessage(const std::string& site) const;
  std::vector<std::string> IconSites() const;

 private:
  struct Icon {
    std::string state = "loading";
    std::string data;
    int reason = 0;
    std::list<std::string>::iterator asked;
  };

  void Set(const std::string& json);
  void Keep(const std::string& site, ClassChanges* changed);

  // By the engine's spelling of each key.
  std::map<std::string, std::string> names_;
  std::vector<std::string> filter_, approved_;
  std::map<std::string, Icon> icons_;
  std::list<std::string> asked_;  // the sites, the one asked longest ago first
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_NAMES_H
