// The commands the console sends, checked against packets written from the protocol's layouts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qdr_test_session.h"

namespace qdr_test {
namespace {

using korvath::CDataObject;
using korvath::CObject;

// Makes the values object a command reads its input from, with a single text set.
shared_ptr<CDataObject> valuesWith(korvath::Tag tag, const std::string& text) {
  shared_ptr<CDataObject> v = CDataObject::create(CObject::Null, "");
  v->setTaggedVal(tag, text);
  return v;
}

// The plug-in packet (0x96) of the web plug-in carrying one text field.
std::string webPluginPacket(uint32_t plugincmd, const std::string& text) {
  // The field size counts the NUL. For "a.com" it is 6, the block is 2 + 4 + 4 + 6 + 1 = 17 bytes
  // and the packet 28 + 17 + 1 = 46.
  const uint32_t fieldSize = static_cast<uint32_t>(text.size() + 1);
  Bytes block;
  putText(block, 0, "s");             // format
  putU32(block, 2, 0);                // id
  putU32(block, 6, fieldSize);        // the field's size
  putText(block, 10, text);           // its bytes
  block.resize(block.size() + 1, 0);  // one zero byte per format letter
  Bytes p;
  putU16(p, 0, 0x0096);
  putU32(p, 2, 2);
  putU32(p, 6, 3);
  putU32(p, 10, 13);
  putU32(p, 14, plugincmd);
  // The block size stands twice: in 32 bits here and in 16 bits at offset 26.
  putU32(p, 18, static_cast<uint32_t>(block.size()));
  putU32(p, 22, 0);
  putU16(p, 26, static_cast<unsigned>(block.size()));
  p.insert(p.end(), block.begin(), block.end());
  // A final zero that neither block size counts.
  p.push_back(0);
  return str(p);
}

// One approved-list piece (0x9C) holding the whole list.
std::string approvedListPacket(const std::string& list) {
  Bytes p;
  putU16(p, 0, 0x009C);
  // Flags 3 marks the last piece, here also the first. The whole size and the piece size are
  // therefore equal, and the offset is 0. This holds for lists of up to 2028 characters; longer
  // ones are cut into several pieces.
  putU32(p, 2, 3);
  putU32(p, 6, static_cast<uint32_t>(list.size() + 1));
  putU32(p, 10, static_cast<uint32_t>(list.size() + 1));
  putU32(p, 14, 0);
  putText(p, 18, list);
  // Not counted in the sizes above.
  p.push_back(0);
  return str(p);
}

class QdrCommands : public QdrSessionTest {};

TEST_F(QdrCommands, LockAndUnlockSendTheSetModePacket) {
  session->setTaggedVal(korvath::tagLockScreen, true);
  session->setmode();
  session->setTaggedVal(korvath::tagLockScreen, false);
  session->setmode();
  ASSERT_EQ(session->sent.size(), 2u);
  // After the command word come four little-endian bytes: 0x00000806 when locked, 0x00000002 when
  // unlocked. The explicit length 6 is needed because the literal contains NULs.
  EXPECT_EQ(session->sent[0].bytes, std::string("\x07\x00\x06\x08\x00\x00", 6));
  EXPECT_EQ(session->sent[1].bytes, std::string("\x07\x00\x02\x00\x00\x00", 6));
}

TEST_F(QdrCommands, AMessageIsSentOnlyWhenItsTextIsNotEmpty) {
  // An empty text and a null values pointer both return 0, the same as a message that leaves, so
  // only the sent list tells the cases apart.
  EXPECT_EQ(session->message(valuesWith(korvath::tagText, "")), 0);
  EXPECT_EQ(session->message(shared_ptr<korvath::IGettable>()), 0);
  EXPECT_TRUE(session->sent.empty());

  EXPECT_EQ(session->message(valuesWith(korvath::tagText, "Hi")), 0);
  ASSERT_EQ(session->sent.size(), 1u);
  // Sender field of 16 bytes from offset 2, the text at 18, then "timeout|caption".
  Bytes expected;
  putU16(expected, 0, 0x000C);
  putText(expected, 2, "Teacher");
  // Pads the name to the full field, so the offset of the text does not depend on the name's
  // length.
  expected.resize(18, 0);
  putText(expected, 18, "Hi");
  // The text takes 18 to 20 with its NUL, so this begins at 21. The timeout is 0 and the caption
  // empty.
  putText(expected, 21, "0|");
  expected.push_back(0);
  EXPECT_EQ(session->sent[0].bytes, str(expected));
}

TEST_F(QdrCommands, WebAddressAndFilterTravelInTheWebPluginPacket) {
  session->sendURL(valuesWith(korvath::tagText, "http://example.org/"));
  session->setWebFilter(valuesWith(korvath::tagWebFilter, "*.games.example"));
  ASSERT_EQ(session->sent.size(), 2u);
  EXPECT_EQ(session->sent[0].bytes, webPluginPacket(1, "http://example.org/"));
  EXPECT_EQ(session->sent[1].bytes, webPluginPacket(5, "*.games.example"));
}

TEST_F(QdrCommands, AShortApprovedListLeavesWhole) {
  session->setApprovedWebList(valuesWith(korvath::tagWebApprovedFilter, "a.example;b.example"));
  ASSERT_EQ(session->sent.size(), 1u);
  EXPECT_EQ(session->sent[0].bytes, approvedListPacket("a.example;b.example"));
}

TEST_F(QdrCommands, AnApprovedListOver928BytesLeavesAsFragments) {
  std::string list;
  while (list.size() < 1500) list += "site" + std::to_string(list.size()) + ".example;";
  // The list is below 2029 characters and so still one 0x9C piece; the cutting checked here is the
  // later one into 0x9A fragments.
  const std::string whole = approvedListPacket(list);
  ASSERT_GT(whole.size(), 928u);

  session->setApprovedWebList(valuesWith(korvath::tagWebApprovedFilter, list));
  // Rounds up, with 928 - 11 = 917 bytes of data per fragment: a whole of 1530 bytes gives (1530 +
  // 916) / 917 = 2.
  const size_t pieces = (whole.size() + 916) / 917;
  ASSERT_EQ(session->sent.size(), pieces);
  // Each piece: 0x009A, the whole length, one id, more-to-come, then up to 917 bytes.
  std::string rebuilt;
  // The value of the id is left open; it must only be the same in each fragment.
  const uint32_t id = u32At(session->sent[0].bytes, 6);
  for (size_t i = 0; i < pieces; ++i) {
    const std::string& piece = session->sent[i].bytes;
    // A head of 11 bytes and at least one byte of data, which keeps the reads below in range.
    ASSERT_GE(piece.size(), 12u);
    EXPECT_LE(piece.size(), 928u);
    EXPECT_EQ(u16At(piece, 0), 0x009Au);
    EXPECT_EQ(u32At(piece, 2), whole.size());
    EXPECT_EQ(u32At(piece, 6), id);
    EXPECT_EQ(static_cast<uint8_t>(piece[10]), i + 1 < pieces ? 1 : 0);
    rebuilt += piece.substr(11);
  }
  EXPECT_EQ(session->sent[0].bytes.size(), 928u);
  EXPECT_EQ(rebuilt, whole);
}

TEST_F(QdrCommands, InvitingAttachesTheChatAndClosingDetachesIt) {
  // The second argument is the chat id that the packets carry at offset 2.
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 1);
  // Closing with no chat attached succeeds and sends nothing.
  EXPECT_EQ(session->closeChat(), 0);
  EXPECT_TRUE(session->sent.empty());

