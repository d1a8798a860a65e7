#ifndef KORVATH_BASE_NOTIFY_IMPL_H
#define KORVATH_BASE_NOTIFY_IMPL_H

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// Notifications to an owner's callback. notify() sends MSG_NOTIFY to the notifier itself; the
// owner's handler table routes it back to onNotify, which calls the callback outside the lock.
template <class T>
class CNotifyImpl {
 public:
  explicit CNotifyImpl(const char* logcat) : m_logcat(logcat ? logcat : "") {}

  bool init(const boost::shared_ptr<CObject>& notifier, const NotifyCallback& callback) {
    scoped_lock<mutex> guard(m_lock);
    m_notifier = notifier;
    m_callback = callback;
    return true;
  }

  void reset() {
    scoped_lock<mutex> guard(m_lock);
    m_notifier.reset();
    m_callback.clear();
  }

  void setNotifier(const boost::shared_ptr<CObject>& notifier) {
    scoped_lock<mutex> guard(m_lock);
    m_notifier = notifier;
  }

  void setCallback(const NotifyCallback& callback) {
    scoped_lock<mutex> guard(m_lock);
    m_callback = callback;
  }

  bool is_valid() const {
    scoped_lock<mutex> guard(m_lock);
    return !m_notifier.expired() && !m_callback.empty();
  }

 protected:
  bool notify(int notification, int error, int context, int extra) {
    boost::shared_ptr<CObject> notifier;
    {
      scoped_lock<mutex> guard(m_lock);
      notifier = m_notifier.lock();
    }
    if (!notifier) return false;
    boost::shared_ptr<messager> m = messager::getInstance();
    if (!m) return false;
    return m->sendMessage(notifier, MSG_NOTIFY, notifier,
                          NotifyMessageArgs::create(notification, error, context, extra));
  }

  void onNotify(const boost::shared_ptr<CObject>& /*sender*/, const boost::shared_ptr<MessageArgs>& args) {
    if (!args) return;
    const NotifyInfo info = boost::static_pointer_cast<NotifyMessageArgs>(args)->info;
    NotifyCallback callback;
    {
      scoped_lock<mutex> guard(m_lock);
      callback = m_callback;
    }
    // Called outside the lock: the callback may re-enter the owner, reset or re-init it.
    if (!callback.empty()) callback(info.notification, info.error, info.context, info.extra);
  }

 private:
  mutable mutex m_lock;
  boost::weak_ptr<CObject> m_notifier;
  NotifyCallback m_callback;
  std::string m_logcat;
};

}  // namespace korvath

#endif  // KORVATH_BASE_NOTIFY_IMPL_H
