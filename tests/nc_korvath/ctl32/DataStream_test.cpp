/*
 * Pins down the byte encoding that DataStream writes and the way it and NCData read it back.
 * Writers append at the end while readers move a position of their own, so the tests watch
 * content, length, extent and position side by side. One table holds encodings and another
 * truncated inputs, each run through a common loop. The remaining tests cover views over the
 * caller's memory, growth, copies and failed reads, whose failure lasts until Rewind, and end with
 * the ownership of bitmap data.
 */
#include "nc_korvath/ctl32/DataStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nc_korvath/ctl32/BitmapInfo.h"
#include "nc_korvath/ctl32/NCData.h"
#include "nc_korvath/ctl32/QDRString.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the whole content whatever the read position. An empty stream is handled apart, so that no
// arithmetic is done on a Data() with nothing behind it.
Bytes Content(const DataStream& ds) {
  return ds.Length() > 0 ? Bytes(ds.Data(), ds.Data() + ds.Length()) : Bytes();
}

// Encodings written to an empty stream, checked byte for byte.
struct Vector {
  const char* name;
  std::function<void(DataStream&)> write;
  Bytes bytes;
};

// Three bytes, so a bitmap made from them may state a size of at most 3.
const unsigned char kPixels[] = {0xAA, 0xBB, 0xCC};

