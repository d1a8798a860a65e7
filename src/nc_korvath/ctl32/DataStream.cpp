/*
 * Turns typed values into a little-endian byte sequence and back, over a buffer that is either the
 * stream's own or a caller's. Writers end in Append, which adds at m_nLength; readers pass
 * Readable and take bytes at m_iPos, so one buffer serves both directions. A failed read sets
 * m_bFailed and stops further reads until Seek, while Append does not consult that flag and may
 * still add bytes. The operators return the stream, not a result, so a chain is checked at its end
 * with Failed or IsA.
 */
#include "nc_korvath/ctl32/DataStream.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "nc_korvath/ctl32/BitmapInfo.h"
#include "nc_korvath/ctl32/QDRString.h"

namespace {

// Four head words, width, height, format and size, of 4 bytes each: 4 * 4 = 16.
const int kBitmapHeadBytes = 16;

// Two's-complement view of a wire word, the same on every processor.
int32_t ToSigned32(uint32_t u) {
  // For 0xFFFFFFFE, ~u is 1 and the result is -1 - 1 = -2. For 0x80000000, -2147483647 - 1 reaches
  // the minimum without an overflow on the way.
  return u <= 0x7FFFFFFFu ? static_cast<int32_t>(u) : -static_cast<int32_t>(~u) - 1;
}

int16_t ToSigned16(uint16_t u) {
  return u <= 0x7FFFu ? static_cast<int16_t>(u) : static_cast<int16_t>(-static_cast<int>(0xFFFFu - u) - 1);
}

}  // namespace

DataStream::DataStream()
    : m_iPos(0), m_nExtent(0), m_nLength(0), m_bOwner(true), m_bReadOnly(false),
      m_bFailed(false), m_pData(nullptr) {}

DataStream::DataStream(int cbInitialSize) : DataStream() {
  if (cbInitialSize > 0) {
    m_pData = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(cbInitialSize)));
    if (m_pData) {
      m_nExtent = cbInitialSize;
    } else {
      m_bFailed = true;
    }
  }
}

DataStream::DataStream(int nExtent, const void* pData) : DataStream() {
  InitView(nExtent, pData);
  m_bReadOnly = true;
}

DataStream::DataStream(int nExtent, void* pData) : DataStream() { InitView(nExtent, pData); }

// The whole block counts as content at once, so reads can start immediately and the next Append
// has to grow, unless Clear() came first.
void DataStream::InitView(int nExtent, const void* pData) {
  m_bOwner = false;
  if (nExtent <= 0 || !pData) return;  // an empty view
  // The caller's writable-view contract: bytes are written here only after
  // Clear() on a block the caller owns.
  m_pData = static_cast<unsigned char*>(const_cast<void*>(pData));
  m_nExtent = nExtent;
  m_nLength = nExtent;
}

// The copy owns its block even when the source is a view, and its extent shrinks to the source's
// length: spare room is not carried over.
DataStream::DataStream(const DataStream& dsSrc) : DataStream() {
  if (dsSrc.m_nLength > 0) {
    m_pData = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(dsSrc.m_nLength)));
    if (!m_pData) {
      m_bFailed = true;
      return;
    }
    std::memcpy(m_pData, dsSrc.m_pData, static_cast<size_t>(dsSrc.m_nLength));
    m_nExtent = m_nLength = dsSrc.m_nLength;
  }
  m_iPos = dsSrc.m_iPos;
  m_bFailed = m_bFailed || dsSrc.m_bFailed;
}

DataStream& DataStream::operator=(const DataStream& rhs) {
  // Copy first: the source may be this stream.
  DataStream copy(rhs);
  const bool readOnly = rhs.m_bReadOnly;
  const bool copyFailed = rhs.m_nLength > 0 && !copy.m_pData;
  // The old block goes to copy, whose destructor releases it only if it was owned.
  Swap(copy);
  // Reading starts over; only a copy that found no memory stays failed.
  m_iPos = 0;
  m_bFailed = copyFailed;
  m_bReadOnly = readOnly;
  return *this;
}

DataStream::~DataStream() {
  if (m_bOwner) std::free(m_pData);
}

void DataStream::Swap(DataStream& other) {
  std::swap(m_iPos, other.m_iPos);
  std::swap(m_nExtent, other.m_nExtent);
  std::swap(m_nLength, other.m_nLength);
  std::swap(m_bOwner, other.m_bOwner);
  std::swap(m_bReadOnly, other.m_bReadOnly);
  std::swap(m_bFailed, other.m_bFailed);
  std::swap(m_pData, other.m_pData);
}

