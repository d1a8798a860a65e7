// The connect handshake against a recording transport: which state each accept, reject and
// select leads to, and exactly which packets leave, in which order.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qdr_test_session.h"

namespace qdr_test {
namespace {

using korvath::SessionStatus;

// The request packets that follow the final accept, as the protocol lays them out.
const unsigned kSelect = 0x0003, kSysInfo = 0x004E, kMonitors = 0x00AC, kBattery = 0x00B7, kWireless = 0x00B8;
// The login is kept out of kFiveRequests because it answers the first accept, while the five
// requests answer the final one.
const unsigned kLogin = 0x0051;
// Tests compare this whole vector with commandWords(), so a missing, extra or reordered packet
// fails just as a wrong one does.
const std::vector<unsigned> kFiveRequests = {kSelect, kSysInfo, kMonitors, kBattery, kWireless};

class QdrHandshake : public QdrSessionTest {};

// Both accepts carry the same bytes; the session's status gives them their meaning. Received while
// connecting, the packet triggers a login and leads to authenticating. Received while
// authenticating, it completes the connect.
TEST_F(QdrHandshake, NormalConnectLogsInThenSendsTheFiveRequestsInOrder) {
  session->setStatus(korvath::kSessionConnecting);

  session->receive(acceptPacket(201, false));
  EXPECT_EQ(session->status(), korvath::kSessionAuthenticating);
  ASSERT_EQ(session->commandWords(), std::vector<unsigned>{kLogin});
  EXPECT_EQ(u16At(session->sent[0].bytes, 2), 0x0081u) << "the first login is speculative";
  EXPECT_TRUE(session->getTaggedVal(korvath::tagSpeculativeLogin, false));

  // Drops the recorded login, so that the next comparison sees just what the second accept caused.
  session->sent.clear();
  session->receive(acceptPacket(201, false));
  EXPECT_EQ(session->status(), korvath::kSessionConnected);
  ASSERT_EQ(session->commandWords(), kFiveRequests);

  // The select carries this console's product code; the last three are fixed requests.
  const std::string select = session->sent[0].bytes;
  // Must be an ASSERT: the substr(12) below throws if the packet is shorter than 12 bytes.
  ASSERT_EQ(select.size(), 20u);
  // The word at offset 2 repeats the packet's total length.
  EXPECT_EQ(u16At(select, 2), 20u);
  // The explicit count of 3 takes in the terminating zero of "20". With the 12 bytes skipped and
  // the 5 zeros this adds up to the 20 bytes checked above: 12 + 5 + 3.
  EXPECT_EQ(select.substr(12), std::string(5, '\0') + std::string("20", 3));
  EXPECT_EQ(session->sent[1].bytes.size(), 21u);
  // The lengths are passed explicitly because these packets contain zero bytes; built from a plain
  // literal, the string would end at the first one.
  EXPECT_EQ(session->sent[2].bytes, std::string("\xAC\x00\x00", 3));
  EXPECT_EQ(session->sent[3].bytes, std::string("\xB7\x00", 2));
  EXPECT_EQ(session->sent[4].bytes, std::string("\xB8\x00", 2));
  for (const SentPacket& p : session->sent) {
    EXPECT_EQ(p.session, 0x10002);
    EXPECT_FALSE(p.sendIfIdle);
  }
  for (int flags : session->flagsSeen) EXPECT_EQ(flags, 0);
  EXPECT_TRUE(session->isConnected());
  // Both accepts went through the most derived handler.
  EXPECT_EQ(session->acceptsSeen, 2);
}

// The await flag is set in both accepts below, so the flag alone cannot decide the outcome. From
// authenticating it parks the session after a lone select; once the session is already waiting,
// the same packet connects it, and the full set goes out with a second select.
TEST_F(QdrHandshake, AwaitingTheStudentsAcknowledgementSendsOnlyTheSelectUntilTheNextAccept) {
  session->setStatus(korvath::kSessionConnecting);
  session->receive(acceptPacket(201, false));
  session->sent.clear();

  session->receive(acceptPacket(201, true));
  EXPECT_EQ(session->status(), korvath::kSessionAwaitingUserAcknowledgement);
  EXPECT_EQ(session->commandWords(), std::vector<unsigned>{kSelect});

  // The student confirmed: the agent's accept still carries the flag.
  session->sent.clear();
  session->receive(acceptPacket(201, true));
  EXPECT_EQ(session->status(), korvath::kSessionConnected);
  EXPECT_EQ(session->commandWords(), kFiveRequests);
}

// One row: the status forced before the accept, the accept's await flag, then the expected status
// and the command words expected to leave, in order.
struct AcceptCase {
  SessionStatus before;
  bool await;
  SessionStatus after;
  std::vector<unsigned> sent;
};

// One session runs through all rows. Forcing the status first makes each row independent of the
// result of the row before it.
TEST_F(QdrHandshake, AnAcceptInEveryOtherStateFollowsTheAwaitFlag) {
  const AcceptCase cases[] = {
      {korvath::kSessionConnected, false, korvath::kSessionConnected, kFiveRequests},
      {korvath::kSessionRejected, false, korvath::kSessionConnected, kFiveRequests},
      {korvath::kSessionAborted, false, korvath::kSessionConnected, kFiveRequests},
      {korvath::kSessionAuthenticationFailed, false, korvath::kSessionConnected, kFiveRequests},
      {korvath::kSessionRejected, true, korvath::kSessionAwaitingUserAcknowledgement, {kSelect}},
      {korvath::kSessionAuthenticating, true, korvath::kSessionAwaitingUserAcknowledgement, {kSelect}},
      {korvath::kSessionAwaitingUserAcknowledgement, false, korvath::kSessionConnected, kFiveRequests},
  };
  for (const AcceptCase& c : cases) {
    session->setStatus(c.before);
    // Cleared after setStatus, so that only packets sent in response to this row's accept are
    // compared.
    session->sent.clear();
    session->receive(acceptPacket(201, c.await));
    EXPECT_EQ(session->status(), c.after) << "from " << c.before << " await " << c.await;
    EXPECT_EQ(session->commandWords(), c.sent) << "from " << c.before << " await " << c.await;
  }
}

// The codec speaks version 201. 202 is the nearest value that must abort, and 0xFFFF the largest
// the field can hold; the latter also sets the await flag, to show that the version decides before
// the flag does. An abort sends neither a login nor a select.
TEST_F(QdrHandshake, APeerNewerThanTheCodecAbortsAndNothingIsSent) {
  session->setStatus(korvath::kSessionConnecting);
  session->receive(acceptPacket(202, false));
  EXPECT_EQ(session->status(), korvath::kSessionAborted);
  EXPECT_TRUE(session->sent.empty());

  session->setStatus(korvath::kSessionAuthenticating);
  session->receive(acceptPacket(0xFFFF, true));
  EXPECT_EQ(session->status(), korvath::kSessionAborted);
  EXPECT_TRUE(session->sent.empty());

  // Exactly the codec's version is fine.
  session->setStatus(korvath::kSessionConnecting);
  session->receive(acceptPacket(201, false));
  EXPECT_EQ(session->status(), korvath::kSessionAuthenticating);
}

// One row: the reason written into the packet, the status it must lead to, and the code the
// session must then hold.
struct RejectCase {
  unsigned reason;
  SessionStatus after;
  int code;
};

// Reasons 23 and 24 sit on either side of the accepted range: 23 is stored as it is, 24 is stored
// as 0. Both end in the plain rejected status.
TEST_F(QdrHandshake, ARejectEndsInAuthenticationFailedOnlyForCodeFive) {
  const RejectCase cases[] = {
      {5, korvath::kSessionAuthenticationFailed, 5},
      {0, korvath::kSessionRejected, 0},
      {1, korvath::kSessionRejected, 1},
      {12, korvath::kSessionRejected, 12},
      {23, korvath::kSessionRejected, 23},
      // Out of range: the packet carries no code.
      {24, korvath::kSessionRejected, 0},
  };
  for (const RejectCase& c : cases) {
    session->setStatus(korvath::kSessionAuthenticating);
    session->receive(rejectPacket(c.reason));
    EXPECT_EQ(session->status(), c.after) << "reason " << c.reason;
    // The default of -1 tells a stored code of 0 from a tag that was not set at all.
    EXPECT_EQ(session->getTaggedVal(korvath::tagRejectCode, -1), c.code) << "reason " << c.reason;
  }
  EXPECT_EQ(session->getTaggedVal(korvath::tagRejectString, ""), "no");
  EXPECT_TRUE(session->sent.empty());
  // One call for each of the six rows, the out-of-range reason included: that packet still parses
  // and reaches the handler.
  EXPECT_EQ(session->rejectsSeen, 6);
}

TEST_F(QdrHandshake, ARejectWithoutCodeDoesNotReuseTheCodeOfAnEarlierOne) {
  session->setStatus(korvath::kSessionAuthenticating);
  session->receive(rejectPacket(5));
  ASSERT_EQ(session->status(), korvath::kSessionAuthenticationFailed);
  // 200 is out of range, so this packet yields no code. Were the 5 from the reject before it still
  // in place, the status would stay at authentication failed instead of becoming rejected.
  session->receive(rejectPacket(200));
  EXPECT_EQ(session->status(), korvath::kSessionRejected);
  EXPECT_EQ(session->getTaggedVal(korvath::tagRejectCode, -1), 0);
}

// A transport id of -1 means there is no transport. Reason 5 is used because it would otherwise
// visibly move the status to authentication failed.
TEST_F(QdrHandshake, ARejectForASessionWithoutTransportChangesNothing) {
  session->setTransportSessionId(-1);
  session->setStatus(korvath::kSessionConnecting);
  session->receive(rejectPacket(5));
  EXPECT_EQ(session->status(), korvath::kSessionConnecting);
}

TEST_F(QdrHandshake, PacketsThatFailToParseChangeNothingAndSendNothing) {
  // A first accept leaves its values behind; broken accepts must not act on them.
  session->setStatus(korvath::kSessionConnecting);
  // Leaves the await flag stored as true while the session is authenticating. A broken accept that
  // acted on this old value would move the session to awaiting acknowledgement and send a select.
  session->receive(acceptPacket(201, true));
  ASSERT_EQ(session->status(), korvath::kSessionAuthenticating);
  session->sent.clear();

  // Built with the await flag off, the opposite of the stored value, so that a partly applied
  // packet would show as a changed tag.
  const Bytes whole = acceptPacket(201, false);
  const std::vector<Bytes> broken = {
      Bytes(whole.begin(), whole.begin() + 1),   // the opcode alone
      Bytes(whole.begin(), whole.begin() + 2),   // the command word alone
      Bytes(whole.begin(), whole.begin() + 27),  // one byte short
  };
  for (const Bytes& packet : broken) {
    session->receive(packet);
    EXPECT_EQ(session->status(), korvath::kSessionAuthenticating) << packet.size() << " bytes";
    EXPECT_TRUE(session->getTaggedVal(korvath::tagAwaitAccept, false));
  }
  EXPECT_TRUE(session->sent.empty());
  // Exactly three errors, one for each broken packet; the intact accept at the start must not have
  // added one.
  EXPECT_EQ(session->errors, std::vector<int>(3, korvath::kParsingError));

  // Short rejects: no status change, no stale code taken for a new one.
  session->setTaggedVal(korvath::tagRejectCode, 5);
  const Bytes reject = rejectPacket(2);
  // The packet would carry reason 2 and the session holds 5. A short reject must neither overwrite
  // the 5 nor act on it, which would end in authentication failed.
  for (size_t n : {size_t(1), size_t(2), size_t(3)}) {
    session->receive(Bytes(reject.begin(), reject.begin() + n));
    EXPECT_EQ(session->status(), korvath::kSessionAuthenticating) << n << " bytes";
  }
  EXPECT_EQ(session->getTaggedVal(korvath::tagRejectCode, -1), 5);
  EXPECT_TRUE(session->sent.empty());

  // A short select in the state that acts on selects.
  session->setStatus(korvath::kSessionAccepted);
  session->receive(Bytes{0x03});
  // Three bytes: the command word and half of the product code, whose second byte is missing.
  session->receive(Bytes{0x03, 0x00, 0x14});
  EXPECT_EQ(session->status(), korvath::kSessionAccepted);
  EXPECT_TRUE(session->sent.empty());
}

TEST_F(QdrHandshake, ASelectActsOnlyWhenAccepted) {
  // Little-endian words: command 0x0003, then product code 0x0014, which is the 20 checked below.
  const Bytes select = {0x03, 0x00, 0x14, 0x00};
  session->setStatus(korvath::kSessionConnected);
  session->receive(select);
  EXPECT_EQ(session->status(), korvath::kSessionConnected);
  // The product code is stored even though the status keeps the select from having any other
  // effect.
  EXPECT_EQ(session->getTaggedVal(korvath::tagProductCode, 0), 20);
  EXPECT_TRUE(session->sent.empty());

  // Accepted, but not on the browser platform: incompatible.
  session->setStatus(korvath::kSessionAccepted);
  session->receive(select);
  EXPECT_EQ(session->status(), korvath::kSessionRejecting);
  EXPECT_TRUE(session->sent.empty());

  session->setTaggedVal(korvath::tagPlatform, 1200);
  session->setStatus(korvath::kSessionAccepted);
  session->receive(select);
  EXPECT_EQ(session->status(), korvath::kSessionConnected);
  // On this side of the handshake a successful select is answered with the system information
  // packet alone, not with the five requests.
  EXPECT_EQ(session->commandWords(), std::vector<unsigned>{kSysInfo});
}

TEST_F(QdrHandshake, TheRejectStatusChangesUnderTheSessionLock) {
  session->setStatus(korvath::kSessionAuthenticating);
  session->sessionLock().Acquire();
  // The reject has to arrive on a second thread, because this one holds the session lock that the
  // status change must wait for.
  std::thread reader([this] { session->receive(rejectPacket(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // EXPECT, not ASSERT: returning early here would leave the lock held and destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_EQ(session->status(), korvath::kSessionAuthenticating);
  // Must come before the join, or the reader would wait for the lock while this thread waits for
  // the reader.
  session->sessionLock().Release();
  reader.join();
  EXPECT_EQ(session->status(), korvath::kSessionRejected);
}

// Walks the status values as consecutive integers, so a status added outside these two bounds
// would not be covered.
TEST_F(QdrHandshake, TheKeepAliveGoesOutOnlyWhenConnected) {
  for (int v = korvath::kSessionInitializing; v <= korvath::kSessionReconnecting; ++v) {
    session->setStatus(static_cast<SessionStatus>(v));
    session->sent.clear();
    session->tickle();
    if (v == korvath::kSessionConnected) {
      ASSERT_EQ(session->sent.size(), 1u);
      EXPECT_EQ(session->sent[0].bytes, std::string("\x7F\x80", 2));
      EXPECT_TRUE(session->sent[0].sendIfIdle);
    } else {
      EXPECT_TRUE(session->sent.empty()) << "status " << v;
    }
  }
}

TEST_F(QdrHandshake, NothingIsSentWithoutContextOrTransport) {
  session->setStatus(korvath::kSessionConnected);
  session->setTransportSessionId(-1);
  session->tickle();
  session->select();
  EXPECT_TRUE(session->sent.empty());

  // The transport is restored first, so that only the dropped context can be what stops the
  // packets. The status is still connected, where a tickle and an accept would otherwise both
  // send.
  session->setTransportSessionId(0x10002);
  session->dropContext();
  session->tickle();
  session->receive(acceptPacket(201, false));
  EXPECT_TRUE(session->sent.empty());
}

// Of the four entries, the one without a buffer and the null pointer are passed over without an
// error. The other two go out in their order, the first as an empty packet.
TEST_F(QdrHandshake, TheBlobSendSkipsBlobsWithoutBufferAndHandsOnEmptyOnes) {
  std::vector<shared_ptr<korvath::Blob> > blobs;
  blobs.push_back(korvath::Blob::create(0, nullptr, 0));  // no buffer
  blobs.push_back(shared_ptr<korvath::Blob>());
  blobs.push_back(korvath::Blob::create(4, nullptr, 0));  // a buffer, nothing in use
  blobs.push_back(korvath::Blob::create("\x07\x00", 2));
  EXPECT_EQ(session->send(blobs, true), 0);
  ASSERT_EQ(session->sent.size(), 2u);
  EXPECT_EQ(session->sent[0].bytes, "");
  EXPECT_EQ(session->sent[1].bytes, std::string("\x07\x00", 2));
  // The second argument of send() is passed on to the recorded packet.
  EXPECT_TRUE(session->sent[1].sendIfIdle);
}

TEST_F(QdrHandshake, TheMaximumPacketSizeCannotBeWritten) {
  const int before = session->getTaggedVal(korvath::tagMaxPacketSize, 0);
  session->setTaggedVal(korvath::tagMaxPacketSize, 100);
  // The write is ignored without an error. Comparing with the value read beforehand keeps the test
  // independent of the actual maximum.
  EXPECT_EQ(session->getTaggedVal(korvath::tagMaxPacketSize, 0), before);
  // Counter-check: the same call does change another integer tag.
  session->setTaggedVal(korvath::tagProductCode, 55);
  EXPECT_EQ(session->getTaggedVal(korvath::tagProductCode, 0), 55);
}

TEST_F(QdrHandshake, ConnectionQueries) {
  const SessionStatus active[] = {korvath::kSessionConnecting, korvath::kSessionConnected,
                                  korvath::kSessionAuthenticating, korvath::kSessionAccepted};
  // The expected answer is true just for the four statuses listed above; isClientConnection() must
  // be true whatever the status.
  for (int v = korvath::kSessionInitializing; v <= korvath::kSessionReconnecting; ++v) {
    session->setStatus(static_cast<SessionStatus>(v));
    bool expected = false;
    for (SessionStatus s : active) expected = expected || s == v;
    EXPECT_EQ(session->isActiveClientConnection(), expected) << "status " << v;
    EXPECT_TRUE(session->isClientConnection());
  }
}

// A "Protocols" service handing out one codec.
class OneProtocol : public korvath::CBaseObject, public korvath::IProtocols {
 public:
  OneProtocol() : korvath::CBaseObject(korvath::CObject::Null, "Protocols", "", "") {}
  // Yields null for other protocols. Every request for the known one gets the same codec object,
  // which is shared rather than created per call.
  shared_ptr<korvath::CObject> getProtocol(korvath::ProtocolIdent which) override {
    return which == korvath::kNcProtocol ? codec : shared_ptr<korvath::CObject>();
  }
  shared_ptr<korvath::CObject> codec = korvath::CNcProtocol::create(korvath::CObject::Null, "");
};

// The order matters: the failing cases have to run before the service is registered, since init()
// succeeds once it can be found.
TEST_F(QdrHandshake, TheLibrarysOwnSetUpNeedsAProtocolsService) {
  EXPECT_FALSE(korvath::CQdrSession::create(korvath::CObject::Null, 1, shared_ptr<korvath::IGettable>(),
                                            korvath::NotifyCallback(), kClient));
  EXPECT_FALSE(korvath::CQdrSession::accept(korvath::CObject::Null, 1, shared_ptr<korvath::IGettable>(),
                                            korvath::NotifyCallback()));

  shared_ptr<RecordingSession> bare = RecordingSession::createBare(5);
  EXPECT_EQ(bare->context(), -1);
  // A failed init() still leaves traces: the protocol tag is set, but the status stays at
  // initializing and there is no codec.
  EXPECT_FALSE(bare->init(korvath::CDataObject::create(korvath::CObject::Null, ""), korvath::NotifyCallback(), kClient));
  EXPECT_EQ(bare->getTaggedVal(korvath::tagProtocol, 0), korvath::kNcProtocol);
  EXPECT_EQ(bare->status(), korvath::kSessionInitializing);
  EXPECT_FALSE(bare->hasCodec());

  korvath::core::addFunction(boost::make_shared<OneProtocol>());
  shared_ptr<RecordingSession> ready = RecordingSession::createBare(6);
  EXPECT_TRUE(ready->init(korvath::CDataObject::create(korvath::CObject::Null, ""), korvath::NotifyCallback(), kClient));
  EXPECT_EQ(ready->status(), korvath::kSessionInitialized);
  EXPECT_TRUE(ready->hasCodec());
  EXPECT_NE(ready->context(), -1);
  EXPECT_EQ(ready->getTaggedVal(korvath::tagMaxTransportPacket, 0), 928);
  EXPECT_EQ(ready->getTaggedVal(korvath::tagPalSize, 0), 256);
  // The default of -1 shows that the 0 was really stored by init().
  EXPECT_EQ(ready->getTaggedVal(korvath::tagCodePage, -1), 0);
}

}  // namespace
}  // namespace qdr_test
