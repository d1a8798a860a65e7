// The class the web console keeps for a page that opens late: what a snapshot holds, in
// which order, and that nothing outlives its session, chat or survey.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/web/class_record.h"

namespace {

using host::web::ClassRecord;
using host::web::SharedText;

struct Sent {
  std::string text;
  pp::MessageKey key;
};

// A record fed as the server feeds it, each message a moment after the last.
struct Class {
  void Event(const std::string& text, uint32_t about, uint32_t also = 0, bool ends = false) {
    pp::MessageKey key;
    key.about = about;
    key.alsoAbout = also;
    key.ends = ends;
    key.replaceable = text.find("\"NC\":\"6\"") != std::string::npos;
    record_.ApplyEvent(std::make_shared<const std::string>(text), key, ++now_);
  }
  void Command(const std::string& text) {
    record_.ApplyCommand(text, ClassRecord::HostMessage("did", {{"Text", text}}), ++now_);
  }
  std::vector<Sent> Snapshot() {
    std::vector<Sent> sent;
    record_.Snapshot([&sent](const SharedText& text, const pp::MessageKey& key) { sent.push_back({*text, key}); });
    return sent;
  }
  // The snapshot as one text, a message a line, thumbnails marked.
  std::string Joined() {
    std::string all;
    for (const Sent& s : Snapshot()) all += (s.key.replaceable ? "~" : "") + s.text + "\n";
    return all;
  }

  ClassRecord record_;
  int64_t now_ = 1000;
};

class ClassRecordTest : public ::testing::Test, public Class {};

TEST_F(ClassRecordTest, ASnapshotReplaysTheClassInTheDocumentedOrder) {
  Command("start:0:{\"UserName\":\"root\"}");
  Command("update:{\"operatorname\":\"Ms \\\"S\\\"\",\"Port\":\"9\"}");
  Command("setWebFilter:*.games.example");
  Event("{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"a\"}", 65536);
  Event("{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Name\":\"old\"}}", 65536);
  Event("{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Name\":\"PC-01\"}}", 65536);
  Event("{\"NC\":\"12\",\"ID\":\"65536\",\"Data\":{}}", 65536);
  Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic1\"}", 65536);
  Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic2\"}", 65536);
  Event("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help\"}}", 65536);
  Command("lockClient:65536");
  Command("createChat:0:maths");
  Event("{\"NC\":\"20\",\"ID\":\"196608\"}", 196608);
  Command("inviteToChat:196608:65536");
  Event("{\"NC\":\"21\",\"ID\":\"65536\",\"Data\":\"196608\"}", 65536, 196608);
  Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"hi\"}}", 65536, 196608);
  Command("sendChat:196608:hello");
  Command("createSurvey:0:Q?");
  Event("{\"NC\":\"40\",\"ID\":\"262144\"}", 262144);
  Command("addSessionToSurvey:262144:65536");
  Command("sendSurvey:262144");
  Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"1\"}", 65536, 262144);
  Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"2\"}", 65536, 262144);

  const std::vector<std::string> expected = {
      "{\"Host\":\"snapshot\"}",
      "{\"Host\":\"did\",\"Text\":\"update:{\\\"OperatorName\\\":\\\"Ms \\\\\\\"S\\\\\\\"\\\",\\\"UserName\\\":\\\"root\\\"}\","
      "\"At\":\"0\"}",
      "{\"Host\":\"did\",\"Text\":\"setWebFilter:*.games.example\"}",
      "{\"NC\":\"1\",\"ID\":\"65536\",\"Data\":\"a\"}",
      "{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{\"Name\":\"PC-01\"}}",
      "{\"NC\":\"12\",\"ID\":\"65536\",\"Data\":{}}",
      "{\"Host\":\"did\",\"Text\":\"lockClient:65536\"}",
      "{\"Host\":\"at\",\"At\":\"1010\"}",
      "{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help\"}}",
      "{\"Host\":\"did\",\"Text\":\"createChat:0:maths\"}",
      "{\"NC\":\"20\",\"ID\":\"196608\"}",
      "{\"NC\":\"21\",\"ID\":\"65536\",\"Data\":\"196608\"}",
      "{\"Host\":\"at\",\"At\":\"1016\"}",
      "{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"hi\"}}",
      "{\"Host\":\"at\",\"At\":\"1017\"}",
      "{\"Host\":\"did\",\"Text\":\"sendChat:196608:hello\"}",
      "{\"Host\":\"did\",\"Text\":\"createSurvey:0:Q?\"}",
      "{\"NC\":\"40\",\"ID\":\"262144\"}",
      "{\"Host\":\"did\",\"Text\":\"addSessionToSurvey:262144:65536\"}",
      "{\"Host\":\"did\",\"Text\":\"sendSurvey:262144\"}",
      "{\"Host\":\"at\",\"At\":\"1023\"}",
      "{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"2\"}",
      "{\"Host\":\"ready\"}",
      "{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic2\"}",
  };
  const std::vector<Sent> sent = Snapshot();
  std::vector<std::string> texts;
  for (const Sent& s : sent) texts.push_back(s.text);
  EXPECT_EQ(texts, expected);
  // Only the thumbnail may be replaced; chat and survey messages name their chat or survey,
  // so that its close withdraws them.
  for (const Sent& s : sent) EXPECT_EQ(s.key.replaceable, s.text.find("pic2") != std::string::npos) << s.text;
  EXPECT_EQ(sent[11].key.alsoAbout, 196608u);
  EXPECT_EQ(sent[13].key.about, 196608u);
}

