/*
 * Holds the surveys by token and hands them out to callers and to the token category's lookup. A
 * survey leaves either at once through closeSurvey, or in two steps through beginClose and
 * finishClose, with m_closing looking after those in between. The container lock covers the map
 * and is released before a survey's own close or forgetMember is called from here, since those
 * take the survey's lock.
 */
#include "nc_korvath/survey/surveys.h"

#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/token.h"

namespace korvath {

const MessageHandlerEntry<CSurveys> CSurveys::m_messagehandlers[] = {
    {MSG_NULL, 0, {nullptr}},
};

boost::shared_ptr<CSurveys> CSurveys::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  boost::shared_ptr<CSurveys> surveys(new CSurveys(parent, name));
  if (!surveys->init()) return boost::shared_ptr<CSurveys>();
  return surveys;
}

// kNoToken marks the category as not reserved, so the destructor of a container whose init failed
// has nothing to drain.
CSurveys::CSurveys(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Surveys", "", name ? name : ""), token_category(kNoToken) {}

CSurveys::~CSurveys() {
  if (token_category != kNoToken) token::drain(token_category);
}

bool CSurveys::init() {
  typedef boost::shared_ptr<CObject> (CSurveys::*Lookup)(SurveyToken);
  // self() needs an owning shared pointer, so this runs from create after construction and not in
  // the constructor.
  boost::shared_ptr<CSurveys> me = boost::static_pointer_cast<CSurveys>(self());
  Lookup lookup = &CSurveys::getSurvey;
  token_category = token::reserve("survey", token::max, token::DerefFunctor<CSurveys, Lookup>(me, lookup));
  return token_category != kNoToken;
}

bool CSurveys::messageHandlerInvoker(const CMessage& message) {
  return invokeMessageHandler<CSurveys>(*this, m_messagehandlers, message);
}

// The token comes first because the survey is constructed with it. The survey enters the map only
// once it is fully set up, so a lookup cannot return one whose init is still running or has
// failed.
boost::shared_ptr<CObject> CSurveys::createSurvey(const boost::shared_ptr<IGettable>& attributes,
                                                  const NotifyCallback& callback) {
  const SurveyToken t = token::alloc(token_category);
  if (t == kNoToken) return boost::shared_ptr<CObject>();
  boost::shared_ptr<CSurvey> survey = CSurvey::create(self(), t, attributes, callback);
  if (!survey) {
    // Nothing to look up under it.
    token::dealloc(t);
    return boost::shared_ptr<CObject>();
  }
  scoped_lock<mutex> guard(m_lock);
  m_surveys[t] = survey;
  return survey;
}

bool CSurveys::closeSurvey(const boost::shared_ptr<CObject>& survey) {
  if (!survey) return false;
  const SurveyToken t = survey->token();
  boost::shared_ptr<CSurvey> closing;
  {
    scoped_lock<mutex> guard(m_lock);
    Surveys::iterator it = m_surveys.find(t);
    if (it == m_surveys.end()) return false;
    closing = it->second;
    // Erased under the lock, so a single caller gets to close this entry; a later call that finds
    // nothing under the token returns false.
    m_surveys.erase(it);
    // Given back with the entry, so that a number is free once nothing can be found under it.
    token::dealloc(t);
  }
  // Outside the container lock, like a chat's: the survey lets go of its sessions here.
  if (closing) closing->close();
  return true;
}

// The lock is passed along with the map and not taken here, as in finishClose.
bool CSurveys::beginClose(SurveyToken t) { return m_closing.begin(m_lock, m_surveys, t); }

bool CSurveys::finishClose(SurveyToken t, const std::function<void()>& vacated) {
  return m_closing.finish(m_lock, m_surveys, t, vacated);
}

// Asks m_closing as well as the map, unlike getSurvey, which sees the map alone. find is not given
// the lock, so it is taken here.
boost::shared_ptr<CObject> CSurveys::findSurvey(SurveyToken t) {
  scoped_lock<mutex> guard(m_lock);
  return m_closing.find(m_surveys, t);
}

// The surveys are copied under the lock and called after it, and the copies keep them alive if
// they are closed meanwhile. With two surveys in the map and one half closed, three are told; the
// half-closed one may still hold the session.
void CSurveys::forgetMember(const boost::shared_ptr<CObject>& session) {
  std::vector<boost::shared_ptr<CSurvey> > surveys;
  {
    scoped_lock<mutex> guard(m_lock);
    surveys = m_closing.all();
    for (Surveys::const_iterator it = m_surveys.begin(); it != m_surveys.end(); ++it) surveys.push_back(it->second);
  }
  for (const boost::shared_ptr<CSurvey>& survey : surveys) {
    if (survey) survey->forgetMember(session);
  }
}

boost::shared_ptr<CObject> CSurveys::getSurvey(SurveyToken t) {
  scoped_lock<mutex> guard(m_lock);
  Surveys::const_iterator it = m_surveys.find(t);
  if (it == m_surveys.end()) return boost::shared_ptr<CObject>();
  return it->second;
}

void CSurveys::clear() {
  Surveys closing;
  std::vector<boost::shared_ptr<CSurvey> > halfClosed;
  {
    scoped_lock<mutex> guard(m_lock);
    // The swap empties the map in one step, so lookups by token find nothing from here on while
    // the surveys are closed one by one.
    closing.swap(m_surveys);
    halfClosed = m_closing.takeAll();
  }
  for (Surveys::iterator it = closing.begin(); it != closing.end(); ++it) {
    // The number goes back before close runs, so a new survey may already have it while the old
    // one is closing; close must not rely on the token.
    token::dealloc(it->first);
    if (it->second) it->second->close();
  }
  for (const boost::shared_ptr<CSurvey>& survey : halfClosed) survey->close();
}

}  // namespace korvath
