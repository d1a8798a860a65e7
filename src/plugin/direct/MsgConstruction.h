#ifndef PLUGIN_MSGCONSTRUCTION_H
#define PLUGIN_MSGCONSTRUCTION_H

#include <functional>

// The read-assembly record of one connection: what has arrived of the frame
// (direct session) or of the HTTP message (gateway session) being read. Only
// the thread that runs the connection's reads touches it. It does no I/O: the
// reader feeds it the bytes each read brought, and it hands every packet or
// message they complete to the reader's delivery, in order. Bytes of a
// packet or message not yet complete are kept here until the next read.
class MsgConstruction {
 public:
  // Direct frames: a 16-bit little-endian length, then the packet.
  static const int kMaxDirectFrame = 2048;

  enum Step {
    kReadMore,  // every byte was taken: read on
    kRefused,   // the peer sent something the transport refuses; the record is reset
    kStopped,   // a delivery said to stop; the bytes after it were not looked at
  };

  // One whole packet or message: its bytes, followed by a zero byte for the
  // length of the call. True to go on with the next one.
  typedef std::function<bool(char* data, int length)> Deliver;

  MsgConstruction();
  ~MsgConstruction();
  MsgConstruction(const MsgConstruction&) = delete;
  MsgConstruction& operator=(const MsgConstruction&) = delete;

  // Every field 0, the buffer released.
  void Reset();

  // `n` (> 0) bytes just read at `data`, which has room for one byte more:
  // ---- direct frames: a frame of length 0 is skipped, one over
  // kMaxDirectFrame refused. Packets that arrived whole in `data` are
  // delivered where they lie.
  Step FeedDirect(char* data, int n, const Deliver& deliver);
  // ---- gateway messages: each as the reply reader measures it (header and
  // body); one it refuses is refused here.
  Step FeedGateway(char* data, int n, const Deliver& deliver);

  // How many times the reply reader measured a message for this record.
  int Measurements() const { return m_measurements; }

  // Makes the buffer when there is none; grows it by `need` or 501 bytes,
  // whichever is more, when at most `need` bytes are free. False without memory.
  bool CheckSpaceFree(int need);
  // Makes room for `n` more bytes and a zero after them in a buffer of at most `cap`
  // bytes, growing it to twice its size at least, so that filling it costs time linear
  // in its size. False without memory or past `cap`.
  bool Reserve(int n, int cap);

  // Direct: 0 before a frame, 1 the low length byte held, 2 packet.
  // Gateway: 0 header, 3 body (the reply reader has measured the message).
  int readStage;
  unsigned char bl;
  unsigned char bu;
  // Direct: the packet's length. Gateway: bytes held in the buffer.
  int pktLen;
  // Direct: packet bytes still to read.
  int lenLeft;
  // Direct: packet bytes read so far.
  int bytesRead;
  // The buffer's capacity.
  int bufLen;
  // Direct: the packet being completed (one byte more than the largest frame,
  // kept for the next). Gateway: the held bytes, zero beyond them.
  char* buf;
  // Gateway: offset of the body, just after the blank line.
  int bodyStart;
  int chunkStart;

 private:
  // Delivers the messages held complete in `region` (`length` bytes, room for
  // one more); *used: the bytes they took.
  Step DrainGateway(char* region, int length, int* used, const Deliver& deliver);
  // Looks at the bytes of the message at `message` not looked at before for
  // the end of its header: true once the reply reader should measure it.
  bool HeaderMayHaveEnded(const char* message, int length);
  // Appends to the held gateway bytes; false without memory.
  bool Hold(const char* data, int n);
  bool Grow(int by);

  // Gateway: bytes of the current message already scanned for the header's
  // end, and its length once measured.
  int m_headerScanned;
  int m_messageLength;
  int m_measurements;
};

#endif  // PLUGIN_MSGCONSTRUCTION_H
