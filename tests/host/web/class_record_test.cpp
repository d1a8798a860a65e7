// The class the web console keeps for a page that opens late: what a snapshot holds, in which
// order and with which keys, that ended students keep their tiles until the teacher removes
// them, and that nothing else outlives its session, chat or survey. That a page builds from
// the snapshot the very class a page open all along has is the page's differential test
// (console/test/differential/).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/web/class_record.h"

namespace {

using host::web::ClassPairing;
using host::web::ClassRecord;
using host::web::ClassRoster;
using host::web::SharedText;

struct Sent {
  std::string text;
  pp::MessageKey key;
};

std::string Student(uint32_t id, const std::string& address) {
  return "{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":\"{\\\"ipAddress\\\":\\\"" + address + "\\\"}\"}";
}
std::string Accepted(uint32_t id, const std::string& name) {
  return "{\"NC\":\"4\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"Connected\":\"1\",\"Name\":\"" + name + "\"}}";
}
std::string Lost(uint32_t id) {
  return "{\"NC\":\"100\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{\"SocketError\":\"-100\"}}";
}

// A record fed as the hub feeds it, each message a moment after the last.
struct Class {
  void Event(const std::string& text) {
    record_.ApplyEvent(std::make_shared<const std::string>(text), pp::MessageKey(), ++now_);
  }
  void Command(const std::string& text) {
    ++now_;
    record_.ApplyCommand(text, ClassRecord::HostMessage("did", {{"Text", text}, {"At", std::to_string(now_)}}), now_);
  }
  // A connect as the engine answers it: the command, then at once its session's NC 1.
  void Connect(uint32_t id, const std::string& address, int port) {
    Command("connectClient:" + address + ":" + std::to_string(port));
    Event(Student(id, address));
  }
  std::vector<Sent> Snapshot() {
    std::vector<Sent> sent;
    record_.Snapshot([&sent](const SharedText& text, const pp::MessageKey& key) { sent.push_back({*text, key}); });
    return sent;
  }
  // The snapshot as one text, a message a line.
  std::string Joined() {
    std::string all;
    for (const Sent& s : Snapshot()) all += s.text + "\n";
    return all;
  }
  bool Holds(const std::string& text) { return Joined().find(text) != std::string::npos; }

