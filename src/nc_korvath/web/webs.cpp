/*
 * Stores two web texts as tagged values on one data object, where a later set replaces the earlier
 * text. create runs init before handing the holder out, and both setters depend on that because
 * m_data is empty until init fills it.
 */
#include "nc_korvath/web/webs.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/token.h"

namespace korvath {

const MessageHandlerEntry<CWebs> CWebs::m_messagehandlers[] = {
    {MSG_NULL, 0, {nullptr}},
};

boost::shared_ptr<CWebs> CWebs::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  boost::shared_ptr<CWebs> webs(new CWebs(parent, name));
  if (!webs->init()) return boost::shared_ptr<CWebs>();
  return webs;
}

// The object type is the survey container's text; nothing looks the holder up by it.
CWebs::CWebs(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Surveys", "", name ? name : ""),
      CGettableImpl<CDataObject>(m_data),
      m_token(kNoToken),
      token_category(kNoToken) {}

// A category still at kNoToken was never reserved, so there is nothing to drain.
CWebs::~CWebs() {
  if (token_category != kNoToken) token::drain(token_category);
}

// A failed reserve leaves m_token at kNoToken but still returns true, so the holder works without
// a token.
bool CWebs::init() {
  typedef boost::shared_ptr<CObject> (CWebs::*Lookup)(Token);
  boost::shared_ptr<CWebs> me = boost::static_pointer_cast<CWebs>(self());
  m_me = me;
  Lookup lookup = &CWebs::getWeb;
  token_category = token::reserve("Web", token::max, token::DerefFunctor<CWebs, Lookup>(me, lookup));
  if (token_category != kNoToken) m_token = token::alloc(token_category);
  m_data = CDataObject::create(me, "");
  return true;
}

bool CWebs::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CWebs>(*this, m_messagehandlers, message);
}

void CWebs::setWebFilter(std::string str) { m_data->setTaggedVal(tagWebFilter, str); }

void CWebs::setApprovedWebFilter(std::string str) { m_data->setTaggedVal(tagWebApprovedFilter, str); }

// Once the last owner is gone, lock gives an empty pointer, so a late lookup finds nothing.
boost::shared_ptr<CObject> CWebs::getWeb(Token) { return m_me.lock(); }

}  // namespace korvath
