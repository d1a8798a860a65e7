// The handlers of the agent's classroom packets: what reaches the chat, the survey, the
// session's own notifications and the page. Packets are written from the protocol's layouts;
// Base64 is checked against Python's.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "pp/simple_thread.h"
#include "qdr_test_session.h"
#include "support/picture_files.h"
#include "support/python_oracle.h"

namespace qdr_test {
namespace {

using korvath::CObject;

// Python's standard Base64 of the bytes; empty when Python fails.
std::string pythonBase64(const std::string& bytes) {
  std::vector<std::string> lines = oracle::runPython(
      "import base64, sys\n"
      "print(base64.b64encode(open(sys.argv[1], 'rb').read()).decode())\n",
      bytes);
  return lines.size() == 1 ? lines[0] : std::string();
}

// A thumbnail (0x9B) of 16-bit pixels, packed as literal runs.
Bytes thumbnailPacket(unsigned width, unsigned height, const std::string& pixels) {
  Bytes p(14, 0);
  putU16(p, 0, 0x009B);
  putU16(p, 6, width);
  putU16(p, 8, height);
  p[12] = 16;
  for (size_t at = 0; at < pixels.size(); at += 0x7F) {
    const size_t n = pixels.size() - at < 0x7F ? pixels.size() - at : 0x7F;
    p.push_back(static_cast<uint8_t>(n));
    p.insert(p.end(), pixels.begin() + at, pixels.begin() + at + n);
  }
  p.push_back(0);
  return p;
}

Bytes thumbnailFilePacket(const std::string& file) {
  Bytes p;
  putU16(p, 0, 0x00BF);
  p.insert(p.end(), file.begin(), file.end());
  return p;
}

// The packet cut into fragments (0x9A) of at most `piece` data bytes.
std::vector<Bytes> fragments(const Bytes& packet, uint32_t id, size_t piece = 917) {
  std::vector<Bytes> out;
  for (size_t at = 0; at < packet.size(); at += piece) {
    const size_t n = packet.size() - at < piece ? packet.size() - at : piece;
    Bytes f(11, 0);
    putU16(f, 0, 0x009A);
    putU32(f, 2, static_cast<uint32_t>(packet.size()));
    putU32(f, 6, id);
    f[10] = at + n < packet.size() ? 1 : 0;
    f.insert(f.end(), packet.begin() + at, packet.begin() + at + n);
    out.push_back(f);
  }
  return out;
}

Bytes sosPacket(const std::string& name, const std::string& message) {
  Bytes p(34, 0);
  putU16(p, 0, 0x004A);
  putText(p, 2, name);
  putText(p, 34, message);
  return p;
}

class QdrHandlers : public QdrSessionTest {
 protected:
  std::vector<std::string> events() { return browser_.posts(); }
  void expectNotifications(const std::vector<Notification>& expected) {
    ASSERT_EQ(session->notifications.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(session->notifications[i].code, expected[i].code) << i;
      EXPECT_EQ(session->notifications[i].error, 0) << i;
      EXPECT_EQ(session->notifications[i].context, 0x10002) << i;
      EXPECT_EQ(session->notifications[i].extra, expected[i].extra) << i;
    }
  }
};

TEST_F(QdrHandlers, AChatLineReachesTheAttachedChatOnly) {
  session->receive(chatPacket(4, 1, "Ann", "hello"));
  EXPECT_TRUE(session->notifications.empty());

  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 1);
  session->attachChat(chat);
  session->receive(chatPacket(4, 1, "Ann", "hello"));
  ASSERT_EQ(chat->deliveries.size(), 1u);
  const Delivery& d = chat->deliveries[0];
  EXPECT_EQ(d.message, korvath::MSG_CHAT);
  EXPECT_EQ(d.sender, session.get());
  ASSERT_TRUE(d.values);
  EXPECT_EQ(d.values->getTaggedVal(korvath::tagName, ""), "Ann");
  EXPECT_EQ(d.values->getTaggedVal(korvath::tagText, ""), "hello");
  EXPECT_TRUE(events().empty());
}

TEST_F(QdrHandlers, AJoinWithoutChatIsAPendingChatNotification) {
  session->receive(chatPacket(2, 7, "Ann"));
  expectNotifications({{korvath::CN_PENDINGCHAT, 0, 0, 7}});

  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 7);
  session->attachChat(chat);
  session->receive(chatPacket(2, 7, "Ann"));
  session->receive(chatPacket(3, 7, "Ann"));
  ASSERT_EQ(chat->deliveries.size(), 2u);
  EXPECT_EQ(chat->deliveries[0].message, korvath::MSG_CHATJOIN);
  EXPECT_EQ(chat->deliveries[0].values->getTaggedVal(korvath::tagName, ""), "Ann");
  EXPECT_EQ(chat->deliveries[1].message, korvath::MSG_CHATLEAVE);
  EXPECT_EQ(session->notifications.size(), 1u);
}

