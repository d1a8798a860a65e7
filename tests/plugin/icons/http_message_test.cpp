/*
 * Reads HTTP responses from a real loopback connection through HTTPMessage, then runs its status,
 * header and tag queries on the text the reads leave behind. An Exchange connects a socket and
 * sends scripted pieces from a writer thread, while ReadInto performs one read on it, checks the
 * record and copies out the body. MsgConstruction carries the state between calls: buf holds the
 * text, pktLen its length and bodyStart the place where the body begins. Sending one response in
 * different pieces checks that arrival does not matter, and a peer that stays open checks that the
 * read finds the end by itself.
 */
#include "plugin/icons/HTTPMessage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/direct/MsgConstruction.h"
#include "pp/errors.h"
#include "pp/loopback_peer.h"
#include "pp/test_signal.h"

namespace {

using testing_peer::Listener;
using testing_wait::Signal;

const pp::InstanceHandle kInstance(1);

// How the peer ends its side once it has sent the pieces.
enum class PeerEnd { kClose, kHoldOpen };

// The body stays empty when the read fails, so tests that need partial data look at the record
// instead.
struct ReadOutcome {
  bool ok = false;
  std::string body;
};

// The body and the invariants every read keeps, success or not.
void CheckRecord(const MsgConstruction& m) {
  // A read that received nothing may leave no buffer, and then there is nothing to check.
  if (m.buf == nullptr) return;
  ASSERT_GE(m.pktLen, 0);
  // The length must stay strictly below the buffer's size, because the zero byte at buf[pktLen]
  // needs a place of its own. A failed ASSERT ends this function before that byte is read, but the
  // caller goes on.
  ASSERT_LT(m.pktLen, m.bufLen);
  ASSERT_LE(m.pktLen, HTTPMessage::kMaxMessageBytes);
  EXPECT_EQ(m.buf[m.pktLen], '\0') << "the received text is not followed by a zero byte";
  ASSERT_GE(m.bodyStart, 0);
  ASSERT_LE(m.bodyStart, m.pktLen);
}

// Connects a socket to a peer on 127.0.0.1 that sends `pieces`, each as its
// own send with a short pause between them, then closes or holds the
// connection open until the read is over (at most a few seconds).
class Exchange {
 public:
  explicit Exchange(std::vector<std::string> pieces, PeerEnd end = PeerEnd::kClose)
      : socket_(kInstance), pieces_(std::move(pieces)), end_(end) {
    // Connecting before accepting works on one thread because the system completes a connection to
    // a listening socket before it is accepted.
    connected_ = socket_.Connect(listener_.address(), pp::BlockUntilComplete()) == PP_OK;
    peer_ = listener_.Accept();
    // The writer starts last, since it uses the peer, the pieces and the end mode without a lock.
    writer_ = std::thread([this] { Write(); });
  }
  ~Exchange() {
    // Closing first also frees a peer still stuck sending what was not read.
    socket_.Close();
    // Covers a test that left early without calling Finish. Otherwise a writer holding the
    // connection open would make the join wait until its own time limit.
    done_.Raise();
    writer_.join();
  }

  bool connected() const { return connected_ && peer_ >= 0; }
  pp::TCPSocket& socket() { return socket_; }

  // Tells the peer that the read is over.
  void Finish() { done_.Raise(); }

 private:
  void Write() {
    if (peer_ < 0) return;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      // The pause makes it likely that pieces reach the reader separately. TCP does not promise
      // it, so no result may depend on where the reads fall.
      if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      // A send fails when the reader gives up and closes its socket, which the bounded reads bring
      // about on purpose.
      if (!testing_peer::SendAll(peer_, pieces_[i])) break;
    }
    if (end_ == PeerEnd::kHoldOpen) done_.WaitFor();
    // The writer thread is the one that closes the peer's descriptor, so nothing else in the class
    // may close it.
    close(peer_);
  }

  Listener listener_;
  pp::TCPSocket socket_;
  std::vector<std::string> pieces_;
  PeerEnd end_;
  bool connected_ = false;
  int peer_ = -1;
  Signal done_;
  std::thread writer_;
};

