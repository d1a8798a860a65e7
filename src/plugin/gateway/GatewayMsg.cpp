#include "plugin/gateway/GatewayMsg.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nc_korvath/ctl32/yenc.h"
#include "plugin/encoders/crc32.h"

namespace {

const char kContentLength[] = "Content-Length: ";
const int kHeaderMalformed = -1;
const int kHeaderIncomplete = 0;
const int kHeaderFound = 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Finds the first blank line of the len bytes at buf: a LF followed by LF, or
// by CR LF when a CR precedes it. The earliest one wins, so a body that holds
// CR LF CR LF cannot move the end of a header ended by LF LF.
int FindHeaderEnd(const char* buf, int len, int* bodyStart) {
  const int limit = len < GatewayMsg::kMaxHeaderLen ? len : GatewayMsg::kMaxHeaderLen;
  for (int i = 0; i < limit; ++i) {
    if (buf[i] == '\0') return kHeaderMalformed;
    if (buf[i] != '\n') continue;
    if (i + 1 < limit && buf[i + 1] == '\n') {
      *bodyStart = i + 2;
      return kHeaderFound;
    }
    if (i >= 1 && buf[i - 1] == '\r' && i + 2 < limit && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      *bodyStart = i + 3;
      return kHeaderFound;
    }
  }
  return len >= GatewayMsg::kMaxHeaderLen ? kHeaderMalformed : kHeaderIncomplete;
}

// Reads the "Content-Length: " line of the header [0, headerEnd): blanks, at
// least one digit, then only blanks or a CR up to the line end. Returns
// kHeaderFound with *length, kHeaderIncomplete when no line starts with the
// key, kHeaderMalformed when its count is not a sound one.
int ReadContentLength(const char* buf, int headerEnd, int* length) {
  const int keyLen = static_cast<int>(sizeof(kContentLength) - 1);
  for (int line = 0; line < headerEnd;) {
    if (headerEnd - line >= keyLen && std::memcmp(buf + line, kContentLength, keyLen) == 0) {
      int i = line + keyLen;
      while (i < headerEnd && IsBlank(buf[i])) ++i;
      const int digits = i;
      int value = 0;
      for (; i < headerEnd && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        value = value * 10 + (buf[i] - '0');
        if (value > GatewayMsg::kMaxBodyLen) return kHeaderMalformed;
      }
      if (i == digits) return kHeaderMalformed;
      for (; i < headerEnd && buf[i] != '\n'; ++i) {
        if (!IsBlank(buf[i]) && buf[i] != '\r') return kHeaderMalformed;
      }
      *length = value;
      return kHeaderFound;
    }
    const void* lf = std::memchr(buf + line, '\n', static_cast<size_t>(headerEnd - line));
    if (lf == nullptr) break;
    line = static_cast<int>(static_cast<const char*>(lf) - buf) + 1;
  }
  return kHeaderIncomplete;
}

// Reads an optionally signed decimal number at text[pos...] like atoi (blanks
// skipped, digits up to the first non-digit, 0 without digits), refusing one
// outside [-negLimit, posLimit] instead of wrapping it. negLimit 0 refuses a '-'.
bool ReadNumber(std::string_view text, size_t pos, uint64_t posLimit, uint64_t negLimit, bool* negative,
                uint64_t* magnitude) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  *negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    *negative = text[pos] == '-';
    ++pos;
  }
  if (*negative && negLimit == 0) return false;
  const uint64_t limit = *negative ? negLimit : posLimit;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > limit) return false;
  }
  *magnitude = value;
  return true;
}

}  // namespace

int GatewayMsg::MeasureMessage(const char* buf, int len, int* total, int* bodyStartOut) {
  if (buf == nullptr || len < 0) return kMsgMalformed;
  int bodyStart = 0;
  const int header = FindHeaderEnd(buf, len, &bodyStart);
  if (header == kHeaderIncomplete) return kMsgIncomplete;
  if (header == kHeaderMalformed) return kMsgMalformed;
  int length = 0;
  if (ReadContentLength(buf, bodyStart, &length) != kHeaderFound) return kMsgMalformed;
  if (total != nullptr) *total = bodyStart + length;
  if (bodyStartOut != nullptr) *bodyStartOut = bodyStart;
  return kMsgMeasured;
}

