#include "host/web/class_surveys.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace host {
namespace web {

namespace {

// The entries of a map in the order they came.
template <typename Entry>
std::vector<std::pair<uint32_t, const Entry*>> InOrder(const std::map<uint32_t, Entry>& entries) {
  std::vector<std::pair<uint32_t, const Entry*>> ordered;
  for (const auto& entry : entries) ordered.emplace_back(entry.first, &entry.second);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
  return ordered;
}

}  // namespace

void ClassSurveys::Create(uint32_t id, const SharedText& created, const SharedText& announced) {
  Survey survey;
  survey.seq = ++seq_;
  survey.created = created;
  survey.announced = announced;
  surveys_[id] = std::move(survey);
}

bool ClassSurveys::ApplyCommand(const CommandFields& command, const std::string& text, const SharedText& did,
                                const ClassRoster& roster) {
  const std::string& name = command.name;
  if (name == "addSessionToSurvey") {
    const CommandFields fields = ReadCommand(text, 2);
    auto survey = surveys_.find(IdOf(fields.nums[0]));
    const uint32_t session = IdOf(fields.nums[1]);
    if (survey == surveys_.end() || roster.Find(session) == nullptr) return true;
    Ordered& member = survey->second.members[session];
    if (member.seq == 0) member.seq = ++seq_;
    member.text = did;
    survey->second.answers.erase(session);
  } else if (name == "sendSurvey") {
    auto survey = surveys_.find(IdOf(ReadCommand(text, 1).nums[0]));
    if (survey != surveys_.end()) {
      survey->second.sent = did;
      survey->second.answers.clear();
    }
  } else if (name == "displaySurveyResults") {
    auto survey = surveys_.find(IdOf(ReadCommand(text, 1).nums[0]));
    if (survey != surveys_.end()) survey->second.results = did;
  } else if (name == "closeSurvey") {
    surveys_.erase(IdOf(ReadCommand(text, 1).nums[0]));
  } else {
    return false;
  }
  return true;
}

void ClassSurveys::Answer(uint32_t survey, uint32_t session, const SharedText& text, int64_t now) {
  auto found = surveys_.find(survey);
  if (found == surveys_.end() || found->second.members.count(session) == 0) return;
  Ordered& answer = found->second.answers[session];
  if (answer.seq == 0) answer.seq = ++seq_;
  answer.at = now;
  answer.text = text;
}

void ClassSurveys::DropSession(uint32_t session) {
  for (auto& survey : surveys_) {
    survey.second.members.erase(session);
    survey.second.answers.erase(session);
  }
}

void ClassSurveys::Snapshot(const Emit& emit) const {
  for (const auto& entry : InOrder(surveys_)) {
    const uint32_t id = entry.first;
    const Survey& survey = *entry.second;
    Put(emit, survey.created, id);
    Put(emit, survey.announced, id);
    for (const auto& member : InOrder(survey.members)) Put(emit, member.second->text, member.first, id);
    Put(emit, survey.sent, id);
    for (const auto& answer : InOrder(survey.answers)) {
      Put(emit, HostMessage("at", {{"At", std::to_string(static_cast<long long>(answer.second->at))}}), answer.first, id);
      Put(emit, answer.second->text, answer.first, id);
    }
    Put(emit, survey.results, id);
  }
}

}  // namespace web
}  // namespace host