  ClassRecord record_;
  int64_t now_ = 1000;
};

class ClassRecordTest : public ::testing::Test, public Class {};

TEST_F(ClassRecordTest, ASnapshotReplaysTheClassInTheDocumentedOrderWithItsKeys) {
  Command("start:0:{\"UserName\":\"root\"}");                                   // 1001
  Command("update:{\"operatorname\":\"Ms \\\"S\\\"\",\"Port\":\"9\"}");        // 1002
  Command("setWebFilter:*.games.example");                                    // 1003
  Connect(65536, "127.0.0.1", 41000);                                          // 1004, 1005
  Event(Accepted(65536, "old"));                                               // 1006
  Event(Accepted(65536, "PC-01"));                                             // 1007
  Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic1\"}");                  // 1008
  Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic2\"}");                  // 1009
  Connect(65537, "127.0.0.1", 41001);                                          // 1010, 1011
  Event("{\"NC\":\"80\",\"ID\":\"65537\",\"Data\":{\"Message\":\"first\"}}");  // 1012
  Event("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help\"}}");   // 1013
  Command("lockClient:65536");                                                 // 1014
  Command("studentRegister:65536:{}");                                         // 1015
  Event("{\"NC\":\"8\",\"ID\":\"65536\",\"Data\":{\"userName\":\"ana\"}}");    // 1016
  Command("createChat:0:maths");                                               // 1017
  Event("{\"NC\":\"20\",\"ID\":\"196608\"}");                                   // 1018
  Command("inviteToChat:196608:65537");                                        // 1019
  Command("inviteToChat:196608:65536");                                        // 1020
  Event("{\"NC\":\"21\",\"ID\":\"65537\",\"Data\":\"196608\"}");               // 1021
  Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"hi\"}}");  // 1022
  Command("sendChat:196608:hello");                                            // 1023
  Command("createSurvey:0:Q?");                                                // 1024
  Event("{\"NC\":\"40\",\"ID\":\"262144\"}");                                   // 1025
  Command("addSessionToSurvey:262144:65536");                                  // 1026
  Command("sendSurvey:262144");                                                // 1027
  Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"1\"}");  // 1028
  Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"2\"}");  // 1029
  Connect(65538, "10.0.0.5", 5405);                                            // 1030, 1031
  Event(Accepted(65538, "PC-03"));                                             // 1032
  Event(Lost(65538));                                                          // 1033

  struct Expected {
    std::string text;
    uint32_t about, alsoAbout;
  };
  const std::vector<Expected> expected = {
      {"{\"Host\":\"snapshot\"}", 0, 0},
      {"{\"Host\":\"did\",\"Text\":\"update:{\\\"OperatorName\\\":\\\"Ms \\\\\\\"S\\\\\\\"\\\",\\\"UserName\\\":\\\"root\\\"}\","
       "\"At\":\"0\"}", 0, 0},
      {"{\"Host\":\"did\",\"Text\":\"setWebFilter:*.games.example\",\"At\":\"1003\"}", 0, 0},
      // The ended student first, about no session: nothing that closes a session withdraws it.
      {"{\"Host\":\"did\",\"Text\":\"connectClient:10.0.0.5:5405\",\"At\":\"1030\"}", 0, 0},
      {Student(65538, "10.0.0.5"), 0, 0},
      {Accepted(65538, "PC-03"), 0, 0},
      {Lost(65538), 0, 0},
      // Each live session with the connect it answers, in the order they came.
      {"{\"Host\":\"did\",\"Text\":\"connectClient:127.0.0.1:41000\",\"At\":\"1004\"}", 65536, 0},
      {Student(65536, "127.0.0.1"), 65536, 0},
      {Accepted(65536, "PC-01"), 65536, 0},
      {"{\"Host\":\"did\",\"Text\":\"lockClient:65536\",\"At\":\"1014\"}", 65536, 0},
      {"{\"Host\":\"did\",\"Text\":\"studentRegister:65536:{}\",\"At\":\"1015\"}", 65536, 0},
      {"{\"NC\":\"8\",\"ID\":\"65536\",\"Data\":{\"userName\":\"ana\"}}", 65536, 0},
      {"{\"Host\":\"did\",\"Text\":\"connectClient:127.0.0.1:41001\",\"At\":\"1010\"}", 65537, 0},
      {Student(65537, "127.0.0.1"), 65537, 0},
      // Help requests in the order they came, each after its time.
      {"{\"Host\":\"at\",\"At\":\"1012\"}", 65537, 0},
      {"{\"NC\":\"80\",\"ID\":\"65537\",\"Data\":{\"Message\":\"first\"}}", 65537, 0},
      {"{\"Host\":\"at\",\"At\":\"1013\"}", 65536, 0},
      {"{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help\"}}", 65536, 0},
      // A chat: its members in the order they came, each by the last message about it; its
      // lines with their times and the names their senders had then.
      {"{\"Host\":\"did\",\"Text\":\"createChat:0:maths\",\"At\":\"1017\"}", 196608, 0},
      {"{\"NC\":\"20\",\"ID\":\"196608\"}", 196608, 0},
      {"{\"NC\":\"21\",\"ID\":\"65537\",\"Data\":\"196608\"}", 65537, 196608},
      {"{\"Host\":\"did\",\"Text\":\"inviteToChat:196608:65536\",\"At\":\"1020\"}", 65536, 196608},
      {"{\"Host\":\"at\",\"At\":\"1022\",\"As\":\"PC-01\"}", 196608, 0},
      {"{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"hi\"}}", 196608, 0},
      {"{\"Host\":\"at\",\"At\":\"1023\",\"As\":\"Ms \\\"S\\\"\"}", 196608, 0},
      {"{\"Host\":\"did\",\"Text\":\"sendChat:196608:hello\",\"At\":\"1023\"}", 196608, 0},
      // A survey: its members, its last sending, the answers since.
      {"{\"Host\":\"did\",\"Text\":\"createSurvey:0:Q?\",\"At\":\"1024\"}", 262144, 0},
      {"{\"NC\":\"40\",\"ID\":\"262144\"}", 262144, 0},
      {"{\"Host\":\"did\",\"Text\":\"addSessionToSurvey:262144:65536\",\"At\":\"1026\"}", 65536, 262144},
      {"{\"Host\":\"did\",\"Text\":\"sendSurvey:262144\",\"At\":\"1027\"}", 262144, 0},
      {"{\"Host\":\"at\",\"At\":\"1029\"}", 65536, 262144},
      {"{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"2\"}", 65536, 262144},
      {"{\"Host\":\"ready\"}", 0, 0},
      {"{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic2\"}", 65536, 0},
  };
  const std::vector<Sent> sent = Snapshot();
  ASSERT_EQ(sent.size(), expected.size()) << Joined();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].text, expected[i].text) << i;
    EXPECT_EQ(sent[i].key.about, expected[i].about) << sent[i].text;
    EXPECT_EQ(sent[i].key.alsoAbout, expected[i].alsoAbout) << sent[i].text;
    // Only the thumbnail may be replaced.
    EXPECT_EQ(sent[i].key.replaceable, i + 1 == sent.size()) << sent[i].text;
  }
}

