// The texts the console writes to a gateway: requests and VI_ZARA frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/gateway/GatewayRequest.h"
#include "plugin/gateway/gwsession_test_support.h"
#include "support/python_oracle.h"

namespace {

TEST(GatewayWire, ThePollRequestLineByLine) {
  // The length is right-aligned in five columns, so the 9 bytes of "CMD=POLL\n" give four spaces
  // and a 9. Lines end in a bare line feed, and the blank line separates the header from the body.
  EXPECT_EQ(GatewayRequest::Build("10.0.0.1", "CMD=POLL\n"),
            "POST http://10.0.0.1/fakeurl.htm HTTP/1.1\n"
            "User-Agent: Quillane Manager/1.3\n"
            "Content-Type: application/x-www-form-urlencoded\n"
            "Content-Length:     9\n"
            "Connection: Keep-Alive\n"
            "\n"
            "CMD=POLL\n");
}

// Short lengths are padded on the left, as 15 becomes three spaces and 15. A six-digit length such
// as 100000 widens the field instead of losing a digit, because a cut number would misstate the
// body's size.
TEST(GatewayWire, TheLengthFieldIsFiveWideAndNeverCut) {
  struct Case {
    size_t length;
    const char* field;
  };
  const Case cases[] = {{0, "Content-Length:     0\n"},     {15, "Content-Length:    15\n"},
                        {99999, "Content-Length: 99999\n"}, {100000, "Content-Length: 100000\n"},
                        {123456, "Content-Length: 123456\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string request = GatewayRequest::Build("10.0.0.1", std::string(c.length, 'x'));
    EXPECT_NE(request.find(c.field), std::string::npos);
    // The bodies here are made of 'x' alone, so the first double line feed can only be the
    // header's end. Skipping its 2 bytes leaves the count of body bytes, which is 0 for the empty
    // body.
    const size_t blank = request.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(request.size() - (blank + 2), c.length);
  }
}

TEST(GatewayWire, HeaderPlaceholderSitsAtTheLengthField) {
  // The buffer starts with other text, so the offset has to be an index into the whole string and
  // not into the header alone.
  std::string hbuf = "prefix";
  int offset = -1;
  GatewayRequest::BuildHeader("1.2.3.4", hbuf, offset);
  EXPECT_EQ(hbuf.substr(static_cast<size_t>(offset), 6), "nnnnn\n");
  // "Content-Length: " is 16 characters long, so the placeholder must follow it directly.
  EXPECT_EQ(hbuf.substr(static_cast<size_t>(offset) - 16, 16), "Content-Length: ");
  GatewayRequest::SetContentLength(hbuf, offset, 42);
  // The number is written over the five placeholder characters, so the text keeps its length and
  // the line feed stays in place.
  EXPECT_EQ(hbuf.substr(static_cast<size_t>(offset), 6), "   42\n");
  // An offset outside the text changes nothing.
  const std::string before = hbuf;
  // Only two characters remain after this offset, too few for the five-wide field.
  GatewayRequest::SetContentLength(hbuf, static_cast<int>(hbuf.size()) - 2, 7);
  GatewayRequest::SetContentLength(hbuf, -1, 7);
  EXPECT_EQ(hbuf, before);
}

// A value is cut at its first line feed, carriage return or zero byte, and AddLine then writes its
// own line feed. An empty value still gets its line.
TEST(GatewayWire, AValueCannotAddLinesToARequest) {
  std::string body;
  GatewayRequest::AddLine(body, "MATCH_NAME=", "pc\nCMD=CTL_CONNECT");
  GatewayRequest::AddLine(body, "CSPEC=", "room\r\nX=1");
  // The explicit length of 7 carries the zero byte and "bob" into the string; built from the
  // literal alone it would stop at "ann".
  GatewayRequest::AddLine(body, "USER=", std::string("ann\0bob", 7));
  GatewayRequest::AddLine(body, "EMPTY=", "");
  EXPECT_EQ(body, "MATCH_NAME=pc\nCSPEC=room\nUSER=ann\nEMPTY=\n");
  // Nor the gateway's address, written into the request line.
  const std::string request = GatewayRequest::Build("10.0.0.1\nX-Injected: 1", "CMD=POLL\n");
  // The address is cut at its line feed, and the path and HTTP version still follow what is left
  // of it.
  EXPECT_EQ(request.substr(0, request.find('\n')), "POST http://10.0.0.1/fakeurl.htm HTTP/1.1");
  EXPECT_EQ(request.find("X-Injected"), std::string::npos);
}

TEST(GatewayWire, ProtocolVersionLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  // A major number below 1 is raised to 1 while the minor is kept, so "0.5" gives 1.5. A missing
  // or unreadable minor becomes 0, null and empty text give 1.0, and an oversized major is held at
  // 999999999.
  const Case cases[] = {{"1.1", "PROTOCOL_VER=1.1"}, {"0.5", "PROTOCOL_VER=1.5"}, {"2", "PROTOCOL_VER=2.0"},
                        {"", "PROTOCOL_VER=1.0"},    {"3.x", "PROTOCOL_VER=3.0"}, {nullptr, "PROTOCOL_VER=1.0"},
                        {"99999999999.2", "PROTOCOL_VER=999999999.2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(GatewayRequest::ProtocolVersionLine(c.text), c.line);
  }
  EXPECT_EQ(GatewayRequest::ProtocolVersionLine(GatewayRequest::kProtocolVersion), "PROTOCOL_VER=1.1");
}

TEST(GatewayWire, TheFrameOfThreeBytes) {
  // The 42 counts everything after the blank line: 6 bytes each for the CID, SEQ and LEN lines, 15
  // for CRC and 9 for DATA. Each data byte is raised by 42, so 'a' (0x61) goes out as 0x8B.
  EXPECT_EQ(GatewayRequest::Frame(7, 1, "abc", 3),
            "VI_ZARA\nContent-Length: 42\n\n"
            "CID=7\nSEQ=1\nCRC=3403398717\nLEN=3\nDATA=\x8B\x8C\x8D\n");
  // 0xD6 + 42 is 0: escaped as '=' and 64.
  const unsigned char zero = 0xD6;
  const std::string frame = GatewayRequest::Frame(7, 2, &zero, 1);
  // The first '=' ends the key and the second is the escape mark, with '@' (64) standing for the
  // zero.
  EXPECT_NE(frame.find("\nDATA==@\n"), std::string::npos);
  // With no bytes to send, or no data pointer, the result is an empty string and not a frame with
  // LEN=0.
  EXPECT_TRUE(GatewayRequest::Frame(7, 1, "abc", 0).empty());
  EXPECT_TRUE(GatewayRequest::Frame(7, 1, nullptr, 3).empty());
}

// Python reads the console's frames from the wire description alone: the
// header, the five lines in order, yEnc undone by hand, zlib's checksum.
TEST(GatewayWire, FramesReadBackByPython) {
  if (!oracle::havePython()) GTEST_SKIP() << "python3 is not available";
  // Each 0xD6 byte needs an escape, so the 928-byte packet doubles to 1856 coded bytes.
  std::vector<std::string> packets = {"abc", std::string(1, '\0'), std::string(928, '\xD6')};
  std::string every;
  // One packet holds each byte value once, so it meets every value that has to be escaped.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  packets.push_back(every);
  uint32_t seed = 7;
  for (size_t n : {2, 5, 300, 927}) {
    std::string p;
    // The shift leaves 9 bits of the 32-bit seed and the cast keeps the low 8. The fixed starting
    // seed makes the packets the same on each run.
    for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23));
    packets.push_back(p);
  }
  std::vector<std::string> frames;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Connection ids from 4000000000 upwards do not fit a signed 32-bit integer, so printing them
    // as signed would show here.
    frames.push_back(GatewayRequest::Frame(static_cast<uint32_t>(4000000000u + i), static_cast<uint32_t>(i + 1),
                                           packets[i].data(), static_cast<int>(packets[i].size())));
  }
  // Splitting at most four times keeps the DATA line whole, and splitting each line at its first
  // '=' keeps the escape marks in the data. The frame's CRC lacks the final inversion that zlib
  // applies, hence the exclusive or.
  const std::string script = std::string(oracle::kReadPieces) +
                             "import zlib\n"
                             "for f in pieces:\n"
                             "    head, body = f.split(b'\\n\\n', 1)\n"
                             "    lines = head.split(b'\\n')\n"
                             "    assert lines[0] == b'VI_ZARA' and len(lines) == 2\n"
                             "    assert lines[1] == b'Content-Length: %d' % len(body)\n"
                             "    assert body.endswith(b'\\n')\n"
                             "    fields = body[:-1].split(b'\\n', 4)\n"
                             "    keys = [x.split(b'=', 1)[0] for x in fields]\n"
                             "    assert keys == [b'CID', b'SEQ', b'CRC', b'LEN', b'DATA'], keys\n"
                             "    v = dict(x.split(b'=', 1) for x in fields)\n"
                             "    coded = v[b'DATA']\n"
                             "    assert b'\\n' not in coded and b'\\r' not in coded\n"
                             "    out = bytearray()\n"
                             "    i = 0\n"
                             "    while i < len(coded):\n"
                             "        c = coded[i]\n"
                             "        if c == 0x3D:\n"
                             "            i += 1\n"
                             "            c = (coded[i] - 64) % 256\n"
                             "        out.append((c - 42) % 256)\n"
                             "        i += 1\n"
                             "    assert int(v[b'LEN']) == len(out)\n"
                             "    assert int(v[b'CRC']) == zlib.crc32(bytes(out)) ^ 0xFFFFFFFF\n"
                             "    print('%s %s %s' % (v[b'CID'].decode(), v[b'SEQ'].decode(), out.hex()))\n";
  const std::vector<std::string> lines = oracle::runPython(script, oracle::packPieces(frames));
  // The script prints a frame's line after checking it, so a frame that breaks an assertion leaves
  // too few lines. Stopping here keeps the loop below from indexing past them.
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up from becoming negative digit indexes.
    for (unsigned char c : packets[i]) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    EXPECT_EQ(lines[i], std::to_string(4000000000u + i) + " " + std::to_string(i + 1) + " " + hex) << i;
  }
}

}  // namespace