// The record belongs to the caller, so its lengths and buffer can still be examined after the
// exchange is gone. Success means a return value of exactly 1 in both modes.
ReadOutcome ReadInto(MsgConstruction& m, const std::vector<std::string>& pieces, bool head = false,
                     PeerEnd end = PeerEnd::kClose) {
  Exchange exchange(pieces, end);
  EXPECT_TRUE(exchange.connected());
  HTTPMessage reader;
  ReadOutcome outcome;
  outcome.ok = head ? reader.ReadHeadMessage(exchange.socket(), m) == 1 : reader.ReadMessage(exchange.socket(), m) == 1;
  // The peer is released before the checks, so a writer holding the connection does not delay the
  // exchange's end.
  exchange.Finish();
  CheckRecord(m);
  // Copying between two pointers keeps zero bytes that are part of the body.
  if (outcome.ok) outcome.body.assign(m.buf + m.bodyStart, m.buf + m.pktLen);
  return outcome;
}

ReadOutcome Read(const std::vector<std::string>& pieces, bool head = false, PeerEnd end = PeerEnd::kClose) {
  MsgConstruction m;
  return ReadInto(m, pieces, head, end);
}

// The text split into pieces of `size` bytes.
std::vector<std::string> Split(const std::string& text, size_t size) {
  std::vector<std::string> pieces;
  // The last piece may be shorter, and empty text gives no pieces. The size must not be 0, or the
  // loop would never advance.
  for (size_t i = 0; i < text.size(); i += size) pieces.push_back(text.substr(i, size));
  return pieces;
}

// Writes each size in lower-case hexadecimal, so {"abc"} becomes "3\r\nabc\r\n0\r\n\r\n". The
// suffix goes between the digits and the line end. An empty chunk in the list would read as the
// closing one and end the body early.
std::string ChunkedBody(const std::vector<std::string>& chunks, const std::string& sizeSuffix = "") {
  std::string text;
  char size[32];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof(size), "%zx", chunk.size());
    text += size + sizeSuffix + "\r\n" + chunk + "\r\n";
  }
  return text + "0\r\n\r\n";
}

const char kChunkedHeader[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// A response with `head` (status line and header lines, each with its line
// end) and a Content-Length for `body`.
std::string WithLength(const std::string& head, const std::string& body) {
  // The head must already end with a line end, or the length would be glued to its last line.
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A whole shorter than the part compares as different, so the answer is false and nothing is read
// out of range.
bool IsPrefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

TEST(HTTPMessageRead, BodyOfAnnouncedLengthIsReadWhileTheServerKeepsTheConnection) {
  // The explicit length counts 20 characters, the zero byte, "binary" and 0xff. A reader that
  // treated the body as text would stop after 20.
  const std::string body("0123456789abcdefghij\0binary\xff", 28);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 28\r\n\r\n" + body;
  for (size_t piece : {size_t{1}, size_t{7}, response.size()}) {
    SCOPED_TRACE(piece);
    MsgConstruction m;
    // The peer stays open, so a read that waited for the connection to close would not finish at
    // once.
    ReadOutcome outcome = ReadInto(m, Split(response, piece), false, PeerEnd::kHoldOpen);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.body, body);
    EXPECT_EQ(m.bodyStart, static_cast<int>(response.size() - body.size()));
  }
}

TEST(HTTPMessageRead, HeaderEndingInTwoLineFeedsIsAccepted) {
  const std::string header = "HTTP/1.1 200 OK\nContent-Length: 3\n\n";
  MsgConstruction m;
  ReadOutcome outcome = ReadInto(m, {header + "abc"});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.body, "abc");
  EXPECT_EQ(m.bodyStart, static_cast<int>(header.size()));
}

