#include "plugin/icons/HTTPMessage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common/string/stristr.h"
#include "pp/completion_callback.h"
#include "pp/errors.h"

namespace {

enum Stage {
  kStageHeader = 0,
  kStageFraming = 2,
  kStageLength = 3,
  kStageChunked = 4,
};

constexpr int kHeaderReadBytes = 20;
// Body bytes asked for at once: the buffer grows with what arrives, not with what a
// server announces.
constexpr int kBodyReadBytes = 16 * 1024;
constexpr int kChunkLineReadBytes = 64;
const char kHeadEnd[] = "</head>";
constexpr int kHeadEndLength = sizeof(kHeadEnd) - 1;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const char* text, int length, const char* prefix) {
  int n = static_cast<int>(std::strlen(prefix));
  if (length < n) return false;
  for (int i = 0; i < n; ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Offset of the first byte of `needle` in buf[from, to), or -1.
int Find(const char* buf, int from, int to, const char* needle, int needleLength) {
  if (from < 0) from = 0;
  if (to - from < needleLength) return -1;
  const char* end = buf + to;
  const char* found = std::search(buf + from, end, needle, needle + needleLength);
  return found == end ? -1 : static_cast<int>(found - buf);
}

// Offset just after the blank line that ends the header in buf[0, length),
// looking for it from `from` on; 0 when the header is not complete yet.
int HeaderEnd(const char* buf, int from, int length) {
  int crlf = Find(buf, from, length, "\r\n\r\n", 4);
  int lf = Find(buf, from, length, "\n\n", 2);
  int crlfEnd = crlf < 0 ? INT_MAX : crlf + 4;
  int lfEnd = lf < 0 ? INT_MAX : lf + 2;
  int end = std::min(crlfEnd, lfEnd);
  return end == INT_MAX ? 0 : end;
}

// Hands each header line, [start, end) without its line end, to `visit`
// until `visit` returns true (then true) or the header's blank line is
// reached (then false). The status line is no header line, and nothing
// after the blank line is looked at.
template <class Visit>
bool WalkHeaderLines(const MsgConstruction& m, Visit visit) {
  if (m.buf == nullptr || m.bodyStart <= 0 || m.bodyStart > m.pktLen) return false;
  const int headerEnd = m.bodyStart;
  const char* newline = static_cast<const char*>(std::memchr(m.buf, '\n', static_cast<size_t>(headerEnd)));
  if (newline == nullptr) return false;
  int pos = static_cast<int>(newline - m.buf) + 1;
  while (pos < headerEnd) {
    const char* next = static_cast<const char*>(std::memchr(m.buf + pos, '\n', static_cast<size_t>(headerEnd - pos)));
    int lineEnd = next == nullptr ? headerEnd : static_cast<int>(next - m.buf);
    int contentEnd = lineEnd;
    if (contentEnd > pos && m.buf[contentEnd - 1] == '\r') --contentEnd;
    if (contentEnd == pos) return false;  // the blank line
    if (visit(pos, contentEnd)) return true;
    pos = lineEnd + 1;
  }
  return false;
}

// The value of the first header line named `name` (with its colon): the
// bytes [*valueStart, *valueEnd) up to the line end.
bool FindHeader(const MsgConstruction& m, const char* name, int* valueStart, int* valueEnd) {
  const int nameLength = static_cast<int>(std::strlen(name));
  return WalkHeaderLines(m, [&](int start, int end) {
    if (!StartsWithNoCase(m.buf + start, end - start, name)) return false;
    *valueStart = start + nameLength;
    *valueEnd = end;
    return true;
  });
}

// A Content-Length value: decimal digits between blanks; any value above
// `limit` reads as limit + 1. -1 for anything else.
int ParseContentLength(const char* text, int length, int limit) {
  int i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  if (i == length) return -1;
  int value = 0;
  int digits = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value > limit ? limit + 1 : value * 10 + (text[i] - '0');
  }
  if (value > limit) value = limit + 1;
  while (i < length && IsBlank(text[i])) ++i;
  return digits > 0 && i == length ? value : -1;
}

enum ChunkLine { kChunkSize, kChunkLast, kChunkBad };

// A chunk size line without its line end: hexadecimal digits, then blanks
// and a chunk extension, which is ignored. An empty line ends the body.
ChunkLine ParseChunkSize(const char* text, int length, int limit, int* size) {
  *size = 0;
  if (length == 0) return kChunkLast;
  int value = 0;
  int i = 0;
  for (; i < length && HexValue(text[i]) >= 0; ++i) {
    value = value * 16 + HexValue(text[i]);
    if (value > limit) return kChunkBad;
  }
  if (i == 0) return kChunkBad;
  while (i < length && IsBlank(text[i])) ++i;
  if (i < length && text[i] != ';') return kChunkBad;
  *size = value;
  return value == 0 ? kChunkLast : kChunkSize;
}

// Makes buf[length] the end of the received text; what lay beyond goes.
void Truncate(MsgConstruction& m, int length) {
  if (length < m.pktLen) std::memset(m.buf + length, 0, static_cast<size_t>(m.pktLen - length));
  m.pktLen = length;
}

// Looks for "</head>" in the body bytes [bodyStart, end), from where the
// previous look stopped. Once found, the text ends just after it: what came
// along in the same read is not part of the head, and must not count as
// such only when it happened to arrive early.
bool HeadArrived(MsgConstruction& m, int end, int* scanned) {
  int from = std::max(m.bodyStart, *scanned - (kHeadEndLength - 1));
  *scanned = end;
  int at = Find(m.buf, from, end, kHeadEnd, kHeadEndLength);
  if (at < 0) return false;
  Truncate(m, at + kHeadEndLength);
  m.chunkStart = std::min(m.chunkStart, m.pktLen);
  m.lenLeft = 0;
  return true;
}

}  // namespace

