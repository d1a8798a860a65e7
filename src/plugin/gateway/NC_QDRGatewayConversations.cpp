// The gateway conversations: the first requests of each, and what their
// replies make of the session and post to the page.

#include <cstdlib>
#include <string>
#include <vector>

#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "plugin/gateway/GatewayMsg.h"
#include "plugin/gateway/GatewayRequest.h"
#include "plugin/gateway/NC_QDRGatewaySession.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/direct/ZA_ZUdazoveRarovuvo.h"
#include "plugin/encoders/gengsk.h"
#include "plugin/page/NCCodes.h"
#include "plugin/page/student_text.h"

namespace {


// The first two bytes of an announcement packet: 0xB9, little-endian.
const unsigned char kAnnounceLow = 0xB9;
const unsigned char kAnnounceHigh = 0x00;

std::string Decimal(int value) { return std::to_string(value); }

// The address a student is reached at through the gateway: one '>' in front.
std::string GatewayAddress(const std::string& address) {
  // An address that already carries the mark is left alone, so it never gets a second one; an
  // empty one stays empty.
  if (address.empty() || address[0] == '>') return address;
  return ">" + address;
}

// A value without the CR (and blanks) before its line end.
std::string WithoutLineEnd(std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// A table line that holds no value: empty, or only blanks and the CR of a CR LF
// line end. A CR LF body thus ends its table at its blank line too.
bool IsBlankLine(const std::vector<std::string>& values) {
  // A line that yielded no values at all counts as blank too.
  for (const std::string& value : values) {
    if (!value.empty() && value != "\r") return false;
  }
  return true;
}

}  // namespace

// Turns the session's password into the text sent as GSK. GenWireGsk hands over a buffer that has
// to be freed here, so the text is copied out first. When it returns null the result is empty, and
// the callers still write their GSK line, with no value.
std::string NC_QdrGatewaySession::SecurityKey() {
  const std::string password = getTaggedVal(korvath::tagPassword, std::string());
  char* key = GenWireGsk(password.c_str());
  if (key == nullptr) return std::string();
  const std::string text(key);
  std::free(key);
  return text;
}

// ---- first requests ----

void NC_QdrGatewaySession::ConnectToSlave() {
  // Of the first requests, only this one moves the status itself; the session becomes connected
  // later, for instance when handleOpenReply runs.
  setStatus(korvath::kSessionConnecting);
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_CONNECT");
  // ProtocolVersionLine returns key and value together but no LF, so the line is ended here
  // instead of going through AddLine.
  body += GatewayRequest::ProtocolVersionLine(GatewayRequest::kProtocolVersion) + "\n";
  GatewayRequest::AddLine(body, "CONTROL_NAME=", korvath::core::name(korvath::kControlName));
  GatewayRequest::AddLine(body, "CLIENT_IP_ADDRESS=",
                          GatewayAddress(getTaggedVal(korvath::tagAddress, std::string())));
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  WriteRequest(body);
}

void NC_QdrGatewaySession::SendBrowseGatewayCommand() {
  // handleBrowseList adds to both fields across several replies, so leftovers from before would
  // show up in the new list.
  m_clientList.clear();
  m_clientCount = 0;
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_BROWSE");
  GatewayRequest::AddLine(body, "MATCH_NAME=", getTaggedVal(korvath::tagBrowsePrefix, std::string()));
  const std::string room = getTaggedVal(korvath::tagBrowseRoom, std::string());
  // Without a room the line is left out altogether, rather than sent with an empty value.
  if (!room.empty()) GatewayRequest::AddLine(body, "CSPEC=", room);
  GatewayRequest::AddLine(body, "REQHOSTNAME=", "1");
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  GatewayRequest::AddLine(body, "CONTEXT=", "NCS");
  GatewayRequest::AddLine(body, "CTLTYPE=", "8");
  GatewayRequest::AddLine(body, "APPTYPE=", "0");
  WriteRequest(body);
}

// Queues three requests in a row, OPEN, PUBLISHSERVICE and STATUS, without waiting for a reply
// between them. The room is read once, so CSPEC in the second and CHANNEL in the third name the
// same one. The OPEN reply is handled later, in handleOpenReply.
void NC_QdrGatewaySession::SendPublishRoomCommand() {
  const std::string operatorName = korvath::core::name(korvath::kOperatorName);
  const std::string room = getTaggedVal(korvath::tagRoom, std::string());

  std::string open;
  GatewayRequest::AddLine(open, "CMD=", "OPEN");
  GatewayRequest::AddLine(open, "CLIENT_VERSION=", "1.0");
  open += GatewayRequest::ProtocolVersionLine(GatewayRequest::kProtocolVersion) + "\n";
  GatewayRequest::AddLine(open, "CLIENT_NAME=", operatorName);
  GatewayRequest::AddLine(open, "APPTYPE=", "0");
  GatewayRequest::AddLine(open, "HOSTNAME=", korvath::core::name(korvath::kHostName));
  GatewayRequest::AddLine(open, "GSK=", SecurityKey());
  WriteRequest(open);

  std::string publish;
  GatewayRequest::AddLine(publish, "CMD=", "PUBLISHSERVICE");
  GatewayRequest::AddLine(publish, "TYPE=", "Tutor");
  GatewayRequest::AddLine(publish, "Name=", operatorName);
  GatewayRequest::AddLine(publish, "CSPEC=", room);
  GatewayRequest::AddLine(publish, "MODE=", "publish");
  WriteRequest(publish);

  std::string status;
  GatewayRequest::AddLine(status, "CMD=", "STATUS");
  GatewayRequest::AddLine(status, "REQUESTING_HELP=", "0");
  GatewayRequest::AddLine(status, "CHANNEL=", room);
  WriteRequest(status);
}

void NC_QdrGatewaySession::SendGetSchoolsCommand() {
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_GETSCHOOLS");
  GatewayRequest::AddLine(body, "TSV=", "1");
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  WriteRequest(body);
}

void NC_QdrGatewaySession::SendGetClassesCommand() {
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_GETCLASSES");
  GatewayRequest::AddLine(body, "TSV=", "1");
  const std::string user = getTaggedVal(korvath::tagUser, std::string());
  const std::string email = getTaggedVal(korvath::tagEmail, std::string());
  // The user name wins when both are set, so at most one of the two lines is sent; with neither,
  // the request names nobody.
  if (!user.empty()) {
    GatewayRequest::AddLine(body, "USER=", user);
  } else if (!email.empty()) {
    GatewayRequest::AddLine(body, "EMAIL=", email);
  }
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  WriteRequest(body);
}

void NC_QdrGatewaySession::SendGetStudentsCommand() {
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_GETSTUDENTS");
  GatewayRequest::AddLine(body, "TSV=", "1");
  const int classId = getTaggedVal(korvath::tagCLASSID, 0);
  // 0 is the default for a missing tag, so it means that no class was chosen and the line is left
  // out.
  if (classId != 0) GatewayRequest::AddLine(body, "CLASSID=", Decimal(classId));
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  WriteRequest(body);
}

void NC_QdrGatewaySession::SendGetTeachersCommand() {
  std::string body;
  GatewayRequest::AddLine(body, "CMD=", "CTL_GETTEACHERS");
  GatewayRequest::AddLine(body, "TSV=", "1");
  // User and school are independent here: either, both or neither may be sent, unlike the user and
  // email of the classes request.
  const std::string user = getTaggedVal(korvath::tagUser, std::string());
  if (!user.empty()) GatewayRequest::AddLine(body, "USER=", user);
  const std::string school = getTaggedVal(korvath::tagSchool, std::string());
  if (!school.empty()) GatewayRequest::AddLine(body, "SCHOOL=", school);
  GatewayRequest::AddLine(body, "GSK=", SecurityKey());
  WriteRequest(body);
}

// ---- replies ----

void NC_QdrGatewaySession::handleBrowseReply(GatewayMsg& msg) {
  // A browsing session takes only these kinds of reply. Its lists go through here and not through
  // handleReply, which has no branch for them.
  if (msg.IsBrowseReplyMsg()) {
    handleBrowseList(msg);
  } else if (msg.IsAckMsg()) {
    // nothing: a browse asks for no acknowledgement
  } else if (msg.IsHangupMsg()) {
    HungUp();
  }
}

// Sends each reply to its handler; the first test that matches decides, and a reply that matches
// none is dropped.
void NC_QdrGatewaySession::handleReply(GatewayMsg& msg) {
  if (msg.IsConnectReplyMsg()) {
    handleConnectReply(msg);
  } else if (msg.IsOpenReply()) {
    handleOpenReply();
  } else if (msg.IsAckMsg()) {
    // Answers the keep-alive: tickle sets the flag when it asks, and treats a flag still set at
    // its next turn as a dead connection, unless reads were paused meanwhile.
    m_tickleStart = false;
  } else if (msg.IsHangupMsg()) {
    HungUp();
  } else if (msg.IsBroadcastMsg()) {
    // Broadcasts matter only to a session that publishes a room, where they announce students;
    // other sessions drop them.
    if (m_publishRoom) handleBroadcastNCData(msg);
  } else if (msg.IsGetSchoolsReplyMsg()) {
    handleGetSchoolsNCData(msg);
  } else if (msg.IsGetClassesReplyMsg()) {
    handleGetClassesNCData(msg);
  } else if (msg.IsGetStudentsReplyMsg()) {
    handleGetStudentsNCData(msg);
  } else if (msg.IsGetTeachersReplyMsg()) {
    handleGetTeachersNCData(msg);
  }
}

void NC_QdrGatewaySession::handleConnectReply(GatewayMsg& msg) {
  // Starts as a failure, so a reply without a readable RESULT= takes the failure path below, just
  // like one with a result other than 0.
  int result = -1;
  if (msg.ExtractInt("RESULT=", result) && result == 0) {
    int connectionId = 0;
    if (msg.ExtractInt("CONNECTION_ID=", connectionId)) {
      // send reads the id under the same lock when it builds a frame, possibly while this reply is
      // being handled.
      pp::AutoLock guard(m_lock);
      m_gatewayConnectioniD = connectionId;
    }
    const std::string name = msg.GetTagValue("CLIENT_NAME=", 0, nullptr);
    // A reply without a name leaves the tag as it was. The name comes from the other side, so it
    // is bounded before it is stored.
    if (!name.empty()) setTaggedVal(korvath::tagClientName, StudentText(name, kStudentNameMaxBytes));
    return;
  }
  int reason = 0;
  msg.ExtractInt("FAILED_REASON=", reason);
  // The gateway will not reach this student: the session ends here, reported once,
  // instead of lingering until the handshake limit reports it again.
  EndWith(GatewayFailure(reason));
}

void NC_QdrGatewaySession::handleOpenReply() {
  setStatus(korvath::kSessionConnected);
  const std::string gateway = getTaggedVal(korvath::tagGateway, std::string());
  // StartConversation sets a single mode flag for a session, so the order of these tests only
  // matters if that changes. With no flag set, mode is null and the data carries just the
  // connected flag and the gateway address.
  const char* mode = m_publishRoom   ? "PublishRoom"
                     : m_getSchools  ? "GetSchools"
                     : m_getClasses  ? "GetClasses"
                     : m_getStudents ? "GetStudents"
                     : m_getTeachers ? "GetTeachers"
                                     : nullptr;
  const std::string data = mode ? QLWebMessage::CreateSubMessage("Connected", "1", "IPAddress", gateway, mode, "1")
                                : QLWebMessage::CreateSubMessage("Connected", "1", "IPAddress", gateway);
  // Claims the handshake's outcome as an accept does: the handshake limit no longer
  // applies, and the student's own accepts that follow are still reported.
  ReportConnected(QLWebMessage::GetMessageWithObject(kEvConnected, static_cast<int>(token()), data));
}

std::string NC_QdrGatewaySession::GatewayFailure(int reason) {
  return QLWebMessage::GetMessageWithObject(
      kEvGatewayFailure, static_cast<int>(token()),
      QLWebMessage::CreateSubMessage("Gateway", m_gateway, "Failure", Decimal(reason)));
}

void NC_QdrGatewaySession::SendGatewayFailure(int reason) { postEvent(GatewayFailure(reason)); }

// The gateway has ended the conversation: reported once, and what the gateway does with
// the connection afterwards is not reported again.
void NC_QdrGatewaySession::HungUp() { EndWith(QLWebMessage::GetMessage(kEvHangup, static_cast<int>(token()))); }

void NC_QdrGatewaySession::handleBrowseList(GatewayMsg& msg) {
  int reason = 0;
  // Posted without ending the session here, unlike a refused connect, which goes through EndWith.
  // Names collected from earlier replies stay in the list.
  if (msg.ExtractInt("FAILED_REASON=", reason) && reason != 0) {
    SendGatewayFailure(reason);
    return;
  }
  // One list may be spread over several replies. Each adds its entries to m_clientList, and only
  // the one with nothing more to follow posts the list and ends the session.
  const bool more = msg.HasMore();

  int count = 0;
  // Once no address follows, none follows any later name either: searching again for each
  // name would make a reply of many names cost the square of its size.
  bool addressesLeft = true;
  // pos is where the next search starts. Each round finds a name, moves past it, then looks for an
  // address from there and moves past that too, so the reply is read once from front to back.
  for (int pos = 0;;) {
    int next = pos;
    const std::string name = msg.GetTagValue("CLIENT_NAME=", pos, &next);
    // A missing or empty name ends the list. The test on next makes sure that every round moves
    // forward, so the loop cannot run forever.
    if (name.empty() || next <= pos) break;
    pos = next;
    std::string address;
    if (addressesLeft) address = msg.GetTagValue("CLIENT_IP_ADDRESS=", pos, &next);
    // next still equals pos when no address was searched for or the search did not advance; either
    // way the remaining rounds skip the search.
    if (next > pos) {
      pos = next;
    } else {
      addressesLeft = false;
    }
    // Takes off the mark that GatewayAddress puts on, so the page gets the plain address.
    if (!address.empty() && address[0] == '>') address.erase(0, 1);
    if (address.empty()) continue;
    // A machine's name and address as the gateway announces them: bounded like a student's own.
    const std::string entry = QLWebMessage::CreateSubMessage("ClientName", StudentText(name, kStudentNameMaxBytes),
                                                             "IPAddress", StudentText(address, kStudentNameMaxBytes));
    // The 1 is for the comma. An entry that does not fit is skipped and not counted, but the loop
    // goes on, so a shorter one after it may still be added.
    if (m_clientList.size() + entry.size() + 1 > kMaxClientListBytes) continue;
    if (!m_clientList.empty()) m_clientList += ',';
    m_clientList += entry;
    ++count;
  }
  m_clientCount += count;
  if (more) return;

  // With no entries the page gets an empty text here, not "[]" as handleDirectoryList sends for a
  // table without rows.
  const std::string list = !m_clientList.empty() && m_clientCount > 0 ? "[" + m_clientList + "]" : std::string();
  EndWith(QLWebMessage::GetMessageWithObject(kEvBrowseList, static_cast<int>(token()), list));
}

void NC_QdrGatewaySession::handleGetSchoolsNCData(GatewayMsg& msg) { handleDirectoryList(msg, kEvSchools); }
void NC_QdrGatewaySession::handleGetClassesNCData(GatewayMsg& msg) { handleDirectoryList(msg, kEvClasses); }
void NC_QdrGatewaySession::handleGetStudentsNCData(GatewayMsg& msg) { handleDirectoryList(msg, kEvStudents); }
void NC_QdrGatewaySession::handleGetTeachersNCData(GatewayMsg& msg) { handleDirectoryList(msg, kEvTeachers); }

// Shared by the four directory replies, which differ only in the event code nc. Reads the column
// names, then turns each tab-separated line into one object of a JSON-like array, posts it and
// ends the session.
void NC_QdrGatewaySession::handleDirectoryList(GatewayMsg& msg, int nc) {
  std::vector<std::string> columns;
  int pos = 0;
  int next = 0;
  const std::string names = msg.GetTagValue("COLUMNS=", 0, &next);
  // A next above 0 is taken to mean that the COLUMNS line was found, and the rows start behind it.
  // Otherwise they are read from the start of the message with no column names.
  if (next > 0) {
    GatewayMsg::SplitString(names, columns, ',');
    pos = next;
  }

  std::string rows;
  for (;;) {
    std::vector<std::string> values;
    int after = pos;
    if (!msg.ExtractTabbedValuesFromLine(values, pos, &after) || IsBlankLine(values)) break;
    if (!rows.empty()) rows += ',';
    rows += QLWebMessage::CreateSubMessage(columns, values);
    // Tested after the row was added, so a last line that does not move the position is still
    // kept, and then the loop ends.
    if (after <= pos) break;
    pos = after;
  }
  EndWith(QLWebMessage::GetMessageWithObject(nc, static_cast<int>(token()), "[" + rows + "]"));
}

// Picks student announcements out of the broadcasts and passes the address to the listener.
// Packets that do not decode, are shorter than two bytes or start with other bytes are dropped
// silently.
void NC_QdrGatewaySession::handleBroadcastNCData(GatewayMsg& msg) {
  std::vector<unsigned char> packet;
  if (!msg.DecodeDataPacket(packet)) return;
  if (packet.size() < 2 || packet[0] != kAnnounceLow || packet[1] != kAnnounceHigh) return;
  const std::string from = msg.GetTagValue("FROM", 0, nullptr);
  const size_t mark = from.find("/>");
  if (mark == std::string::npos) return;
  // The address is what follows the first "/>": a FROM text of "a/>b" with a CR behind it has the
  // mark at 1, so the text from 3 on is taken and the CR removed, leaving "b".
  const std::string address = WithoutLineEnd(from.substr(mark + 2));
  if (!address.empty() && m_pListener) m_pListener->OnAnnounceClient(address, static_cast<int>(token()));
}