TEST_F(QdrHandlers, ChatPacketsThatFailToParseReachNobody) {
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 7);
  const Bytes line = chatPacket(4, 7, "Ann", "hello");
  const Bytes join = chatPacket(2, 7, "Ann");
  // Cut before the text, and before the end of the sender field.
  session->receive(Bytes(line.begin(), line.begin() + 26));
  session->receive(Bytes(join.begin(), join.begin() + 20));
  EXPECT_TRUE(session->notifications.empty());
  session->attachChat(chat);
  session->receive(Bytes(line.begin(), line.begin() + 26));
  session->receive(Bytes(join.begin(), join.begin() + 20));
  EXPECT_TRUE(chat->deliveries.empty());
}

// Sets the pause of a received chat close for the test and restores it.
class ChatClosePause {
 public:
  explicit ChatClosePause(int64_t ms) { set(ms); }
  ~ChatClosePause() { korvath::CQdrSession::setChatClosePauseForTesting(-1); }
  void set(int64_t ms) { korvath::CQdrSession::setChatClosePauseForTesting(ms); }
};

TEST_F(QdrHandlers, AChatCloseWaitsOnItsLoopWhileTheThreadGoesOnWithOtherSessions) {
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 7);
  session->attachChat(chat);
  shared_ptr<RecordingSession> other = RecordingSession::create(0x10003);
  shared_ptr<FakeChat> otherChat = boost::make_shared<FakeChat>(0x30001u, 8);
  other->attachChat(otherChat);
  pp::SimpleThread thread(pp::InstanceHandle(3));
  ASSERT_TRUE(thread.Start());

  // A pause far longer than the test: the close is still waiting when the
  // other session's packet, read after it on the same thread, has been handled.
  ChatClosePause pause(10 * 60 * 1000);
  thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) {
    session->receive(chatPacket(5, 7, "Ann"));
    other->receive(chatPacket(4, 8, "Bob", "still here"));
  }));
  const std::vector<Delivery> line = otherChat->waitForDeliveries(1);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].message, korvath::MSG_CHAT);
  EXPECT_TRUE(chat->waitForDeliveries(0).empty());

  // With a short pause the close reaches the chat once it is over (the other session's:
  // this one's close is still waiting, and a session holds one).
  pause.set(1);
  thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) { other->receive(chatPacket(5, 8, "Ann")); }));
  const std::vector<Delivery> closed = otherChat->waitForDeliveries(2);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1].message, korvath::MSG_CHATCLOSE);
  EXPECT_EQ(closed[1].values->getTaggedVal(korvath::tagName, ""), "Ann");
  EXPECT_TRUE(chat->waitForDeliveries(0).empty());
  // The loop ends before the sessions go; the long close is dropped with it.
  thread.Join();
}