TEST_F(ClassRecordTest, NothingOutlivesItsSessionChatOrSurvey) {
  struct Case {
    const char* what;
    std::function<void(Class&)> end;
  } cases[] = {
      {"the session's end", [](Class& t) { t.Event("{\"NC\":\"100\",\"ID\":\"65536\",\"Data\":{}}", 65536, 0, true); }},
      {"an end by its key alone", [](Class& t) { t.Event("{\"NC\":\"9\",\"ID\":\"65536\",\"Data\":{}}", 65536, 0, true); }},
      {"a refused connect", [](Class& t) { t.Event("{\"NC\":\"3\",\"ID\":\"65536\",\"Data\":\"-102\"}", 65536); }},
      {"closeSession", [](Class& t) { t.Command("closeSession:65536"); }},
  };
  for (const Case& c : cases) {
    Class t;
    t.Event("{\"NC\":\"1\",\"ID\":\"65536\"}", 65536);
    t.Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic\"}", 65536);
    t.Command("createChat:0:c");
    t.Event("{\"NC\":\"20\",\"ID\":\"196608\"}", 196608);
    t.Command("inviteToChat:196608:65536");
    t.Command("createSurvey:0:q");
    t.Event("{\"NC\":\"40\",\"ID\":\"262144\"}", 262144);
    t.Command("addSessionToSurvey:262144:65536");
    t.Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"1\"}", 65536, 262144);
    c.end(t);
    const std::string all = t.Joined();
    EXPECT_EQ(all.find("65536"), std::string::npos) << c.what << "\n" << all;
    EXPECT_NE(all.find("{\"NC\":\"20\",\"ID\":\"196608\"}"), std::string::npos) << c.what;
    // What comes after about the same id is of a new session, or nothing.
    t.Event("{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{}}", 65536);
    EXPECT_EQ(t.Joined().find("65536"), std::string::npos) << c.what;
  }
  Event("{\"NC\":\"1\",\"ID\":\"65536\"}", 65536);
  Command("createChat:0:c");
  Event("{\"NC\":\"20\",\"ID\":\"196608\"}", 196608);
  Command("createSurvey:0:q");
  Event("{\"NC\":\"40\",\"ID\":\"262144\"}", 262144);
  Command("closeChat:196608");
  Command("closeSurvey:262144");
  EXPECT_EQ(Joined().find("196608"), std::string::npos);
  EXPECT_EQ(Joined().find("262144"), std::string::npos);
  // An id refused (0) makes nothing, and takes no later NC 20 with it.
  Command("createChat:0:refused");
  Event("{\"NC\":\"20\",\"ID\":\"0\"}", 0);
  Event("{\"NC\":\"20\",\"ID\":\"196609\"}", 196609);
  EXPECT_EQ(Joined().find("refused"), std::string::npos);
  EXPECT_EQ(Joined().find("196609"), std::string::npos);
}

TEST_F(ClassRecordTest, WhatItKeepsIsBoundedByWhatIsAlive) {
  Event("{\"NC\":\"1\",\"ID\":\"65536\"}", 65536);
  Command("createChat:0:c");
  Event("{\"NC\":\"20\",\"ID\":\"196608\"}", 196608);
  for (int i = 0; i < 250; ++i) {
    Command("sendChat:196608:line " + std::to_string(i));
    Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":\"" + std::to_string(i) + "\"}", 65536, 196608);
    Command("lockClient:65536");
    Command("unlockClient:65536");
    Event("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help " + std::to_string(i) + "\"}}", 65536);
    Event("{\"NC\":\"81\",\"ID\":\"65536\"}", 65536);
    Command("update:{\"UserName\":\"u" + std::to_string(i) + "\"}");
  }
  const std::string all = Joined();
  EXPECT_EQ(all.find("help"), std::string::npos) << "a withdrawn hand waits no more";
  EXPECT_EQ(all.find("\"lockClient"), std::string::npos);
  EXPECT_NE(all.find("unlockClient:65536"), std::string::npos);
  EXPECT_EQ(all.find("line 199"), std::string::npos);
  EXPECT_NE(all.find("line 200"), std::string::npos);
  EXPECT_NE(all.find("line 249"), std::string::npos);
  EXPECT_EQ(all.find("u248"), std::string::npos);
  EXPECT_NE(all.find("\\\"UserName\\\":\\\"u249\\\""), std::string::npos);
  // 100 lines, each after its time, and a few more messages.
  EXPECT_LT(Snapshot().size(), 2u * ClassRecord::kChatLines + 12);
  // A start forgets what updates set.
  Command("start:0:{\"HostName\":\"h\"}");
  EXPECT_EQ(Joined().find("u249"), std::string::npos);
  EXPECT_NE(Joined().find("HostName"), std::string::npos);
}

}  // namespace
