#ifndef NC_KORVATH_CTL32_NCDATA_H
#define NC_KORVATH_CTL32_NCDATA_H

#include "nc_korvath/ctl32/DataStream.h"

// The stream through which the codec handles packet bodies. A reader wraps a
// received body in place; texts read into a QDRString are copied once, straight
// out of the body.
class NCData : public DataStream {
 public:
  NCData() = default;
  explicit NCData(int cbInitialSize) : DataStream(cbInitialSize) {}
  NCData(int nExtent, const void* pData) : DataStream(nExtent, pData) {}
  NCData(const void* pData, int nExtent) : DataStream(nExtent, pData) {}
  NCData(const NCData& ndSrc) = default;
  NCData& operator=(const NCData& rhs) = default;

  using DataStream::operator<<;
  using DataStream::operator>>;
  DataStream& operator>>(QDRString& v) override;
};

#endif  // NC_KORVATH_CTL32_NCDATA_H
