// The gateway transport: connect, requests, VI_ZARA frames both ways, the
// keep-alive and the dispatch of received messages. The conversations'
// requests and replies are in NC_QDRGatewayConversations.cpp.

#include "plugin/gateway/NC_QDRGatewaySession.h"

#include <climits>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "plugin/gateway/GatewayMsg.h"
#include "plugin/gateway/GatewayRequest.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "pp/errors.h"

using boost::shared_ptr;
using korvath::CObject;

namespace {

// Longest packet one frame carries; the codec's packets are far shorter.
const unsigned kMaxFramePacket = 1024 * 1024;
const char kPollBody[] = "CMD=POLL\n";
// Unlike the plain poll, this one asks for an acknowledgement, which tickle relies on to tell
// whether the gateway still answers.
const char kKeepAliveBody[] = "CMD=POLL\nACK=1\n";

}  // namespace

const korvath::MessageHandlerEntry<NC_QdrGatewaySession> NC_QdrGatewaySession::m_messagehandlers[] = {
    {korvath::MSG_NOTIFY, 0, {&NC_QdrGatewaySession::onNotify}},
    {korvath::MSG_NULL, 0, {nullptr}},
};

NC_QdrGatewaySession::NC_QdrGatewaySession(const pp::InstanceHandle& instance, const shared_ptr<CObject>& parent,
                                           unsigned int id)
    : NC_QdrSession(instance, parent, id),
      m_gatewayBrowse(false),
      m_publishRoom(false),
      m_getSchools(false),
      m_getClasses(false),
      m_getStudents(false),
      m_getTeachers(false),
      m_clientCount(0),
      m_gatewayNextNcSeqNo(0),
      m_gatewayConnectioniD(0),
      m_tickleStart(false),
      m_tickleSentMs(0),
      m_connectStarted(false) {}

NC_QdrGatewaySession::~NC_QdrGatewaySession() {}

bool NC_QdrGatewaySession::messageHandlerInvoker(const korvath::CMessage& message) {
  // The session's own table comes first; whatever it does not take goes on to the base class.
  if (korvath::invokeMessageHandler(*this, m_messagehandlers, message)) return true;
  return NC_QdrSession::messageHandlerInvoker(message);
}

bool NC_QdrGatewaySession::IsGatewayConnection() const { return true; }

// Sends nothing: a gateway session opens with the request that SendFirstRequest picks.
void NC_QdrGatewaySession::SendNCCallMsg() {}

bool NC_QdrGatewaySession::HasMode() const {
  // No flag set means that the session is a conversation with one student through the gateway; any
  // flag makes it a browse, publish or directory session instead.
  return m_gatewayBrowse || m_publishRoom || m_getSchools || m_getClasses || m_getStudents || m_getTeachers;
}

bool NC_QdrGatewaySession::isClientConnection() const { return !HasMode(); }

bool NC_QdrGatewaySession::isActiveClientConnection() const {
  if (HasMode()) return false;
  return NC_QdrSession::isActiveClientConnection();
}

int NC_QdrGatewaySession::GatewayConnectionId() {
  pp::AutoLock guard(m_lock);
  return m_gatewayConnectioniD;
}

// ---- requests ----

void NC_QdrGatewaySession::BuildHttpReqHeader(std::string& hbuf, int& offset_content_length) {
  GatewayRequest::BuildHeader(m_gateway, hbuf, offset_content_length);
}

void NC_QdrGatewaySession::SetContentLength(std::string& hbuf, int offset_content_length, int content_length) {
  GatewayRequest::SetContentLength(hbuf, offset_content_length, content_length);
}

int NC_QdrGatewaySession::WriteRequest(const std::string& body) {
  std::string request;
  int offset = 0;
  BuildHttpReqHeader(request, offset);
  // Measured between header and body, so the announced length covers the body alone: the poll body
  // is 9 bytes and gives "    9".
  const size_t header = request.size();
  request += body;
  SetContentLength(request, offset, static_cast<int>(request.size() - header));
  return Enqueue(request.data(), request.size());
}

// ---- connect ----

int NC_QdrGatewaySession::StartConversation(std::atomic<bool>& mode) {
  // A session takes one mode, and only before its connect has begun. A later call changes nothing
  // and also returns 0, so the result does not tell the caller whether it took effect.
  if (HasMode() || m_connectStarted) return 0;
  // Set before the connect is requested, because SendFirstRequest looks at the flag once the
  // connection is up.
  mode = true;
  if (QLNaclThreadFactory::m_pThreadManager) {
    QLNaclThreadFactory::m_pThreadManager->ActivateConnect(static_cast<int>(token()));
  }
  return 0;
}

int NC_QdrGatewaySession::ActivateGatewayBrowse() { return StartConversation(m_gatewayBrowse); }
int NC_QdrGatewaySession::PublishRoom() { return StartConversation(m_publishRoom); }
int NC_QdrGatewaySession::GetSchools() { return StartConversation(m_getSchools); }
int NC_QdrGatewaySession::GetClasses() { return StartConversation(m_getClasses); }
int NC_QdrGatewaySession::GetStudents() { return StartConversation(m_getStudents); }
int NC_QdrGatewaySession::GetTeachers() { return StartConversation(m_getTeachers); }