// Integers go out low byte first, so 0x01020304 becomes 04 03 02 01. A long takes 4 bytes even
// where the platform gives it 8. Texts end in a NUL, and a null text is written like an empty one,
// as a single 0. A RECT goes out as top, left, right, bottom. A bitmap without data is written
// with size 0, whatever size was stated.
std::vector<Vector> Vectors() {
  return {
      {"int, unsigned short and a text",
       [](DataStream& ds) { ds << 1 << static_cast<unsigned short>(2) << "ab"; },
       {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x62, 0x00}},
      {"negative int", [](DataStream& ds) { ds << INT_MIN << -2; },
       {0x00, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"long is 4 bytes", [](DataStream& ds) { ds << -2L << 0x01020304L; },
       {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}},
      {"unsigned long is 4 bytes", [](DataStream& ds) { ds << 0xFFFFFFFFUL; }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"unsigned int", [](DataStream& ds) { ds << 0x01020304u; }, {0x04, 0x03, 0x02, 0x01}},
      {"shorts", [](DataStream& ds) { ds << static_cast<short>(-1) << static_cast<short>(0x1234); },
       {0xFF, 0xFF, 0x34, 0x12}},
      {"chars", [](DataStream& ds) { ds << 'x' << static_cast<unsigned char>(0xAB); }, {0x78, 0xAB}},
      {"bools", [](DataStream& ds) { ds << true << false; }, {0x01, 0x00}},
      {"null and empty texts", [](DataStream& ds) { ds << static_cast<const char*>(nullptr) << ""; },
       {0x00, 0x00}},
      {"QDRString", [](DataStream& ds) { ds << QDRString("hi"); }, {0x68, 0x69, 0x00}},
      {"RECT, top first", [](DataStream& ds) { ds << RECT{1, 2, 3, 4}; },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x04, 0, 0, 0}},
      {"SIZE", [](DataStream& ds) { ds << SIZE{5, -6}; }, {0x05, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0xFF}},
      {"POINT", [](DataStream& ds) { ds << POINT{7, 8}; }, {0x07, 0, 0, 0, 0x08, 0, 0, 0}},
      {"CBitmapInfo", [](DataStream& ds) { ds << CBitmapInfo(2, 1, 0, 3, kPixels); },
       {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
      {"CBitmapInfo without data", [](DataStream& ds) { ds << CBitmapInfo(9, 9, 7, 3, nullptr); },
       {0x09, 0, 0, 0, 0x09, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0, 0, 0}},
      {"another stream's whole content, whatever its position",
       [](DataStream& ds) {
         DataStream other;
         other << 'a' << 'b';
         char c;
         // Moves the other stream to position 1. If the write below took the unread rest only, 'a'
         // would be missing.
         other >> c;
         ds << other;
       },
       {0x61, 0x62}},
      {"the stream itself", [](DataStream& ds) { ds << 'q' << 'r' << ds; }, {0x71, 0x72, 0x71, 0x72}},
  };
}

TEST(DataStream, WritesThePayloadEncoding) {
  for (const Vector& v : Vectors()) {
    DataStream ds;
    v.write(ds);
    EXPECT_EQ(Content(ds), v.bytes) << v.name;
    EXPECT_EQ(ds.Length(), static_cast<int>(v.bytes.size())) << v.name;
    EXPECT_EQ(ds.Extent(), ds.Length()) << v.name;  // grows by exactly what is written
    EXPECT_EQ(ds.Tell(), 0) << v.name;              // writers never move the read position
    EXPECT_TRUE(ds.IsA()) << v.name;
  }
}

TEST(DataStream, ReadsBackWhatItWrote) {
  DataStream out;
  out << -5 << 'c' << "text" << -7L << static_cast<short>(-3) << RECT{1, -2, 3, -4} << SIZE{10, 20}
      << POINT{-1, 1} << QDRString("qdr") << 4000000000u << static_cast<unsigned char>(200) << 4000000001UL
      << static_cast<unsigned short>(65535) << CBitmapInfo(2, 1, 5, 3, kPixels) << true;

  // This is a view of out's buffer, and text later points into it too, so out must stay alive and
  // unchanged until the checks are done.
  NCData in(out.Data(), out.Length());
  // The bytes carry no type marks, so the values must be read in exactly the order in which they
  // were written.
  int i = 0;
  char c = 0;
  const char* text = nullptr;
  long l = 0;
  short s = 0;
  RECT r{};
  SIZE sz{};
  POINT p{};
  QDRString q;
  unsigned int ui = 0;
  unsigned char uc = 0;
  unsigned long ul = 0;
  unsigned short us = 0;
  CBitmapInfo bmp;
  bool b = false;
  in >> i >> c >> text >> l >> s >> r >> sz >> p >> q >> ui >> uc >> ul >> us >> bmp >> b;
  EXPECT_EQ(i, -5);
  EXPECT_EQ(c, 'c');
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(l, -7L);  // sign-extended where long is 8 bytes
  EXPECT_EQ(s, -3);
  // The stream holds top before left; this shows that the reader undoes the swap.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{1, -2, 3, -4}));
  EXPECT_EQ(sz.cx, 10);
  EXPECT_EQ(sz.cy, 20);
  EXPECT_EQ(p.x, -1);
  EXPECT_EQ(p.y, 1);
  EXPECT_STREQ(q.c_str(), "qdr");
  // 4000000000 and 4000000001 do not fit a signed 32-bit number, so a sign-extended read would
  // show, above all where unsigned long has 8 bytes.
  EXPECT_EQ(ui, 4000000000u);
  EXPECT_EQ(uc, 200);
  EXPECT_EQ(ul, 4000000001UL);
  EXPECT_EQ(us, 65535);
  EXPECT_TRUE(bmp == CBitmapInfo(2, 1, 5, 3, kPixels));
  EXPECT_TRUE(b);
  // No byte is left over: the readers took just what the writers put in.
  EXPECT_EQ(in.Tell(), in.Length());
  EXPECT_TRUE(in.IsA());
  EXPECT_FALSE(in.Failed());
}

// A read that would pass the content fails cleanly, whatever its type.
struct ShortRead {
  const char* name;
  Bytes bytes;
  // Gives the target a value that is not the expected one, reads once and tells whether the read
  // cleared it.
  std::function<bool(DataStream&)> readGivesZero;
};

// Most inputs stop just short: 3 of 4 bytes for int, 7 of 8 for SIZE, 15 of 16 for RECT and the
// bitmap head. POINT gets 4 of 8, so the failure falls on y. A bitmap succeeds or fails as a
// whole: with size 4 and 3 bytes left, or size -1, it ends up empty and the position is 0. The
// size 0x7FFFFFFF would overflow an int if a position were added to it.
std::vector<ShortRead> ShortReads() {
  return {
      {"int", {1, 2, 3}, [](DataStream& ds) { int v = 9; ds >> v; return v == 0; }},
      {"long", {1, 2, 3}, [](DataStream& ds) { long v = 9; ds >> v; return v == 0; }},
      {"unsigned long", {1}, [](DataStream& ds) { unsigned long v = 9; ds >> v; return v == 0; }},
      {"unsigned int", {}, [](DataStream& ds) { unsigned int v = 9; ds >> v; return v == 0; }},
      {"short", {1}, [](DataStream& ds) { short v = 9; ds >> v; return v == 0; }},
      {"unsigned short", {1}, [](DataStream& ds) { unsigned short v = 9; ds >> v; return v == 0; }},
      {"char", {}, [](DataStream& ds) { char v = 9; ds >> v; return v == 0; }},
      {"unsigned char", {}, [](DataStream& ds) { unsigned char v = 9; ds >> v; return v == 0; }},
      {"bool", {}, [](DataStream& ds) { bool v = true; ds >> v; return !v; }},
      {"RECT", Bytes(15, 1), [](DataStream& ds) { RECT v{9, 9, 9, 9}; ds >> v; return v.bottom == 0; }},
      {"SIZE", Bytes(7, 1), [](DataStream& ds) { SIZE v{9, 9}; ds >> v; return v.cy == 0; }},
      {"POINT", Bytes(4, 1), [](DataStream& ds) { POINT v{9, 9}; ds >> v; return v.y == 0; }},
      {"text without a NUL, as a pointer", {'a', 'b'},
       [](DataStream& ds) { const char* v = "x"; ds >> v; return v == nullptr; }},
      {"text without a NUL, through a pointer to pointer", {'a', 'b'},
       [](DataStream& ds) { const char* v = "x"; ds >> &v; return v == nullptr; }},
      {"text without a NUL, as a copy", {'a'},
       [](DataStream& ds) { char* v = nullptr; ds >> &v; return v == nullptr; }},
      {"text without a NUL, into a QDRString", {'a', 'b'},
       [](DataStream& ds) { QDRString v("stale"); ds >> v; return v.IsEmpty(); }},
      {"bitmap head", Bytes(15, 0),
       [](DataStream& ds) { CBitmapInfo v(1, 1, 1, 3, kPixels); ds >> v; return v == CBitmapInfo(); }},
      {"bitmap size beyond the data", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xAA, 0xBB, 0xCC},
       [](DataStream& ds) { CBitmapInfo v; ds >> v; return v == CBitmapInfo() && ds.Tell() == 0; }},
      {"negative bitmap size", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
       [](DataStream& ds) { CBitmapInfo v; ds >> v; return v == CBitmapInfo() && ds.Tell() == 0; }},
      {"huge bitmap size", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
       [](DataStream& ds) { CBitmapInfo v; ds >> v; return v.m_pData == nullptr && v.m_iSize == 0; }},
  };
}

TEST(DataStream, ShortReadsFailCleanly) {
  for (const ShortRead& c : ShortReads()) {
    // An exact-size heap block, so that any read past it is caught.
    unsigned char* block = static_cast<unsigned char*>(std::malloc(c.bytes.size() + 1));
    // An empty vector may give a null data(), which memcpy does not accept even for a length of 0.
    if (!c.bytes.empty()) std::memcpy(block, c.bytes.data(), c.bytes.size());
    NCData ds(block, static_cast<int>(c.bytes.size()));
    EXPECT_TRUE(c.readGivesZero(ds)) << c.name;
    EXPECT_TRUE(ds.Failed()) << c.name;
    EXPECT_FALSE(ds.IsA()) << c.name;
    EXPECT_LE(ds.Tell(), ds.Length()) << c.name;
    // ds is a view and does not own the block, so the test frees it, after the last use of ds.
    std::free(block);
  }
}

TEST(DataStream, FailureSticksUntilRewind) {
  // Too few bytes for an int but enough for the single byte tried next, so that second read can
  // fail only because of the first.
  const unsigned char bytes[] = {7, 0, 0};
  NCData ds(bytes, 3);
  int i = 1;
  ds >> i;
  EXPECT_TRUE(ds.Failed());
  unsigned char c = 1;
  ds >> c;  // enough bytes for it, but the fields after a failed one are not trusted
  EXPECT_EQ(c, 0);
  // A failed read consumes nothing.
  EXPECT_EQ(ds.Tell(), 0);
  // Clears the failure along with the position, so the same bytes can be read again.
  ds.Rewind();
  EXPECT_FALSE(ds.Failed());
  ds >> c;
  EXPECT_EQ(c, 7);
  EXPECT_TRUE(ds.IsA());
  ds.Seek(10);  // a position past the content is not readable
  EXPECT_FALSE(ds.IsA());
  ds >> c;
  EXPECT_TRUE(ds.Failed());
  // Preset to a real address, so that null can come only from the failed read. Asking for the
  // current position fails like any other read.
  const void* at = &bytes;
  ds >> at;
  EXPECT_EQ(at, nullptr);
}

TEST(DataStream, ReadsOfTheExactRemainderSucceed) {
  // Three bytes of text, a bitmap head of four 4-byte fields (2, 0, 0 and size 1) and one data
  // byte make 20 in all. Both reads end exactly at the border, which a check that is off by one
  // would refuse.
  const unsigned char bytes[] = {'h', 'i', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x5A};
  NCData ds(bytes, sizeof bytes);
  const char* text = nullptr;
  CBitmapInfo bmp;
  ds >> text >> bmp;
  EXPECT_STREQ(text, "hi");
  EXPECT_EQ(text, reinterpret_cast<const char*>(bytes));  // a pointer into the buffer, no copy
  EXPECT_EQ(bmp.m_uiWidth, 2u);
  ASSERT_EQ(bmp.m_iSize, 1);
  EXPECT_EQ(bmp.m_pData[0], 0x5A);
  EXPECT_TRUE(ds.IsA());
  EXPECT_EQ(ds.Tell(), ds.Length());
}

TEST(DataStream, TextReaders) {
  // The texts start at 0, 3, 5, 7 and 9, each read below in a different way.
  const unsigned char bytes[] = {'a', 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 0xFF};
  NCData ds(bytes, sizeof bytes);
  const void* here = nullptr;
  const void* again = nullptr;
  ds >> here >> again;
  EXPECT_EQ(here, bytes);
  EXPECT_EQ(here, again);  // does not advance
  const char* p = nullptr;
  ds >> p;
  EXPECT_EQ(p, reinterpret_cast<const char*>(bytes));
  EXPECT_EQ(ds.Tell(), 3);  // just after the NUL
  char* copy = nullptr;
  // The address of a char* asks for a copy that the caller has to release with free, unlike the
  // const char* above, which points into the buffer.
  ds >> &copy;
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "c");
  EXPECT_NE(copy, reinterpret_cast<const char*>(bytes + 3));
  std::free(copy);
  QDRString viaNc("stale");
  ds >> viaNc;  // NCData's own string read
  EXPECT_STREQ(viaNc.c_str(), "d");
  DataStream& base = ds;
  QDRString viaBase;
  base >> viaBase;  // dispatches to NCData's read
  EXPECT_STREQ(viaBase.c_str(), "e");
  DataStream plain(sizeof bytes, static_cast<const void*>(bytes));
  // Offset 9 is the start of "f". Its NUL is at 10, so the read ends at 11, before the last byte.
  plain.Seek(9);
  QDRString viaPlain;
  plain >> viaPlain;
  EXPECT_STREQ(viaPlain.c_str(), "f");
  EXPECT_EQ(plain.Tell(), 11);
}

