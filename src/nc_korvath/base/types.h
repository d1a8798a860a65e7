#ifndef KORVATH_BASE_TYPES_H
#define KORVATH_BASE_TYPES_H

#include <cstdint>

#include <boost/function.hpp>

namespace korvath {

// A 32-bit handle: (category << 16) | number. 0xFFFFFFFF means "no token".
typedef uint32_t Token;
typedef Token SessionToken;
typedef Token ChatToken;
typedef Token SurveyToken;
typedef Token NodeToken;
typedef Token WebToken;
typedef Token LookupToken;

const Token kNoToken = 0xFFFFFFFFu;

enum EntityType { kConfigEntity = 0, kClientEntity = 1, kGatewayEntity = 2 };

// 0 means the entity is not stored.
typedef int64_t EntityId;

// notification, error, context (the notifier's token), extra.
typedef boost::function<void(int, int, int, int)> NotifyCallback;

}  // namespace korvath

#endif  // KORVATH_BASE_TYPES_H
