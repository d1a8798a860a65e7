#ifndef KORVATH_SURVEY_ISURVEY_H
#define KORVATH_SURVEY_ISURVEY_H

#include <string>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// A question put to a set of student sessions, each answering with a number. Survey traffic
// to the students goes through the members' session operations; the survey builds no packet.
class ISurvey : public virtual IBase {
 public:
  // Records the session as a member with answer 0.
  virtual void addSession(SessionToken session) = 0;
  // Resets every answer to 0 and sends the survey to every member.
  virtual int sendSurvey() = 0;
  // Clears the question and results texts and tells every member.
  virtual void closeSurvey() = 0;
  // The session's last answer; 0 when none.
  virtual int getResult(SessionToken session) = 0;
  virtual void setSurveyResults(const std::string& results) = 0;
  virtual void sendSurveyResults() = 0;
};

}  // namespace korvath

#endif  // KORVATH_SURVEY_ISURVEY_H
