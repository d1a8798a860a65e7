// The receive and send tables: the one place that lists opcodes and commands.
//
// How an entry is added: write the reader or builder in the source file of its packet family
// (its name is declared in that family's header, with the contracts of packet_tables.h), and
// put its name in the row below; a family that is not written yet points its rows at
// functions that answer "not handled". The other columns (what peek gives, what parse
// reports) are the protocol's and do not change with the implementation.

#include "nc_korvath/protocol/packet_tables.h"

#include "nc_korvath/protocol/classroom_packets.h"
#include "nc_korvath/protocol/fragments.h"
#include "nc_korvath/protocol/handshake_packets.h"
#include "nc_korvath/protocol/image_packets.h"
#include "nc_korvath/protocol/input_packets.h"
#include "nc_korvath/protocol/plugin_packets.h"

namespace korvath {

namespace {

// The chat packet's subtype (the low byte of its flags, offset 6) names the command.
ProtocolCmd peekChat(const ByteReader& packet) {
  if (!packet.has(6, 1)) return kUndefinedCmd;
  switch (packet.u8(6)) {
    case 2: return kChatJoinCmd;
    case 3: return kChatLeaveCmd;
    case 4: return kChatCmd;
    case 5: return kChatCloseCmd;
    default: return kUndefinedCmd;
  }
}

struct ReceiveRow {
  uint8_t opcode;
  ReceiveEntry entry;
};

const bool kByReader = true;
const bool kByTable = false;

// opcode, {peek gives, peek by content, reader, who reports the command, command parse reports}
const ReceiveRow kReceiveRows[] = {
    {0x02, {kNameRespCmd, nullptr, parseNameResp, kByTable, kUndefinedCmd}},
    {0x03, {kSelectCmd, nullptr, parseSelect, kByTable, kSelectCmd}},
    {0x04, {kAcceptedCmd, nullptr, parseAccept, kByTable, kAcceptedCmd}},
    {0x05, {kUndefinedCmd, nullptr, nullptr, kByTable, kAcceptedSelectCmd}},
    {0x06, {kRejectedCmd, nullptr, parseReject, kByTable, kRejectedCmd}},
    {0x07, {kSetModeCmd, nullptr, parseSetMode, kByTable, kSetModeCmd}},
    {0x0C, {kMessageCmd, nullptr, parseMessage, kByTable, kMessageCmd}},
    {0x2F, {kWinDataCmd, nullptr, nullptr, kByTable, kWinDataCmd}},
    {0x31, {kRemoteScreenInfoCmd, nullptr, parseWSlave, kByTable, kRemoteScreenInfoCmd}},
    {0x32, {kFlushCmd, nullptr, parseFlush, kByTable, kFlushCmd}},
    {0x33, {kToggleKeyStatesCmd, nullptr, parseToggleKeyStates, kByTable, kToggleKeyStatesCmd}},
    {0x44, {kStreamFragmentCmd, nullptr, parseStreamFragment, kByReader, kUndefinedCmd}},
    {0x45, {kStreamFragmentCmd, nullptr, parseStreamFragment, kByReader, kUndefinedCmd}},
    {0x46, {kStreamFragmentCmd, nullptr, parseStreamFragment, kByReader, kUndefinedCmd}},
    {0x4A, {kSOSCmd, nullptr, parseSOS, kByTable, kSOSCmd}},
    {0x4B, {kSOSClearCmd, nullptr, parseSOS, kByTable, kSOSClearCmd}},
    {0x4E, {kSysInfoCmd, nullptr, parseSysInfo, kByTable, kSysInfoCmd}},
    {0x51, {kLoginCmd, nullptr, nullptr, kByTable, kLoginCmd}},
    {0x52, {kConfigCmd, nullptr, parseConfig, kByTable, kConfigCmd}},
    {0x76, {kEncryptedCmd, nullptr, nullptr, kByTable, kUndefinedCmd}},
    {0x7B, {kPaletteDataCmd, nullptr, parsePaletteData, kByReader, kUndefinedCmd}},
    {0x82, {kUndefinedCmd, peekChat, parseChat, kByReader, kUndefinedCmd}},
    {0x87, {kEncryptedCmd, nullptr, nullptr, kByTable, kUndefinedCmd}},
    {0x92, {kInventoryCmd, nullptr, parseInventory, kByReader, kUndefinedCmd}},
    {0x94, {kSurveyCmd, nullptr, parseSurvey, kByReader, kUndefinedCmd}},
    {0x96, {kPluginCmd, nullptr, parsePlugin, kByTable, kUndefinedCmd}},
    {0x9A, {kFragmentCmd, nullptr, parseBigNEasy, kByReader, kUndefinedCmd}},
    {0x9B, {kThumbnailCmd, nullptr, parseThumbnail, kByTable, kThumbnailCmd}},
    {0x9D, {kReconnectChangeCmd, nullptr, parseReconnectChange, kByTable, kReconnectChangeCmd}},
    {0x9E, {kNewScrapeCmd, nullptr, nullptr, kByTable, kNewScrapeCmd}},
    {0xA2, {kStudentRegisterCmd, nullptr, parseStudentRegister, kByTable, kStudentRegisterCmd}},
    {0xA3, {kStudentRegisterCancelledCmd, nullptr, nullptr, kByTable, kStudentRegisterCancelledCmd}},
    {0xAB, {kThumbnailCmd, nullptr, parseThumbnail, kByTable, kThumbnailCmd}},
    {0xAC, {kMonitorInfoCmd, nullptr, parseMonitorInfo, kByTable, kMonitorInfoCmd}},
    {0xAD, {kStudentUICmd, nullptr, parseStudentUI, kByTable, kStudentUICmd}},
    {0xAE, {kMessageCmd, nullptr, parseMessageEx, kByTable, kMessageCmd}},
    {0xB3, {kSurveyResultCmd, nullptr, parseSurveyResult, kByReader, kUndefinedCmd}},
    {0xB7, {kBatteryInfoCmd, nullptr, parseBatteryInfo, kByTable, kBatteryInfoCmd}},
    {0xB8, {kWlanInfoCmd, nullptr, parseWlanInfo, kByTable, kWlanInfoCmd}},
    {0xBD, {kVideoHintCmd, nullptr, parseVideoHint, kByTable, kVideoHintCmd}},
    {0xBF, {kThumbnailFileCmd, nullptr, parseThumbnail, kByTable, kThumbnailFileCmd}},
    {0xD2, {kSettingsCmd, nullptr, parseSettings, kByReader, kUndefinedCmd}},
    {0xEB, {kJsonMessageCmd, nullptr, parseJsonMessage, kByTable, kUndefinedCmd}},
};

struct SendRow {
  ProtocolCmd cmd;
  PacketBuilder builder;  // the opcode of the packet it builds is noted after it
};

const SendRow kSendRows[] = {
    {kAcceptedCmd, formatAccepted},                                  // 0x04
    {kAcceptedSelectCmd, formatAcceptedSelect},                      // 0x05
    {kRejectCmd, formatReject},                                      // 0x06
    {kSelectCmd, formatSelect},                                      // 0x03
    {kFlushCmd, formatFlush},                                        // 0x32
    {kLoginCmd, formatLogin},                                        // 0x51
    {kSysInfoCmd, formatSysInfo},                                    // 0x4E
    {kConfigCmd, formatConfig},                                      // 0x52
    {kMessageCmd, formatMessage},                                    // 0x0C
    {kActionCmd, formatAction},                                      // 0x43, 0x2D, 0x4A or 0x4B
    {kChatCmd, formatChat},                                          // 0x82
    {kChatRequestCmd, formatChatRequest},                            // 0x10
    {kChatInviteCmd, formatChatInvite},                              // 0x82
    {kChatJoinCmd, formatChatJoin},                                  // 0x82 subtype 2
    {kChatLeaveCmd, formatChatLeave},                                // 0x82 subtype 3
    {kChatCloseCmd, formatChatClose},                                // 0x82 subtype 5
    {kSetModeCmd, formatSetMode},                                    // 0x07
    {kSendKeyCmd, formatSendKey},                                    // 0x09
    {kSendCharCmd, formatSendChar},                                  // 0x09
    {kSendMouseClickCmd, formatSendMouseClick},                      // 0x2E
    {kSendMouseClickAtCmd, formatSendMouseClickAt},                  // 0x2E
    {kSendMouseMoveCmd, formatSendMouseMove},                        // 0x2E
    {kSendMouseWheelCmd, formatSendMouseWheel},                      // 0x2E
    {kMonitorInfoCmd, formatMonitorInfo},                            // 0xAC
    {kTickleCmd, formatTickle},                                      // 0x7F (7F 80)
    {kRequestBatteryCmd, formatRequestBattery},                      // 0xB7
    {kRequestWlanCmd, formatRequestWlan},                            // 0xB8
    {kAnnounceCmd, formatAnnounce},                                  // 0xB9
    {kSurveyCmd, formatSurvey},                                      // 0x94
    {kSurveyResponseCmd, formatSurveyResponse},                      // 0x94
    {kSurveyResultCmd, formatSurveyResults},                         // 0xB3
    {kStudentRegisterCmd, formatStudentActivateRegisterDlg},         // 0xA2
    {kStudentRegisterResponseCmd, formatStudentRegisterResponse},    // 0xA2
    {kSettingsAcceptedCmd, formatSettingsAccepted},                  // 0xD2
    {kSettingsRejectedCmd, formatSettingsRejected},                  // 0xD2
    {kThumbnailCmd, formatThumbnail},                                // 0x9B
    {kInventoryCmd, formatInventory},                                // 0x92
    {kSetWebFilterCmd, formatSetWebFilter},                          // 0x96
    {kSendURLCmd, formatSendURL},                                    // 0x96
    {kSetApprovedWebListCmd, formatSetApprovedWebListCmd},           // 0x9C
    {kCancelRegisterCmd, formatCancelRegister},                      // 0xA3
    {kJsonMessageCmd, formatJsonMessage},                            // 0xEB
};

struct ReceiveTable {
  ReceiveEntry entries[256];
  ReceiveTable() {
    for (ReceiveEntry& e : entries) e = ReceiveEntry{kUndefinedCmd, nullptr, nullptr, kByTable, kUndefinedCmd};
    for (const ReceiveRow& row : kReceiveRows) entries[row.opcode] = row.entry;
  }
};

struct SendTable {
  PacketBuilder builders[kProtocolCmdCount];
  SendTable() {
    for (PacketBuilder& b : builders) b = nullptr;
    for (const SendRow& row : kSendRows) builders[row.cmd] = row.builder;
  }
};

}  // namespace

const ReceiveEntry& receiveEntry(uint8_t opcode) {
  static const ReceiveTable table;
  return table.entries[opcode];
}

PacketBuilder sendEntry(int cmd) {
  static const SendTable table;
  if (cmd < 0 || cmd >= kProtocolCmdCount) return nullptr;
  return table.builders[cmd];
}

int readerNotHandled(const CNcProtocol&, int, const ByteReader&, ISettable&, ProtocolCmd*) { return kParsingError; }

void* builderNotHandled(const CNcProtocol&, int, const IGettable&, size_t* buflen) {
  if (buflen) *buflen = 0;
  return nullptr;
}

}  // namespace korvath