TEST(HTTPMessageRead, BytesPastTheAnnouncedLengthAreNotPartOfTheBody) {
  // With a length of 0 the body is empty even if the next bytes have already come in with the
  // header.
  ReadOutcome empty = Read({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\ntrailing bytes"});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.body, "");
  ReadOutcome shorter = Read({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nicon and more"});
  ASSERT_TRUE(shorter.ok);
  EXPECT_EQ(shorter.body, "icon");
}

TEST(HTTPMessageRead, HeaderNamesMatchInAnyCaseAndOnlyInTheHeader) {
  ReadOutcome lower = Read({"HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok"});
  ASSERT_TRUE(lower.ok);
  EXPECT_EQ(lower.body, "ok");

  // The header announces no framing; the body bytes that come along with the
  // header's last read must not supply one. The header is 41 bytes long, so
  // its last 20-byte read also brings the first 19 body bytes.
  const std::string header = "HTTP/1.1 200 OK\r\nX-Pad: 1234567890123\r\n\r\n";
  // Guards the arithmetic described above: if the header's length changes, the body line may no
  // longer arrive with the header's last read.
  ASSERT_EQ(header.size() % 20, 1u);
  // This body line is 18 bytes long and fits within those 19, so a search through everything
  // received would wrongly find a length.
  EXPECT_FALSE(Read({header + "Content-Length:0\r\n"}).ok);
  // The name must match from the start of its line; "X-Content-Length" merely ends with it.
  EXPECT_FALSE(Read({"HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nok"}).ok);
}

TEST(HTTPMessageRead, ChunkedBodiesAreJoined) {
  const std::vector<std::vector<std::string>> cases = {
      {"hello"},
      {"a", "bc", "def"},
      {std::string(300, 'x'), "y", std::string(1000, 'z')},
      {"with\r\nline ends\r\n", "0\r\n\r\n looks like an end"},
  };
  for (const auto& chunks : cases) {
    std::string joined;
    for (const auto& chunk : chunks) joined += chunk;
    // The last set of chunks carries line ends and a false "0\r\n\r\n" in its data, so the reader
    // has to count bytes and cannot search for the end.
    const std::string response = kChunkedHeader + ChunkedBody(chunks);
    // Whole (the data arrive together with the header and run past the
    // first chunk), byte by byte, and in odd pieces.
    for (size_t piece : {response.size(), size_t{1}, size_t{13}}) {
      SCOPED_TRACE(joined.substr(0, 20) + " in pieces of " + std::to_string(piece));
      MsgConstruction m;
      ReadOutcome outcome = ReadInto(m, Split(response, piece), false, PeerEnd::kHoldOpen);
      ASSERT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.body, joined);
      // The chunk sizes and line ends must be gone from the record, not just skipped when the body
      // is copied out.
      EXPECT_EQ(m.pktLen - m.bodyStart, static_cast<int>(joined.size()));
    }
  }
}

TEST(HTTPMessageRead, ChunkSizeLinesMayCarryExtensionsCapitalsAndBareLineFeeds) {
  ReadOutcome extensions = Read({kChunkedHeader + ChunkedBody({"abc", "de"}, ";name=value")});
  ASSERT_TRUE(extensions.ok);
  EXPECT_EQ(extensions.body, "abcde");
  // A capital A is a size of 10, matching the ten digits that follow.
  ReadOutcome capitals = Read({std::string(kChunkedHeader) + "A\r\n0123456789\r\n0\r\n\r\n"});
  ASSERT_TRUE(capitals.ok);
  EXPECT_EQ(capitals.body, "0123456789");
  ReadOutcome bare = Read({"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n2\nde\n0\n\n"});
  ASSERT_TRUE(bare.ok);
  EXPECT_EQ(bare.body, "abcde");
  // An empty line where the next size should stand ends the body just as a size of 0 does.
  ReadOutcome emptyLine = Read({std::string(kChunkedHeader) + "3\r\nabc\r\n\r\n"});
  ASSERT_TRUE(emptyLine.ok);
  EXPECT_EQ(emptyLine.body, "abc");
}

TEST(HTTPMessageRead, RandomChunkingsGiveBackTheBody) {
  // The fixed seed repeats the same forty rounds on each run, and the traced round number
  // identifies a failing one.
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    // The length runs from 0 to 2999. An empty body has no chunks at all, and the response then
    // carries just the closing one.
    std::string body(random() % 3000, '\0');
    for (char& c : body) c = static_cast<char>(random());
    std::vector<std::string> chunks;
    for (size_t at = 0; at < body.size();) {
      // Adding 1 keeps the size above 0, which moves the loop forward and avoids a chunk that
      // would end the body early.
      size_t size = 1 + random() % 700;
      chunks.push_back(body.substr(at, size));
      at += size;
    }
    const std::string response = kChunkedHeader + ChunkedBody(chunks);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < response.size();) {
      size_t size = 1 + random() % 900;
      pieces.push_back(response.substr(at, size));
      at += size;
    }
    SCOPED_TRACE(round);
    ReadOutcome outcome = Read(pieces, false, PeerEnd::kHoldOpen);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.body, body);
  }
}