TEST_F(QdrHandlers, ABurstOfChatClosesHoldsOnePendingClose) {
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 7);
  session->attachChat(chat);
  pp::SimpleThread thread(pp::InstanceHandle(3));
  ASSERT_TRUE(thread.Start());
  ChatClosePause pause(50);
  // Every close of the burst is due before the look, posted last with the same pause: a
  // close kept per packet would all have been handed on by then.
  size_t seen = 0;
  std::promise<void> looked;
  thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) {
    for (int i = 0; i < 1000; ++i) session->receive(chatPacket(5, 7, "Ann"));
    thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) {
                                     seen = chat->waitForDeliveries(0).size();
                                     looked.set_value();
                                   }),
                                   50);
  }));
  ASSERT_EQ(looked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(seen, 1u);
  // Once handed on, the next close waits again.
  thread.message_loop().PostWork(pp::CompletionCallback([&](int32_t) { session->receive(chatPacket(5, 7, "Ann")); }));
  EXPECT_EQ(chat->waitForDeliveries(2).size(), 2u);
  thread.Join();
}

TEST_F(QdrHandlers, WithoutALoopToWaitOnAChatCloseIsHandedOnAtOnce) {
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 7);
  session->attachChat(chat);
  session->receive(chatPacket(5, 7, "Ann"));
  ASSERT_EQ(chat->deliveries.size(), 1u);
  EXPECT_EQ(chat->deliveries[0].message, korvath::MSG_CHATCLOSE);
}

TEST_F(QdrHandlers, AnAnswerReachesTheAttachedSurvey) {
  const Bytes answer = {0x94, 0x00, 0x03, 0x00, 0x00};
  session->receive(answer);
  EXPECT_TRUE(session->notifications.empty());

  shared_ptr<FakeSurvey> survey = boost::make_shared<FakeSurvey>("Ready?");
  session->attachSurvey(survey);
  session->receive(answer);
  session->receive(Bytes(answer.begin(), answer.begin() + 4));  // no text: fails to parse
  ASSERT_EQ(survey->deliveries.size(), 1u);
  EXPECT_EQ(survey->deliveries[0].sender, session.get());
  EXPECT_EQ(survey->deliveries[0].values->getTaggedVal(korvath::tagSurveyResult, 0), 3);
}

TEST_F(QdrHandlers, SurveyResultsShowOrHideAsTheirActionSays) {
  // 0xB3 in the payload encoding: command word, text, action, type.
  const struct {
    uint32_t action;
    int notification;
  } cases[] = {{0, korvath::CN_SHOWSURVEYRESULT}, {1, korvath::CN_HIDESURVEYRESULT},
               {2, korvath::CN_SHOWSURVEYRESULT}, {3, 0}};
  for (const auto& c : cases) {
    session->notifications.clear();
    Bytes p;
    putU16(p, 0, 0x00B3);
    p.push_back(0);
    putU32(p, 3, c.action);
    putU32(p, 7, 2);
    session->receive(p);
    if (c.notification) {
      expectNotifications({{c.notification, 0, 0, 0}});
    } else {
      EXPECT_TRUE(session->notifications.empty()) << "action " << c.action;
    }
  }
}

TEST_F(QdrHandlers, HelpRequestsAreStoredAndNotifiedAndClearedByAnyClearPacket) {
  session->receive(sosPacket("Ann", "help"));
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSName, ""), "Ann");
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSMessage, ""), "help");

  const Bytes shortRequest = sosPacket("Bob", "x");
  session->receive(Bytes(shortRequest.begin(), shortRequest.begin() + 20));
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSName, ""), "Ann");

  session->receive(Bytes{0x4B, 0x00});
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSName, "?"), "");
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSMessage, "?"), "");
  session->receive(Bytes{0x4B});
  expectNotifications({{korvath::CN_SOS, 0, 0, 0}, {korvath::CN_SOS_CANCELLED, 0, 0, 0},
                       {korvath::CN_SOS_CANCELLED, 0, 0, 0}});
}

