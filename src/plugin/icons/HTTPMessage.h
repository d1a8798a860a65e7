#ifndef PLUGIN_HTTPMESSAGE_H
#define PLUGIN_HTTPMESSAGE_H

#include <string>

#include "plugin/direct/MsgConstruction.h"
#include "pp/tcp_socket.h"

// Reads one HTTP/1.1 response, plain or chunked, from a connected socket
// into the caller's MsgConstruction, and answers questions about it. Every
// read blocks: use it only on a thread that may wait, and close the socket
// from elsewhere to give up on a server that stops sending.
//
// What a server sends is not trusted: the header, the body and chunk size
// lines are bounded apart, and a response beyond those bounds or not framed
// as HTTP/1.1 fails to read. In head mode only the body up to "</head>" is
// needed, so a larger Content-Length is read up to there (within the body's
// bound), and the body then ends with that "</head>". Framing and header
// values come from the header only, never from the body.
//
// After a successful read the body is the `pktLen - bodyStart` bytes from
// `buf + bodyStart` (de-chunked, and no longer than a Content-Length
// announced), followed by a zero byte; the whole received text can be
// searched as a C string. The caller resets the record before each response.
class HTTPMessage {
 public:
  static constexpr int kMaxHeaderBytes = 32 * 1024;
  static constexpr int kMaxBodyBytes = 1024 * 1024;
  static constexpr int kMaxChunkLineBytes = 1024;
  // The most the record holds: a header, a body and, between chunks, the
  // line end and size line being read.
  static constexpr int kMaxMessageBytes = kMaxHeaderBytes + kMaxBodyBytes + 2 * kMaxChunkLineBytes;

  // The whole response: 1, or 0 when it could not be read.
  int ReadMessage(pp::TCPSocket& socket, MsgConstruction& msgConstruction);
  // The response until its body holds "</head>", the body then cut just
  // after it; or the whole response when there is none: 1 or 0.
  int ReadHeadMessage(pp::TCPSocket& socket, MsgConstruction& msgConstruction);
  bool DoRead(pp::TCPSocket& socket, MsgConstruction& msgConstruction, bool toHead);

  // One blocking read of at most `bLen` bytes appended to the record: the
  // byte count, 0 when the peer has closed (or `bLen` is 0), or a negative
  // error (also when the record would outgrow its bound).
  int DoMsgSocketRead(int bLen, pp::TCPSocket& socket, MsgConstruction& msgConstruction);

  // True when the status line reads status 200. `*status` (when given)
  // receives the status, 0 when the line carries none; it is left alone
  // when the text does not begin with "HTTP/".
  bool IsMessageOK(MsgConstruction& msgConstruction, int* status);

  // The value of the first header line whose name is `name` (given with its
  // colon, matched without regard to case): everything after the name up to
  // the line end, untrimmed. Empty when no header line has that name.
  std::string GetTagValue(MsgConstruction& msgConstruction, const std::string& name);

  // The Content-Type header's value without surrounding blanks; empty when
  // there is none.
  std::string MessageContentType(MsgConstruction& msgConstruction);

  // The next tag "<tag ...>" (tag matched without regard to case) from the
  // body start (`startPoint` null or 0) or from offset `*startPoint`: the
  // text from "<" through the next ">" (or to the end of the text). Sets
  // `*startPoint` to the offset of the "<". Empty, `*startPoint` unchanged,
  // when there is none.
  std::string GetXMLTagValue(MsgConstruction& msgConstruction, const std::string& tag,
                             int* startPoint);

  // Walks the header lines of the received text; it shows and changes nothing.
  void DisplayHeader(MsgConstruction& msgConstruction);
};

#endif  // PLUGIN_HTTPMESSAGE_H