TEST_F(ClassRecordTest, AnEndedStudentKeepsItsTileUntilTheTeacherRemovesItOrItComesBack) {
  struct Case {
    const char* what;
    std::function<void(Class&)> then;
    bool tile;
  } cases[] = {
      {"lost", [](Class&) {}, true},
      {"its tile removed", [](Class& c) { c.Command("removeEndedTile:10.0.0.5:5405"); }, false},
      {"another tile removed", [](Class& c) { c.Command("removeEndedTile:10.0.0.6:5405"); }, true},
      {"every tile removed", [](Class& c) { c.Command("removeEndedTiles"); }, false},
      {"back at the same address", [](Class& c) { c.Connect(65540, "10.0.0.5", 0); }, false},
      {"back at another port", [](Class& c) { c.Connect(65540, "10.0.0.5", 41000); }, true},
  };
  for (const Case& c : cases) {
    Class t;
    t.Connect(65536, "10.0.0.5", 5405);
    t.Event(Accepted(65536, "PC-05"));
    t.Command("lockClient:65536");
    t.Event("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"help\"}}");
    t.Event("{\"NC\":\"6\",\"ID\":\"65536\",\"Data\":\"pic\"}");
    t.Event(Lost(65536));
    c.then(t);
    const std::string all = t.Joined();
    EXPECT_EQ(all.find(Lost(65536)) != std::string::npos, c.tile) << c.what << "\n" << all;
    EXPECT_EQ(all.find("PC-05") != std::string::npos, c.tile) << c.what << "\n" << all;
    EXPECT_EQ(all.find("lockClient:65536") != std::string::npos, c.tile) << c.what << "\n" << all;
    // An ended tile shows no hand and no picture; the session's id is free for another.
    EXPECT_EQ(all.find("help"), std::string::npos) << c.what;
    EXPECT_EQ(all.find("pic"), std::string::npos) << c.what;
    EXPECT_TRUE(t.record_.Sessions().empty() || t.record_.Sessions() == std::vector<uint32_t>{65540}) << c.what;
  }
  // The same student again, refused: its tile shows the newer end.
  Connect(65536, "10.0.0.5", 5405);
  Event(Lost(65536));
  Connect(65537, "10.0.0.5", 5405);
  Event("{\"NC\":\"5\",\"ID\":\"65537\",\"Data\":\"2\"}");
  EXPECT_FALSE(Holds(Lost(65536))) << Joined();
  EXPECT_TRUE(Holds("{\"NC\":\"5\",\"ID\":\"65537\",\"Data\":\"2\"}")) << Joined();
  Command("removeEndedTiles");

  // No ended tile while another live student has the same key: that one's tile shows.
  Connect(65536, "10.0.0.5", 5405);
  Connect(65537, "10.0.0.5", 5405);
  Event(Lost(65537));
  EXPECT_FALSE(Holds(Lost(65537))) << Joined();
  // Nor for a session the page closed, nor for a gateway's answer.
  Command("closeSession:65536");
  Connect(65538, "10.0.0.6", 5405);
  Event("{\"NC\":\"60\",\"ID\":\"65538\",\"Data\":\"\"}");
  EXPECT_EQ(Joined(), "{\"Host\":\"snapshot\"}\n{\"Host\":\"ready\"}\n");
}

TEST_F(ClassRecordTest, AStudentWhoseConnectWasNotSeenTakesItsAddressFromItsFirstNc4) {
  Connect(65536, "10.0.0.5", 41000);
  Event(Lost(65536));
  Event(Student(65537, "10.0.0.5"));
  const std::string first = "{\"NC\":\"4\",\"ID\":\"65537\",\"Data\":{\"Name\":\"A\",\"IPAddress\":\"10.0.0.5:41000\"}}";
  const std::string later = "{\"NC\":\"4\",\"ID\":\"65537\",\"Data\":{\"Name\":\"B\",\"IPAddress\":\"10.0.0.6:1\"}}";
  EXPECT_TRUE(Holds(Lost(65536))) << "no address yet: the ended tile stays";
  Event(first);
  Event(later);
  // The NC 4 that gave the address, then the latest; the ended tile at that address has gone.
  EXPECT_TRUE(Holds(Student(65537, "10.0.0.5") + "\n" + first + "\n" + later + "\n")) << Joined();
  EXPECT_FALSE(Holds(Lost(65536))) << Joined();
}

