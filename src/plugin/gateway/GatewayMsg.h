#ifndef PLUGIN_GATEWAYMSG_H
#define PLUGIN_GATEWAYMSG_H

#include <string>
#include <string_view>
#include <vector>

// Read-only view over one message received from the classroom gateway: a text
// header ended by a blank line, then a body of KEY=value lines. It classifies
// the message, answers which reply its "CMD=" line names and reads values,
// numbers, tab-separated rows and the packet a frame carries. It copies and
// owns nothing: the buffer must stay valid and unchanged while the reader is
// used.
//
// The gateway is a peer outside the system, so nothing here trusts the bytes:
// every search and every number stays inside the message's own bytes (no NUL
// behind them is needed, and bytes of a following message are never read),
// numbers that do not fit are refused rather than wrapped, and a message that
// is cut short or whose "Content-Length: " is not a sound count reads as an
// empty message of type 0, which every caller ignores.
class GatewayMsg {
 public:
  // m_messageType values.
  static constexpr int kOtherMsg = 0;
  static constexpr int kReplyMsg = 1;  // starts with "HTTP"
  static constexpr int kFrameMsg = 2;  // starts with "VI_ZARA"

  // Limits of one message: a longer header or a larger announced body makes
  // it malformed, so a peer cannot make the read path grow its buffer without end.
  static constexpr int kMaxHeaderLen = 8 * 1024;
  static constexpr int kMaxBodyLen = 1024 * 1024;

  // MeasureMessage results.
  static constexpr int kMsgMalformed = -1;
  static constexpr int kMsgIncomplete = 0;
  static constexpr int kMsgMeasured = 1;

  // For the read path: given the first len bytes received of a stream of
  // messages, tells whether the first message's header is complete and how
  // long the whole message is. kMsgMeasured sets *total to header plus body
  // (it may exceed len: read on until len reaches it; bytes past it belong to
  // the next message). kMsgIncomplete: the header has not ended yet.
  // kMsgMalformed: the header is too long, holds a NUL, or has no sound
  // "Content-Length: " line (decimal digits, at most kMaxBodyLen).
  // bodyStart (when given) receives the offset of the body.
  static int MeasureMessage(const char* buf, int len, int* total, int* bodyStart = nullptr);

  // A null buf or a negative len reads as an empty message.
  GatewayMsg(const char* buf, int len);

  int GetMessageType() const { return m_messageType; }
  int GetBodyStart() const { return m_bodyStart; }
  // Offset just behind the message's last byte: the received length, cut at
  // the first NUL and at the end the header's "Content-Length: " announces.
  int GetMessageEnd() const { return m_msgEnd; }

  // True only for a reply (type 1) with a body line that begins with the literal.
  bool IsConnectReplyMsg() const;      // "CMD=CONNECT_REPLY"
  bool IsOpenReply() const;            // "CMD=OPEN_REPLY"
  bool IsAckMsg() const;               // "CMD=ACK"
  bool IsHangupMsg() const;            // "CMD=HANGUP"
  bool IsBroadcastMsg() const;         // "CMD=BROADCASTDATA"
  bool IsBrowseReplyMsg() const;       // "CMD=BROWSE_REPLY"
  bool IsGetSchoolsReplyMsg() const;   // "CMD=GETSCHOOLS_REPLY"
  bool IsGetClassesReplyMsg() const;   // "CMD=GETCLASSES_REPLY"
  bool IsGetStudentsReplyMsg() const;  // "CMD=GETSTUDENTS_REPLY"
  bool IsGetTeachersReplyMsg() const;  // "CMD=GETTEACHERS_REPLY"

  // A key counts only at the start of a body line, so "LEN=" is not found in
  // "XLEN=" nor in a value; pass the '=' when the value alone is wanted.

  // Address just behind the first line that begins with key, or null. The value runs
  // to the end of the message, not of its line; *available (when given)
  // receives how many bytes that is, which may be 0.
  const char* GetTagData(const char* key, int* available = nullptr) const;

  // The number just behind key, like atoi: blanks (space, tab) skipped, an
  // optional sign, digits up to the first non-digit, 0 when there are none;
  // true. False, out unchanged, when key is absent or the number does not fit an int.
  bool ExtractInt(const char* key, int& out) const;
  // The same for an unsigned 32-bit number (no '-'); out never exceeds 0xFFFFFFFF.
  bool ExtractDWORD(const char* key, unsigned long& out) const;
  // "MORE=" present with a number above 0.
  bool HasMore() const;

  // Positions (start, *next) are byte offsets into the buffer; start 0 means
  // the body start.

  // The value behind the first line from start that begins with key, up to its line's '\n'
  // (a '\r' stays in the value) or the end of the message; *next := the start
  // of the following line. Empty, *next unchanged, when key is absent or
  // start lies outside the message.
  std::string GetTagValue(const char* key, int start, int* next) const;

  // Appends the fields of line, cut at sep, to out: each field starts after
  // skipped blanks and ends at sep, '\n', NUL or the end; an empty line
  // appends nothing, a line ending in sep ends with an empty field.
  static void SplitString(const std::string& line, std::vector<std::string>& out, char sep);

  // Appends the tab-separated fields of the line at start to out; *next :=
  // the start of the following line. False only when start lies outside the
  // message; an empty line appends nothing and gives true.
  bool ExtractTabbedValuesFromLine(std::vector<std::string>& out, int start, int* next) const;

  // The packet a message carries: "LEN=" bytes yEnc-decoded from behind
  // "DATA=" up to the message's last character (the LF that ends the DATA
  // line, which must be the last line). False, packet untouched, when either
  // key is missing, LEN is not between 1 and the body's size, or the decoded
  // length differs from LEN. Used for announcements, which carry no checksum.
  bool DecodeDataPacket(std::vector<unsigned char>& packet) const;

  // A VI_ZARA frame's packet: DecodeDataPacket, and also a non-zero "CID="
  // and a "CRC=" equal to CRC32_Update seeded with 0xFFFFFFFF over the
  // packet. False, packet untouched, otherwise: such a frame is dropped.
  bool DecodeFramePacket(std::vector<unsigned char>& packet) const;

 private:
  // Offset of the first line at or after from that begins with key, or -1. A
  // line begins at the body start or just behind a '\n'.
  int Find(const char* key, int from) const;
  bool BodyHas(const char* literal) const;
  // Offset of the first '\n' at or after from, or m_msgEnd.
  int LineEnd(int from) const;
  // Where a search from start begins, or -1 when start lies outside the message.
  int SearchStart(int start) const;
  std::string_view Text() const { return std::string_view(m_pBuff, static_cast<size_t>(m_msgEnd)); }

  const char* m_pBuff;
  int m_bufLen;
  int m_bodyStart;
  int m_messageType;
  int m_msgEnd;
};

#endif  // PLUGIN_GATEWAYMSG_H