// Adds nBytes to the extent, not to the content. On failure the block and the fields stay as they
// were.
bool DataStream::Grow(int nBytes) {
  if (nBytes <= 0) return true;
  if (nBytes > INT_MAX - m_nExtent) return false;
  const int extent = m_nExtent + nBytes;
  if (m_bOwner) {
    unsigned char* block =
        static_cast<unsigned char*>(std::realloc(m_pData, static_cast<size_t>(extent)));
    if (!block) return false;
    // realloc keeps the old block on failure, so m_pData is replaced only after the null test.
    m_pData = block;
  } else {
    // The caller's block is left where it is: the content moves to our own.
    unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(extent)));
    if (!block) return false;
    if (m_nLength > 0) std::memcpy(block, m_pData, static_cast<size_t>(m_nLength));
    m_pData = block;
    m_bOwner = true;
    m_bReadOnly = false;
  }
  m_nExtent = extent;
  return true;
}

bool DataStream::Append(int nBytes, const void* pData) {
  if (nBytes == 0) return true;
  // The last test keeps m_nLength + nBytes below from overflowing an int.
  if (nBytes < 0 || !pData || nBytes > INT_MAX - m_nLength) {
    m_bFailed = true;
    return false;
  }
  const unsigned char* src = static_cast<const unsigned char*>(pData);
  // The source may lie in our own buffer, which growing can move.
  std::less_equal<const unsigned char*> le;
  std::less<const unsigned char*> lt;
  const bool own = m_pData && le(m_pData, src) && lt(src, m_pData + m_nExtent);
  const std::ptrdiff_t offset = own ? src - m_pData : 0;
  // Grow gets the full nBytes, not the shortfall: with extent 10 and length 8, adding 4 bytes
  // makes the extent 14 and leaves 2 spare.
  if (m_nLength + nBytes > m_nExtent && !Grow(nBytes)) {
    m_bFailed = true;
    return false;
  }
  if (own) src = m_pData + offset;
  std::memmove(m_pData + m_nLength, src, static_cast<size_t>(nBytes));
  m_nLength += nBytes;
  return true;
}

// Seek accepts any position, so the range is tested here. The bytes left are found by subtraction,
// since m_iPos + nBytes could overflow: with length 10 and position 8, a request for 4 exceeds the
// 2 left and fails. Readable(0) tests just the position and the flag.
bool DataStream::Readable(int nBytes) {
  if (!m_bFailed && nBytes >= 0 && m_iPos >= 0 && m_iPos <= m_nLength &&
      nBytes <= m_nLength - m_iPos) {
    return true;
  }
  m_bFailed = true;
  return false;
}

// All or nothing: on failure the target is zeroed and the position stays.
bool DataStream::Extract(int nBytes, void* pData) {
  if ((nBytes > 0 && !pData) || !Readable(nBytes)) {
    m_bFailed = true;
    if (pData && nBytes > 0) std::memset(pData, 0, static_cast<size_t>(nBytes));
    return false;
  }
  if (nBytes > 0) std::memcpy(pData, m_pData + m_iPos, static_cast<size_t>(nBytes));
  m_iPos += nBytes;
  return true;
}

// Overwrites bytes already in the content. A range reaching past m_nLength is refused without
// marking the stream failed.
bool DataStream::Replace(int iPos, int nBytes, const void* pData) {
  if (iPos < 0 || nBytes < 0 || iPos > m_nLength || nBytes > m_nLength - iPos ||
      (nBytes > 0 && !pData)) {
    return false;
  }
  if (nBytes > 0) std::memmove(m_pData + iPos, pData, static_cast<size_t>(nBytes));
  return true;
}

bool DataStream::Reserve(int nExtent) {
  if (nExtent <= m_nExtent) return true;
  if (Grow(nExtent - m_nExtent)) return true;
  m_bFailed = true;
  return false;
}

// Block, extent and read position stay. If m_iPos was beyond 0, IsA() is false until Seek or
// enough new content brings it back in range.
void DataStream::Clear() { m_nLength = 0; }

void DataStream::Seek(int iPos) {
  m_iPos = iPos;
  m_bFailed = false;
}

bool DataStream::IsA() const {
  return !m_bFailed && m_iPos >= 0 && m_iPos <= m_nLength && m_nLength <= m_nExtent &&
         (m_pData == nullptr) == (m_nExtent == 0);
}

