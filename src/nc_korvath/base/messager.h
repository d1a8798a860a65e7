#ifndef KORVATH_BASE_MESSAGER_H
#define KORVATH_BASE_MESSAGER_H

#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/syncedqueue.h"
#include "nc_korvath/base/thread.h"

namespace korvath {

typedef CSynchronizedQueue<boost::shared_ptr<CMessage> > CMessageQueue;

// The process-wide message service. sendMessage dispatches at once on the caller's thread;
// the queued side (events, per-thread queues, message loops) exists but nothing in the
// console drives it.
class messager : public CObject {
 public:
  static void initialize();
  static void deinitialize();
  static boost::shared_ptr<messager> getInstance();

  bool sendMessage(const boost::shared_ptr<CObject>& target, Message message);
  bool sendMessage(const boost::shared_ptr<CObject>& target, Message message, const boost::shared_ptr<CObject>& sender);
  bool sendMessage(const boost::shared_ptr<CObject>& target, Message message, const boost::shared_ptr<CObject>& sender,
                   const boost::shared_ptr<MessageArgs>& args);

  bool sendEvent(const boost::shared_ptr<CObject>& target, int event);
  bool sendEvent(const boost::shared_ptr<CObject>& target, int event, const boost::shared_ptr<CObject>& sender);
  bool sendEvent(const boost::shared_ptr<CObject>& target, int event, const boost::shared_ptr<CObject>& sender,
                 const boost::shared_ptr<MessageArgs>& args);
  bool sendMessage(const boost::shared_ptr<thread>& thread, Message message);

  // Takes the next message of the calling (or given) thread's queue, waiting while it is
  // empty; false when the message taken is MSG_QUIT.
  bool getMessage(boost::shared_ptr<CMessage>& out);
  bool getMessage(boost::shared_ptr<CMessage>& out, unsigned threadId);
  void dispatchMessage(const boost::shared_ptr<CMessage>& message);

  messager() : CObject(CObject::Null) {}

 private:
  boost::shared_ptr<CMessageQueue> getMessageQueueForThread(unsigned threadId);

  std::map<unsigned, boost::shared_ptr<CMessageQueue> > m_message_queues;
  mutex m_lock;

  // Never destroyed: connection threads may still send while the program exits.
  static boost::shared_ptr<messager>& m_instance;
  static mutex& m_class_lock;
};

// Runs the calling thread's queue until MSG_QUIT.
class CMessageLoop {
 public:
  CMessageLoop() : m_msgr(messager::getInstance()) {}
  void run();

 private:
  boost::shared_ptr<messager> m_msgr;
};

}  // namespace korvath

#endif  // KORVATH_BASE_MESSAGER_H