TEST(HTTPMessageRead, MalformedOrIncompleteResponsesFail) {
  const std::string big = std::to_string(HTTPMessage::kMaxBodyBytes + 1);
  // Several cases send enough data for a careless parser to succeed: "12abc" is followed by 14
  // bytes, so reading it as 12 would give a full body. A size of 3 before "abcdef" leaves "d"
  // where a line end must stand, and a size of 10 is 16 bytes, of which 3 arrive.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no framing", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\nbody"},
      {"other transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nbody"},
      {"closed before the header ends", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"closed before the announced body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n12345678901234"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nabc"},
      {"length past the bound", "HTTP/1.1 200 OK\r\nContent-Length: " + big + "\r\n\r\nabc"},
      {"length that overflows", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc"},
      {"chunk size not hexadecimal", std::string(kChunkedHeader) + "zz\r\nabc\r\n0\r\n\r\n"},
      {"chunk size that overflows", std::string(kChunkedHeader) + "FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"},
      {"chunk size past the bound", std::string(kChunkedHeader) + "100001\r\nabc\r\n0\r\n\r\n"},
      {"chunk data longer than its size", std::string(kChunkedHeader) + "3\r\nabcdef\r\n0\r\n\r\n"},
      {"closed inside a chunk", std::string(kChunkedHeader) + "10\r\nabc"},
      {"closed before the last chunk", std::string(kChunkedHeader) + "3\r\nabc\r\n"},
      {"endless size line", std::string(kChunkedHeader) + std::string(5000, '0')},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.first);
    // The peer closes after sending, so a response that stops too soon ends in a failed read
    // instead of a wait.
    EXPECT_FALSE(Read({entry.second}).ok);
  }
}

TEST(HTTPMessageRead, EndlessHeaderOrBodyStopsAtItsBound) {
  // The peer would send far more than the bounds and keeps the connection
  // open: the read must give up by itself, having read no more than allowed.
  std::string endlessHeader = "HTTP/1.1 200 OK\r\n";
  while (endlessHeader.size() < 200000) endlessHeader += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  MsgConstruction m;
  EXPECT_FALSE(ReadInto(m, {endlessHeader}, false, PeerEnd::kHoldOpen).ok);
  // The failed read leaves its record behind, which shows how much was taken in before giving up.
  EXPECT_LE(m.pktLen, HTTPMessage::kMaxHeaderBytes);

  std::string chunks = kChunkedHeader;
  while (chunks.size() < 2u * HTTPMessage::kMaxMessageBytes) chunks += "ffff\r\n" + std::string(0xffff, 'x') + "\r\n";
  MsgConstruction c;
  EXPECT_FALSE(ReadInto(c, {chunks}, false, PeerEnd::kHoldOpen).ok);
  EXPECT_LE(c.pktLen, HTTPMessage::kMaxMessageBytes);

  MsgConstruction line;
  // The size line after a good chunk needs its own bound. Its zeros never make the value grow, so
  // a check on the number alone would read on.
  EXPECT_FALSE(ReadInto(line, {std::string(kChunkedHeader) + "3\r\nabc\r\n" + std::string(5000, '0')}, false,
                        PeerEnd::kHoldOpen).ok);
}

TEST(HTTPMessageRead, AnAnnouncedLengthOrChunkSizeAloneDoesNotSizeTheBuffer) {
  // Each announces close to a megabyte, sends a few bytes and closes.
  const std::string length = std::to_string(HTTPMessage::kMaxBodyBytes);
  const std::vector<std::string> responses = {
      "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\nabcdefg",
      std::string(kChunkedHeader) + "fffff\r\nabcdefg",
  };
  for (const std::string& response : responses) {
    SCOPED_TRACE(response);
    MsgConstruction m;
    EXPECT_FALSE(ReadInto(m, {response}).ok);
    // The buffer has to grow with the bytes that arrive. A size of fffff claims 1048575 bytes
    // while 7 are sent, and memory must not be set aside on the strength of that claim.
    EXPECT_LT(m.bufLen, 64 * 1024);
  }
}

