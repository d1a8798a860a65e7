#ifndef HOST_WEB_CLASS_NAMES_H
#define HOST_WEB_CLASS_NAMES_H

#include <cstdint>
#include <map>
#include <string>

#include "host/web/class_values.h"

namespace host {
namespace web {

// The configured names (what `start` and `update` set) and the web lists, kept as every
// page keeps them (console/src/lib/class/names.js).
class ClassNames {
 public:
  // A command about names or web lists, with its `did`; false when it is none of these.
  bool ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did);
  // The teacher's name as students see it.
  std::string OperatorName() const;
  // The names as one `update`, then the web lists.
  void Snapshot(const Emit& emit) const;

 private:
  void Set(const std::string& json);

  // By the engine's spelling of each key.
  std::map<std::string, std::string> names_;
  SharedText web_filter_, approved_list_;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_NAMES_H
