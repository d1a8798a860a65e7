#ifndef PLUGIN_GATEWAYREQUEST_H
#define PLUGIN_GATEWAYREQUEST_H

#include <cstdint>
#include <string>

// The texts a gateway session writes to its gateway: HTTP POST requests with
// a body of KEY=value lines, and VI_ZARA frames that carry one protocol
// packet each. Every line ends with a single LF. Builds bytes only; the
// session writes them.
class GatewayRequest {
 public:
  // The protocol version the console speaks to gateways.
  static const char* const kProtocolVersion;

  // Appends the request line (to `gateway`) and the header lines, ended by the
  // blank line, to hbuf. The length field holds a five-character placeholder;
  // *offsetContentLength := its offset.
  static void BuildHeader(const std::string& gateway, std::string& hbuf, int& offsetContentLength);
  // Writes the body length, right-aligned in five characters, and the LF over
  // the placeholder. A length of six digits or more widens the field instead
  // of being cut, so the header always announces the body it carries.
  static void SetContentLength(std::string& hbuf, int offsetContentLength, int contentLength);
  // A whole request: the header, then `body`.
  static std::string Build(const std::string& gateway, const std::string& body);

  // Appends "key" "value" LF. The value ends at its first CR, LF or NUL: a
  // value cannot add lines (keys) of its own to a request.
  static void AddLine(std::string& body, const char* key, const std::string& value);
  // The text up to its first CR, LF or NUL.
  static std::string OneLine(const std::string& value);

  // "PROTOCOL_VER=major.minor": the text split at its first '.', each side a
  // decimal number (no '.' gives minor 0); a major of 0 is written as 1.
  static std::string ProtocolVersionLine(const char* version);

  // A frame carrying `length` (at least 1) packet bytes: "VI_ZARA", its
  // Content-Length, a blank line, then CID, SEQ, CRC, LEN and the yEnc-coded
  // DATA lines. Empty when the packet cannot be encoded.
  static std::string Frame(uint32_t connectionId, uint32_t sequence, const void* packet, int length);
};

#endif  // PLUGIN_GATEWAYREQUEST_H