TEST_F(QdrHandlers, RegistrationAndItsCancellation) {
  Bytes reg;
  putU16(reg, 0, 0x00A2);
  putU32(reg, 2, 0x003);  // forename and surname follow
  putU16(reg, 6, 0);
  putText(reg, 8, "Ann");
  putText(reg, 12, "Lee");
  session->setTaggedVal(korvath::tagUserName, std::string("ben"));  // the machine's user
  session->receive(Bytes(reg.begin(), reg.begin() + 10));  // the surname is missing
  EXPECT_FALSE(session->registration());
  session->receive(reg);
  session->receive(Bytes{0xA3, 0x00});
  shared_ptr<korvath::IGettable> answer = session->registration();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->getTaggedVal(korvath::tagForename, ""), "Ann");
  EXPECT_EQ(answer->getTaggedVal(korvath::tagSurname, ""), "Lee");
  expectNotifications({{korvath::CN_STUDENT_REGISTER, 0, 0, 1}, {korvath::CN_SURVEYCANCELLED, 0, 0, 1}});

  // The next answer stands alone: its user name is not the machine's, and the names of
  // the answer before are gone.
  Bytes next;
  putU16(next, 0, 0x00A2);
  putU32(next, 2, 0x208);  // user name and student id follow
  putU16(next, 6, 0);
  putText(next, 8, "al9");
  putText(next, 12, "99");
  session->receive(next);
  answer = session->registration();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->getTaggedVal(korvath::tagUserName, ""), "al9");
  EXPECT_EQ(answer->getTaggedVal(korvath::tagStudentID, ""), "99");
  EXPECT_FALSE(answer->hasTaggedVal(korvath::tagForename));
  EXPECT_FALSE(answer->hasTaggedVal(korvath::tagSurname));
  EXPECT_EQ(session->getTaggedVal(korvath::tagUserName, ""), "ben");
}

TEST_F(QdrHandlers, AThumbnailBecomesEventSixInBase64AndIsNotKept) {
  const std::string pixels("\xFB\xFF\x00\x3E", 4);  // 2 x 1 pixels of two bytes
  session->receive(thumbnailPacket(2, 1, pixels));
  EXPECT_TRUE(events().empty()) << "no view attached";

  session->setThumbnail(2, 1, 5);
  session->receive(thumbnailPacket(2, 1, pixels));
  const std::string base64 = pythonBase64(pixels);
  ASSERT_EQ(base64.size(), 8u);
  EXPECT_EQ(events(), std::vector<std::string>{"{\"NC\":\"6\",\"ID\":\"65538\",\"width\":\"2\",\"height\":\"1\",\"Data\":\"" +
                                                base64 + "\"}"});
  shared_ptr<korvath::IGettable> view = boost::dynamic_pointer_cast<korvath::IGettable>(session->thumbview());
  EXPECT_FALSE(view->getTaggedVal(korvath::tagImage, korvath::Blob::Null));
}

TEST_F(QdrHandlers, AThumbnailLargerThanAskedForIsDroppedWithAWarning) {
  // 15 bytes announcing 2048 x 4095 pixels: not an event of megabytes.
  Bytes huge = thumbnailPacket(2048, 4095, std::string(1, '\x00'));
  ASSERT_EQ(huge.size(), 17u);
  huge.resize(15);
  session->setThumbnail(160, 120, 5);
  session->receive(huge);
  EXPECT_TRUE(events().empty());
  ASSERT_EQ(browser_.warnings().size(), 1u);
  EXPECT_NE(browser_.warnings()[0].find("2048 x 4095"), std::string::npos) << browser_.warnings()[0];

  struct Case {
    unsigned width, height;
    bool posted;
  } cases[] = {
      {160, 120, true}, {80, 60, true},    {160, 120, true},  // the size asked for bounds, not the last one
      {161, 120, false}, {160, 121, false}, {1, 65535, false},
  };
  const std::string pixel("\x01\x02", 2);
  for (const Case& c : cases) {
    const size_t before = events().size();
    session->receive(thumbnailPacket(c.width, c.height, pixel));
    EXPECT_EQ(events().size(), before + (c.posted ? 1 : 0)) << c.width << " x " << c.height;
  }
  EXPECT_EQ(browser_.warnings().size(), 4u);

  // Asking again for a larger size lets larger images through; switching off drops them all.
  session->setThumbnail(320, 240, 5);
  session->receive(thumbnailPacket(300, 200, pixel));
  EXPECT_EQ(events().size(), 4u);
  session->detachThumbView();
  session->setThumbnail(16, 16, 5);
  session->receive(thumbnailPacket(17, 16, pixel));
  EXPECT_EQ(events().size(), 4u);
}

