#ifndef KORVATH_PROTOCOL_NCPROTOCOL_H
#define KORVATH_PROTOCOL_NCPROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/protocol/ncprotocolcontext.h"
#include "nc_korvath/protocol/protocol.h"
#include "pp/lock.h"

namespace korvath {

// The codec of the remote-control protocol. Packet bodies are read and built by the entries
// of the receive and send tables (packet_tables.cpp); this class holds the contexts and
// runs the dispatch. It does no I/O.
class CNcProtocol : public CProtocol {
 public:
  static constexpr unsigned kVersion = 201;

  static boost::shared_ptr<CNcProtocol> create(const boost::shared_ptr<CObject>& parent, const char* name);
  ~CNcProtocol() override;

  bool messageHandlerInvoker(const CMessage& message) override;

  bool init() { return true; }
  void close() override {}

  unsigned version() const override { return kVersion; }
  int allocContext(const boost::shared_ptr<IGettable>& spec) override;
  void deallocContext(int context) override;
  ProtocolCmd peek(int context, const void* buf, size_t buflen) const override;
  int parse(int context, const void* buf, size_t buflen, const boost::shared_ptr<ISettable>& settable,
            ProtocolCmd* cmd) const override;
  void format(int context, ProtocolCmd cmd, const boost::shared_ptr<IGettable>& gettable, uint32_t flags,
              std::vector<boost::shared_ptr<Blob> >& buffers) const override;
  const void* extract(int context, const void* buf, size_t buflen, size_t* offset, size_t* len) const override;

  // The context stored under the handle, or an empty pointer.
  boost::shared_ptr<NcProtocolContext> derefContext(int context) const;

  // Replaces every packet longer than the context's maximum by its fragment packets, in place
  // and in order (fragments.cpp). A packet whose pieces cannot all be built is dropped whole.
  void fragment(int context, std::vector<boost::shared_ptr<Blob> >& buffers) const;

  // The keyboard map the key builders use (empty until a keyboard-map service supplies one).
  boost::shared_ptr<CObject> getKeyboardMap(int context) const;
  void setupKeyboardMaps();
  void onKeyboardLayoutChanged(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  // The protocol platform id of this build (platform.cpp).
  int myPlatformId() const;
  // Describes a peer's platform id as tagged values and records its OS in the context.
  void processPlaformId(int context, int platid, const boost::shared_ptr<ISettable>& settable) const;
  static int orderEncryption(int iEncLevel, bool bStrengthOrder);
  static int strongestEncryption(int iClientLevel, int iEncryptionLevel);

  // The codec's handles on core services. Only the keyboard maps are looked up; the console
  // registers no keyboard-map service, so the key builders send no key codes.
  static core::function keyboardmaps;
  static core::function productization;
  static core::function config;

 protected:
  CNcProtocol(const boost::shared_ptr<CObject>& parent, const char* name);

 private:
  std::map<int, boost::shared_ptr<NcProtocolContext> > m_contexts;
  int m_next_context;
  CEncryptManager* m_encryptManager;
  mutable pp::Lock m_lock;
  boost::shared_ptr<CObject> m_keyboardMapForPC;

  static const MessageHandlerEntry<CNcProtocol> m_messagehandlers[];
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_NCPROTOCOL_H