TEST(HTTPMessageRead, HeaderAndBodyAreBoundedApart) {
  // A header near its own bound does not take room from a body of exactly the body's bound.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
  while (head.size() < HTTPMessage::kMaxHeaderBytes - 2000u) head += "X-Filler: " + std::string(60, 'f') + "\r\n";
  std::string body(HTTPMessage::kMaxBodyBytes, '\0');
  // The multiplication alone would repeat every 256 bytes. The second term changes the pattern
  // every 512, which helps to reveal a block that was lost or put in the wrong place.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + (i >> 9));
  std::vector<std::string> chunks;
  for (size_t at = 0; at < body.size(); at += 0xfff0) chunks.push_back(body.substr(at, 0xfff0));

  // Both framings are tried at exactly the bound and one byte beyond it. In the last case the
  // extra byte is a chunk of its own, so the check must cover the sum of the chunks.
  const struct {
    const char* name;
    std::string response;
    bool ok;
  } cases[] = {
      {"length at the bound", WithLength(head, body), true},
      {"chunks at the bound", head + "Transfer-Encoding: chunked\r\n\r\n" + ChunkedBody(chunks), true},
      {"length past the bound", WithLength(head, body + "x"), false},
      {"chunks past the bound", head + "Transfer-Encoding: chunked\r\n\r\n" + ChunkedBody({body, "x"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOutcome outcome = Read(Split(c.response, 100000), false, PeerEnd::kHoldOpen);
    EXPECT_EQ(outcome.ok, c.ok);
    if (c.ok) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of this size.
      EXPECT_TRUE(outcome.body == body);
    }
  }
}

TEST(HTTPMessageRead, ABufferGrownBySmallReadsIsCopiedLinearly) {
  // The text is not an HTTP response, since DoMsgSocketRead just appends bytes and leaves the
  // parsing to its callers.
  const std::string text(HTTPMessage::kMaxBodyBytes, 'b');
  Exchange exchange({text}, PeerEnd::kHoldOpen);
  ASSERT_TRUE(exchange.connected());
  HTTPMessage reader;
  MsgConstruction m;
  int64_t copied = 0;
  while (m.pktLen < static_cast<int>(text.size())) {
    const int before = m.bufLen;
    const int held = m.pktLen;
    ASSERT_GT(reader.DoMsgSocketRead(64, exchange.socket(), m), 0);
    // A changed buffer size means the bytes held so far had to move, so they are added to the
    // cost. Growth by doubling keeps the sum below twice the final size, as 100 + 200 + 400 stays
    // below 800.
    if (m.bufLen != before) copied += held;
  }
  // Growth by fixed steps would copy about a gigabyte here.
  EXPECT_LE(copied, 2 * static_cast<int64_t>(text.size()));
  EXPECT_TRUE(std::string(m.buf, static_cast<size_t>(m.pktLen)) == text);
}

TEST(HTTPMessageRead, HeadModeStopsOnceTheHeadHasArrived) {
  // The server announces far more than it sends and then goes quiet: only
  // stopping at "</head>" ends the read.
  const std::string page = "<html><head><title>x</title><link rel=\"icon\" href=\"/i.png\"></head><body>";
  MsgConstruction m;
  // Pieces of 9 bytes put "</head" at the end of one and ">" at the start of the next, so the
  // search must also look across the border between reads.
  ReadOutcome plain = ReadInto(m, Split("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + page, 9), true,
                               PeerEnd::kHoldOpen);
  ASSERT_TRUE(plain.ok);
  EXPECT_NE(plain.body.find("</head>"), std::string::npos);
  EXPECT_TRUE(IsPrefix(plain.body, page));

  // A page announced beyond the body's bound is read up to its head's end, but no further
  // than that bound.
  ReadOutcome huge = Read(Split("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n" + page, 9), true,
                          PeerEnd::kHoldOpen);
  ASSERT_TRUE(huge.ok);
  EXPECT_TRUE(IsPrefix(huge.body, page)) << huge.body;
  MsgConstruction headless;
  // This page never closes its head, so the body's bound has to end the read, and reaching it
  // counts as failure.
  EXPECT_FALSE(ReadInto(headless,
                        {"HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n<html><head>" +
                         std::string(2 * HTTPMessage::kMaxBodyBytes, 'p')},
                        true, PeerEnd::kHoldOpen)
                   .ok);
  EXPECT_LE(headless.pktLen - headless.bodyStart, HTTPMessage::kMaxBodyBytes);

  // The first chunk holds 0x20 = 32 bytes. The second claims 0x3e8 = 1000 but just 40 follow, so
  // the read must find the head's end inside an unfinished chunk.
  const std::string chunked = kChunkedHeader + std::string("20\r\n") + page.substr(0, 32) + "\r\n" + "3e8\r\n" +
                              page.substr(32);
  ReadOutcome dechunked = Read(Split(chunked, 5), true, PeerEnd::kHoldOpen);
  ASSERT_TRUE(dechunked.ok);
  EXPECT_NE(dechunked.body.find("</head>"), std::string::npos);
  EXPECT_TRUE(IsPrefix(dechunked.body, page)) << dechunked.body;

  // Without head mode the same server leaves the read waiting: the socket
  // is closed from another thread to end it.
  Exchange exchange({"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + page}, PeerEnd::kHoldOpen);
  ASSERT_TRUE(exchange.connected());
  std::thread closer([&exchange] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    exchange.socket().Close();
  });
  MsgConstruction whole;
  HTTPMessage reader;
  // The body never reaches its announced length, so closing the socket makes the whole read fail,
  // although the head had arrived.
  EXPECT_EQ(reader.ReadMessage(exchange.socket(), whole), 0);
  // The closer thread holds a reference to the exchange and must finish before that goes out of
  // scope.
  closer.join();
}

TEST(HTTPMessageRead, HeadModeBodyEndsWithTheHead) {
  // What follows "</head>" is no part of the head, however it arrives: with the head in one
  // read or in reads of its own.
  const std::string head = "<html><head><title>x</title></head>";
  const std::string page = head + "<body><link rel=\"icon\" href=\"/i.png\"></body></html>";
  const std::string lengthForm = WithLength("HTTP/1.1 200 OK\r\n", page);
  // The split after 20 bytes falls inside the title, so the head is joined from two chunks before
  // its end is found.
  const std::string chunkedForm = kChunkedHeader + ChunkedBody({page.substr(0, 20), page.substr(20)});
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"length, one piece", {lengthForm}},
      {"length, small pieces", Split(lengthForm, 9)},
      {"chunked, one piece", {chunkedForm}},
      {"chunked, small pieces", Split(chunkedForm, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOutcome outcome = Read(c.pieces, true);
    ASSERT_TRUE(outcome.ok);
    // The match is exact: the body includes "</head>" itself and drops the rest, even when both
    // came in one read.
    EXPECT_EQ(outcome.body, head);
  }
  // Without a head's end (in these letters) the page is read whole.
  std::string upper = page;
  // The search for the head's end is case-sensitive, unlike the tag search of GetXMLTagValue. The
  // announced length then ends the read.
  upper.replace(upper.find("</head>"), 7, "</HEAD>");
  ReadOutcome whole = Read({WithLength("HTTP/1.1 200 OK\r\n", upper)}, true);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(whole.body, upper);
}

#if KORVATH_SANITIZERS_ON
// Fuzz-style: mangled responses, whose real check is the sanitizers' (a read past the
// buffer) beside the record's invariants; built only where they are on.
TEST(HTTPMessageRead, GarbageNeverReadsPastTheBuffer) {
  std::mt19937 random(7);
  // Starting from a valid response lets most of the text parse, so the damage reaches the chunk
  // handling and not just the status line.
  const std::string valid = kChunkedHeader + ChunkedBody({"abc", std::string(100, 'q'), "xyz"});
  const std::string alphabet = "0123456789abcdefABCDEF\r\n;: HTTP/1.1 Content-Length:Transfer-Encoding: chunked";
  for (int round = 0; round < 150; ++round) {
    std::string text = valid;
    int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        // The count may run past the end of the text, in which case erase removes what is there.
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, 1 + random() % 4, alphabet[random() % alphabet.size()]); break;
      }
      // An empty text would make the next remainder by its size a division by zero.
      if (text.empty()) text = "H";
    }
    SCOPED_TRACE(round);
    MsgConstruction m;
    // Either outcome is acceptable, so the result is dropped; the record is still checked inside
    // ReadInto.
    ReadInto(m, Split(text, 1 + random() % 40));
    HTTPMessage reader;
    int status = 0;
    // The queries also run after a failed read, when the record may hold a partial header or no
    // buffer.
    reader.IsMessageOK(m, &status);
    reader.GetTagValue(m, "Location:");
    reader.MessageContentType(m);
    int position = 0;
    // Moving on by 5 passes "<LINK", so the next search cannot find the same tag again. The count
    // of 10 limits the rounds.
    for (int i = 0; i < 10 && !reader.GetXMLTagValue(m, "LINK", &position).empty(); ++i) position += 5;
  }
}
#endif  // KORVATH_SANITIZERS_ON

TEST(HTTPMessageRead, SmallReadsAppendAndAZeroReadReadsNothing) {
  Exchange exchange({"abcdef"});
  ASSERT_TRUE(exchange.connected());
  HTTPMessage reader;
  MsgConstruction m;
  // A request for 0 bytes must not even create the buffer.
  EXPECT_EQ(reader.DoMsgSocketRead(0, exchange.socket(), m), 0);
  EXPECT_EQ(m.buf, nullptr);
  int total = 0;
  while (total < 6) {
    // A read may return fewer bytes than asked for, so the loop asks for the remainder until all
    // six are in.
    int got = reader.DoMsgSocketRead(6 - total, exchange.socket(), m);
    ASSERT_GT(got, 0);
    total += got;
  }
  EXPECT_EQ(std::string(m.buf, m.pktLen), "abcdef");
  EXPECT_EQ(m.bufLen, 156);
  EXPECT_EQ(reader.DoMsgSocketRead(1, exchange.socket(), m), 0) << "the peer has closed";
  m.Reset();
  EXPECT_EQ(m.buf, nullptr);
  EXPECT_EQ(m.pktLen, 0);
}

// Queries run on a response read from a socket.
class HTTPMessageQuery : public ::testing::Test {
 protected:
  // Clears the previous response first, so one test can load several. A failed ASSERT leaves just
  // this function, and the test goes on with what was read.
  void Load(const std::string& response) {
    m_.Reset();
    ASSERT_TRUE(ReadInto(m_, {response}).ok);
  }
  HTTPMessage reader_;
  MsgConstruction m_;
};

TEST_F(HTTPMessageQuery, StatusLine) {
  struct Case {
    const char* response;
    bool ok;
    int status;
  };
  // Several spaces before the number are skipped, and 2000 is read in full instead of being taken
  // for 200. Text in place of the number gives 0, as does a first line without one, even with a
  // 200 on the next line. A number too large is held at 2147483647.
  const Case cases[] = {
      {"HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n", false, 301},
      {"HTTP/1.1     200 OK\r\nContent-Length: 0\r\n\r\n", true, 200},
      {"HTTP/1.0 200\r\nContent-Length: 0\r\n\r\n", true, 200},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", false, 2000},
      {"HTTP/1.1 OK 200\r\nContent-Length: 0\r\n\r\n", false, 0},
      {"HTTP/1.1\r\nServer: x 200\r\nContent-Length: 0\r\n\r\n", false, 0},
      {"HTTP/1.1 99999999999999999999 Big\r\nContent-Length: 0\r\n\r\n", false, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    Load(c.response);
    // The starting value is none of the expected ones, so a status that was never written shows
    // up.
    int status = -7;
    EXPECT_EQ(reader_.IsMessageOK(m_, &status), c.ok);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reader_.IsMessageOK(m_, nullptr), c.ok);
  }

  Load("XTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  int untouched = 77;
  // Text that does not begin as HTTP leaves the caller's status alone, unlike an HTTP line without
  // a number, which sets it to 0.
  EXPECT_FALSE(reader_.IsMessageOK(m_, &untouched));
  EXPECT_EQ(untouched, 77);
  MsgConstruction nothing;
  EXPECT_FALSE(reader_.IsMessageOK(nothing, &untouched));
  EXPECT_EQ(untouched, 77);
}

TEST_F(HTTPMessageQuery, HeaderValues) {
  // The body holds a second Location line to show that the search ends with the header. That line
  // is 29 bytes long, which is the Content-Length expected below.
  Load(WithLength("HTTP/1.1 302 Found\r\nlocation: http://b.test/\r\nContent-Type:  image/png \r\n",
                  "Location: http://body.test/\r\n"));
  // GetTagValue returns everything after the colon, with the leading space, so callers must trim
  // it. MessageContentType removes the spaces on both sides.
  EXPECT_EQ(reader_.GetTagValue(m_, "Location:"), " http://b.test/");
  EXPECT_EQ(reader_.GetTagValue(m_, "Content-Length:"), " 29");
  EXPECT_EQ(reader_.GetTagValue(m_, "Server:"), "");
  EXPECT_EQ(reader_.GetTagValue(m_, ""), "");
  EXPECT_EQ(reader_.MessageContentType(m_), "image/png");

  // A value in the body is no header value; a bare line feed ends a value.
  Load("HTTP/1.1 301 Moved\nContent-Length: 27\n\nLocation: http://evil.test/");
  EXPECT_EQ(reader_.GetTagValue(m_, "Location:"), "");
  EXPECT_EQ(reader_.MessageContentType(m_), "");
  Load("HTTP/1.1 301 Moved\nLocation: http://a.test/x\nContent-Length: 0\n\n");
  EXPECT_EQ(reader_.GetTagValue(m_, "Location:"), " http://a.test/x");
  Load("HTTP/1.1 301 Moved\r\nLocation:\r\nContent-Length: 0\r\n\r\n");
  // An empty value and a missing header give the same result, so a caller cannot tell them apart.
  EXPECT_EQ(reader_.GetTagValue(m_, "Location:"), "");
}

TEST_F(HTTPMessageQuery, TagsAreFoundInTheBodyInAnyCase) {
  const std::string body =
      "<html><head><LINK rel=\"stylesheet\" href=\"a.css\"><link rel=\"icon\" href=\"/i.png\"></head>";
  // The header has a Link line of its own, which the tag search must pass over because it begins
  // at the body.
  const std::string header = "HTTP/1.1 200 OK\r\nLink: <x>\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Load(header + body);
  int position = 0;
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", &position), "<LINK rel=\"stylesheet\" href=\"a.css\">");
  // The position counts from the start of the buffer and not of the body, so the header's size is
  // part of it.
  EXPECT_EQ(position, static_cast<int>(header.size() + body.find("<LINK")));
  // Skips the 5 characters of "<LINK"; without this the next search would return the same tag.
  position += 5;
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "link", &position), "<link rel=\"icon\" href=\"/i.png\">");
  EXPECT_EQ(position, static_cast<int>(header.size() + body.find("<link")));
  int last = position + 5;
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", &last), "");
  EXPECT_EQ(last, position + 5) << "left unchanged when nothing is found";
  // Without a position the search starts at the body, so it finds the first tag again.
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", nullptr), "<LINK rel=\"stylesheet\" href=\"a.css\">");

  // A start beyond the received text or below zero finds nothing.
  int outside = m_.pktLen + 1;
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", &outside), "");
  int negative = -3;
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", &negative), "");

  Load(WithLength("HTTP/1.1 200 OK\r\n", "<p><link rel=\"ic"));
  EXPECT_EQ(reader_.GetXMLTagValue(m_, "LINK", nullptr), "<link rel=\"ic") << "a tag without its end runs to the end";
}

