/*
 * Runs one question round among a set of sessions: the question goes out through the members, and
 * their answers come back as messages and are kept by session token. Members and answers share one
 * lock, which is held while members are being sent to but released before the owner is notified.
 * The texts live in the data object that init creates, so init must succeed before the survey is
 * used. closeSurvey ends the question for the students, while close cuts the survey off from its
 * owner and its members.
 */
#include "nc_korvath/survey/survey.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/thread_mark.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/session/isession.h"
#include "nc_korvath/session/isessions.h"
#include "nc_korvath/session/qdrsession.h"

namespace korvath {

namespace {

// The static cast in onSurveyResult does not check the type, so whoever sends MSG_SURVEY with
// arguments must send exactly this one.
typedef MessageArgsWithData<boost::shared_ptr<CDataObject> > PacketValuesArgs;

// Null for an empty pointer or an object that is not a session, so callers test the result before
// sending.
boost::shared_ptr<ISession> asSession(const boost::shared_ptr<CObject>& object) {
  return boost::dynamic_pointer_cast<ISession>(object);
}

// One pointer per thread, so surveys reporting on different threads at the same time do not
// overwrite each other's mark.
thread_local CSurvey* t_reporting = nullptr;

}  // namespace

CSurvey* CSurvey::reportingOnThisThread() { return t_reporting; }

const MessageHandlerEntry<CSurvey> CSurvey::m_messagehandlers[] = {
    {MSG_NOTIFY, 0, {&CSurvey::onNotify}},
    {MSG_SURVEY, 0, {&CSurvey::onSurveyResult}},
    {MSG_NULL, 0, {nullptr}},
};

// Bases are constructed before members, so m_data does not exist yet when the gettable base is
// handed it; that base must not read it during construction. init fills it in.
CSurvey::CSurvey(const boost::shared_ptr<CObject>& parent, unsigned int token)
    : CBaseObject(parent, "Survey", "", ""),
      CNotifyImpl<CSurvey>("survey"),
      CGettableImpl<CDataObject>(m_data),
      m_token(token) {}

boost::shared_ptr<CSurvey> CSurvey::create(const boost::shared_ptr<CObject>& parent, unsigned int token,
                                           const boost::shared_ptr<IGettable>& attributes,
                                           const NotifyCallback& callback) {
  boost::shared_ptr<CSurvey> survey(new CSurvey(parent, token));
  if (!survey->init(attributes, callback)) return boost::shared_ptr<CSurvey>();
  return survey;
}

bool CSurvey::init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback) {
  CNotifyImpl<CSurvey>::init(self(), callback);
  m_data = CDataObject::create(self(), "");
  if (!m_data) return false;
  // Without attributes, or without the tag in them, the id is 1 and the question is empty.
  const int surveyId = attributes ? attributes->getTaggedVal(tagSurveyID, 1) : 1;
  const std::string question = attributes ? attributes->getTaggedVal(tagSurvey, "") : std::string();
  m_data->setTaggedVal(tagSurvey, question);
  m_data->setTaggedVal(tagSurveyID, surveyId);
  return true;
}

bool CSurvey::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CSurvey>(*this, m_messagehandlers, message);
}

void CSurvey::close() {
  reset();
  m_closedByPage.mark();
  // A session that still has the survey attached holds it: holding the session in turn would
  // keep both alive for good. Nothing reaches a closed survey to send through its members.
  Members released;
  {
    scoped_lock<mutex> guard(m_lock);
    // Swapped out so that the session references are dropped after the lock is released; dropping
    // the last one runs a session's destructor, which should not happen under this lock.
    released.swap(m_members);
  }
}

// An unknown token leaves the survey as it was. Adding a member again sets its answer back to 0.
void CSurvey::addSession(SessionToken session) {
  boost::shared_ptr<ISessions> sessions = boost::dynamic_pointer_cast<ISessions>(core::getSessions());
  if (!sessions) return;
  boost::shared_ptr<CObject> object = sessions->getSession(session);
  if (!object) return;
  scoped_lock<mutex> guard(m_lock);
  // Looked up again under the survey lock, which forgetMember takes: a session that ended
  // since the lookup has been let go of already and is not taken in.
  if (sessions->getSession(session) != object) return;
  m_members[session] = object;
  m_resultMap[session] = 0;
}

// Locals are destroyed in reverse order, so gone must stay declared before the guard. The answer
// is erased only when a member was really taken out, which spares the answer of another session
// under the same token.
void CSurvey::forgetMember(const boost::shared_ptr<CObject>& session) {
  boost::shared_ptr<CObject> gone;  // let go of after the lock
  scoped_lock<mutex> guard(m_lock);
  gone = takeMember(m_members, session);
  if (gone) m_resultMap.erase(gone->token());
}

// The answer is reset before the member is sent to, so a reply that comes back during the call is
// not wiped afterwards. The result is 0 whatever the members return.
int CSurvey::sendSurvey() {
  scoped_lock<mutex> guard(m_lock);
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    m_resultMap[it->first] = 0;
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) member->sendSurvey(self());
  }
  return 0;
}

void CSurvey::closeSurvey() {
  // Cleared first: the commands the sessions send carry the empty texts.
  m_data->setTaggedVal(tagSurvey, std::string());
  m_data->setTaggedVal(tagSurveyResult, std::string());
  // The members stay in the survey here; close is what lets go of them.
  scoped_lock<mutex> guard(m_lock);
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) member->closeSurvey(self());
  }
}

int CSurvey::getResult(SessionToken session) {
  scoped_lock<mutex> guard(m_lock);
  std::map<SessionToken, int>::const_iterator it = m_resultMap.find(session);
  return it == m_resultMap.end() ? 0 : it->second;
}

// Only stores the text. It must be set before sendSurveyResults, or the members are sent the text
// that was there before.
void CSurvey::setSurveyResults(const std::string& results) { m_data->setTaggedVal(tagSurveyResult, results); }

void CSurvey::sendSurveyResults() {
  scoped_lock<mutex> guard(m_lock);
  for (Members::const_iterator it = m_members.begin(); it != m_members.end(); ++it) {
    boost::shared_ptr<ISession> member = asSession(it->second);
    if (member) member->sendSurveyResponse(kStudentSurvey, m_data);
  }
}

// If session 7 answers 3, the map holds 3 under 7 and the owner is notified with this survey's
// token and 7; getResult(7) then gives 3. Missing values count as 0, which reads the same as no
// answer, and the owner is still notified.
void CSurvey::onSurveyResult(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) {
  if (!sender) return;
  boost::shared_ptr<CDataObject> values;
  if (args) values = boost::static_pointer_cast<PacketValuesArgs>(args)->data;
  // Declared as text, carried as an int by the student's answer.
  const int answer = values ? values->getTaggedVal(tagSurveyResult, 0) : 0;
  const SessionToken from = sender->token();
  {
    scoped_lock<mutex> guard(m_lock);
    m_resultMap[from] = answer;
  }
  // A named local, so the mark lasts until notify has returned; an unnamed temporary would be gone
  // before the call.
  const ThreadMark<CSurvey> reporting(t_reporting, this);
  notify(CN_SURVEYRESULTUPDATED, 0, static_cast<int>(m_token), static_cast<int>(from));
}

}  // namespace korvath
