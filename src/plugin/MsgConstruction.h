#ifndef PLUGIN_MSGCONSTRUCTION_H
#define PLUGIN_MSGCONSTRUCTION_H

#include <cstdint>

// The read-assembly record of one connection: the bytes of the message being
// read and how far reading has come. It owns `buf`.
struct MsgConstruction {
  MsgConstruction() = default;
  ~MsgConstruction();
  MsgConstruction(const MsgConstruction&) = delete;
  MsgConstruction& operator=(const MsgConstruction&) = delete;

  // Every number 0, `buf` released.
  void Reset();

  int readStage = 0;
  uint8_t bl = 0;
  uint8_t bu = 0;
  int pktLen = 0;
  int lenLeft = 0;
  int bytesRead = 0;
  int bufLen = 0;
  char* buf = nullptr;  // array-allocated
  int bodyStart = 0;
  int chunkStart = 0;
};

#endif  // PLUGIN_MSGCONSTRUCTION_H
