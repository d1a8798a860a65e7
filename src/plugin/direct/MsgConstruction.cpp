#include "plugin/direct/MsgConstruction.h"

#include "plugin/gateway/GatewayMsg.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const int kGatewayFirstBuffer = 156;
const int kGatewayGrowth = 501;
const int kGatewayHeaderRead = 10;

}  // namespace

MsgConstruction::MsgConstruction()
    : readStage(0),
      bl(0),
      bu(0),
      pktLen(0),
      lenLeft(0),
      bytesRead(0),
      bufLen(0),
      buf(nullptr),
      bodyStart(0),
      chunkStart(0) {}

MsgConstruction::~MsgConstruction() { delete[] buf; }

void MsgConstruction::Reset() {
  delete[] buf;
  buf = nullptr;
  readStage = 0;
  bl = 0;
  bu = 0;
  pktLen = 0;
  lenLeft = 0;
  bytesRead = 0;
  bufLen = 0;
  bodyStart = 0;
  chunkStart = 0;
}

// ---- direct frames ----

void MsgConstruction::DirectReadTarget(char** where, int* count) {
  if (readStage == 2 && (buf == nullptr || lenLeft <= 0)) Reset();
  switch (readStage) {
    case 1:
      *where = reinterpret_cast<char*>(&bu);
      *count = 1;
      return;
    case 2:
      *where = buf + bytesRead;
      *count = lenLeft;
      return;
    default:
      readStage = 0;
      *where = reinterpret_cast<char*>(&bl);
      *count = 1;
      return;
  }
}

MsgConstruction::Step MsgConstruction::DirectBytesRead(int n) {
  if (n <= 0) return kReadMore;
  switch (readStage) {
    case 0:
      readStage = 1;
      return kReadMore;
    case 1: {
      const int length = bl | bu << 8;
      if (length > kMaxDirectFrame) {
        Reset();
        return kRefused;
      }
      if (length == 0) {  // an empty frame carries no packet: skip it
        Reset();
        return kReadMore;
      }
      // One byte more, kept zero, so that a text read to its NUL stops inside the buffer.
      buf = new (std::nothrow) char[length + 1];
      if (buf == nullptr) {
        Reset();
        return kRefused;
      }
      buf[length] = 0;
      pktLen = length;
      lenLeft = length;
      bytesRead = 0;
      readStage = 2;
      return kReadMore;
    }
    case 2:
      if (n > lenLeft) {  // more than was asked for: the read target was not ours
        Reset();
        return kRefused;
      }
      lenLeft -= n;
      bytesRead += n;
      return lenLeft == 0 ? kComplete : kReadMore;
    default:
      Reset();
      return kReadMore;
  }
}

// ---- gateway messages ----

bool MsgConstruction::Grow(int by) {
  const int size = bufLen + by;
  char* grown = new (std::nothrow) char[size];
  if (grown == nullptr) return false;
  std::memset(grown, 0, static_cast<size_t>(size));
  if (buf != nullptr && pktLen > 0) std::memcpy(grown, buf, static_cast<size_t>(pktLen));
  delete[] buf;
  buf = grown;
  bufLen = size;
  return true;
}

bool MsgConstruction::CheckSpaceFree(int need) {
  if (buf == nullptr) {
    bufLen = 0;
    pktLen = 0;
    if (!Grow(kGatewayFirstBuffer)) return false;
  }
  if (bufLen - pktLen <= need) return Grow(std::max(need, kGatewayGrowth));
  return true;
}

bool MsgConstruction::GatewayReadTarget(char** where, int* count) {
  int want;
  if (readStage == 0) {
    want = kGatewayHeaderRead;
  } else if (readStage == 3 && lenLeft > 0) {
    want = lenLeft;
  } else {
    return false;
  }
  if (!CheckSpaceFree(want)) return false;
  *where = buf + pktLen;
  *count = want;
  return true;
}

MsgConstruction::Step MsgConstruction::GatewayBytesRead(int n) {
  if (n <= 0 || buf == nullptr || n > bufLen - pktLen - 1) {
    if (n <= 0) return kReadMore;
    Reset();  // more than there was room for: the read target was not ours
    return kRefused;
  }
  pktLen += n;
  if (readStage == 3) lenLeft -= n;
  return GatewayScan();
}

MsgConstruction::Step MsgConstruction::GatewayScan() {
  if (readStage == 0) {
    // The reply reader decides where a message ends, so the two never disagree.
    int total = 0;
    const int measured = GatewayMsg::MeasureMessage(buf, pktLen, &total, &bodyStart);
    if (measured == GatewayMsg::kMsgIncomplete) return kReadMore;
    if (measured != GatewayMsg::kMsgMeasured) {
      Reset();
      return kRefused;
    }
    lenLeft = total - pktLen;
    readStage = 3;
  }
  if (readStage == 3) return lenLeft > 0 ? kReadMore : kComplete;
  return kReadMore;
}

MsgConstruction::Step MsgConstruction::GatewayConsumeMessage() {
  const int length = GatewayMessageLength();
  const int excess = pktLen - length;
  if (buf == nullptr || readStage != 3 || length < 0 || excess <= 0) {
    Reset();
    return kReadMore;
  }
  std::memmove(buf, buf + length, static_cast<size_t>(excess));
  std::memset(buf + excess, 0, static_cast<size_t>(bufLen - excess));
  pktLen = excess;
  lenLeft = 0;
  bodyStart = 0;
  readStage = 0;
  return GatewayScan();
}
