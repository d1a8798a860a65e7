/*
 * Keeps a bitmap's width, height and format beside a heap block of its bytes that each object owns
 * alone. Construction and assignment copy bytes through CopyBlock and hand the result to Adopt,
 * which ties m_iSize to whether a block was really obtained. Since blocks are released with
 * std::free, a block placed in m_pData must come from malloc.
 */
#include "nc_korvath/ctl32/BitmapInfo.h"

#include <cstdlib>
#include <cstring>

namespace {

// A heap copy of iSize bytes, or null when there is nothing (or no memory).
unsigned char* CopyBlock(const unsigned char* pData, int iSize) {
  if (!pData || iSize <= 0) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(iSize)));
  if (block) std::memcpy(block, pData, static_cast<size_t>(iSize));
  return block;
}

}  // namespace

CBitmapInfo::CBitmapInfo()
    : m_uiWidth(0), m_uiHeight(0), m_uiFormat(0), m_iSize(0), m_pData(nullptr) {}

CBitmapInfo::CBitmapInfo(unsigned int uiWidth, unsigned int uiHeight, unsigned int uiFormat,
                         int iSize, const unsigned char* pData)
    : m_uiWidth(uiWidth), m_uiHeight(uiHeight), m_uiFormat(uiFormat), m_iSize(0),
      m_pData(nullptr) {
  Adopt(CopyBlock(pData, iSize), iSize);
}

CBitmapInfo::CBitmapInfo(const CBitmapInfo& src) : CBitmapInfo() { CopyFrom(src); }

CBitmapInfo& CBitmapInfo::operator=(const CBitmapInfo& rhs) {
  // Clear would free the bytes CopyFrom is about to read if both sides were one object.
  if (&rhs != this) {
    Clear();
    CopyFrom(rhs);
  }
  return *this;
}

CBitmapInfo::~CBitmapInfo() { std::free(m_pData); }

void CBitmapInfo::Clear() {
  std::free(m_pData);
  m_pData = nullptr;
  m_uiWidth = m_uiHeight = m_uiFormat = 0;
  m_iSize = 0;
}

// Takes over pData, a malloc block or null, after releasing the block held so far.
void CBitmapInfo::Adopt(unsigned char* pData, int iSize) {
  std::free(m_pData);
  // Without a block there are no bytes, whatever size was asked for.
  m_pData = pData;
  m_iSize = pData && iSize > 0 ? iSize : 0;
}

void CBitmapInfo::CopyFrom(const CBitmapInfo& src) {
  m_uiWidth = src.m_uiWidth;
  m_uiHeight = src.m_uiHeight;
  m_uiFormat = src.m_uiFormat;
  Adopt(CopyBlock(src.m_pData, src.m_iSize), src.m_iSize);
}

bool CBitmapInfo::operator==(const CBitmapInfo& rhs) const {
  if (m_uiWidth != rhs.m_uiWidth || m_uiHeight != rhs.m_uiHeight ||
      m_uiFormat != rhs.m_uiFormat || m_iSize != rhs.m_iSize) {
    return false;
  }
  if (m_iSize <= 0) return true;
  if (!m_pData || !rhs.m_pData) return m_pData == rhs.m_pData;
  // Equal sizes are known by now, so one count bounds the comparison of both blocks.
  return std::memcmp(m_pData, rhs.m_pData, static_cast<size_t>(m_iSize)) == 0;
}
