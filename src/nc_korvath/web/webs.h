#ifndef KORVATH_WEB_WEBS_H
#define KORVATH_WEB_WEBS_H

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/web/iwebs.h"

namespace korvath {

// The web-list holder: the latest web filter (tagWebFilter) and approved web list
// (tagWebApprovedFilter) from the page, read by the sessions through the holder's tagged
// values. It has a token of its own "Web" category so that work can be queued for it. No lock
// of its own: the data object guards each read and write.
class CWebs : public CBaseObject, public CGettableImpl<CDataObject>, public virtual IWebs {
 public:
  static boost::shared_ptr<CWebs> create(const boost::shared_ptr<CObject>& parent, const char* name);
  ~CWebs() override;

  bool messageHandlerInvoker(const CMessage& message) override;
  Token token() const override { return m_token; }

  void setWebFilter(std::string str) override;
  void setApprovedWebFilter(std::string str) override;
  // The holder itself, whatever the token.
  virtual boost::shared_ptr<CObject> getWeb(Token token);

  // The category this holder reserved; 0xFFFFFFFF before init.
  unsigned tokenCategory() const { return token_category; }

 protected:
  CWebs(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init();

  static const MessageHandlerEntry<CWebs> m_messagehandlers[];

 private:
  boost::shared_ptr<CDataObject> m_data;
  // Weak: a holder owning itself would never be destroyed nor give its category back.
  boost::weak_ptr<CWebs> m_me;
  WebToken m_token;
  unsigned token_category;
};

}  // namespace korvath

#endif  // KORVATH_WEB_WEBS_H