bool DataStream::PutU16(uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v & 0xFF),
                              static_cast<unsigned char>(v >> 8)};
  return Append(2, b);
}

bool DataStream::PutU32(uint32_t v) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
      static_cast<unsigned char>((v >> 16) & 0xFF), static_cast<unsigned char>(v >> 24)};
  return Append(4, b);
}

uint16_t DataStream::GetU16() {
  unsigned char b[2];
  Extract(2, b);  // zeros when short
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t DataStream::GetU32() {
  unsigned char b[4];
  Extract(4, b);  // zeros when short
  // Each byte is widened first: shifting a promoted int left by 24 could run into its sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Yields a pointer into the buffer, not a copy, so it lasts only until the block moves, is
// released or is overwritten. length leaves out the NUL, but the position steps over it: "Hi"
// gives length 2 and moves m_iPos by 3.
bool DataStream::ReadText(const char*& text, int& length) {
  text = nullptr;
  length = 0;
  if (!Readable(0)) return false;
  const int left = m_nLength - m_iPos;
  const void* nul = left > 0 ? std::memchr(m_pData + m_iPos, 0, static_cast<size_t>(left)) : nullptr;
  if (!nul) {
    m_bFailed = true;  // no NUL before the end of the content
    return false;
  }
  text = reinterpret_cast<const char*>(m_pData + m_iPos);
  length = static_cast<int>(static_cast<const unsigned char*>(nul) - (m_pData + m_iPos));
  m_iPos += length + 1;
  return true;
}

// Writers.

DataStream& DataStream::operator<<(const int& v) {
  PutU32(static_cast<uint32_t>(v));
  return *this;
}

DataStream& DataStream::operator<<(const char& v) {
  Append(1, &v);
  return *this;
}

DataStream& DataStream::operator<<(const char* v) {
  // A null text is written as an empty one: a single NUL byte.
  if (!v) v = "";
  const size_t length = std::strlen(v);
  if (length >= static_cast<size_t>(INT_MAX)) {
    m_bFailed = true;
    return *this;
  }
  Append(static_cast<int>(length) + 1, v);
  return *this;
}

DataStream& DataStream::operator<<(const long& v) {
  // The wire's long is 4 bytes wherever long is 8.
  PutU32(static_cast<uint32_t>(static_cast<unsigned long>(v)));
  return *this;
}

DataStream& DataStream::operator<<(const short& v) {
  PutU16(static_cast<uint16_t>(v));
  return *this;
}

// The wire order is top, left, right, bottom, unlike the struct's; the reader must keep the same
// order.
DataStream& DataStream::operator<<(const RECT& v) {
  const long top = v.top, left = v.left, right = v.right, bottom = v.bottom;
  return *this << top << left << right << bottom;
}

DataStream& DataStream::operator<<(const SIZE& v) {
  const long cx = v.cx, cy = v.cy;
  return *this << cx << cy;
}

DataStream& DataStream::operator<<(const POINT& v) {
  const long x = v.x, y = v.y;
  return *this << x << y;
}

DataStream& DataStream::operator<<(const QDRString& v) { return *this << v.c_str(); }

// Adds all of v's content from its first byte, wherever v's read position is, with no length in
// front.
DataStream& DataStream::operator<<(const DataStream& v) {
  Append(v.m_nLength, v.m_pData);
  return *this;
}

DataStream& DataStream::operator<<(const unsigned int& v) {
  PutU32(static_cast<uint32_t>(v));
  return *this;
}

DataStream& DataStream::operator<<(const unsigned char& v) {
  Append(1, &v);
  return *this;
}

DataStream& DataStream::operator<<(const unsigned long& v) {
  PutU32(static_cast<uint32_t>(v));
  return *this;
}

DataStream& DataStream::operator<<(const unsigned short& v) {
  PutU16(v);
  return *this;
}

DataStream& DataStream::operator<<(const CBitmapInfo& v) {
  // A size without a block becomes 0, so the size on the wire matches the bytes that follow.
  const int size = v.m_pData && v.m_iSize > 0 ? v.m_iSize : 0;
  *this << v.m_uiWidth << v.m_uiHeight << v.m_uiFormat << size;
  Append(size, v.m_pData);
  return *this;
}

DataStream& DataStream::operator<<(const bool& v) {
  const unsigned char b = v ? 1 : 0;
  Append(1, &b);
  return *this;
}

// Readers.

DataStream& DataStream::operator>>(int& v) {
  v = ToSigned32(GetU32());
  return *this;
}

DataStream& DataStream::operator>>(char& v) {
  Extract(1, &v);
  return *this;
}

DataStream& DataStream::operator>>(long& v) {
  // Going through a signed 32-bit value extends the sign when long is 8 bytes: FF FF FF FF reads
  // as -1, not 4294967295.
  v = ToSigned32(GetU32());
  return *this;
}

DataStream& DataStream::operator>>(RECT& v) {
  long top = 0, left = 0, right = 0, bottom = 0;
  *this >> top >> left >> right >> bottom;
  v.top = static_cast<int32_t>(top);
  v.left = static_cast<int32_t>(left);
  v.right = static_cast<int32_t>(right);
  v.bottom = static_cast<int32_t>(bottom);
  return *this;
}

DataStream& DataStream::operator>>(SIZE& v) {
  long cx = 0, cy = 0;
  *this >> cx >> cy;
  v.cx = static_cast<int32_t>(cx);
  v.cy = static_cast<int32_t>(cy);
  return *this;
}

DataStream& DataStream::operator>>(POINT& v) {
  long x = 0, y = 0;
  *this >> x >> y;
  v.x = static_cast<int32_t>(x);
  v.y = static_cast<int32_t>(y);
  return *this;
}

DataStream& DataStream::operator>>(short& v) {
  v = ToSigned16(GetU16());
  return *this;
}

// Hands out the address at the read position without moving it, so a later read starts at the same
// byte.
DataStream& DataStream::operator>>(const void*& v) {
  v = Readable(0) && m_pData ? m_pData + m_iPos : nullptr;
  return *this;
}

DataStream& DataStream::operator>>(const char*& v) {
  int length = 0;
  ReadText(v, length);
  return *this;
}

DataStream& DataStream::operator>>(const char** v) {
  if (!v) {
    m_bFailed = true;
    return *this;
  }
  int length = 0;
  ReadText(*v, length);
  return *this;
}

// On success the caller owns *v and must release it with free; on failure *v is null.
DataStream& DataStream::operator>>(char** v) {
  if (!v) {
    m_bFailed = true;
    return *this;
  }
  *v = nullptr;
  const char* text = nullptr;
  int length = 0;
  if (!ReadText(text, length)) return *this;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    m_bFailed = true;
    return *this;
  }
  std::memcpy(copy, text, static_cast<size_t>(length) + 1);
  *v = copy;
  return *this;
}

DataStream& DataStream::operator>>(QDRString& v) {
  char* copy = nullptr;
  *this >> &copy;
  v.Clear();
  if (copy) {
    v.Append(QDRString(copy));
    std::free(copy);
  }
  return *this;
}

DataStream& DataStream::operator>>(unsigned int& v) {
  v = GetU32();
  return *this;
}

DataStream& DataStream::operator>>(unsigned char& v) {
  Extract(1, &v);
  return *this;
}

DataStream& DataStream::operator>>(unsigned long& v) {
  v = GetU32();
  return *this;
}

DataStream& DataStream::operator>>(unsigned short& v) {
  v = GetU16();
  return *this;
}

DataStream& DataStream::operator>>(CBitmapInfo& v) {
  v.Clear();  // the previous data block is released, not leaked
  const int head = m_iPos;
  // Testing the whole head first means a short one consumes nothing.
  if (!Readable(kBitmapHeadBytes)) return *this;
  unsigned int width = 0, height = 0, format = 0;
  int size = 0;
  *this >> width >> height >> format >> size;
  // With 20 bytes of content and the head at 0, a size of 5 exceeds the 4 left, so the position
  // returns to 0 and v stays empty. Testing before malloc also bounds the allocation by the data
  // present.
  if (size < 0 || size > m_nLength - m_iPos) {
    // A size the data cannot back is refused whole.
    m_iPos = head;
    m_bFailed = true;
    return *this;
  }
  unsigned char* data = nullptr;
  if (size > 0) {
    data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (!data) {
      m_iPos = head;
      m_bFailed = true;
      return *this;
    }
    Extract(size, data);
  }
  // v is filled only once nothing can fail any more, and its destructor will free the block.
  v.m_uiWidth = width;
  v.m_uiHeight = height;
  v.m_uiFormat = format;
  v.m_iSize = size;
  v.m_pData = data;
  return *this;
}

DataStream& DataStream::operator>>(bool& v) {
  unsigned char b = 0;
  Extract(1, &b);
  v = b != 0;
  return *this;
}