TEST(DataStream, BoolReadsAnyNonZeroByteAsTrue) {
  // The writer puts out just 0 and 1, but a reader has to take 2 and 0xFF from elsewhere as true
  // too.
  const unsigned char bytes[] = {0, 1, 2, 0xFF};
  NCData ds(bytes, sizeof bytes);
  bool b[4];
  ds >> b[0] >> b[1] >> b[2] >> b[3];
  EXPECT_FALSE(b[0]);
  EXPECT_TRUE(b[1]);
  EXPECT_TRUE(b[2]);
  EXPECT_TRUE(b[3]);
}

TEST(DataStream, ViewsWrapTheCallersBytes) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  // The length comes first here, where other tests pass the data first.
  NCData view(5, bytes);
  EXPECT_EQ(view.Length(), 5);
  EXPECT_EQ(view.Extent(), 5);
  EXPECT_FALSE(view.IsOwner());
  EXPECT_EQ(view.Data(), bytes);
  unsigned char b = 0;
  for (int k = 0; k < 5; ++k) view >> b;
  EXPECT_EQ(b, 5);
  // Reading up to the very end leaves the stream valid; only a read beyond it would fail.
  EXPECT_TRUE(view.IsA());
  EXPECT_EQ(view.Tell(), 5);

  // No bytes at a null address make a valid, empty stream.
  NCData none(0, static_cast<const void*>(nullptr));
  EXPECT_TRUE(none.IsA());
  EXPECT_EQ(none.Length(), 0);
}