TEST_F(ClassRecordTest, EndedTilesAreBoundedTheOldestGoing) {
  for (uint32_t i = 0; i <= ClassRoster::kMaxEnded; ++i) {
    const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    Connect(65536 + (i % 3), address, 5405);
    Event(Lost(65536 + (i % 3)));
  }
  const std::string all = Joined();
  EXPECT_EQ(all.find("connectClient:10.0.0.0:"), std::string::npos);
  EXPECT_NE(all.find("connectClient:10.0.0.1:"), std::string::npos);
  EXPECT_NE(all.find("connectClient:10.0.4.0:"), std::string::npos);
  EXPECT_EQ(Snapshot().size(), 2 + 3 * ClassRoster::kMaxEnded);
}

TEST_F(ClassRecordTest, NothingOutlivesItsSessionChatOrSurveyAndAskingAgainStartsAfresh) {
  struct Case {
    const char* what;
    std::function<void(Class&)> then;
    const char* gone;
    const char* kept;
  } cases[] = {
      {"the session closed", [](Class& t) { t.Command("closeSession:65536"); }, "{\"NC\":\"1\"", "{\"NC\":\"20\""},
      {"the session ended", [](Class& t) { t.Event(Lost(65536)); }, "inviteToChat:196608:65536", "{\"NC\":\"20\""},
      {"an answer that ended it", [](Class& t) { t.Event("{\"NC\":\"121\",\"ID\":\"65536\",\"Data\":[]}"); },
       "addSessionToSurvey", "{\"NC\":\"40\""},
      {"the chat closed", [](Class& t) { t.Command("closeChat:196608"); }, "196608", "{\"NC\":\"41\""},
      {"its members ejected", [](Class& t) { t.Command("ejectAllFromChat:196608"); }, "inviteToChat", "said"},
      {"the survey closed", [](Class& t) { t.Command("closeSurvey:262144"); }, "262144", "said"},
      {"the survey asked again", [](Class& t) { t.Command("sendSurvey:262144"); }, "{\"NC\":\"41\"",
       "addSessionToSurvey:262144:65536"},
  };
  for (const Case& c : cases) {
    Class t;
    t.Connect(65536, "10.0.0.5", 5405);
    t.Command("createChat:0:c");
    t.Event("{\"NC\":\"20\",\"ID\":\"196608\"}");
    t.Command("inviteToChat:196608:65536");
    t.Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"said\"}}");
    t.Command("createSurvey:0:q");
    t.Event("{\"NC\":\"40\",\"ID\":\"262144\"}");
    t.Command("addSessionToSurvey:262144:65536");
    t.Command("sendSurvey:262144");
    t.Event("{\"NC\":\"41\",\"ID\":\"65536\",\"SurveyID\":\"262144\",\"Data\":\"1\"}");
    c.then(t);
    EXPECT_FALSE(t.Holds(c.gone)) << c.what << "\n" << t.Joined();
    EXPECT_TRUE(t.Holds(c.kept)) << c.what << "\n" << t.Joined();
  }
  // A line of a student who left stays, with the name it came under.
  Class t;
  t.Connect(65536, "10.0.0.5", 5405);
  t.Event(Accepted(65536, "PC-05"));
  t.Command("createChat:0:c");
  t.Event("{\"NC\":\"20\",\"ID\":\"196608\"}");
  t.Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":{\"Msg\":\"said\"}}");
  t.Command("closeSession:65536");
  EXPECT_TRUE(t.Holds("{\"Host\":\"at\",\"At\":\"1006\",\"As\":\"PC-05\"}\n{\"NC\":\"23\"")) << t.Joined();
  // An answer from a session that is not a member is no answer.
  t.Connect(65537, "10.0.0.6", 5405);
  t.Command("createSurvey:0:q");
  t.Event("{\"NC\":\"40\",\"ID\":\"262144\"}");
  t.Event("{\"NC\":\"41\",\"ID\":\"65537\",\"SurveyID\":\"262144\",\"Data\":\"1\"}");
  EXPECT_FALSE(t.Holds("{\"NC\":\"41\"")) << t.Joined();
}

