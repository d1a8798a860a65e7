#ifndef KORVATH_SESSION_PROTOCOLS_H
#define KORVATH_SESSION_PROTOCOLS_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"

namespace korvath {

// The value of tagProtocol.
enum ProtocolIdent { kUndefinedProtocol = 0, kNcProtocol = 1, kVncProtocol = 2, kRdpProtocol = 3 };

// The "Protocols" service: a protocol object per protocol kind. The console registers none.
class IProtocols : public virtual IBase {
 public:
  virtual boost::shared_ptr<CObject> getProtocol(ProtocolIdent protocol) = 0;
};

}  // namespace korvath

#endif  // KORVATH_SESSION_PROTOCOLS_H
