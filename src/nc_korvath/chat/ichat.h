#ifndef KORVATH_CHAT_ICHAT_H
#define KORVATH_CHAT_ICHAT_H

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// One chat line received from a student.
struct ChatElement {
  std::string member;  // the sender's name, as received
  std::string text;    // the line, as received

  // A JSON object {"_class":"ChatElement","member":...,"text":...} in jsoncpp's styled form.
  std::string to_string() const;
};

typedef std::list<ChatElement> ChatElementList;

// A text conversation between the console and a set of student sessions. Chat traffic to the
// students goes through the members' session operations; the chat itself builds no packet.
class IChat : public virtual IBase {
 public:
  // 0 when the session accepted the invitation and became a member; the session's own
  // non-zero result, or -1 when there is no such session.
  virtual int invite(SessionToken session) = 0;
  virtual int join(SessionToken session) = 0;
  // 0 when the member was removed, -1 when it was not a member.
  virtual int eject(SessionToken session) = 0;
  virtual int ejectAll() = 0;
  // Relays the console's UTF-8 text to every member.
  virtual int send(const std::string& text) = 0;
  // Moves up to count (-1: all) of the oldest received lines into lines.
  virtual int receive(int count, ChatElementList* lines) = 0;
  // Hands out, once, the data stored with a notification.
  virtual boost::shared_ptr<CObject> getNotificationData(int key) = 0;
};

}  // namespace korvath

#endif  // KORVATH_CHAT_ICHAT_H
