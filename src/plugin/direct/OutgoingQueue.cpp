/*
 * Buffers frames in chunks and lets one writer at a time drain them. A Push that finds no writer
 * at work returns kStartWriter; that writer then alternates Front and Pop until Front returns
 * false. One lock guards all the state, and Close is final.
 */
#include "plugin/direct/OutgoingQueue.h"

#include <algorithm>

OutgoingQueue::OutgoingQueue() : m_frontDone(0), m_bytes(0), m_peak(0), m_writing(false), m_closed(false) {}

OutgoingQueue::PushResult OutgoingQueue::Push(const char* data, size_t length, const char* more,
                                              size_t moreLength) {
  if (more == nullptr) moreLength = 0;
  pp::AutoLock guard(m_lock);
  if (m_closed) return kClosed;
  // Subtracting from the limit cannot wrap, as adding the lengths could: with 4 bytes of room, a
  // 2+3 frame fails because 3 > 2.
  if (length > kMaxBytes - m_bytes || moreLength > kMaxBytes - m_bytes - length) return kOverflow;
  const size_t total = length + moreLength;
  // A frame is never split: with 96 bytes spare, a 100-byte frame opens a new chunk.
  if (m_chunks.empty() || m_chunks.back().capacity() - m_chunks.back().size() < total) {
    m_chunks.emplace_back();
    m_chunks.back().reserve(std::max(total, kChunkBytes));
  }
  std::vector<char>& tail = m_chunks.back();
  // Within its capacity: no byte of the chunk moves.
  tail.insert(tail.end(), data, data + length);
  if (moreLength > 0) tail.insert(tail.end(), more, more + moreLength);
  m_bytes += total;
  m_peak = std::max(m_peak, m_bytes);
  if (m_writing) return kQueued;
  m_writing = true;
  return kStartWriter;
}

bool OutgoingQueue::Front(const char** data, size_t* length) {
  pp::AutoLock guard(m_lock);
  if (m_closed || m_bytes == 0) {
    // Cleared under the lock that saw the queue empty, so a later Push starts a writer and no
    // frame is stranded.
    m_writing = false;
    return false;
  }
  const std::vector<char>& front = m_chunks.front();
  *data = front.data() + m_frontDone;
  *length = front.size() - m_frontDone;
  return true;
}

void OutgoingQueue::Pop(size_t count) {
  pp::AutoLock guard(m_lock);
  // A Close since Front has already zeroed the counts.
  if (m_closed || m_chunks.empty()) return;
  std::vector<char>& front = m_chunks.front();
  count = std::min(count, front.size() - m_frontDone);
  m_frontDone += count;
  m_bytes -= count;
  if (m_frontDone < front.size()) return;
  m_frontDone = 0;
  m_chunks.pop_front();  // an idle session keeps no buffer
}

void OutgoingQueue::Close() {
  // Declared before the guard, so destroyed after it unlocks.
  std::deque<std::vector<char> > dropped;  // freed outside the lock
  pp::AutoLock guard(m_lock);
  m_closed = true;
  m_writing = false;
  m_chunks.swap(dropped);
  m_frontDone = 0;
  m_bytes = 0;
}

size_t OutgoingQueue::Bytes() {
  pp::AutoLock guard(m_lock);
  return m_bytes;
}

size_t OutgoingQueue::PeakBytes() {
  pp::AutoLock guard(m_lock);
  return m_peak;
}
