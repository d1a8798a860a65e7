#ifndef PLUGIN_MSGCONSTRUCTION_H
#define PLUGIN_MSGCONSTRUCTION_H

// The read-assembly record of one connection: what has arrived of the frame
// (direct session) or of the HTTP message (gateway session) being read. Only
// the thread that runs the connection's reads touches it. It does no I/O: the
// reader asks it where the next bytes go, reads them there, then tells it how
// many arrived.
class MsgConstruction {
 public:
  // Direct frames: a 16-bit little-endian length, then the packet.
  static const int kMaxDirectFrame = 2048;

  enum Step {
    kReadMore,         // read on
    kComplete,         // a whole packet or message is held
    kRefused,          // the peer sent something the transport refuses; the record is reset
  };

  MsgConstruction();
  ~MsgConstruction();
  MsgConstruction(const MsgConstruction&) = delete;
  MsgConstruction& operator=(const MsgConstruction&) = delete;

  // Every field 0, the buffer released.
  void Reset();

  // ---- direct frames ----
  // Where the next read goes and how many bytes it asks for.
  void DirectReadTarget(char** where, int* count);
  // `n` (> 0) bytes arrived at the read target. A frame of length 0 is skipped;
  // one over kMaxDirectFrame is refused. At kComplete the packet is `buf`,
  // `pktLen` bytes (a zero byte follows it); call Reset() once it is handled.
  Step DirectBytesRead(int n);

  // ---- gateway messages ----
  // Makes room and says where the next read goes; false when nothing is to be
  // read (or no memory could be had).
  bool GatewayReadTarget(char** where, int* count);
  // `n` (> 0) bytes arrived at the read target.
  Step GatewayBytesRead(int n);
  // At kComplete: the message held at the start of `buf` (header and body).
  // Bytes that arrived beyond it belong to the next message.
  int GatewayMessageLength() const { return pktLen + lenLeft; }
  bool GatewayHasExcess() const { return lenLeft < 0; }
  // Drops the delivered message and keeps the bytes that followed it as the
  // start of the next one; says whether that one is already complete.
  Step GatewayConsumeMessage();
  // Makes the buffer when there is none; grows it by `need` or 501 bytes,
  // whichever is more, when at most `need` bytes are free. False without memory.
  bool CheckSpaceFree(int need);

  // Direct: 0 low length byte, 1 high length byte, 2 packet.
  // Gateway: 0 header, 3 body (the reply reader has measured the message).
  int readStage;
  unsigned char bl;
  unsigned char bu;
  // Direct: the packet's length. Gateway: bytes held in the buffer.
  int pktLen;
  // Direct: packet bytes still to read. Gateway: body bytes still expected
  // (negative once more than the message has arrived).
  int lenLeft;
  // Direct: packet bytes read so far.
  int bytesRead;
  // Gateway: the buffer's capacity.
  int bufLen;
  char* buf;
  // Gateway: offset of the body, just after the blank line.
  int bodyStart;
  int chunkStart;

 private:
  Step GatewayScan();
  bool Grow(int by);
};

#endif  // PLUGIN_MSGCONSTRUCTION_H
