#ifndef HOST_WEB_CLASS_SURVEYS_H
#define HOST_WEB_CLASS_SURVEYS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/web/class_ref.h"

namespace host {
namespace web {

// The open surveys: the question and its answers, the members in the order they were added,
// and each member's answer to the survey as it was last sent. Asking again starts from no
// answers; a session that goes leaves every survey, its answer with it.
class ClassSurveys {
 public:
  // NC 40 with a new id, from the text of the createSurvey it answers ("question\tanswers").
  void Create(uint32_t id, const std::string& text, const std::string& tag, ClassChanges* changed);
  void AddMember(uint32_t survey, uint32_t session, ClassChanges* changed);
  void Send(uint32_t survey, ClassChanges* changed);
  void ShowResults(uint32_t survey, bool shown, ClassChanges* changed);
  void Close(uint32_t survey, ClassChanges* changed);
  // NC 41: a member's answer.
  void Answer(uint32_t survey, uint32_t session, int answer, int64_t now, ClassChanges* changed);
  void DropSession(uint32_t session, ClassChanges* changed);

  bool Exists(uint32_t survey) const { return surveys_.count(survey) != 0; }
  // The survey's message, or that it is gone.
  std::string Message(uint32_t survey) const;
  // The open surveys, in the order made.
  std::vector<uint32_t> Ids() const;

 private:
  struct Response {
    uint64_t seq = 0;
    int answer = 0;
    int64_t at = 0;
  };
  struct Survey {
    uint64_t seq = 0;
    std::string question, tag;
    std::vector<std::string> answers;
    std::map<uint32_t, uint64_t> members;  // session -> when it was added
    std::map<uint32_t, Response> responses;
    bool sent = false, results = false;
  };

  std::map<uint32_t, Survey> surveys_;
  uint64_t seq_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_SURVEYS_H