TEST(DataStream, AViewNeverReallocatesTheCallersBlock) {
  // A block that is not even from the heap: growing it in place would be fatal.
  unsigned char block[2048];
  std::memset(block, 0x11, sizeof block);
  DataStream view(2048, static_cast<void*>(block));
  // Drops the content but keeps the block, so all 2048 bytes can be written again.
  view.Clear();
  // Leaves 2 bytes free, too few for the 4-byte int that follows: 2046 + 4 = 2050.
  const Bytes head(2046, 0x22);
  view.Append(2046, head.data());
  EXPECT_EQ(view.Data(), block);  // written in place while it fits
  EXPECT_FALSE(view.IsOwner());
  view << 0x33333333;
  // The extent grows by the 4 bytes written, from 2048 to 2052, and not to the 2050 in use.
  EXPECT_EQ(view.Extent(), 2052);
  EXPECT_EQ(view.Length(), 2050);
  EXPECT_TRUE(view.IsOwner());  // the content moved to a block of the stream's own
  EXPECT_NE(view.Data(), block);
  EXPECT_EQ(view.Data()[2045], 0x22);
  EXPECT_EQ(view.Data()[2049], 0x33);
  EXPECT_EQ(block[2045], 0x22);  // the caller's block is untouched past what fitted
  EXPECT_EQ(block[2046], 0x11);
  EXPECT_TRUE(view.IsA());

  unsigned char small[4] = {9, 9, 9, 9};
  NCData reserved(4, small);
  // Room for 64 bytes cannot come from the caller's 4, so this also moves the content to another
  // block, before anything is written.
  reserved.Reserve(64);
  EXPECT_EQ(reserved.Extent(), 64);
  EXPECT_NE(reserved.Data(), small);
  EXPECT_EQ(Content(reserved), (Bytes{9, 9, 9, 9}));
}

