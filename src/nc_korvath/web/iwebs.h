#ifndef KORVATH_WEB_IWEBS_H
#define KORVATH_WEB_IWEBS_H

#include <string>

#include "nc_korvath/base/object.h"

namespace korvath {

// The two web texts the page sets for every student. They are stored, not interpreted: the
// sessions read them from the holder's tagged values when they send them.
class IWebs : public virtual IBase {
 public:
  virtual void setWebFilter(std::string str) = 0;
  virtual void setApprovedWebFilter(std::string str) = 0;
};

}  // namespace korvath

#endif  // KORVATH_WEB_IWEBS_H
