/*
 * Delivers messages in two ways. sendMessage to an object runs the target's handlers before it
 * returns, while sendEvent and the thread form of sendMessage put the message in a queue kept per
 * thread id, from which getMessage takes it and dispatchMessage runs the handlers. m_class_lock
 * guards the instance pointer and m_lock the queue map; neither is held while a handler runs, so
 * handlers may send messages themselves.
 */
#include "nc_korvath/base/messager.h"

#include <boost/make_shared.hpp>

namespace korvath {

boost::shared_ptr<messager>& messager::m_instance = *new boost::shared_ptr<messager>;
mutex& messager::m_class_lock = *new mutex;

// A repeated call installs a new instance with no queues; holders of the old one keep it alive.
void messager::initialize() {
  scoped_lock<mutex> guard(m_class_lock);
  m_instance = boost::make_shared<messager>();
}

void messager::deinitialize() {
  scoped_lock<mutex> guard(m_class_lock);
  m_instance.reset();
}

// Empty before initialize and after deinitialize, so callers have to test the result.
boost::shared_ptr<messager> messager::getInstance() {
  scoped_lock<mutex> guard(m_class_lock);
  return m_instance;
}

bool messager::sendMessage(const boost::shared_ptr<CObject>& target, Message message) {
  return sendMessage(target, message, boost::shared_ptr<CObject>(), boost::shared_ptr<MessageArgs>());
}

bool messager::sendMessage(const boost::shared_ptr<CObject>& target, Message message,
                           const boost::shared_ptr<CObject>& sender) {
  return sendMessage(target, message, sender, boost::shared_ptr<MessageArgs>());
}

bool messager::sendMessage(const boost::shared_ptr<CObject>& target, Message message,
                           const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) {
  if (!target) return false;
  boost::shared_ptr<CMessage> m = boost::make_shared<CMessage>(message, target, sender, args, 0);
  // The result is not looked at: true means there was a target, not that a handler matched.
  target->messageHandlerInvoker(*m);
  return true;
}

bool messager::sendEvent(const boost::shared_ptr<CObject>& target, int event) {
  return sendEvent(target, event, boost::shared_ptr<CObject>(), boost::shared_ptr<MessageArgs>());
}

bool messager::sendEvent(const boost::shared_ptr<CObject>& target, int event, const boost::shared_ptr<CObject>& sender) {
  return sendEvent(target, event, sender, boost::shared_ptr<MessageArgs>());
}

bool messager::sendEvent(const boost::shared_ptr<CObject>& target, int event, const boost::shared_ptr<CObject>& sender,
                         const boost::shared_ptr<MessageArgs>& args) {
  if (!target) return false;
  boost::shared_ptr<thread> t = target->get_thread();
  // Objects of this system record no thread: there is no queue to put the event in.
  if (!t) return true;
  // The event number travels as the extra value: ClientFoundEvt arrives as MSG_EVENT with extra 3.
  getMessageQueueForThread(t->get_id())
      ->enqueue(boost::make_shared<CMessage>(MSG_EVENT, target, sender, args, event));
  return true;
}

bool messager::sendMessage(const boost::shared_ptr<thread>& t, Message message) {
  if (!t) return false;
  // With no target, dispatchMessage drops this message; its use is to reach the loop itself, as
  // MSG_QUIT does.
  getMessageQueueForThread(t->get_id())
      ->enqueue(boost::make_shared<CMessage>(message, boost::shared_ptr<CObject>(), boost::shared_ptr<CObject>(),
                                             boost::shared_ptr<MessageArgs>(), 0));
  return true;
}

bool messager::getMessage(boost::shared_ptr<CMessage>& out) {
  return getMessage(out, thread::current_thread()->get_id());
}

bool messager::getMessage(boost::shared_ptr<CMessage>& out, unsigned threadId) {
  // m_lock is already released here, so waiting on an empty queue does not block senders.
  out = getMessageQueueForThread(threadId)->dequeue();
  return out->message() != MSG_QUIT;
}

void messager::dispatchMessage(const boost::shared_ptr<CMessage>& message) {
  boost::shared_ptr<CObject> target = message->target();
  if (target) target->messageHandlerInvoker(*message);
}

boost::shared_ptr<CMessageQueue> messager::getMessageQueueForThread(unsigned threadId) {
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CMessageQueue>& q = m_message_queues[threadId];
  // Whichever side comes first creates the queue, so messages sent before the thread starts
  // reading are kept.
  if (!q) q = boost::make_shared<CMessageQueue>();
  return q;
}

// Returns at once if no messager existed when the loop was constructed. MSG_QUIT ends the loop
// without being dispatched.
void CMessageLoop::run() {
  if (!m_msgr) return;
  unsigned id = thread::current_thread()->get_id();
  boost::shared_ptr<CMessage> message;
  while (m_msgr->getMessage(message, id)) m_msgr->dispatchMessage(message);
}

}  // namespace korvath
