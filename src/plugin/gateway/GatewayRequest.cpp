/*
 * Assembles, as plain strings, the two kinds of text a gateway session sends: POST requests and
 * VI_ZARA frames. Build appends a header with a placeholder length, overwrites the placeholder
 * with the body's size, then appends the body. Values go through OneLine on their way into a line,
 * so none can start a line of its own. Nothing is kept between calls, so a caller that takes the
 * steps separately has to carry the placeholder's offset itself.
 */
#include "plugin/gateway/GatewayRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nc_korvath/ctl32/yenc.h"
#include "plugin/encoders/crc32.h"

namespace {

const char kPlaceholder[] = "nnnnn\n";
const int kPlaceholderLen = 6;

// The decimal number at the start of text, like atoi without a sign; stops
// before it could overflow.
unsigned ReadUnsigned(const char* text) {
  unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // 429496728 * 10 + 9 is 4294967289, which still fits 32 bits. Anything larger stops here, so
    // "4294967295" reads as 429496729.
    if (value > 429496728u) break;
    value = value * 10 + static_cast<unsigned>(*text - '0');
  }
  return value;
}

}  // namespace

const char* const GatewayRequest::kProtocolVersion = "1.1";

void GatewayRequest::BuildHeader(const std::string& gateway, std::string& hbuf, int& offsetContentLength) {
  hbuf += "POST http://" + OneLine(gateway) + "/fakeurl.htm HTTP/1.1\n";
  hbuf += "User-Agent: Quillane Manager/1.3\n";
  hbuf += "Content-Type: application/x-www-form-urlencoded\n";
  hbuf += "Content-Length: ";
  hbuf += kPlaceholder;
  // Taken before more lines are appended, and from the whole buffer's size, so it holds even if
  // hbuf was not empty on entry.
  offsetContentLength = static_cast<int>(hbuf.size()) - kPlaceholderLen;
  hbuf += "Connection: Keep-Alive\n";
  hbuf += "\n";
}

void GatewayRequest::SetContentLength(std::string& hbuf, int offsetContentLength, int contentLength) {
  if (offsetContentLength < 0 || static_cast<size_t>(offsetContentLength) + kPlaceholderLen > hbuf.size()) return;
  char field[32];
  // A length of 120 gives "  120" and the LF, exactly the six characters replaced; 123456 gives
  // seven, and the replace below shifts the rest by one.
  std::snprintf(field, sizeof(field), "%5d\n", contentLength < 0 ? 0 : contentLength);
  hbuf.replace(static_cast<size_t>(offsetContentLength), kPlaceholderLen, field);
}

std::string GatewayRequest::Build(const std::string& gateway, const std::string& body) {
  std::string request;
  int offset = 0;
  BuildHeader(gateway, request, offset);
  SetContentLength(request, offset, static_cast<int>(body.size()));
  request += body;
  return request;
}

std::string GatewayRequest::OneLine(const std::string& value) {
  // The explicit size 3 keeps the NUL in the search set; without it the string would end after CR
  // and LF.
  const size_t end = value.find_first_of(std::string("\r\n\0", 3));
  return end == std::string::npos ? value : value.substr(0, end);
}

void GatewayRequest::AddLine(std::string& body, const char* key, const std::string& value) {
  body += key;
  body += OneLine(value);
  body += '\n';
}

std::string GatewayRequest::ProtocolVersionLine(const char* version) {
  unsigned major = 0;
  unsigned minor = 0;
  if (version != nullptr) {
    major = ReadUnsigned(version);
    const char* dot = std::strchr(version, '.');
    if (dot != nullptr) minor = ReadUnsigned(dot + 1);
  }
  // "2" gives 2.0, "0.5" gives 1.5, and a null version gives 1.0.
  if (major == 0) major = 1;
  return "PROTOCOL_VER=" + std::to_string(major) + "." + std::to_string(minor);
}

std::string GatewayRequest::Frame(uint32_t connectionId, uint32_t sequence, const void* packet, int length) {
  // The coded text takes at most two characters a byte.
  if (packet == nullptr || length <= 0 || length > 0x3FFFFFFF) return std::string();
  unsigned char* coded = nullptr;
  const int codedLength = yEncode(static_cast<const unsigned char*>(packet), length, &coded);
  if (coded == nullptr) return std::string();
  // CRC and LEN both describe the raw packet, not its coded text, whereas Content-Length below
  // counts the whole body from CID to the last LF.
  const uint32_t crc = CRC32_Update(0xFFFFFFFFu, packet, static_cast<uint32_t>(length));

  std::string body = "CID=" + std::to_string(connectionId) + "\nSEQ=" + std::to_string(sequence) +
                     "\nCRC=" + std::to_string(crc) + "\nLEN=" + std::to_string(length) + "\nDATA=";
  body.append(reinterpret_cast<const char*>(coded), static_cast<size_t>(codedLength));
  body += '\n';
  std::free(coded);
  return "VI_ZARA\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
}