  EXPECT_EQ(session->inviteToChat(chat), 0);
  EXPECT_EQ(session->chat(), chat);
  EXPECT_TRUE(session->isChatting());
  EXPECT_EQ(session->closeChat(), 0);
  EXPECT_FALSE(session->chat());

  ASSERT_EQ(session->sent.size(), 2u);
  // Invitation: subtype 1, the chat id, the operator as sender.
  const std::string& invite = session->sent[0].bytes;
  EXPECT_EQ(u16At(invite, 0), 0x0082u);
  EXPECT_EQ(u32At(invite, 2), 1u);
  EXPECT_EQ(u32At(invite, 6), 1u);
  EXPECT_EQ(std::string(invite.c_str() + 10), "Teacher");
  const std::string& close = session->sent[1].bytes;
  EXPECT_EQ(u16At(close, 0), 0x0082u);
  // Subtype 5 tells the other side that the chat is closed.
  EXPECT_EQ(u32At(close, 6), 5u);
}

TEST_F(QdrCommands, JoiningAndLeavingDescribeTheConsoleOrAnotherMember) {
  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 4);
  shared_ptr<RecordingSession> other = RecordingSession::create(0x10003);
  other->setTaggedVal(korvath::tagClientName, std::string("Pupil"));

  // A null session stands for the console itself, and joining that way attaches the chat to this
  // session.
  session->joinChat(shared_ptr<korvath::ISession>(), chat);
  EXPECT_EQ(session->chat(), chat);
  session->joinChat(other, chat);
  // Another member's join stores the chat id on that member's session.
  EXPECT_EQ(other->getTaggedVal(korvath::tagChatID, 0), 4);
  session->leaveChat(other, chat);
  // Another member leaving does not detach the console; only the call with a null session below
  // does.
  EXPECT_EQ(session->chat(), chat);
  session->leaveChat(shared_ptr<korvath::ISession>(), chat);
  EXPECT_FALSE(session->chat());
  // A null chat is accepted and sends nothing, which is why four packets are expected from five
  // calls.
  session->leaveChat(shared_ptr<korvath::ISession>(), shared_ptr<CObject>());