TEST_F(ClassRecordTest, WhatItKeepsIsBoundedByWhatIsAlive) {
  Connect(65536, "10.0.0.5", 5405);
  Command("createChat:0:c");
  Event("{\"NC\":\"20\",\"ID\":\"196608\"}");
  for (int i = 0; i < 250; ++i) {
    Command("sendChat:196608:line " + std::to_string(i));
    Event("{\"NC\":\"23\",\"ID\":\"65536\",\"ChatID\":\"196608\",\"Data\":\"" + std::to_string(i) + "\"}");
    Command("lockClient:65536");
    Command("unlockClient:65536");
    Event("{\"NC\":\"80\",\"ID\":\"65536\",\"Data\":{\"Message\":\"hand " + std::to_string(i) + "\"}}");
    Event(i % 2 ? "{\"NC\":\"81\",\"ID\":\"65536\"}" : "{}");
    if (i % 2 == 0) Command("sendActionCommand:65536:7");
    Command("update:{\"OperatorName\":\"op" + std::to_string(i) + "\"}");
    // Connects the engine refused: none waits for an answer.
    Command("connectClient:10.0.0.9");
    Event("{\"NC\":\"3\",\"ID\":\"0\",\"Data\":\"-10\"}");
  }
  const std::string all = Joined();
  EXPECT_EQ(all.find("hand"), std::string::npos) << "a withdrawn or dismissed hand waits no more";
  EXPECT_EQ(all.find("\"lockClient"), std::string::npos);
  EXPECT_NE(all.find("unlockClient:65536"), std::string::npos);
  EXPECT_EQ(all.find("line 199"), std::string::npos);
  EXPECT_NE(all.find("line 200"), std::string::npos);
  EXPECT_EQ(all.find("10.0.0.9"), std::string::npos);
  // The names as they are, and on each line the teacher's name when it was said.
  EXPECT_NE(all.find("\\\"OperatorName\\\":\\\"op249\\\""), std::string::npos);
  EXPECT_NE(all.find("\"As\":\"op199\"}\n{\"Host\":\"did\",\"Text\":\"sendChat:196608:line 200\""), std::string::npos)
      << all;
  // 100 lines, each after its time, and a few more messages.
  EXPECT_EQ(Snapshot().size(), 2 * ClassRecord::kChatLines + 8);

  // Connects nobody answers wait, the newest only.
  for (size_t i = 0; i < 2 * ClassPairing::kMaxPending; ++i) Command("connectClient:10.0.1." + std::to_string(i));
  const std::string waiting = Joined();
  EXPECT_EQ(waiting.find("connectClient:10.0.1.0\""), std::string::npos);
  EXPECT_NE(waiting.find("connectClient:10.0.1.127\""), std::string::npos);
  // A start forgets what updates set.
  Command("start:0:{\"HostName\":\"h\"}");
  EXPECT_FALSE(Holds("\\\"OperatorName\\\":\\\"op249\\\""));
  EXPECT_TRUE(Holds("\\\"HostName\\\":\\\"h\\\""));
}

TEST_F(ClassRecordTest, NamesAreTakenAsTheEngineTakesThemWhateverTheirCase) {
  struct Case {
    const char* command;
    const char* names;  // the names kept after it, as the snapshot's update has them
  } cases[] = {
      {"update:{\"operatorname\":\"Ms Smith\"}", "{\"OperatorName\":\"Ms Smith\"}"},
      {"update:{\"OPERATORNAME\":\"a\",\"OperatorName\":\"b\",\"operatorName\":\"c\"}", "{\"OperatorName\":\"c\"}"},
      {"update:{\"UserName\":7,\"HostName\":true,\"ProductName\":null,\"Port\":\"9\"}",
       "{\"HostName\":\"true\",\"ProductName\":\"\",\"UserName\":\"7\"}"},
      {"update:{\"UserName\":1.5,\"HostName\":{\"a\":1},\"ProductName\":[1]}", ""},
      {"update:{\"UserName\":\"x\"} // a note", ""},
      {"update:{\"UserName\":\"\\udc00\"}", ""},
      {"update:{\"UserName\":\"x\",}", ""},
      {"update:[\"UserName\"]", ""},
      {"start:{\"UserName\":\"x\"}", ""},
      {"start:0:{\"computername\":\"lab\"}", "{\"ComputerName\":\"lab\"}"},
  };
  for (const auto& c : cases) {
    Class t;
    t.Command(c.command);
    const std::string all = t.Joined();
    const std::string expected = *c.names == '\0' ? "" : std::string(c.names);
    const size_t update = all.find("update:");
    if (expected.empty()) {
      EXPECT_EQ(update, std::string::npos) << c.command << "\n" << all;
      continue;
    }
    ASSERT_NE(update, std::string::npos) << c.command;
    std::string quoted;
    for (char ch : expected) {
      if (ch == '"') quoted += '\\';
      quoted += ch;
    }
    EXPECT_EQ(all.compare(update + 7, quoted.size(), quoted), 0) << c.command << "\n" << all;
  }
}

}  // namespace
