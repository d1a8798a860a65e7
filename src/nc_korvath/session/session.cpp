/*
 * Gives a session its tagged values, its node and its attached objects, with do-nothing defaults
 * for the remaining operations. Each tag access is routed by tag, either to the node, which holds
 * the machine's connection attributes, or to the session's own data object. Both containers exist
 * only after init has run on an object owned by a shared pointer; until then writes are dropped
 * and reads return the caller's default. The two container pointers are exchanged atomically,
 * while the attached objects and the cached protocol are guarded by m_lock. Destruction gives the
 * node back to its directory unless another session has taken it over.
 */
#include "nc_korvath/session/session.h"

#include <boost/pointer_cast.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "nc_korvath/node/nodes.h"
#include "nc_korvath/productization/productization.h"
#include "nc_korvath/session/protocols.h"

namespace korvath {

namespace {

// The connection attributes of a machine: these live on the node, shared by its sessions.
const Tag kNodeTags[] = {
    tagName,          tagAddress, tagTransport, tagUsername,  tagPassword,        tagMacAddress,  tagProductVer,
    tagUpdateRequired, tagResult, tagChannel,   tagPlatformOS, tagPlatformVariant, tagPlatformArch,
};

// Decides where a value lives: tagTransport is listed and goes to the node, while tagProtocol is
// not and stays with the session. Adding a tag to the list moves its storage and makes it visible
// to every session on that node.
bool isNodeTag(Tag tag) {
  for (Tag nodeTag : kNodeTags) {
    if (nodeTag == tag) return true;
  }
  return false;
}

// The platform id of the browser build among the wire platform ids.
const int kChromeOSPlatformId = 1200;

// An empty container, or one that is not ISettable, makes the cast yield null, and the value is
// dropped without any report to the caller.
template <class V>
void forwardSet(const boost::shared_ptr<CObject>& container, Tag tag, V value) {
  ISettable* target = dynamic_cast<ISettable*>(container.get());
  if (target) target->setTaggedVal(tag, value);
}

// Takes V from the default, so the type of the default also picks the getTaggedVal overload. An
// empty or unsuitable container returns that default, which a caller can't tell from a stored
// value that happens to be equal.
template <class V>
V forwardGet(const boost::shared_ptr<CObject>& container, Tag tag, const V& def) {
  const IGettable* source = dynamic_cast<const IGettable*>(container.get());
  return source ? source->getTaggedVal(tag, def) : def;
}

}  // namespace

// These are called like functions, and the result is cast to the interface needed, as in initNode,
// protocol and isProductCompatible. Those callers treat a null cast as the service being
// unavailable.
core::function CSession::nodes("Nodes");
core::function CSession::protocols("Protocols");
core::function CSession::sessions("Sessions");
core::function CSession::productization("Productization");

// Maps each message to its handler for messageHandlerInvoker. The MSG_NULL row has no handler and
// closes the table, so new entries belong above it.
const MessageHandlerEntry<CSession> CSession::m_messagehandlers[] = {
    {MSG_NOTIFY, 0, {&CSession::onNotify}},
    {MSG_CONNECT, 0, {&CSession::onConnect}},
    {MSG_DISCONNECT, 0, {&CSession::onDisconnect}},
    {MSG_ACCEPT, 0, {&CSession::onAccept}},
    {MSG_REJECT, 0, {&CSession::onReject}},
    {MSG_NULL, 0, {nullptr}},
};

// Leaves the data object and node empty: weak_from_this can't be locked while the constructor
// runs, so the parts that need a shared pointer to the session wait for init.
CSession::CSession(const boost::shared_ptr<CObject>& parent, SessionType type, SessionToken token)
    : CBaseObject(parent, "Session", "", ""),
      CNotifyImpl<CSession>("session"),
      m_token(token),
      m_transportSessionId(-1),
      m_type(type),
      m_status(kSessionInitializing) {}

// No shared pointer to the session can be obtained any more at this point, which is why
// releaseNode works with the raw this pointer.
CSession::~CSession() { releaseNode(); }

// --- set-up ----------------------------------------------------------------------------------

bool CSession::init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback,
                    NodeType nodeType) {
  // Outside a shared pointer there is nothing to hand to the data object, the notifier or the node.
  boost::shared_ptr<CObject> me = weak_from_this().lock();
  if (!me) return false;
  // The data object comes before the notifier and the node, so session tags already have a place
  // to go while those two are set up. The atomic store pairs with the atomic load in
  // getTagContainer, which takes no lock.
  boost::atomic_store(&m_data, CDataObject::create(me, ""));
  CNotifyImpl<CSession>::init(me, callback);
  return initNode(attributes, nodeType);
}