TEST(DataStream, ClearKeepsTheReadPosition) {
  DataStream ds;
  ds << 1 << 2;
  ds.Seek(3);
  ds.Clear();
  // The position is now past the empty content, so the stream is invalid until Rewind. The 8 bytes
  // stay reserved for later writes.
  EXPECT_EQ(ds.Tell(), 3);
  EXPECT_FALSE(ds.IsA());
  ds.Rewind();
  EXPECT_TRUE(ds.IsA());
  EXPECT_EQ(ds.Extent(), 8);
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataStream, CopyKeepsThePositionAndAssignmentRewinds) {
  DataStream src;
  src << 10 << 20;
  int v = 0;
  // Moves src to 4, without which a kept position and a rewound one would both be 0.
  src >> v;
  DataStream copy(src);
  EXPECT_EQ(copy.Tell(), 4);
  EXPECT_TRUE(copy.IsOwner());
  EXPECT_NE(copy.Data(), src.Data());
  // Reads on from position 4 in the copy's own block and so gets the second value.
  copy >> v;
  EXPECT_EQ(v, 20);

  DataStream assigned;
  assigned << 'x';
  assigned = src;
  EXPECT_EQ(assigned.Tell(), 0);
  EXPECT_EQ(Content(assigned), Content(src));
  EXPECT_EQ(assigned.Extent(), 8);

  // The reference hides the self-assignment from compilers that warn about it.
  DataStream& alias = assigned;
  assigned = alias;  // assigning a stream to itself keeps its content
  EXPECT_EQ(Content(assigned), Content(src));

  const unsigned char bytes[] = {1, 2};
  NCData view(bytes, 2);
  NCData owned;
  // Assigning a view copies its bytes into a block that the target owns, so the target no longer
  // depends on the caller's array.
  owned = view;
  EXPECT_TRUE(owned.IsOwner());
  EXPECT_NE(owned.Data(), bytes);
  EXPECT_EQ(Content(owned), (Bytes{1, 2}));
}