  ASSERT_EQ(session->sent.size(), 4u);
  const unsigned subtypes[] = {2, 2, 3, 3};
  const char* senders[] = {"Teacher", "Pupil", "Pupil", "Teacher"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string& p = session->sent[i].bytes;
    EXPECT_EQ(u16At(p, 0), 0x0082u);
    EXPECT_EQ(u32At(p, 2), 4u);
    EXPECT_EQ(u32At(p, 6), subtypes[i]);
    EXPECT_EQ(std::string(p.c_str() + 10), senders[i]);
  }
  // News about the other member goes out through this session, not through the member's own.
  EXPECT_TRUE(other->sent.empty());
}

TEST_F(QdrCommands, AChatLineNeedsAnAttachedChatAndNamesItsSender) {
  shared_ptr<CDataObject> sender = valuesWith(korvath::tagClientName, "Ann");
  // Without an attached chat the line is dropped, yet the call still returns 0.
  EXPECT_EQ(session->sendChat("hello", sender), 0);
  EXPECT_TRUE(session->sent.empty());

  shared_ptr<FakeChat> chat = boost::make_shared<FakeChat>(0x30000u, 9);
  session->attachChat(chat);
  session->sendChat("hello", sender);
  ASSERT_EQ(session->sent.size(), 1u);
  const std::string& p = session->sent[0].bytes;
  EXPECT_EQ(u32At(p, 2), 9u);
  EXPECT_EQ(u32At(p, 6), 4u);
  EXPECT_EQ(std::string(p.c_str() + 10), "Ann");
  // The sender field takes 16 bytes from offset 10, so the line begins at 26. Subtype 4 marks a
  // chat line.
  EXPECT_EQ(std::string(p.c_str() + 26), "hello");
}