int HTTPMessage::ReadMessage(pp::TCPSocket& socket, MsgConstruction& msgConstruction) {
  return DoRead(socket, msgConstruction, false) ? 1 : 0;
}

int HTTPMessage::ReadHeadMessage(pp::TCPSocket& socket, MsgConstruction& msgConstruction) {
  return DoRead(socket, msgConstruction, true) ? 1 : 0;
}

int HTTPMessage::DoMsgSocketRead(int bLen, pp::TCPSocket& socket, MsgConstruction& m) {
  if (bLen <= 0) return 0;
  if (m.pktLen < 0 || m.pktLen > kMaxMessageBytes - bLen) return PP_ERROR_FAILED;
  // At least one zero byte stays after the received ones.
  if (!m.Reserve(bLen, kMaxMessageBytes + 1)) return PP_ERROR_FAILED;
  int32_t result = socket.Read(m.buf + m.pktLen, bLen, pp::BlockUntilComplete());
  if (result > 0) m.pktLen += std::min(result, bLen);
  return result;
}

bool HTTPMessage::DoRead(pp::TCPSocket& socket, MsgConstruction& m, bool toHead) {
  int headerScanned = 0;
  int headScanned = 0;
  // Head mode with a body announced beyond the bound: only its first part is read, and it
  // must hold the head's end.
  bool cut = false;
  for (;;) {
    switch (m.readStage) {
      case kStageHeader: {
        if (m.pktLen >= 8) {
          int end = HeaderEnd(m.buf, std::max(0, headerScanned - 3), m.pktLen);
          headerScanned = m.pktLen;
          if (end > 0) {
            m.bodyStart = end;
            m.readStage = kStageFraming;
            break;
          }
        }
        int room = kMaxHeaderBytes - m.pktLen;
        if (room <= 0) return false;
        if (DoMsgSocketRead(std::min(kHeaderReadBytes, room), socket, m) <= 0) return false;
        break;
      }

      case kStageFraming: {
        int valueStart = 0;
        int valueEnd = 0;
        if (FindHeader(m, "Content-Length:", &valueStart, &valueEnd)) {
          int length = ParseContentLength(m.buf + valueStart, valueEnd - valueStart, kMaxBodyBytes);
          if (length < 0 || (length > kMaxBodyBytes && !toHead)) return false;
          if (length > kMaxBodyBytes) {
            length = kMaxBodyBytes;
            cut = true;
          }
          m.readStage = kStageLength;
          int received = m.pktLen - m.bodyStart;
          if (received >= length) {
            // Bytes past the announced body are not part of it.
            Truncate(m, m.bodyStart + length);
            m.lenLeft = 0;
            if (toHead && HeadArrived(m, m.pktLen, &headScanned)) return true;
            return !cut;
          }
          m.lenLeft = length - received;
          if (toHead && HeadArrived(m, m.pktLen, &headScanned)) return true;
          break;
        }
        if (FindHeader(m, "Transfer-Encoding:", &valueStart, &valueEnd)) {
          while (valueStart < valueEnd && IsBlank(m.buf[valueStart])) ++valueStart;
          if (StartsWithNoCase(m.buf + valueStart, valueEnd - valueStart, "chunked")) {
            m.readStage = kStageChunked;
            m.lenLeft = 0;
            m.chunkStart = m.bodyStart;
            break;
          }
        }
        return false;
      }

      case kStageLength: {
        while (m.lenLeft > 0) {
          int got = DoMsgSocketRead(std::min(m.lenLeft, kBodyReadBytes), socket, m);
          if (got <= 0) return false;
          m.lenLeft -= got;
          if (toHead && HeadArrived(m, m.pktLen, &headScanned)) return true;
        }
        return !cut;
      }

      case kStageChunked: {
        // buf[bodyStart, chunkStart) holds the body gathered so far;
        // buf[chunkStart, pktLen) holds received bytes not yet taken apart.
        int raw = m.pktLen - m.chunkStart;
        if (m.lenLeft > 0) {
          if (raw > 0) {
            int take = std::min(raw, m.lenLeft);
            m.chunkStart += take;
            m.lenLeft -= take;
            if (toHead && HeadArrived(m, m.chunkStart, &headScanned)) return true;
          } else if (DoMsgSocketRead(std::min(m.lenLeft, kBodyReadBytes), socket, m) <= 0) {
            return false;
          }
          break;
        }

        // Between chunks: the line end after the previous chunk's data, then
        // the next size line.
        int lineStart = m.chunkStart;
        if (m.chunkStart > m.bodyStart) {
          if (raw >= 1 && m.buf[lineStart] == '\n') {
            lineStart += 1;
          } else if (raw >= 2) {
            if (m.buf[lineStart] != '\r' || m.buf[lineStart + 1] != '\n') return false;
            lineStart += 2;
          } else if (raw == 1 && m.buf[lineStart] != '\r') {
            return false;
          } else {
            lineStart = -1;  // not arrived yet
          }
        }
        if (lineStart >= 0) {
          const char* newline = static_cast<const char*>(
              std::memchr(m.buf + lineStart, '\n', static_cast<size_t>(m.pktLen - lineStart)));
          if (newline != nullptr) {
            int lineEnd = static_cast<int>(newline - m.buf);
            int contentEnd = lineEnd;
            if (contentEnd > lineStart && m.buf[contentEnd - 1] == '\r') --contentEnd;
            int size = 0;
            ChunkLine line = ParseChunkSize(m.buf + lineStart, contentEnd - lineStart,
                                            kMaxBodyBytes - (m.chunkStart - m.bodyStart), &size);
            if (line == kChunkBad) return false;
            if (line == kChunkLast) {
              // Trailers, if any, are not read.
              Truncate(m, m.chunkStart);
              m.lenLeft = 0;
              return true;
            }
            // Drop the line ends and the size line: the next data follows
            // the body gathered so far.
            int rest = m.pktLen - (lineEnd + 1);
            std::memmove(m.buf + m.chunkStart, m.buf + lineEnd + 1, static_cast<size_t>(rest));
            Truncate(m, m.chunkStart + rest);
            m.lenLeft = size;
            break;
          }
          if (m.pktLen - lineStart > kMaxChunkLineBytes) return false;
        }
        int room = kMaxMessageBytes - m.pktLen;
        if (room <= 0) return false;
        if (DoMsgSocketRead(std::min(kChunkLineReadBytes, room), socket, m) <= 0) return false;
        break;
      }

      default:
        return false;
    }
  }
}