GatewayMsg::GatewayMsg(const char* buf, int len)
    : m_pBuff(buf != nullptr ? buf : ""),
      m_bufLen(buf != nullptr && len > 0 ? len : 0),
      m_bodyStart(0),
      m_messageType(kOtherMsg),
      m_msgEnd(0) {
  // The text ends at the first NUL, like the C text the read path hands over.
  const void* nul = std::memchr(m_pBuff, '\0', static_cast<size_t>(m_bufLen));
  const int textEnd = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - m_pBuff) : m_bufLen;

  int bodyStart = 0;
  if (FindHeaderEnd(m_pBuff, textEnd, &bodyStart) != kHeaderFound) return;
  int length = 0;
  const int counted = ReadContentLength(m_pBuff, bodyStart, &length);
  if (counted == kHeaderMalformed) return;
  int end = textEnd;
  if (counted == kHeaderFound) {
    // A body shorter than announced was cut short; bytes beyond it are the next message's.
    if (length > m_bufLen - bodyStart) return;
    if (bodyStart + length < end) end = bodyStart + length;
  }

  m_bodyStart = bodyStart;
  m_msgEnd = end;
  if (end >= 4 && std::memcmp(m_pBuff, "HTTP", 4) == 0) {
    m_messageType = kReplyMsg;
  } else if (end >= 7 && std::memcmp(m_pBuff, "VI_ZARA", 7) == 0) {
    m_messageType = kFrameMsg;
  }
}

int GatewayMsg::Find(const char* key, int from) const {
  if (key == nullptr || from < 0 || from > m_msgEnd) return -1;
  const size_t keyLen = std::strlen(key);
  int line = from;
  if (line != m_bodyStart && (line == 0 || m_pBuff[line - 1] != '\n')) {
    line = LineEnd(line) + 1;
  }
  // Each byte is looked at once: a line is compared at its start, then skipped.
  while (line <= m_msgEnd) {
    if (static_cast<size_t>(m_msgEnd - line) >= keyLen && std::memcmp(m_pBuff + line, key, keyLen) == 0) return line;
    line = LineEnd(line) + 1;
  }
  return -1;
}

bool GatewayMsg::BodyHas(const char* literal) const {
  return m_messageType == kReplyMsg && Find(literal, m_bodyStart) >= 0;
}

int GatewayMsg::LineEnd(int from) const {
  const void* lf = std::memchr(m_pBuff + from, '\n', static_cast<size_t>(m_msgEnd - from));
  return lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - m_pBuff) : m_msgEnd;
}

int GatewayMsg::SearchStart(int start) const {
  if (start < 0) return -1;
  const int pos = start == 0 ? m_bodyStart : start;
  return pos < m_msgEnd ? pos : -1;
}

bool GatewayMsg::IsConnectReplyMsg() const { return BodyHas("CMD=CONNECT_REPLY"); }
bool GatewayMsg::IsOpenReply() const { return BodyHas("CMD=OPEN_REPLY"); }
bool GatewayMsg::IsAckMsg() const { return BodyHas("CMD=ACK"); }
bool GatewayMsg::IsHangupMsg() const { return BodyHas("CMD=HANGUP"); }
bool GatewayMsg::IsBroadcastMsg() const { return BodyHas("CMD=BROADCASTDATA"); }
bool GatewayMsg::IsBrowseReplyMsg() const { return BodyHas("CMD=BROWSE_REPLY"); }
bool GatewayMsg::IsGetSchoolsReplyMsg() const { return BodyHas("CMD=GETSCHOOLS_REPLY"); }
bool GatewayMsg::IsGetClassesReplyMsg() const { return BodyHas("CMD=GETCLASSES_REPLY"); }
bool GatewayMsg::IsGetStudentsReplyMsg() const { return BodyHas("CMD=GETSTUDENTS_REPLY"); }
bool GatewayMsg::IsGetTeachersReplyMsg() const { return BodyHas("CMD=GETTEACHERS_REPLY"); }

