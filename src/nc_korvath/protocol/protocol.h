/*
 * Defines the command and result numbers of the wire codec, its abstract interface and the base
 * class for implementations. A caller obtains a context number from allocContext, passes it to
 * peek, parse, format and extract, and gives it back through deallocContext. Incoming bytes become
 * tagged values in an ISettable, while outgoing values come from an IGettable and end up in a
 * vector of blobs.
 */
#ifndef KORVATH_PROTOCOL_PROTOCOL_H
#define KORVATH_PROTOCOL_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"

namespace korvath {

// The codec's command identifiers (not opcodes): the argument of format, the result of peek
// and parse.
enum ProtocolCmd {
  kUndefinedCmd = 0,
  kAcceptedCmd = 1,
  kAcceptedSelectCmd = 2,
  kRejectCmd = 3,
  kRejectedCmd = 4,
  kSelectCmd = 5,
  kFlushCmd = 6,
  kLoginCmd = 7,
  kNameRespCmd = 8,
  kSysInfoCmd = 9,
  kConfigCmd = 10,
  kMessageCmd = 11,
  kActionCmd = 12,
  kChatCmd = 13,
  kChatRequestCmd = 14,
  kChatInviteCmd = 15,
  kChatJoinCmd = 16,
  kChatLeaveCmd = 17,
  kChatCloseCmd = 18,
  kSetModeCmd = 19,
  kWinDataCmd = 20,
  kSendKeyCmd = 21,
  kSendCharCmd = 22,
  kSendMouseClickCmd = 23,
  kSendMouseClickAtCmd = 24,
  kSendMouseMoveCmd = 25,
  kSendMouseWheelCmd = 26,
  kFragmentCmd = 27,
  kNewScrapeCmd = 28,
  kVideoHintCmd = 29,
  kRemoteScreenInfoCmd = 30,
  kMonitorInfoCmd = 31,
  kStreamFragmentCmd = 32,
  kStreamCmd = 33,
  kEncryptedCmd = 34,
  kPaletteCmd = 35,
  kPaletteDataCmd = 36,
  kTickleCmd = 37,
  kToggleKeyStatesCmd = 38,
  kBatteryInfoCmd = 39,
  kWlanInfoCmd = 40,
  kRequestBatteryCmd = 41,
  kRequestWlanCmd = 42,
  kAnnounceCmd = 43,
  kSurveyCmd = 44,
  kSurveyCancelledCmd = 45,
  kSurveyResponseCmd = 46,
  kSurveyResultCmd = 47,
  kShowSurveyResultCmd = 48,
  kHideSurveyResultCmd = 49,
  kSurveyResultUpdatedCmd = 50,
  kStudentRegisterCmd = 51,
  kStudentRegisterCancelledCmd = 52,
  kStudentRegisterResponseCmd = 53,
  kStudentUICmd = 54,
  kFileResultCmd = 55,
  kSettingsCmd = 56,
  kSettingsUpdateCmd = 57,
  kSettingsAcceptedCmd = 58,
  kSettingsRejectedCmd = 59,
  kThumbnailCmd = 60,
  kReconnectChangeCmd = 61,
  kInventoryFragmentCmd = 62,
  kInventoryCmd = 63,
  kSetWebFilterCmd = 64,
  kThumbnailFileCmd = 65,
  kSendURLCmd = 66,
  kSetApprovedWebListCmd = 67,
  kSOSCmd = 68,
  kSOSClearCmd = 69,
  kPluginCmd = 70,
  kCancelRegisterCmd = 71,
  kJsonMessageCmd = 72
};

// One more than the last identifier, since the values run from 0 to 72 without a gap. It is a
// separate constant, so a command added as 73 requires raising it to 74; otherwise an array of
// this size indexed by command would be one entry short.
const int kProtocolCmdCount = 73;

// Result codes of the readers.
enum CoreError {
  // Zero means success, so a reader's int result can be tested against 0 before the particular
  // error is examined.
  kNoError = 0,
  kParsingError = 1,
  kUnknownEcryptionError = 2,
  kNoContextError = 3,
  kNoEncryptionError = 4,
  kTutorIsSendingWinDataError = 5
};

// The codec interface every session talks through.
class IProtocol : public virtual IBase {
 public:
  // Each flag is its own bit, so they combine in format's flags argument: 1 | 2 gives 3, which
  // sets both, and 0 sets neither. A further flag would have to be 4 to stay independent.
  enum FormatFlags { kNoCompress = 1, kNoEncrypt = 2 };

  virtual ~IProtocol() {}
  virtual unsigned version() const = 0;
  virtual int allocContext(const boost::shared_ptr<IGettable>& spec) = 0;
  virtual void deallocContext(int context) = 0;
  virtual ProtocolCmd peek(int context, const void* buf, size_t buflen) const = 0;
  virtual int parse(int context, const void* buf, size_t buflen, const boost::shared_ptr<ISettable>& settable,
                    ProtocolCmd* cmd) const = 0;
  // Returns nothing, so a caller can judge the outcome only by what is in buffers. One command may
  // yield several blobs, which is why the output is a vector.
  virtual void format(int context, ProtocolCmd cmd, const boost::shared_ptr<IGettable>& gettable, uint32_t flags,
                      std::vector<boost::shared_ptr<Blob> >& buffers) const = 0;
  virtual const void* extract(int context, const void* buf, size_t buflen, size_t* offset, size_t* len) const = 0;
};

// Base of the codec objects: a named object of type "Protocol".
class CProtocol : public CBaseObject, public virtual IProtocol {
 public:
  // Does nothing by default; a codec with something to release overrides it.
  virtual void close() {}
  // Naming CObject in the call fixes which isA runs and bypasses virtual dispatch.
  bool isA() const { return CObject::isA(); }

 protected:
  // Protected, so only a derived codec can be constructed.
  CProtocol(const boost::shared_ptr<CObject>& parent, const char* name);
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_PROTOCOL_H