TEST(DataStream, ReplaceAndExtractStayInsideTheContent) {
  DataStream ds;
  ds << 0x11111111;
  const unsigned char two[] = {0xAB, 0xCD};
  EXPECT_TRUE(ds.Replace(1, 2, two));
  EXPECT_EQ(Content(ds), (Bytes{0x11, 0xAB, 0xCD, 0x11}));
  // 3 + 2 goes one past the 4 bytes, and the call is refused as a whole: not even the byte that
  // would fit is written.
  EXPECT_FALSE(ds.Replace(3, 2, two));
  EXPECT_FALSE(ds.Replace(-1, 1, two));
  EXPECT_FALSE(ds.Replace(0, -1, two));
  EXPECT_EQ(Content(ds), (Bytes{0x11, 0xAB, 0xCD, 0x11}));
  EXPECT_EQ(ds.Tell(), 0);
  unsigned char out[8] = {};
  // Extract counts as a read, so asking for 8 of 4 bytes marks the stream as failed.
  EXPECT_FALSE(ds.Extract(8, out));
  EXPECT_TRUE(ds.Failed());
  EXPECT_FALSE(ds.Append(-1, two));
}

TEST(CBitmapInfo, CopiesOwnTheirData) {
  CBitmapInfo a(2, 1, 0, 3, kPixels);
  ASSERT_NE(a.m_pData, nullptr);
  EXPECT_NE(a.m_pData, kPixels);
  CBitmapInfo b(a);
  EXPECT_NE(b.m_pData, a.m_pData);
  EXPECT_TRUE(a == b);
  // Writes through b alone; had the copy shared its block, a would change too and the two would
  // still be equal.
  b.m_pData[0] = 0;
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  CBitmapInfo& alias = b;
  b = alias;
  EXPECT_TRUE(a == b);
  b.Clear();
  EXPECT_TRUE(b == CBitmapInfo());

  // The two data bytes differ, so the equality below rests on the size alone.
  unsigned char x = 1, y = 2;
  CBitmapInfo p(1, 1, 1, 0, &x), q(1, 1, 1, 0, &y);
  EXPECT_TRUE(p == q);  // size 0: data not compared

  // A negative size is taken as 0, and then no data is copied.
  CBitmapInfo negative(1, 1, 1, -4, kPixels);
  EXPECT_EQ(negative.m_iSize, 0);
  EXPECT_EQ(negative.m_pData, nullptr);

  // Reading into a bitmap that holds data releases the old block.
  DataStream ds;
  ds << CBitmapInfo(3, 3, 3, 2, kPixels);
  CBitmapInfo target(1, 1, 1, 3, kPixels);
  ds >> target;
  // The target goes from 3 data bytes to 2, so a size left over from before would make the
  // comparison fail.
  EXPECT_TRUE(target == CBitmapInfo(3, 3, 3, 2, kPixels));
}

}  // namespace