bool CSession::initNode(const boost::shared_ptr<IGettable>& attributes, NodeType nodeType) {
  boost::shared_ptr<CObject> me = weak_from_this().lock();
  if (!me) return false;
  boost::shared_ptr<INodes> directory = boost::dynamic_pointer_cast<INodes>(nodes());
  if (!directory) return false;
  boost::shared_ptr<CObject> found = directory->findOrMakeNode(nodeType, attributes);
  boost::shared_ptr<INode> node = boost::dynamic_pointer_cast<INode>(found);
  // The node is published in m_node only after it has accepted the session. On failure m_node
  // keeps its earlier value, so a first init that fails leaves node tags reading as defaults.
  if (!node || !node->attachToSession(me)) return false;
  boost::atomic_store(&m_node, found);
  return true;
}

// Returns true only if the directory really removed the node. The session is detached from the
// node even when the parent is not a CNodes and the result is false. m_node itself is not cleared,
// so node tags stay readable afterwards.
bool CSession::releaseNode() {
  boost::shared_ptr<CObject> held = boost::atomic_load(&m_node);
  boost::shared_ptr<INode> node = boost::dynamic_pointer_cast<INode>(held);
  if (!node) return false;
  // A node that another session has attached to since is that session's to give up.
  boost::shared_ptr<CObject> attached = node->getSession();
  // An empty result counts as permission to go on; only a different, live session stops the
  // release.
  if (attached && attached.get() != this) return false;
  node->detachFromSession();
  boost::shared_ptr<CNodes> directory = boost::dynamic_pointer_cast<CNodes>(held->get_parent());
  boost::shared_ptr<CNode> own = boost::dynamic_pointer_cast<CNode>(held);
  return directory && own && directory->removeNode(*own);
}

void CSession::attach(SessionToken token, const NotifyCallback& callback) {
  // Hands an existing session to a new owner by changing only the token and callback; node, data
  // and status stay as they are.
  m_token = token;
  setCallback(callback);
}

TransportIdent CSession::transportIdent() const {
  // The transport is a node tag, so this is kUndefinedTransport while no node is held.
  return static_cast<TransportIdent>(getTaggedVal(tagTransport, static_cast<int>(kUndefinedTransport)));
}

boost::shared_ptr<CObject> CSession::protocol() {
  {
    // The cache is a weak pointer and doesn't keep the protocol alive: once the last owner lets
    // go, lock() gives null and the registry is asked again. While the cached object lives, a
    // changed tagProtocol has no effect here.
    scoped_lock<mutex> guard(m_lock);
    boost::shared_ptr<CObject> known = m_protocol.lock();
    if (known) return known;
  }
  boost::shared_ptr<IProtocols> registry = boost::dynamic_pointer_cast<IProtocols>(protocols());
  if (!registry) return boost::shared_ptr<CObject>();
  const ProtocolIdent ident =
      static_cast<ProtocolIdent>(getTaggedVal(tagProtocol, static_cast<int>(kUndefinedProtocol)));
  // The registry is called without m_lock, so two threads may both look the protocol up; the later
  // store then stays in the cache.
  boost::shared_ptr<CObject> found = registry->getProtocol(ident);
  // A failed lookup is not remembered, so the next call tries again.
  if (found) {
    scoped_lock<mutex> guard(m_lock);
    m_protocol = found;
  }
  return found;
}

boost::shared_ptr<CObject> CSession::getAttachedObject(const char* type, const char* name) const {
  // Takes the same lock as attachObject and detachObject, which change the set this search reads.
  scoped_lock<mutex> guard(m_lock);
  return CAttachedObjectsImpl<CSession>::getAttachedObject(type, name);
}

// --- object ----------------------------------------------------------------------------------

bool CSession::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CSession>(*this, m_messagehandlers, message);
}

Token CSession::token() const { return m_token; }

int CSession::close() { return 0; }

bool CSession::compare(const boost::shared_ptr<IGettable>& attributes) const {
  // Matching is left entirely to the node; a session without one matches nothing.
  boost::shared_ptr<INode> node = boost::dynamic_pointer_cast<INode>(boost::atomic_load(&m_node));
  return node ? node->compare(attributes) : false;
}

// --- tagged values ---------------------------------------------------------------------------

boost::shared_ptr<CObject> CSession::getTagContainer(Tag tag) const {
  // Returns an owning snapshot, so a container can't vanish while the caller holds the result,
  // even if the member is replaced meanwhile. The result may be null, and callers have to allow
  // for that.
  if (isNodeTag(tag)) return boost::atomic_load(&m_node);
  return boost::atomic_load(&m_data);
}