void NC_QdrGatewaySession::ConnectViaThread() {
  // The exchange lets just one caller through, even if two arrive together; it also closes
  // StartConversation to further modes.
  if (m_connectStarted.exchange(true)) return;
  const std::string gateway = getTaggedVal(korvath::tagGateway, std::string());
  const int port = getTaggedVal(korvath::tagPort, kDefaultPort);
  {
    pp::AutoLock guard(m_lock);
    m_gateway = gateway;
    // The first frame carries sequence number 1. The counter is set under the lock that send holds
    // when it takes a number.
    m_gatewayNextNcSeqNo = 1;
  }
  // A host name is not resolved: only a dotted IPv4 address is tried.
  StartConnect(gateway, port);
}

// The first request is queued before reads are registered, so the conversation is under way before
// any reply is handled.
void NC_QdrGatewaySession::OnConnected() {
  SendFirstRequest();
  RegisterForReads();
}

void NC_QdrGatewaySession::SendFirstRequest() {
  if (m_publishRoom) {
    SendPublishRoomCommand();
  } else if (m_getSchools) {
    SendGetSchoolsCommand();
  } else if (m_getStudents) {
    SendGetStudentsCommand();
  } else if (m_getClasses) {
    SendGetClassesCommand();
  } else if (m_getTeachers) {
    SendGetTeachersCommand();
  } else if (m_gatewayBrowse) {
    SendBrowseGatewayCommand();
  } else {
    // Without a mode the session asks the gateway to connect it to one student.
    ConnectToSlave();
  }
}

// ---- frames ----

int NC_QdrGatewaySession::send(const void* data, unsigned length, bool) {
  // Nothing to send counts as success and uses no sequence number; the refusals below return -1.
  if (length == 0) return 0;
  if (!data || length > kMaxFramePacket) return -1;
  if (!m_connected.load() || ConnectionEnded()) return -1;
  OutgoingQueue::PushResult pushed;
  {
    // The sequence number and the frame's place in the queue go together, so
    // frames leave in ascending order.
    pp::AutoLock guard(m_lock);
    // The number is used up even when the frame then turns out empty, so the sequence can have a
    // gap but never a repeat short of wrapping around.
    const uint32_t sequence = m_gatewayNextNcSeqNo++;
    const std::string frame = GatewayRequest::Frame(static_cast<uint32_t>(m_gatewayConnectioniD), sequence, data,
                                                    static_cast<int>(length));
    if (frame.empty()) return -1;
    pushed = m_outgoing.Push(frame.data(), frame.size());
  }
  // Acted on outside the lock: a full queue is reported to the page and the controller.
  return AfterPush(pushed);
}

// ---- keep-alive ----

void NC_QdrGatewaySession::poll() {
  // A browsing session is never polled.
  if (m_gatewayBrowse || !isConnected()) return;
  WriteRequest(kPollBody);
}

// Sends a keep-alive and checks on the one before it. If the acknowledgement arrived, handleReply
// has cleared m_tickleStart and a new request goes out. If the flag is still set, the connection
// is treated as failed, unless reads were paused at some point since that request; then another
// one is sent.
void NC_QdrGatewaySession::tickle() {
  if (!isConnected()) return;
  // The acknowledgement may wait unread in the socket while the reads wait for the page.
  if (m_tickleStart.load() && !readPauses().PausedSince(m_tickleSentMs.load())) {
    onSocketError(-1, 0);
    return;
  }
  // Taken before the request leaves: a pause that begins as it goes counts.
  m_tickleSentMs = ReadPauses::NowMs();
  // Set before the request is queued: were it set afterwards, a quick acknowledgement could clear
  // the flag first, and the next tickle would take a live connection for a dead one.
  m_tickleStart = true;
  WriteRequest(kKeepAliveBody);
}

// ---- received messages ----

void NC_QdrGatewaySession::HandleClientData(void* data, int length) {
  if (!data || length <= 0) return;
  // A conversation that has ended takes nothing more, not even the rest of a read.
  const korvath::SessionStatus current = status();
  if (current == korvath::kSessionDisconnecting || current == korvath::kSessionDisconnected) return;
  handleGatewayData(static_cast<const char*>(data), static_cast<unsigned int>(length));
}

void NC_QdrGatewaySession::handleGatewayData(const char* data, unsigned int length) {
  // GatewayMsg takes the length as an int, so a larger one is refused before the cast could turn
  // it negative.
  if (!data || length == 0 || length > static_cast<unsigned int>(INT_MAX)) return;
  GatewayMsg msg(data, static_cast<int>(length));
  const int type = msg.GetMessageType();
  // While browsing, only replies count; frames are dropped and nothing reaches handleReply.
  if (m_gatewayBrowse) {
    if (type == GatewayMsg::kReplyMsg) handleBrowseReply(msg);
    return;
  }
  if (type == GatewayMsg::kFrameMsg) {
    // A publishing session ignores frames: it learns of students from broadcasts, which arrive as
    // replies and go through handleReply.
    if (!m_publishRoom) handleGatewayNCData(msg);
  } else if (type == GatewayMsg::kReplyMsg) {
    handleReply(msg);
  }
}

void NC_QdrGatewaySession::handleGatewayNCData(GatewayMsg& msg) {
  std::vector<unsigned char> packet;
  // A frame whose packet cannot be decoded is dropped without ending the session.
  if (!msg.DecodeFramePacket(packet)) return;
  // The unwrapped packet goes to the base class's own handler, so from here on gateway traffic
  // follows the general session code.
  NC_QdrSession::onCtlSessionData(packet.data(), static_cast<int>(packet.size()));
}
