#ifndef KORVATH_NODE_TRANSPORTIDENT_H
#define KORVATH_NODE_TRANSPORTIDENT_H

// The value of tagTransport. Any int may arrive in the tag, so the type is int-wide.
enum TransportIdent : int { kUndefinedTransport = 0, kTCCTL = 2, kHTCTL = 3 };

#endif  // KORVATH_NODE_TRANSPORTIDENT_H