TEST_F(QdrHandlers, AThumbnailFileBecomesEventElevenInBase64) {
  session->setThumbnail(160, 120, 5);
  const std::string file = picture_files::Gif(160, 120);
  session->receive(thumbnailFilePacket(file));
  EXPECT_EQ(events(), std::vector<std::string>{"{\"NC\":\"11\",\"ID\":\"65538\",\"Data\":\"" + pythonBase64(file) + "\"}"});
}

TEST_F(QdrHandlers, ABrowserThatTakesPicturesGetsTheStudentsBytesAndNoEventText) {
  browser_.takesPictures = true;
  session->setThumbnail(160, 120, 5);
  session->setTransportSessionId(0x2ABCD);
  const std::string pixels("\xFB\xFF\x00\x3E\x10\x20", 6);  // 3 x 1 pixels of two bytes
  const std::string file = picture_files::Gif(160, 120);
  session->receive(thumbnailPacket(3, 1, pixels));
  session->receive(thumbnailFilePacket(file));
  session->receive(thumbnailPacket(161, 1, std::string(2, '\x01')));  // larger than asked: dropped, as ever
  EXPECT_TRUE(events().empty()) << events()[0].substr(0, 80);
  struct Expected {
    bool file;
    uint32_t width, height;
    std::string bytes;
  } expected[] = {{false, 3, 1, pixels}, {true, 0, 0, file}};
  const auto pictures = browser_.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const auto& taken = pictures[i];
    EXPECT_EQ(taken.picture.session, 0x2ABCDu) << i;
    EXPECT_EQ(taken.picture.file, expected[i].file) << i;
    EXPECT_EQ(taken.picture.width, expected[i].width) << i;
    EXPECT_EQ(taken.picture.height, expected[i].height) << i;
    EXPECT_EQ(taken.bytes, expected[i].bytes) << i;
    EXPECT_EQ(taken.key.about, 0x2ABCDu) << i;
    EXPECT_TRUE(taken.key.replaceable) << "a newer picture may take its place";
  }
}

TEST_F(QdrHandlers, TheEventsIdIsTheTransportId) {
  session->setThumbnail(160, 120, 5);
  session->setTransportSessionId(42);
  const std::string file = picture_files::Gif(1, 1);
  session->receive(thumbnailFilePacket(file));
  EXPECT_EQ(events(), std::vector<std::string>{"{\"NC\":\"11\",\"ID\":\"42\",\"Data\":\"" + pythonBase64(file) + "\"}"});
}

TEST_F(QdrHandlers, AFragmentedThumbnailIsPostedOnceWhenItsLastPieceArrives) {
  session->setThumbnail(160, 120, 5);
  // A bitmap of 25 x 25 whose pixels vary, so that pieces out of place would show.
  std::string file = picture_files::Bmp(25, 25);
  for (size_t i = 54; i < file.size(); ++i) file[i] = static_cast<char>(i % 251);
  const std::vector<Bytes> pieces = fragments(thumbnailFilePacket(file), 77);
  ASSERT_EQ(pieces.size(), 3u);
  session->receive(pieces[0]);
  session->receive(pieces[1]);
  EXPECT_TRUE(events().empty());
  session->receive(pieces[2]);
  EXPECT_EQ(events(), std::vector<std::string>{"{\"NC\":\"11\",\"ID\":\"65538\",\"Data\":\"" + pythonBase64(file) + "\"}"});
}

