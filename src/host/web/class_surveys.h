#ifndef HOST_WEB_CLASS_SURVEYS_H
#define HOST_WEB_CLASS_SURVEYS_H

#include <cstdint>
#include <map>
#include <string>

#include "host/web/class_roster.h"
#include "host/web/class_values.h"

namespace host {
namespace web {

// The open surveys as every page keeps them (console/src/lib/class/surveys.js): for each,
// the command that made it, its NC 40, its members' addSessionToSurvey in the order they
// came, its last sendSurvey, each member's answer since (NC 41) and the last
// displaySurveyResults. Asking again starts from no answers; a session that goes leaves
// every survey.
class ClassSurveys {
 public:
  void Create(uint32_t id, const SharedText& created, const SharedText& announced);
  // A command about a survey; false when it is none of these.
  bool ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did,
                    const ClassRoster& roster);
  // NC 41 of a live session.
  void Answer(uint32_t survey, uint32_t session, const SharedText& text, int64_t now);
  void DropSession(uint32_t session);

  void Snapshot(const Emit& emit) const;

 private:
  struct Ordered {
    uint64_t seq = 0;  // when it came first
    int64_t at = 0;
    SharedText text;
  };
  struct Survey {
    uint64_t seq = 0;
    SharedText created, announced, sent, results;
    std::map<uint32_t, Ordered> members, answers;
  };

  std::map<uint32_t, Survey> surveys_;
  uint64_t seq_ = 0;
};

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_SURVEYS_H
