#include "plugin/direct/MsgConstruction.h"

#include "plugin/gateway/GatewayMsg.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

const int kGatewayFirstBuffer = 156;
const int kGatewayGrowth = 501;

// Hands over `length` bytes at `data` with a zero byte after them, putting
// back what was there.
bool DeliverInPlace(char* data, int length, const MsgConstruction::Deliver& deliver) {
  const char kept = data[length];
  data[length] = '\0';
  const bool more = deliver(data, length);
  data[length] = kept;
  return more;
}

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
      chunkStart(0),
      m_headerScanned(0),
      m_messageLength(0),
      m_measurements(0) {}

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
  m_headerScanned = 0;
  m_messageLength = 0;
}

// ---- direct frames ----

MsgConstruction::Step MsgConstruction::FeedDirect(char* data, int n, const Deliver& deliver) {
  int at = 0;
  while (at < n) {
    if (readStage == 2) {  // a packet begun in an earlier read
      const int take = std::min(lenLeft, n - at);
      std::memcpy(buf + bytesRead, data + at, static_cast<size_t>(take));
      bytesRead += take;
      lenLeft -= take;
      at += take;
      if (lenLeft > 0) break;
      readStage = 0;
      if (!deliver(buf, pktLen)) return kStopped;  // the byte after the packet is kept zero
      continue;
    }
    if (readStage == 0) {
      bl = static_cast<unsigned char>(data[at++]);
      readStage = 1;
      if (at == n) break;
    }
    bu = static_cast<unsigned char>(data[at++]);
    readStage = 0;
    const int length = bl | bu << 8;
    if (length > kMaxDirectFrame) {
      Reset();
      return kRefused;
    }
    if (length == 0) continue;  // an empty frame carries no packet: skipped
    if (n - at >= length) {
      if (!DeliverInPlace(data + at, length, deliver)) return kStopped;
      at += length;
      continue;
    }
    // The rest comes with the next reads.
    if (buf == nullptr) {
      buf = new (std::nothrow) char[kMaxDirectFrame + 1];
      if (buf == nullptr) {
        Reset();
        return kRefused;
      }
      bufLen = kMaxDirectFrame + 1;
    }
    buf[length] = '\0';
    pktLen = length;
    lenLeft = length;
    bytesRead = 0;
    readStage = 2;
  }
  return kReadMore;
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

bool MsgConstruction::Reserve(int n, int cap) {
  if (buf == nullptr) {
    bufLen = 0;
    pktLen = 0;
  } else if (bufLen - pktLen > n) {
    return true;
  }
  const int need = pktLen + n + 1 - bufLen;
  if (n < 0 || need > cap - bufLen) return false;
  return Grow(std::min(std::max({need, bufLen, kGatewayFirstBuffer}), cap - bufLen));
}

bool MsgConstruction::Hold(const char* data, int n) {
  // One byte more than held stays zero.
  if (!Reserve(n, INT_MAX)) return false;
  std::memcpy(buf + pktLen, data, static_cast<size_t>(n));
  pktLen += n;
  return true;
}

bool MsgConstruction::HeaderMayHaveEnded(const char* message, int length) {
  // Exactly the blank lines the reply reader takes ("\n\n", "\r\n\r\n"),
  // a NUL (which it refuses), or a header too long: each byte is looked at
  // once, and the reader measures each message once.
  for (int i = m_headerScanned; i < length; ++i) {
    const char c = message[i];
    const bool ends = c == '\n' && i >= 1 &&
                      (message[i - 1] == '\n' ||
                       (i >= 3 && message[i - 1] == '\r' && message[i - 2] == '\n' && message[i - 3] == '\r'));
    if (c == '\0' || ends) {
      m_headerScanned = i + 1;
      return true;
    }
  }
  m_headerScanned = length;
  return length >= GatewayMsg::kMaxHeaderLen;
}

MsgConstruction::Step MsgConstruction::DrainGateway(char* region, int length, int* used, const Deliver& deliver) {
  int at = 0;
  Step step = kReadMore;
  while (at < length) {
    char* message = region + at;
    const int held = length - at;
    if (readStage == 0) {
      if (!HeaderMayHaveEnded(message, held)) break;
      int total = 0;
      ++m_measurements;
      const int measured = GatewayMsg::MeasureMessage(message, held, &total, &bodyStart);
      if (measured == GatewayMsg::kMsgIncomplete) break;
      if (measured != GatewayMsg::kMsgMeasured) {
        Reset();
        return kRefused;
      }
      m_messageLength = total;
      readStage = 3;
    }
    if (held < m_messageLength) break;
    const int total = m_messageLength;
    readStage = 0;
    bodyStart = 0;
    m_headerScanned = 0;
    m_messageLength = 0;
    at += total;
    if (!DeliverInPlace(message, total, deliver)) {
      step = kStopped;
      break;
    }
  }
  *used = at;
  return step;
}

MsgConstruction::Step MsgConstruction::FeedGateway(char* data, int n, const Deliver& deliver) {
  if (pktLen == 0) {
    // Nothing held: the messages that arrived whole are delivered where they
    // lie, and only the start of the next one is kept.
    int used = 0;
    const Step step = DrainGateway(data, n, &used, deliver);
    if (step != kReadMore || used == n) return step;
    if (!Hold(data + used, n - used)) {
      Reset();
      return kRefused;
    }
    return kReadMore;
  }
  if (!Hold(data, n)) {
    Reset();
    return kRefused;
  }
  int used = 0;
  const Step step = DrainGateway(buf, pktLen, &used, deliver);
  if (step == kRefused) return step;
  if (used == pktLen) {
    Reset();  // nothing left to hold: the buffer goes
  } else if (used > 0) {
    std::memmove(buf, buf + used, static_cast<size_t>(pktLen - used));
    std::memset(buf + pktLen - used, 0, static_cast<size_t>(used));
    pktLen -= used;
  }
  return step;
}
