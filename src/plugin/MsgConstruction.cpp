/*
 * Releases the read buffer, nulling it on Reset so no later delete repeats.
 */
#include "plugin/MsgConstruction.h"

MsgConstruction::~MsgConstruction() { delete[] buf; }

void MsgConstruction::Reset() {
  readStage = 0;
  bl = 0;
  bu = 0;
  pktLen = 0;
  lenLeft = 0;
  bytesRead = 0;
  bufLen = 0;
  delete[] buf;
  buf = nullptr;
  bodyStart = 0;
  chunkStart = 0;
}
