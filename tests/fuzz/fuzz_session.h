#ifndef TESTS_FUZZ_FUZZ_SESSION_H
#define TESTS_FUZZ_FUZZ_SESSION_H

// Sessions for the fuzz targets, direct or gateway: they have the engine's page and listener
// and a thumbnail view, and no socket, so what they answer goes nowhere; nothing makes them
// connect.

#include "fuzz_input.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/protocol/ncprotocol.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/gateway/NC_QDRGatewaySession.h"

namespace fuzz {

template <class Transport>
class Session : public Transport {
 public:
  static constexpr unsigned kId = 0x00010001;

  // Null when the session cannot be set up.
  static boost::shared_ptr<Session> Make() {
    Engine& engine = Engine::Get();
    // Every session leaves the node of its machine in the directory, and each session's
    // lookup walks them all: a fuzz run starts each input with an empty one.
    boost::shared_ptr<korvath::CNodes> nodes = boost::dynamic_pointer_cast<korvath::CNodes>(korvath::core::getFunction("Nodes"));
    if (nodes) nodes->clear();
    boost::shared_ptr<Session> session(new Session);
    if (!session->InitSession(static_cast<int>(kId))) return boost::shared_ptr<Session>();
    session->m_pMessageController = engine.page();
    session->m_pListener = engine.listener();
    session->setThumbnail(160, 120, 5);
    return session;
  }

  // One received packet (a gateway session: one whole message), as the reads hand it over.
  void Receive(Bytes bytes) {
    this->HandleClientData(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  }

  int onCtlSessionData(const void* data, int length) override {
    // The chat-close handler pauses for a second: the fuzzer would spend its time asleep.
    if (data != nullptr && length > 0 &&
        this->m_protocol->peek(this->m_protocol_context, data, static_cast<size_t>(length)) ==
            korvath::kChatCloseCmd) {
      return 0;
    }
    return Transport::onCtlSessionData(data, length);
  }

 private:
  Session() : Transport(pp::InstanceHandle(Engine::kInstance), korvath::CObject::Null, kId) {}
};

typedef Session<NC_QdrSession> DirectSession;
typedef Session<NC_QdrGatewaySession> GatewaySession;

}  // namespace fuzz

#endif  // TESTS_FUZZ_FUZZ_SESSION_H