// Walking the header shows nothing and changes nothing, whatever state the record is in.
TEST_F(HTTPMessageQuery, DisplayHeaderLeavesTheRecordAsItWas) {
  // Writes out the record's numbers and the buffer to its full size, so a change behind the
  // received text is noticed as well.
  auto state = [](const MsgConstruction& m) {
    return std::to_string(m.readStage) + " " + std::to_string(m.pktLen) + " " + std::to_string(m.lenLeft) + " " +
           std::to_string(m.bufLen) + " " + std::to_string(m.bodyStart) + " " + std::to_string(m.chunkStart) + " " +
           (m.buf ? std::string(m.buf, static_cast<size_t>(m.bufLen)) : std::string("<none>"));
  };
  // The header mixes both kinds of line end and has a name without a value, so the walk meets each
  // of them.
  Load(WithLength("HTTP/1.1 200 OK\r\nServer: s\nX-Empty:\r\n", "<html></html>"));
  const std::string read = state(m_);
  reader_.DisplayHeader(m_);
  EXPECT_EQ(state(m_), read);
  EXPECT_EQ(reader_.GetTagValue(m_, "Server:"), " s");

  MsgConstruction empty;
  reader_.DisplayHeader(empty);
  EXPECT_EQ(state(empty), "0 0 0 0 0 0 <none>");

  // A header that never ended, and a body start beyond the text.
  const std::string partial = "HTTP/1.1 200 OK\r\nServer: s";
  // A body start of 0 stands for a header whose end was never found. The other value lies 40 bytes
  // past the 26 received, so the walk must not trust it as a limit.
  for (int bodyStart : {0, static_cast<int>(partial.size()) + 40}) {
    MsgConstruction odd;
    // The space is requested before the copy because a fresh record has no buffer, with one byte
    // more than the text needs.
    ASSERT_TRUE(odd.CheckSpaceFree(static_cast<int>(partial.size()) + 1));
    std::memcpy(odd.buf, partial.data(), partial.size());
    odd.pktLen = static_cast<int>(partial.size());
    odd.bodyStart = bodyStart;
    const std::string before = state(odd);
    reader_.DisplayHeader(odd);
    EXPECT_EQ(state(odd), before);
  }
}

}  // namespace
