#ifndef KORVATH_SURVEY_SURVEY_H
#define KORVATH_SURVEY_SURVEY_H

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/closing_objects.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/member_sessions.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/notify_impl.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/survey/isurvey.h"

namespace korvath {

// One survey: its member sessions and each session's last answer (0: none yet). The sessions
// read the question (tagSurvey), the survey id (tagSurveyID) and the results text
// (tagSurveyResult) through the survey's own tagged values. A student's answer arrives as
// MSG_SURVEY from the session; the owner is told (CN_SURVEYRESULTUPDATED, the answering
// session's token) after the survey lock is released and reads the answer with getResult,
// from the survey reportingOnThisThread() names: the token alone may name a newer survey by
// then, once this one's close has begun.
class CSurvey : public CBaseObject,
                protected CNotifyImpl<CSurvey>,
                public CGettableImpl<CDataObject>,
                public virtual ISurvey {
 public:
  static boost::shared_ptr<CSurvey> create(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                           const boost::shared_ptr<IGettable>& attributes,
                                           const NotifyCallback& callback);

  bool init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback);

  bool messageHandlerInvoker(const CMessage& message) override;
  Token token() const override { return m_token; }

  // Silences the owner, ends what is handed on to the page and lets go of the member
  // sessions; answers and data stay.
  virtual void close();
  // Only a session still in the session list becomes a member (see CChat::invite).
  void addSession(SessionToken session) override;
  int sendSurvey() override;
  void closeSurvey() override;
  int getResult(SessionToken session) override;
  void setSurveyResults(const std::string& results) override;
  void sendSurveyResults() override;
  // A member session that has ended: the survey lets go of it and of its answer. Nothing
  // when the survey holds another session under its token.
  void forgetMember(const boost::shared_ptr<CObject>& session);
  // Whether the page has closed the survey; what is handed on to the page about it goes
  // through this.
  ClosedByPage& closedByPage() { return m_closedByPage; }
  // The survey whose owner is being told on this thread; null when none.
  static CSurvey* reportingOnThisThread();

 protected:
  CSurvey(const boost::shared_ptr<CObject>& parent, unsigned int token);

  void onSurveyResult(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  static const MessageHandlerEntry<CSurvey> m_messagehandlers[];

 private:
  typedef MemberSessions Members;

  mutable mutex m_lock;
  SurveyToken m_token;
  Members m_members;
  std::map<SessionToken, int> m_resultMap;
  boost::shared_ptr<CDataObject> m_data;
  ClosedByPage m_closedByPage;
};

}  // namespace korvath

#endif  // KORVATH_SURVEY_SURVEY_H
