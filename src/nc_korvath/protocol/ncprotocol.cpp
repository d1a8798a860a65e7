/*
 * Runs the codec's dispatch: the first byte of an incoming packet, or the command of an outgoing
 * one, selects a table entry whose function does the reading or building. Per-connection state
 * sits in a map of contexts reached by integer handle, and one lock guards that map, the handle
 * counter and the keyboard map. A received buffer is split with extract, then each packet can go
 * to peek or parse.
 */
#include "nc_korvath/protocol/ncprotocol.h"

#include <cstdlib>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/packet_bytes.h"
#include "nc_korvath/protocol/packet_tables.h"
#include "nc_korvath/protocol/tag_recorder.h"

namespace korvath {

core::function CNcProtocol::keyboardmaps("KeyboardMaps");
core::function CNcProtocol::productization("Productization");
core::function CNcProtocol::config("Config");

const MessageHandlerEntry<CNcProtocol> CNcProtocol::m_messagehandlers[] = {
    {MSG_EVENT, KeyboardLayoutChangedEvt, {&CNcProtocol::onKeyboardLayoutChanged}},
    {MSG_NULL, 0, {nullptr}},
};

boost::shared_ptr<CNcProtocol> CNcProtocol::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  return boost::shared_ptr<CNcProtocol>(new CNcProtocol(parent, name));
}

CNcProtocol::CNcProtocol(const boost::shared_ptr<CObject>& parent, const char* name)
    : CProtocol(parent, name), m_next_context(0), m_encryptManager(nullptr) {}

CNcProtocol::~CNcProtocol() {}

bool CNcProtocol::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler(*this, m_messagehandlers, message);
}

int CNcProtocol::allocContext(const boost::shared_ptr<IGettable>& spec) {
  // Read before the lock: the values come from the session as a rule, which has locks of its own.
  int maxPacketSize = spec ? spec->getTaggedVal(tagMaxPacketSize, 0) : 0;
  boost::shared_ptr<NcProtocolContext> context = NcProtocolContext::create(maxPacketSize);
  pp::AutoLock guard(m_lock);
  // Incremented before use, so the first handle is 1, and a released handle is not given out again
  // by the next allocation.
  int handle = ++m_next_context;
  m_contexts[handle] = context;
  return handle;
}

void CNcProtocol::deallocContext(int context) {
  boost::shared_ptr<NcProtocolContext> doomed;  // destroyed after the lock is released
  pp::AutoLock guard(m_lock);
  std::map<int, boost::shared_ptr<NcProtocolContext> >::iterator it = m_contexts.find(context);
  if (it == m_contexts.end()) return;
  doomed = it->second;
  m_contexts.erase(it);
}

// The shared pointer keeps the context alive for its holder even if deallocContext removes it
// meanwhile.
boost::shared_ptr<NcProtocolContext> CNcProtocol::derefContext(int context) const {
  pp::AutoLock guard(m_lock);
  std::map<int, boost::shared_ptr<NcProtocolContext> >::const_iterator it = m_contexts.find(context);
  if (it == m_contexts.end()) return boost::shared_ptr<NcProtocolContext>();
  return it->second;
}

// One byte is enough here, while parse wants two.
ProtocolCmd CNcProtocol::peek(int, const void* buf, size_t buflen) const {
  ByteReader packet(buf, buflen);
  if (!packet.has(0, 1)) return kUndefinedCmd;
  const ReceiveEntry& entry = receiveEntry(packet.u8(0));
  return entry.peeker ? entry.peeker(packet) : entry.peeked;
}

int CNcProtocol::parse(int context, const void* buf, size_t buflen, const boost::shared_ptr<ISettable>& settable,
                       ProtocolCmd* cmd) const {
  ProtocolCmd ignored = kUndefinedCmd;
  if (!cmd) cmd = &ignored;
  ByteReader packet(buf, buflen);
  // Too short a packet is not an error, and the caller's *cmd keeps its old value.
  if (!packet.has(0, 2)) return kNoError;
  *cmd = kUndefinedCmd;
  const ReceiveEntry& entry = receiveEntry(packet.u8(0));
  if (!entry.reader) {
    if (!entry.readerReports) *cmd = entry.reported;
    return kNoError;
  }
  // The reader writes into this recorder, so a packet that fails halfway leaves the caller's
  // settable untouched. Changes the reader made to the context are not undone.
  TagRecorder scratch;
  int result = entry.reader(*this, context, packet, scratch, cmd);
  if (result != kNoError) return result;
  if (!entry.readerReports) *cmd = entry.reported;
  if (settable) scratch.replay(*settable);
  return kNoError;
}

void CNcProtocol::format(int context, ProtocolCmd cmd, const boost::shared_ptr<IGettable>& gettable, uint32_t,
                         std::vector<boost::shared_ptr<Blob> >& buffers) const {
  boost::shared_ptr<NcProtocolContext> ctx = derefContext(context);
  PacketBuilder builder = sendEntry(cmd);
  if (builder && gettable) {
    size_t length = 0;
    void* packet = builder(*this, context, *gettable, &length);
    if (packet) {
      boost::shared_ptr<Blob> blob = Blob::create(0, nullptr, 0);
      if (blob) {
        // The blob takes over the packet's memory; only when there is no blob must it be freed
        // here.
        blob->assign(packet, length);
        buffers.push_back(blob);
      } else {
        std::free(packet);
      }
    }
  }
  // Works on the whole vector, so buffers that were already in it are cut as well, even if no
  // packet was built above.
  if (ctx && ctx->maxPacketSize > 0) fragment(context, buffers);
}

// Walks frames made of a 16-bit length and that many bytes. With a length of 3 at offset 0, it
// returns buf + 2, sets *len to 3 and moves *offset to 5, ready for the next call. The result
// points into buf, so it lasts only as long as buf does. On null, *offset and *len are unchanged.
const void* CNcProtocol::extract(int, const void* buf, size_t buflen, size_t* offset, size_t* len) const {
  if (!offset || !len) return nullptr;
  ByteReader frames(buf, buflen);
  if (!frames.has(*offset, 2)) return nullptr;
  size_t n = frames.u16(*offset);
  // A frame that reaches past the buffer is not read.
  if (n == 0 || !frames.has(*offset + 2, n)) return nullptr;
  const void* packet = frames.data() + *offset + 2;
  *len = n;
  *offset += n + 2;
  return packet;
}

// Returns a counted reference taken under the lock, so a layout change can replace the map while a
// builder still uses the old one.
boost::shared_ptr<CObject> CNcProtocol::getKeyboardMap(int) const {
  pp::AutoLock guard(m_lock);
  return m_keyboardMapForPC;
}

void CNcProtocol::onKeyboardLayoutChanged(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  setupKeyboardMaps();
}

}  // namespace korvath
