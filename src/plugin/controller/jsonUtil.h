#ifndef PLUGIN_JSONUTIL_H
#define PLUGIN_JSONUTIL_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"

// Turns a JSON object from the page (configuration, connection, gateway and registration
// parameters) into tagged values.
class JSonUtil {
 public:
  // Stores the value of every known member of the object `json` in `target`, members taken
  // in ascending byte order of their names, names compared without regard to ASCII case.
  // Text keys store the member's value as text (null as "", true/false as words, numbers as
  // jsoncpp writes them), number keys store the number of that text. Members whose values
  // are arrays or objects are skipped. A text that is empty, not JSON or not an object
  // stores nothing.
  static void ExtractData(std::string json, boost::shared_ptr<korvath::ISettable> target);
};

#endif  // PLUGIN_JSONUTIL_H