bool HTTPMessage::IsMessageOK(MsgConstruction& m, int* status) {
  if (m.buf == nullptr || m.pktLen < 5 || std::strncmp(m.buf, "HTTP/", 5) != 0) return false;
  const char* lineEnd = static_cast<const char*>(std::memchr(m.buf, '\n', static_cast<size_t>(m.pktLen)));
  int end = lineEnd == nullptr ? m.pktLen : static_cast<int>(lineEnd - m.buf);
  int value = 0;
  const char* blank = static_cast<const char*>(std::memchr(m.buf + 5, ' ', static_cast<size_t>(end - 5)));
  if (blank != nullptr) {
    int i = static_cast<int>(blank - m.buf);
    while (i < end && IsBlank(m.buf[i])) ++i;
    for (; i < end && m.buf[i] >= '0' && m.buf[i] <= '9'; ++i) {
      value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (m.buf[i] - '0');
    }
  }
  if (status != nullptr) *status = value;
  return value == 200;
}

std::string HTTPMessage::GetTagValue(MsgConstruction& m, const std::string& name) {
  int valueStart = 0;
  int valueEnd = 0;
  if (name.empty() || !FindHeader(m, name.c_str(), &valueStart, &valueEnd)) return std::string();
  return std::string(m.buf + valueStart, m.buf + valueEnd);
}

std::string HTTPMessage::MessageContentType(MsgConstruction& m) {
  int valueStart = 0;
  int valueEnd = 0;
  if (!FindHeader(m, "Content-Type:", &valueStart, &valueEnd)) return std::string();
  while (valueStart < valueEnd && IsBlank(m.buf[valueStart])) ++valueStart;
  while (valueEnd > valueStart && IsBlank(m.buf[valueEnd - 1])) --valueEnd;
  return std::string(m.buf + valueStart, m.buf + valueEnd);
}

std::string HTTPMessage::GetXMLTagValue(MsgConstruction& m, const std::string& tag, int* startPoint) {
  if (m.buf == nullptr) return std::string();
  int start = (startPoint == nullptr || *startPoint == 0) ? m.bodyStart : *startPoint;
  if (start < 0 || start > m.pktLen) return std::string();
  const std::string needle = "<" + tag;
  // The text ends at the zero byte that always follows the received bytes.
  const char* found = stristr(m.buf + start, needle.c_str());
  if (found == nullptr) return std::string();
  const char* close = std::strchr(found, '>');
  if (startPoint != nullptr) *startPoint = static_cast<int>(found - m.buf);
  return close == nullptr ? std::string(found) : std::string(found, close + 1);
}

void HTTPMessage::DisplayHeader(MsgConstruction& msgConstruction) {
  WalkHeaderLines(msgConstruction, [](int, int) { return false; });
}
