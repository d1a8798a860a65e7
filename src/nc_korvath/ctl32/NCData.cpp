/*
 * Reads a text straight from the stream's buffer into a QDRString, emptied on failure.
 */
#include "nc_korvath/ctl32/NCData.h"

#include "nc_korvath/ctl32/QDRString.h"

DataStream& NCData::operator>>(QDRString& v) {
  const char* text = nullptr;
  *this >> &text;
  v.Clear();
  if (text) v.Append(text);
  return *this;
}