TEST_F(QdrCommands, SurveysAttachAndSendTheirPackets) {
  shared_ptr<FakeSurvey> survey = boost::make_shared<FakeSurvey>("Ready?");
  // As the survey passes itself: as an object (the session base has a values form too).
  session->sendSurvey(shared_ptr<CObject>(survey));
  EXPECT_EQ(session->survey(), survey);
  // Sending sets the result to -1; the default of 0 would show if nothing had been stored.
  EXPECT_EQ(session->getTaggedVal(korvath::tagSurveyResult, 0), -1);
  ASSERT_EQ(session->sent.size(), 1u);
  EXPECT_EQ(session->sent[0].bytes, std::string("\x94\x00\x00\x00Ready?\x00\x00", 12));

  session->sent.clear();
  survey->m_data->setTaggedVal(korvath::tagSurvey, std::string());
  survey->m_data->setTaggedVal(korvath::tagSurveyResult, std::string());
  session->closeSurvey(survey);
  // Closing sends two packets in this order, and the survey stays attached afterwards.
  EXPECT_EQ(session->commandWords(), (std::vector<unsigned>{0x0094, 0x00B3}));
  EXPECT_EQ(session->survey(), survey);

  session->sent.clear();
  EXPECT_EQ(session->sendSurveyResponse(korvath::kStudentSurvey, survey->m_data), 0);
  EXPECT_EQ(session->sendSurveyResponse(korvath::kStudentRegister, valuesWith(korvath::tagForename, "Ann")), 0);
  // A kind that is neither of the two above sends nothing but still returns 0, so three calls
  // leave two packets.
  EXPECT_EQ(session->sendSurveyResponse(2, survey->m_data), 0);
  EXPECT_EQ(session->commandWords(), (std::vector<unsigned>{0x00B3, 0x00A2}));
}

TEST_F(QdrCommands, ThumbnailsAreSwitchedOnChangedAndOff) {
  // With no thumbnail view there is nothing to switch off, so no packet leaves.
  EXPECT_EQ(session->detachThumbView(), 0);
  EXPECT_TRUE(session->sent.empty());

  session->setThumbnail(160, 120, 5);
  shared_ptr<CObject> view = session->thumbview();
  ASSERT_TRUE(view);
  // Holds the view beyond its detaching, so its last values can still be read.
  shared_ptr<korvath::IGettable> v = boost::dynamic_pointer_cast<korvath::IGettable>(view);
  EXPECT_EQ(v->getTaggedVal(korvath::tagInterval, 0), 5);
  EXPECT_EQ(v->getTaggedVal(korvath::tagColorBits, 0), 16);
  EXPECT_EQ(v->getTaggedVal(korvath::tagFlags, 0), 1);

  session->setThumbnail(80, 60, 2);
  // A second call changes the existing view instead of making a new one.
  EXPECT_EQ(session->thumbview(), view);
  session->detachThumbView();
  EXPECT_FALSE(session->thumbview());
  // The default of -1 shows that the 0 is really stored and not just missing.
  EXPECT_EQ(v->getTaggedVal(korvath::tagInterval, -1), 0);

  // 0x9B: flags, width, height, interval, colour bits, monitor.
  const Bytes on = {0x9B, 0, 1, 0, 0, 0, 160, 0, 120, 0, 5, 0, 16, 0, 0};
  const Bytes changed = {0x9B, 0, 1, 0, 0, 0, 80, 0, 60, 0, 2, 0, 16, 0, 0};
  // Switching off is the same packet with interval 0; it keeps the last size, 80 by 60.
  const Bytes off = {0x9B, 0, 1, 0, 0, 0, 80, 0, 60, 0, 0, 0, 16, 0, 0};
  ASSERT_EQ(session->sent.size(), 3u);
  EXPECT_EQ(session->sent[0].bytes, str(on));
  EXPECT_EQ(session->sent[1].bytes, str(changed));
  EXPECT_EQ(session->sent[2].bytes, str(off));
}

TEST_F(QdrCommands, SimpleCommandsAndTheirPackets) {
  session->cancelRegister();
  session->requestToChat();
  // One command word per call, in the order of the calls.
  EXPECT_EQ(session->commandWords(), (std::vector<unsigned>{0x00A3, 0x0010}));

  // Nothing attaches an inventory object: nothing is asked for.
  session->sent.clear();
  EXPECT_EQ(session->refreshInventory(), 0);
  EXPECT_TRUE(session->sent.empty());
}

}  // namespace
}  // namespace qdr_test
