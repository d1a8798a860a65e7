#ifndef KORVATH_SURVEY_SURVEYS_H
#define KORVATH_SURVEY_SURVEYS_H

#include <functional>
#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/closing_objects.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/survey/isurveys.h"
#include "nc_korvath/survey/survey.h"

namespace korvath {

// The survey container: every survey under a token of its own "survey" category.
class CSurveys : public CBaseObject, public virtual ISurveys, public IClearable {
 public:
  static boost::shared_ptr<CSurveys> create(const boost::shared_ptr<CObject>& parent, const char* name);
  ~CSurveys() override;

  bool messageHandlerInvoker(const CMessage& message) override;

  void clear() override;
  boost::shared_ptr<CObject> createSurvey(const boost::shared_ptr<IGettable>& attributes,
                                          const NotifyCallback& callback) override;
  bool closeSurvey(const boost::shared_ptr<CObject>& survey) override;
  boost::shared_ptr<CObject> getSurvey(SurveyToken token) override;

  // A close in two steps, as the chat container's: beginClose frees the number at once,
  // takes the survey out of getSurvey's reach and ends what of it is handed on to the page;
  // finishClose closes the oldest survey closing under the number, then runs `vacated`
  // under the container lock when no survey is left under it; findSurvey answers the
  // oldest closing one first.
  bool beginClose(SurveyToken token);
  bool finishClose(SurveyToken token, const std::function<void()>& vacated = std::function<void()>());
  boost::shared_ptr<CObject> findSurvey(SurveyToken token);
  // A session that has ended leaves every survey it is a member of, closing ones too.
  void forgetMember(const boost::shared_ptr<CObject>& session);

  // The category this container reserved; 0xFFFFFFFF before init.
  unsigned tokenCategory() const { return token_category; }

 protected:
  CSurveys(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init();

  static const MessageHandlerEntry<CSurveys> m_messagehandlers[];

 private:
  typedef std::map<SurveyToken, boost::shared_ptr<CSurvey> > Surveys;

  mutex m_lock;
  Surveys m_surveys;
  ClosingObjects<CSurvey> m_closing;
  unsigned token_category;
};

}  // namespace korvath

#endif  // KORVATH_SURVEY_SURVEYS_H