void CSession::setTaggedVal(Tag tag, int value) { forwardSet(getTagContainer(tag), tag, value); }
void CSession::setTaggedVal(Tag tag, int64_t value) { forwardSet(getTagContainer(tag), tag, value); }
void CSession::setTaggedVal(Tag tag, bool value) { forwardSet(getTagContainer(tag), tag, value); }
void CSession::setTaggedVal(Tag tag, const char* value) { forwardSet(getTagContainer(tag), tag, value); }
void CSession::setTaggedVal(Tag tag, const std::string& value) {
  // The reference type is spelled out because deduction would make V a plain std::string and copy
  // the text once more on the way. The Blob overload does the same to avoid copying a shared
  // pointer.
  forwardSet<const std::string&>(getTagContainer(tag), tag, value);
}
void CSession::setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) {
  forwardSet<const boost::shared_ptr<Blob>&>(getTagContainer(tag), tag, value);
}

int CSession::getTaggedVal(Tag tag, int def) const { return forwardGet(getTagContainer(tag), tag, def); }
int64_t CSession::getTaggedVal(Tag tag, int64_t def) const { return forwardGet(getTagContainer(tag), tag, def); }
bool CSession::getTaggedVal(Tag tag, bool def) const { return forwardGet(getTagContainer(tag), tag, def); }
std::string CSession::getTaggedVal(Tag tag, const std::string& def) const {
  return forwardGet(getTagContainer(tag), tag, def);
}
// Can't go through forwardGet, which would deduce const char* as its return type while the source
// returns a std::string. Without a source, a null default becomes an empty string, since building
// a std::string from null is undefined.
std::string CSession::getTaggedVal(Tag tag, const char* def) const {
  const IGettable* source = dynamic_cast<const IGettable*>(getTagContainer(tag).get());
  if (source) return source->getTaggedVal(tag, def);
  return def ? std::string(def) : std::string();
}
boost::shared_ptr<Blob> CSession::getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const {
  return forwardGet(getTagContainer(tag), tag, def);
}

bool CSession::hasTaggedVal(Tag tag) const {
  const IGettable* source = dynamic_cast<const IGettable*>(getTagContainer(tag).get());
  // False means either that the container lacks the tag or that there is no container yet.
  return source ? source->hasTaggedVal(tag) : false;
}

// --- defaults of the interface ---------------------------------------------------------------

int CSession::message(const boost::shared_ptr<IGettable>&) { return 0; }
// These defaults do nothing and return 0, so the result alone doesn't tell a caller whether a
// session type implements the operation.
int CSession::jsonMessage(const boost::shared_ptr<IGettable>&) { return 0; }
int CSession::invokeAction(const boost::shared_ptr<IGettable>&) { return 0; }
int CSession::requestToChat() { return 0; }
int CSession::inviteToChat(const boost::shared_ptr<CObject>&) { return 0; }
int CSession::closeChat() { return 0; }
int CSession::joinChat(const boost::shared_ptr<CObject>&) { return 0; }
int CSession::leaveChat() { return 0; }
int CSession::sendChat(const std::string&) { return 0; }
int CSession::isSessionChatting(int) { return 0; }
int CSession::refreshInventory() { return 0; }
int CSession::cancelInventory() { return 0; }
int CSession::sendKey(Key, bool) { return 0; }
int CSession::sendChar(uint16_t) { return 0; }
int CSession::sendMouseMove(int, int) { return 0; }
int CSession::sendMouseClick(int) { return 0; }
int CSession::sendMouseClickAt(int, int, int) { return 0; }
void CSession::updateMode() {}
int CSession::sendMouseWheel(int) { return 0; }
int CSession::getMonitorCount() const { return 0; }
// Returns false without touching the output structure, in keeping with a monitor count of 0.
bool CSession::getMonitorInfo(int, MonitorInfo*) const { return false; }
int CSession::sendSurvey(const boost::shared_ptr<IGettable>&) { return 0; }
int CSession::sendSurveyResponse(int, const boost::shared_ptr<IGettable>&) { return 0; }
void CSession::handleWinData(const void*, size_t) {}
void CSession::poll() {}
void CSession::tickle() {}
int CSession::connect() { return 0; }
int CSession::disconnect() { return 0; }
int CSession::attachHciDevice(const boost::shared_ptr<CObject>&) { return 0; }
int CSession::detachHciDevice(const boost::shared_ptr<CObject>&) { return 0; }

// --- identity and status ---------------------------------------------------------------------

SessionType CSession::type() const { return m_type; }

boost::shared_ptr<CObject> CSession::node() const { return boost::atomic_load(&m_node); }

