/*
 * Makes client nodes and gives them their client-specific behaviour on top of CNode. create()
 * builds the object and runs init(), which copies the connect attributes into the node's tagged
 * values, filling gaps with defaults. Later, messages pass through the handler table; a connect
 * message updates the record and commits it. Storing and erasing are left to CNode, which asks
 * isRemovable() here before it erases.
 */
#include "nc_korvath/node/client.h"

#include "nc_korvath/node/nodelocator.h"
#include "nc_korvath/node/transportident.h"

namespace korvath {

const MessageHandlerEntry<CClient> CClient::m_messagehandlers[] = {
    {MSG_CONNECTED, 0, {&CClient::onConnected}},
    {MSG_DISCONNECTED, 0, {&CClient::onDisconnected}},
    {MSG_NULL, 0, {nullptr}},
};

boost::shared_ptr<CClient> CClient::create(const boost::shared_ptr<CObject>& parent, NodeToken token,
                                           const boost::shared_ptr<IGettable>& attributes) {
  boost::shared_ptr<CClient> client(new CClient(parent, token));
  // CNode::init() calls self(), so the object is put in a shared_ptr before init() runs. On
  // failure that pointer is dropped and the caller gets null.
  if (!client->init(attributes)) return boost::shared_ptr<CClient>();
  return client;
}

CClient::CClient(const boost::shared_ptr<CObject>& parent, NodeToken token)
    : CNode(parent, token, kClient, kClientEntity) {}

bool CClient::init(const boost::shared_ptr<IGettable>& attributes) {
  // Must come first, as it creates the data object that the setters below write to.
  if (!CNode::init(attributes)) return false;

  boost::shared_ptr<IGettable> spec = attributes;
  // An empty object stands in for null attributes, so that every default below applies.
  if (!spec) spec = CDataObject::create(CObject::Null, "");

  std::string name = spec->getTaggedVal(tagName, "");
  std::string address = spec->getTaggedVal(tagAddress, "?.?.?.?");
  int transport = spec->getTaggedVal(tagTransport, static_cast<int>(kTCCTL));
  std::string username = spec->getTaggedVal(tagUsername, "");
  std::string password = spec->getTaggedVal(tagPassword, "");
  int platformOS = spec->getTaggedVal(tagPlatformOS, 0);
  int platformVariant = spec->getTaggedVal(tagPlatformVariant, 0);
  int platformArch = spec->getTaggedVal(tagPlatformArch, 0);
  std::string productVer = spec->getTaggedVal(tagProductVer, "");
  bool updateRequired = spec->getTaggedVal(tagUpdateRequired, false);
  std::string hostname = spec->getTaggedVal(tagHostname, "");
  std::string macAddress = spec->getTaggedVal(tagMacAddress, "");
  int64_t connectTime = spec->getTaggedVal(tagConnectTime, int64_t(0));
  bool excludeFromRecent = spec->getTaggedVal(tagExcludeFromRecent, false);

  // A dotted address is marked as typed in by hand, with a leading '>'.
  if (!address.empty() && address.find('.') != std::string::npos && address[0] != '>') address.insert(0, ">");
  if (name.empty() && !address.empty()) name = address[0] == '>' ? address.substr(1) : address;

  setTaggedVal(tagName, name);
  setTaggedVal(tagAddress, address);
  setTaggedVal(tagTransport, transport);
  setTaggedVal(tagUsername, username);
  setTaggedVal(tagPassword, password);
  setTaggedVal(tagPlatformOS, platformOS);
  setTaggedVal(tagPlatformVariant, platformVariant);
  setTaggedVal(tagPlatformArch, platformArch);
  setTaggedVal(tagProductVer, productVer);
  setTaggedVal(tagUpdateRequired, updateRequired);
  setTaggedVal(tagHostname, hostname);
  setTaggedVal(tagMacAddress, macAddress);
  setTaggedVal(tagConnectTime, connectTime);
  setTaggedVal(tagExcludeFromRecent, excludeFromRecent);
  return true;
}

bool CClient::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler(*this, m_messagehandlers, message);
}

boost::shared_ptr<CNodeLocator> CClient::locator() const {
  // Shares ownership with self() while pointing at the IGettable part. A shared_ptr made from the
  // bare this would start a second count and delete the node twice.
  boost::shared_ptr<const IGettable> own(self(), static_cast<const IGettable*>(this));
  return CClientLocator::create(own);
}

bool CClient::commit() { return CNode::commit(); }

bool CClient::erase() { return CNode::erase(); }

bool CClient::isRemovable() {
  // getSession() takes m_lock again on the same thread, so this relies on a mutex that can be
  // re-entered.
  scoped_lock<mutex> guard(m_lock);
  return !getSession();
}

void CClient::setTaggedVal(Tag tag, bool value) { CNode::setTaggedVal(tag, value); }

void CClient::onConnected(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  // Cleared before commit(), so that the stored record carries the new value.
  setTaggedVal(tagExcludeFromRecent, false);
  commit();
}

void CClient::onDisconnected(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

}  // namespace korvath