const char* GatewayMsg::GetTagData(const char* key, int* available) const {
  const int at = Find(key, m_bodyStart);
  if (at < 0) {
    if (available != nullptr) *available = 0;
    return nullptr;
  }
  const int value = at + static_cast<int>(std::strlen(key));
  if (available != nullptr) *available = m_msgEnd - value;
  return m_pBuff + value;
}

bool GatewayMsg::ExtractInt(const char* key, int& out) const {
  const int at = Find(key, m_bodyStart);
  if (at < 0) return false;
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadNumber(Text(), static_cast<size_t>(at) + std::strlen(key), INT_MAX, static_cast<uint64_t>(INT_MAX) + 1,
                  &negative, &magnitude)) {
    return false;
  }
  out = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
  return true;
}

bool GatewayMsg::ExtractDWORD(const char* key, unsigned long& out) const {
  const int at = Find(key, m_bodyStart);
  if (at < 0) return false;
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadNumber(Text(), static_cast<size_t>(at) + std::strlen(key), UINT32_MAX, 0, &negative, &magnitude)) {
    return false;
  }
  out = static_cast<unsigned long>(magnitude);
  return true;
}

bool GatewayMsg::HasMore() const {
  int more = 0;
  return ExtractInt("MORE=", more) && more > 0;
}

std::string GatewayMsg::GetTagValue(const char* key, int start, int* next) const {
  const int pos = SearchStart(start);
  if (pos < 0) return std::string();
  const int at = Find(key, pos);
  if (at < 0) return std::string();
  const int value = at + static_cast<int>(std::strlen(key));
  const int end = LineEnd(value);
  if (next != nullptr) *next = end < m_msgEnd ? end + 1 : end;
  return std::string(m_pBuff + value, static_cast<size_t>(end - value));
}

void GatewayMsg::SplitString(const std::string& line, std::vector<std::string>& out, char sep) {
  const size_t nul = line.find('\0');
  const size_t end = nul == std::string::npos ? line.size() : nul;
  if (end == 0) return;
  for (size_t pos = 0;;) {
    while (pos < end && line[pos] == ' ') ++pos;
    size_t stop = pos;
    while (stop < end && line[stop] != sep && line[stop] != '\n') ++stop;
    out.push_back(line.substr(pos, stop - pos));
    if (stop >= end || line[stop] == '\n') return;
    pos = stop + 1;
  }
}

bool GatewayMsg::ExtractTabbedValuesFromLine(std::vector<std::string>& out, int start, int* next) const {
  const int pos = SearchStart(start);
  if (pos < 0) return false;
  const int end = LineEnd(pos);
  SplitString(std::string(m_pBuff + pos, static_cast<size_t>(end - pos)), out, '\t');
  if (next != nullptr) *next = end < m_msgEnd ? end + 1 : end;
  return true;
}

bool GatewayMsg::DecodeDataPacket(std::vector<unsigned char>& packet) const {
  int length = 0;
  if (!ExtractInt("LEN=", length)) return false;
  int available = 0;
  const char* data = GetTagData("DATA=", &available);
  if (data == nullptr) return false;
  // The encoded text stops short of the message's last character, the LF that
  // ends the DATA line; every packet byte takes at least one character of it.
  const int encoded = available - 1;
  if (length <= 0 || length > encoded) return false;

  unsigned char* decoded = nullptr;
  const int n = yDecode(reinterpret_cast<const unsigned char*>(data), encoded, &decoded);
  const bool ok = decoded != nullptr && n == length;
  if (ok) packet.assign(decoded, decoded + n);
  std::free(decoded);
  return ok;
}

bool GatewayMsg::DecodeFramePacket(std::vector<unsigned char>& packet) const {
  std::vector<unsigned char> decoded;
  if (!DecodeDataPacket(decoded)) return false;
  int connectionId = 0;
  ExtractInt("CID=", connectionId);
  unsigned long crc = 0;
  ExtractDWORD("CRC=", crc);
  if (connectionId == 0) return false;
  if (CRC32_Update(0xFFFFFFFFu, decoded.data(), static_cast<uint32_t>(decoded.size())) != crc) return false;
  packet.swap(decoded);
  return true;
}