int CSession::getStatus(SessionStatus* status) const {
  // A null output pointer is the only failure and gives -1; otherwise the atomic status is copied
  // out without taking m_lock.
  if (!status) return -1;
  *status = m_status.load();
  return 0;
}

// --- attached objects ------------------------------------------------------------------------

int CSession::attachObject(boost::shared_ptr<CObject> CSession::*member, const boost::shared_ptr<CObject>& object) {
  // The member pointer selects the slot, so chat, survey and both views share one locking scheme.
  // Slot and set change under the same lock, and no reader holding it sees one updated without the
  // other.
  boost::shared_ptr<CObject> replaced;
  {
    scoped_lock<mutex> guard(m_lock);
    replaced = this->*member;
    this->*member = object;
    // The set is ordered by id: an object already there stays once. One replaced in the
    // member stays in the set.
    attached(object);
  }
  // replaced is dropped here, outside the lock: its last release may run any destructor.
  return 0;
}

int CSession::detachObject(boost::shared_ptr<CObject> CSession::*member) {
  boost::shared_ptr<CObject> released;
  {
    scoped_lock<mutex> guard(m_lock);
    // The swap empties the slot and moves its reference into the local, which outlives the guard;
    // a destructor set off by the last release therefore runs unlocked. A second detach finds
    // null, leaves the set alone and still returns 0.
    released.swap(this->*member);
    if (released) detached(released);
  }
  return 0;
}

boost::shared_ptr<CObject> CSession::attachedObject(boost::shared_ptr<CObject> CSession::*member) const {
  // The copy is made under the lock, so the caller owns a reference that survives a later detach.
  scoped_lock<mutex> guard(m_lock);
  return this->*member;
}

int CSession::attachChat(const boost::shared_ptr<CObject>& chat) { return attachObject(&CSession::m_chat, chat); }
int CSession::detachChat() { return detachObject(&CSession::m_chat); }
int CSession::attachSurvey(const boost::shared_ptr<CObject>& survey) {
  return attachObject(&CSession::m_survey, survey);
}
int CSession::detachSurvey() { return detachObject(&CSession::m_survey); }
int CSession::attachView(const boost::shared_ptr<CObject>& view) { return attachObject(&CSession::m_view, view); }
int CSession::detachView() { return detachObject(&CSession::m_view); }
int CSession::attachThumbView(const boost::shared_ptr<CObject>& view) {
  return attachObject(&CSession::m_thumbview, view);
}
int CSession::detachThumbView() { return detachObject(&CSession::m_thumbview); }

// Only a snapshot: another thread may detach the chat right after. Code that goes on to use the
// object should call chat() once and test that pointer.
bool CSession::isChatting() const { return static_cast<bool>(attachedObject(&CSession::m_chat)); }
bool CSession::isViewing() const { return static_cast<bool>(attachedObject(&CSession::m_view)); }

boost::shared_ptr<CObject> CSession::view() const { return attachedObject(&CSession::m_view); }
boost::shared_ptr<CObject> CSession::thumbview() const { return attachedObject(&CSession::m_thumbview); }
boost::shared_ptr<CObject> CSession::chat() const { return attachedObject(&CSession::m_chat); }
boost::shared_ptr<CObject> CSession::survey() const { return attachedObject(&CSession::m_survey); }

// --- node services ---------------------------------------------------------------------------

boost::shared_ptr<CObject> CSession::inventory() const {
  // Unlike the registry call in protocol(), the call into the node runs with m_lock held. Without
  // a node the result is null.
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<INode> node = boost::dynamic_pointer_cast<INode>(boost::atomic_load(&m_node));
  return node ? node->getInventory() : boost::shared_ptr<CObject>();
}

bool CSession::isProductCompatible() const {
  // Both checks must pass. Missing tags read as 0, so a peer that sent no platform fails against
  // 1200 even if its product is accepted, and a peer on 1200 fails when the productization service
  // is unavailable.
  const int peerProduct = getTaggedVal(tagProductCode, 0);
  boost::shared_ptr<IProductization> product = boost::dynamic_pointer_cast<IProductization>(productization());
  const bool compatible = product && product->isCompatibleWith(static_cast<ProductCode>(peerProduct));
  return compatible && getTaggedVal(tagPlatform, 0) == kChromeOSPlatformId;
}

// --- handlers --------------------------------------------------------------------------------

void CSession::onConnect(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}
// Empty bodies that give the message table something to call, so these messages are accepted
// without effect at this level.
void CSession::onDisconnect(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}
void CSession::onAccept(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}
void CSession::onReject(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

}  // namespace korvath
