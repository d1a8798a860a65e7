#ifndef PLUGIN_OUTGOINGQUEUE_H
#define PLUGIN_OUTGOINGQUEUE_H

#include <cstddef>
#include <deque>
#include <vector>

#include "pp/lock.h"

// The bytes a session has still to send: whole frames, in the order they
// were pushed, from any thread. One writer at a time takes them off the
// front as the socket accepts them. A byte span the writer was given stays
// where it is until the writer pops it, whatever is pushed meanwhile.
class OutgoingQueue {
 public:
  // Unsent bytes a queue holds at most.
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

  enum PushResult {
    kQueued,       // a writer is already at work
    kStartWriter,  // the caller is now the writer and must start writing
    kOverflow,     // the frame would pass kMaxBytes: nothing was queued
    kClosed,       // the queue takes nothing more
  };

  OutgoingQueue();
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  // One whole frame: `length` bytes at `data`, then `moreLength` at `more`.
  PushResult Push(const char* data, size_t length, const char* more = nullptr, size_t moreLength = 0);

  // ---- the writer ----
  // The bytes to write next; false when there are none (or the queue is
  // closed): the writer's turn has ended and the next Push starts another.
  bool Front(const char** data, size_t* length);
  // `count` bytes of the front went out.
  void Pop(size_t count);

  // Drops every byte and takes nothing more.
  void Close();

  size_t Bytes();
  // The most bytes the queue has held at once.
  size_t PeakBytes();

 private:
  // Frames go into chunks of at least this capacity; a chunk never grows
  // past its capacity, so its bytes never move.
  static constexpr size_t kChunkBytes = 4 * 1024;

  pp::Lock m_lock;
  std::deque<std::vector<char> > m_chunks;
  size_t m_frontDone;  // bytes of the front chunk already written
  size_t m_bytes;      // unsent bytes in all chunks
  size_t m_peak;
  bool m_writing;
  bool m_closed;
};

#endif  // PLUGIN_OUTGOINGQUEUE_H
