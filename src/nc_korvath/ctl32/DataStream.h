#ifndef NC_KORVATH_CTL32_DATASTREAM_H
#define NC_KORVATH_CTL32_DATASTREAM_H

#include <cstdint>

class CBitmapInfo;
class QDRString;

// Plain records of the payload encoding; every field is 32 bits on the wire.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct SIZE {
  int32_t cx;
  int32_t cy;
};

struct POINT {
  int32_t x;
  int32_t y;
};

// A growable byte buffer with a read position, in the protocol's payload
// encoding: little-endian, byte-packed, int and long 4 bytes, short 2, char
// and bool 1, texts NUL-terminated.
//
// A read never passes the content: one that would fails, yields zeros (or a
// null pointer, an empty text, an empty bitmap) and marks the stream failed;
// every later read fails too until Rewind() or Seek(). IsA() is false while
// the stream is failed.
//
// A view (built over a caller's block) never reallocates or releases that
// block: a write that passes its extent moves the content into a block of the
// stream's own, and IsOwner() turns true. Writers therefore take the result
// through Data() and Length() before the stream ends.
class DataStream {
 public:
  DataStream();
  explicit DataStream(int cbInitialSize);
  DataStream(int nExtent, const void* pData);
  DataStream(int nExtent, void* pData);
  DataStream(const DataStream& dsSrc);
  DataStream& operator=(const DataStream& rhs);
  virtual ~DataStream();

  bool Append(int nBytes, const void* pData);
  bool Extract(int nBytes, void* pData);
  bool Replace(int iPos, int nBytes, const void* pData);
  bool Reserve(int nExtent);
  void Clear();
  void Seek(int iPos);
  void Rewind() { Seek(0); }

  const unsigned char* Data() const { return m_pData; }
  unsigned char* Data() { return m_pData; }
  int Length() const { return m_nLength; }
  int Extent() const { return m_nExtent; }
  int Tell() const { return m_iPos; }
  bool IsOwner() const { return m_bOwner; }
  bool IsEmpty() const { return m_nLength == 0; }
  bool Failed() const { return m_bFailed; }

  virtual DataStream& operator<<(const int& v);
  virtual DataStream& operator<<(const char& v);
  virtual DataStream& operator<<(const char* v);
  virtual DataStream& operator<<(const long& v);
  virtual DataStream& operator<<(const short& v);
  virtual DataStream& operator<<(const RECT& v);
  virtual DataStream& operator<<(const SIZE& v);
  virtual DataStream& operator<<(const POINT& v);
  virtual DataStream& operator<<(const QDRString& v);
  virtual DataStream& operator<<(const DataStream& v);
  virtual DataStream& operator<<(const unsigned int& v);
  virtual DataStream& operator<<(const unsigned char& v);
  virtual DataStream& operator<<(const unsigned long& v);
  virtual DataStream& operator<<(const unsigned short& v);
  virtual DataStream& operator<<(const CBitmapInfo& v);
  virtual DataStream& operator<<(const bool& v);
  virtual DataStream& operator>>(int& v);
  virtual DataStream& operator>>(char& v);
  virtual DataStream& operator>>(long& v);
  virtual DataStream& operator>>(RECT& v);
  virtual DataStream& operator>>(SIZE& v);
  virtual DataStream& operator>>(POINT& v);
  virtual DataStream& operator>>(short& v);
  virtual DataStream& operator>>(const void*& v);
  virtual DataStream& operator>>(const char*& v);
  virtual DataStream& operator>>(const char** v);
  virtual DataStream& operator>>(char** v);
  virtual DataStream& operator>>(QDRString& v);
  virtual DataStream& operator>>(unsigned int& v);
  virtual DataStream& operator>>(unsigned char& v);
  virtual DataStream& operator>>(unsigned long& v);
  virtual DataStream& operator>>(unsigned short& v);
  virtual DataStream& operator>>(CBitmapInfo& v);
  virtual DataStream& operator>>(bool& v);
  virtual bool IsA() const;

 private:
  void InitView(int nExtent, const void* pData);
  bool Grow(int nBytes);
  bool Readable(int nBytes);
  bool ReadText(const char*& text, int& length);
  bool PutU16(uint16_t v);
  bool PutU32(uint32_t v);
  uint16_t GetU16();
  uint32_t GetU32();
  void Swap(DataStream& other);

  int32_t m_iPos;
  int32_t m_nExtent;
  int32_t m_nLength;
  bool m_bOwner;
  bool m_bReadOnly;
  bool m_bFailed;
  unsigned char* m_pData;
};

#endif  // NC_KORVATH_CTL32_DATASTREAM_H
