// Gateway replies and frames. The whole input is measured as the read path measures a
// stream and read as one message with every query the conversations make; then, with the
// first byte picking the conversation, it is a stream of direct frames, each one whole
// gateway message handed to a gateway session of that conversation.

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "plugin/gateway/GatewayMsg.h"

namespace {

volatile size_t g_sink;

const char* const kKeys[] = {"RESULT=", "CONNECTION_ID=", "CLIENT_NAME=", "FAILED_REASON=", "CLIENT_IP_ADDRESS=",
                             "MORE=",   "COLUMNS=",       "LEN=",         "DATA=",          "FROM",
                             "CID=",    "CRC=",           ""};

void Query(const fuzz::Bytes& bytes) {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int total = 0;
  int bodyStart = 0;
  GatewayMsg::MeasureMessage(text, length, &total, &bodyStart);

  const GatewayMsg msg(text, length);
  g_sink = msg.IsConnectReplyMsg() + msg.IsOpenReply() + msg.IsAckMsg() + msg.IsHangupMsg() + msg.IsBroadcastMsg() +
           msg.IsBrowseReplyMsg() + msg.IsGetSchoolsReplyMsg() + msg.IsGetClassesReplyMsg() +
           msg.IsGetStudentsReplyMsg() + msg.IsGetTeachersReplyMsg() + msg.HasMore();
  for (const char* key : kKeys) {
    int available = 0;
    const char* value = msg.GetTagData(key, &available);
    size_t sum = 0;
    for (int i = 0; value != nullptr && i < available; ++i) sum += static_cast<unsigned char>(value[i]);
    g_sink = sum;
    int number = 0;
    msg.ExtractInt(key, number);
    unsigned long word = 0;
    msg.ExtractDWORD(key, word);
    int next = 0;
    for (int pos = 0, step = 0; step < 64; ++step) {
      g_sink = msg.GetTagValue(key, pos, &next).size();
      if (next <= pos) break;
      pos = next;
    }
  }
  std::vector<std::string> fields;
  GatewayMsg::SplitString(msg.GetTagValue("COLUMNS=", 0, nullptr), fields, ',');
  for (int pos = 0, step = 0; step < 256; ++step) {
    int next = pos;
    if (!msg.ExtractTabbedValuesFromLine(fields, pos, &next) || next <= pos) break;
    pos = next;
  }
  std::vector<unsigned char> packet;
  msg.DecodeDataPacket(packet);
  msg.DecodeFramePacket(packet);
}

void Converse(fuzz::Input& input) {
  boost::shared_ptr<fuzz::GatewaySession> session = fuzz::GatewaySession::Make();
  if (!session) return;
  switch (input.u8() % 7) {
    case 0: break;  // a student through the gateway
    case 1: session->ActivateGatewayBrowse(); break;
    case 2: session->PublishRoom(); break;
    case 3: session->GetSchools(); break;
    case 4: session->GetClasses(); break;
    case 5: session->GetStudents(); break;
    default: session->GetTeachers(); break;
  }
  session->setStatus(korvath::kSessionConnecting);
  while (!input.empty()) session->Receive(input.frame());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Query(fuzz::Bytes(data, data + size));
  fuzz::Input input(data, size);
  Converse(input);
  return 0;
}