TEST_F(QdrHandlers, ADroppedReassemblyLosesOnlyThatPacket) {
  // Announced far beyond what is reassembled: dropped, and its last piece finds nothing.
  Bytes huge(11, 0);
  putU16(huge, 0, 0x009A);
  putU32(huge, 2, 3u << 20);
  putU32(huge, 6, 500);
  huge[10] = 1;
  huge.insert(huge.end(), 100, 0x4A);
  session->receive(huge);
  huge[10] = 0;
  session->receive(huge);

  // As many pending reassemblies as a connection keeps, and one more, which is dropped.
  const Bytes sos = sosPacket("Ann", "help");
  std::vector<std::vector<Bytes> > pending;
  for (uint32_t id = 1000; id < 1000 + 65; ++id) {
    pending.push_back(fragments(sos, id, 20));
    session->receive(pending.back()[0]);
  }
  // The others complete and are handled.
  for (size_t i = 1; i < pending[0].size(); ++i) session->receive(pending[0][i]);
  for (size_t i = 1; i < pending[64].size(); ++i) session->receive(pending[64][i]);
  // A whole packet after all that is handled as ever.
  session->receive(sosPacket("Bob", "again"));
  expectNotifications({{korvath::CN_SOS, 0, 0, 0}, {korvath::CN_SOS, 0, 0, 0}});
  EXPECT_EQ(session->getTaggedVal(korvath::tagSOSName, ""), "Bob");
}

TEST_F(QdrHandlers, IsSessionChattingComparesTheAttachedChatsToken) {
  EXPECT_EQ(session->isSessionChatting(0x30000), 0);
  session->attachChat(boost::make_shared<FakeChat>(0x30000u, 1));
  EXPECT_EQ(session->isSessionChatting(0x30000), 1);
  EXPECT_EQ(session->isSessionChatting(0x30001), 0);
}

TEST_F(QdrHandlers, InformationPacketsAreStoredOnTheSession) {
  Bytes sysinfo;
  putU16(sysinfo, 0, 0x004E);
  putU16(sysinfo, 2, 1200);
  putText(sysinfo, 4, "V11.0");
  session->receive(sysinfo);
  EXPECT_EQ(session->getTaggedVal(korvath::tagPlatform, 0), 1200);
  EXPECT_EQ(session->getTaggedVal(korvath::tagProductVer, ""), "V11.0");
  session->receive(Bytes(sysinfo.begin(), sysinfo.begin() + 4));  // too short
  EXPECT_EQ(session->getTaggedVal(korvath::tagPlatform, 0), 1200);

  Bytes name;
  putU16(name, 0, 0x0002);
  putText(name, 2, "PC-7");
  session->receive(name);
  EXPECT_EQ(session->getTaggedVal(korvath::tagClientName, ""), "PC-7");
  EXPECT_TRUE(session->sent.empty());
}

TEST_F(QdrHandlers, CheckCapabilitiesDecidesWhetherTheAgentNeedsAnUpdate) {
  const struct {
    bool qdr1100;
    const char* version;
    bool update;
  } cases[] = {
      {true, "QDR: 11.0.3", true},   {true, "QDR: 11.0.4", false}, {true, "QDR: 11.1", false},
      {true, "QDR: 12", false},      {true, "QDR: 10.9", true},    {true, "QDR:", false},
      {true, "QDR: ..11..1", false}, {false, "QDR: 12.0.0", true}, {true, "QDR: 99999999999.1", false},
  };
  for (const auto& c : cases) {
    session->setTaggedVal(korvath::tagQdr1100OrLater, c.qdr1100);
    session->setTaggedVal(korvath::tagProductVer, std::string(c.version));
    session->checkCapabilities();
    EXPECT_EQ(session->getTaggedVal(korvath::tagUpdateRequired, !c.update), c.update) << c.version;
  }
}

}  // namespace
}  // namespace qdr_test
