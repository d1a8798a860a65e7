#ifndef KORVATH_CHAT_ICHATS_H
#define KORVATH_CHAT_ICHATS_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// The chats of the console by their tokens, which are the chat ids of the page.
class IChats : public virtual IBase {
 public:
  // A new chat under a new token; its owner's callback gets every chat notification.
  virtual boost::shared_ptr<CObject> createChat(const boost::shared_ptr<IGettable>& attributes,
                                                const NotifyCallback& callback) = 0;
  // As createChat, for a chat started elsewhere; the attributes' tagSession joins it.
  virtual boost::shared_ptr<CObject> acceptChat(const boost::shared_ptr<IGettable>& attributes,
                                                const NotifyCallback& callback) = 0;
  virtual bool rejectChat(const boost::shared_ptr<IGettable>& attributes) = 0;
  // Ends every membership, forgets the chat and frees its token; false when not held here.
  virtual bool closeChat(const boost::shared_ptr<CObject>& chat) = 0;
  virtual boost::shared_ptr<CObject> getChat(ChatToken token) = 0;
};

}  // namespace korvath

#endif  // KORVATH_CHAT_ICHATS_H
