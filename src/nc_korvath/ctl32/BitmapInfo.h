#ifndef NC_KORVATH_CTL32_BITMAPINFO_H
#define NC_KORVATH_CTL32_BITMAPINFO_H

// A bitmap description carried as one unit by the payload serialiser.
// m_iSize is always the number of bytes at m_pData: 0 when there is no data.
class CBitmapInfo {
 public:
  CBitmapInfo();
  CBitmapInfo(unsigned int uiWidth, unsigned int uiHeight, unsigned int uiFormat, int iSize,
              const unsigned char* pData);
  CBitmapInfo(const CBitmapInfo& src);
  CBitmapInfo& operator=(const CBitmapInfo& rhs);
  ~CBitmapInfo();

  // Releases the data and zeroes every field.
  void Clear();
  bool operator==(const CBitmapInfo& rhs) const;
  bool operator!=(const CBitmapInfo& rhs) const { return !(*this == rhs); }

  unsigned int m_uiWidth;
  unsigned int m_uiHeight;
  unsigned int m_uiFormat;
  int m_iSize;
  unsigned char* m_pData;

 private:
  void Adopt(unsigned char* pData, int iSize);
  void CopyFrom(const CBitmapInfo& src);
};

#endif  // NC_KORVATH_CTL32_BITMAPINFO_H
