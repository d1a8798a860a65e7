/*
 * Builds the codec base by passing CBaseObject the fixed type "Protocol" and the caller's name.
 */
#include "nc_korvath/protocol/protocol.h"

namespace korvath {

CProtocol::CProtocol(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Protocol", "", name) {}

}  // namespace korvath
