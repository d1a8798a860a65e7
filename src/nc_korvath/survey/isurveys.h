#ifndef KORVATH_SURVEY_ISURVEYS_H
#define KORVATH_SURVEY_ISURVEYS_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// The surveys of the console by their tokens, which are the survey ids of the page.
class ISurveys : public virtual IBase {
 public:
  // A new survey under a new token; its owner's callback hears of every answer.
  virtual boost::shared_ptr<CObject> createSurvey(const boost::shared_ptr<IGettable>& attributes,
                                                  const NotifyCallback& callback) = 0;
  // Silences the survey's owner, forgets the survey and frees its token; false when not held here.
  virtual bool closeSurvey(const boost::shared_ptr<CObject>& survey) = 0;
  virtual boost::shared_ptr<CObject> getSurvey(SurveyToken token) = 0;
};

}  // namespace korvath

#endif  // KORVATH_SURVEY_ISURVEYS_H
