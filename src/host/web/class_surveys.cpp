/*
 * Keeps the state of the open surveys and renders each one as the JSON message that describes it.
 * A method that changes a survey appends its reference to `changed`; Message then gives the survey
 * as it stands, or says it is gone once its id is no longer held. One counter, seq_, stamps
 * surveys, members and responses alike, because the maps sort by id and would lose the order in
 * which things came. Create must come first: calls about an unknown id do nothing and report no
 * change.
 */
#include "host/web/class_surveys.h"

#include <algorithm>
#include <utility>

#include "host/web/json_out.h"

namespace host {
namespace web {

namespace {

ClassRef SurveyRef(uint32_t survey) { return ClassRef::Of(ClassRef::kSurvey, survey); }

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\n\r\f\v");
  // Text of blanks alone must return here, since substr throws when it starts at npos.
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\n\r\f\v") - begin + 1);
}

// "question\tanswer, answer" (answers split at ',' or ';'; "Yes, No" when none is given).
void ReadSurveyText(const std::string& text, std::string* question, std::vector<std::string>* answers) {
  // Empty pieces are skipped, so a run of tabs counts as one: "Ready?\t\tYes; No" gives the
  // question "Ready?" and the answers "Yes" and "No".
  std::vector<std::string> pieces;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t tab = text.find('\t', from);
    const std::string piece = text.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (!piece.empty()) pieces.push_back(piece);
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  question->clear();
  answers->clear();
  if (pieces.empty()) return;
  *question = pieces[0];
  // Pieces after the second are ignored.
  const std::string list = pieces.size() > 1 ? pieces[1] : "Yes, No";
  from = 0;
  while (from <= list.size()) {
    const size_t cut = list.find_first_of(",;", from);
    const std::string answer = list.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    if (!answer.empty()) answers->push_back(Trimmed(answer));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
}

}  // namespace

void ClassSurveys::Create(uint32_t id, const std::string& text, const std::string& tag, ClassChanges* changed) {
  Survey survey;
  // Stamps start at 1, which leaves 0 to mean "not stamped yet" in AddMember and Answer.
  survey.seq = ++seq_;
  survey.tag = tag;
  ReadSurveyText(text, &survey.question, &survey.answers);
  // An id already held is overwritten whole: its members, responses and flags start afresh.
  surveys_[id] = std::move(survey);
  changed->push_back(SurveyRef(id));
}

void ClassSurveys::AddMember(uint32_t survey, uint32_t session, ClassChanges* changed) {
  auto found = surveys_.find(survey);
  if (found == surveys_.end()) return;
  // A new entry starts at 0. A session added again keeps its first stamp, and so its place, but
  // loses the answer it gave.
  uint64_t& added = found->second.members[session];
  if (added == 0) added = ++seq_;
  found->second.responses.erase(session);
  changed->push_back(SurveyRef(survey));
}

void ClassSurveys::Send(uint32_t survey, ClassChanges* changed) {
  auto found = surveys_.find(survey);
  if (found == surveys_.end()) return;
  found->second.sent = true;
  found->second.responses.clear();
  changed->push_back(SurveyRef(survey));
}

void ClassSurveys::ShowResults(uint32_t survey, bool shown, ClassChanges* changed) {
  auto found = surveys_.find(survey);
  if (found == surveys_.end()) return;
  found->second.results = shown;
  changed->push_back(SurveyRef(survey));
}

void ClassSurveys::Close(uint32_t survey, ClassChanges* changed) {
  // Erased before it is reported, so Message for this id answers surveyGone.
  if (surveys_.erase(survey) != 0) changed->push_back(SurveyRef(survey));
}

void ClassSurveys::Answer(uint32_t survey, uint32_t session, int answer, int64_t now, ClassChanges* changed) {
  auto found = surveys_.find(survey);
  // Responses are kept for members alone, so the message has no response from a session missing in
  // Members.
  if (found == surveys_.end() || found->second.members.count(session) == 0) return;
  Response& response = found->second.responses[session];
  // A second answer replaces the value and the time but keeps the place of the first.
  if (response.seq == 0) response.seq = ++seq_;
  response.answer = answer;
  response.at = now;
  changed->push_back(SurveyRef(survey));
}

void ClassSurveys::DropSession(uint32_t session, ClassChanges* changed) {
  for (auto& survey : surveys_) {
    const bool member = survey.second.members.erase(session) != 0;
    // The erase stands left of || so that it runs for members too; the other way round,
    // short-circuiting would leave the response behind.
    if ((survey.second.responses.erase(session) != 0) || member) changed->push_back(SurveyRef(survey.first));
  }
}

std::string ClassSurveys::Message(uint32_t id) const {
  auto found = surveys_.find(id);
  JsonObject message;
  if (found == surveys_.end()) return message.Str("Host", "surveyGone").Num("Id", id).Done();
  const Survey& survey = found->second;
  JsonArray answers;
  for (const std::string& answer : survey.answers) answers.Str(answer);
  JsonArray members;
  for (uint32_t member : IdsInOrder(survey.members, [](const uint64_t& seq) { return seq; })) members.Num(member);
  JsonArray responses;
  for (uint32_t member : IdsInOrder(survey.responses, [](const Response& r) { return r.seq; })) {
    // The id comes from this same map, so at() finds it.
    const Response& response = survey.responses.at(member);
    responses.Raw(JsonObject().Num("Id", member).Num("Answer", response.answer).Num("At", response.at).Done());
  }
  message.Str("Host", "survey").Num("Id", id).Str("Question", survey.question).Raw("Answers", answers.Done());
  message.Str("Tag", survey.tag).Raw("Members", members.Done()).Bool("Sent", survey.sent);
  message.Bool("Results", survey.results).Raw("Responses", responses.Done());
  return message.Done();
}

std::vector<uint32_t> ClassSurveys::Ids() const {
  return IdsInOrder(surveys_, [](const Survey& survey) { return survey.seq; });
}

}  // namespace web
}  // namespace host
