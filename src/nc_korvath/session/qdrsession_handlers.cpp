// The packets a student agent sends about classroom activity. Each is parsed into a target
// of the handler's choice and handed on: to the attached chat or survey as a message, to the
// session itself as a notification, or to the page as an event. A packet that fails to parse
// is dropped by every handler that hands something on.

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/pointer_cast.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/protocol/image_packets.h"
#include "nc_korvath/session/qdrsession.h"
#include "plugin/page/MessageController.h"
#include "plugin/page/NCCodes.h"
#include "plugin/page/QLWebmessage.h"
#include "plugin/page/picture_file_size.h"
#include "pp/console.h"
#include "pp/errors.h"
#include "pp/message_loop.h"

namespace korvath {

namespace {

typedef MessageArgsWithData<boost::shared_ptr<CDataObject> > PacketValuesArgs;

// How long a chat close waits before it is handed on; tests change it.
std::atomic<int64_t> g_chatClosePauseMs{CQdrSession::kChatClosePauseMs};

bool deliver(const boost::shared_ptr<CObject>& target, Message message, const boost::shared_ptr<CObject>& sender,
             const boost::shared_ptr<MessageArgs>& args) {
  boost::shared_ptr<messager> m = messager::getInstance();
  if (!m || !target) return false;
  return m->sendMessage(target, message, sender, args);
}

int leadingDecimal(const std::string& piece) { return clampedAtoi(piece); }

}  // namespace

void CQdrSession::deliverToChat(const boost::shared_ptr<CObject>& chat, const void* data, size_t length,
                                Message message) {
  boost::shared_ptr<CObject> self = selfObject();
  boost::shared_ptr<CDataObject> values = CDataObject::create(self, "");
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != kNoError) return;
  if (chat) deliver(chat, message, self, PacketValuesArgs::create(values));
}

void CQdrSession::handleChat(const void* data, size_t length) { deliverToChat(chat(), data, length, MSG_CHAT); }

void CQdrSession::handleChatLeave(const void* data, size_t length) {
  deliverToChat(chat(), data, length, MSG_CHATLEAVE);
}

void CQdrSession::setChatClosePauseForTesting(int64_t pauseMs) {
  g_chatClosePauseMs.store(pauseMs >= 0 ? pauseMs : kChatClosePauseMs);
}

void CQdrSession::handleChatClose(const void* data, size_t length) {
  // The close is the student's for the chat it is in as the packet arrives: after the pause
  // it goes to that chat, never to one the teacher has moved the student to meanwhile.
  const boost::shared_ptr<CObject> closing = chat();
  if (!closing) return;
  // The pause is delayed work on the loop that read the packet, so the
  // thread goes on with its other sessions meanwhile. Without a loop (or a
  // pause) there is nothing to wait on: the close is handed on at once.
  pp::MessageLoop loop = pp::MessageLoop::GetCurrent();
  const int64_t pauseMs = g_chatClosePauseMs.load();
  if (loop.is_null() || pauseMs == 0) {
    deliverChatClose(closing, data, length);
    return;
  }
  // One close of a chat waits at a time: a peer repeating it cannot make the
  // session hold a copy and a task per packet.
  if (!holdChatClose(closing)) return;
  const boost::weak_ptr<CObject> weak = selfObject();
  const boost::weak_ptr<CObject> weakChat = closing;
  const std::string packet(static_cast<const char*>(data), length);
  const int32_t posted = loop.PostWork(pp::CompletionCallback([weak, weakChat, packet](int32_t) {
                                         const boost::shared_ptr<CObject> self = weak.lock();
                                         if (!self) return;
                                         CQdrSession* session = static_cast<CQdrSession*>(self.get());
                                         session->releaseChatClose(weakChat);
                                         session->deliverChatClose(weakChat.lock(), packet.data(), packet.size());
                                       }),
                                       pauseMs);
  if (posted != PP_OK) releaseChatClose(weakChat);
}

void CQdrSession::deliverChatClose(const boost::shared_ptr<CObject>& closing, const void* data, size_t length) {
  // Left already (ejected, the chat closed), or moved to another chat: the chat's handling
  // would take the session out of the chat it is in now.
  if (!closing || chat() != closing) return;
  deliverToChat(closing, data, length, MSG_CHATCLOSE);
}

bool CQdrSession::holdChatClose(const boost::shared_ptr<CObject>& closing) {
  scoped_lock<mutex> guard(m_chatClosesLock);
  for (const boost::weak_ptr<CObject>& waiting : m_chatClosesWaiting) {
    if (waiting.lock() == closing) return false;
  }
  m_chatClosesWaiting.push_back(closing);
  return true;
}

void CQdrSession::releaseChatClose(const boost::weak_ptr<CObject>& closing) {
  scoped_lock<mutex> guard(m_chatClosesLock);
  for (std::vector<boost::weak_ptr<CObject> >::iterator it = m_chatClosesWaiting.begin();
       it != m_chatClosesWaiting.end();) {
    // The same chat, also once it is gone; chats gone otherwise are dropped on the way.
    const bool same = !it->owner_before(closing) && !closing.owner_before(*it);
    if (same || it->expired()) {
      it = m_chatClosesWaiting.erase(it);
    } else {
      ++it;
    }
  }
}

void CQdrSession::handleChatJoin(const void* data, size_t length) {
  boost::shared_ptr<CObject> self = selfObject();
  boost::shared_ptr<CObject> current = chat();
  boost::shared_ptr<CDataObject> values = CDataObject::create(self, "");
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != kNoError) return;
  const int chatId = values->getTaggedVal(tagChatID, 1);
  if (current) {
    deliver(current, MSG_CHATJOIN, self, PacketValuesArgs::create(values));
  } else {
    // A student joining a chat this console has not attached yet.
    notify(CN_PENDINGCHAT, 0, static_cast<int>(token()), chatId);
  }
}

void CQdrSession::handleSurvey(const void* data, size_t length) {
  boost::shared_ptr<CObject> self = selfObject();
  boost::shared_ptr<CDataObject> values = CDataObject::create(self, "");
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != kNoError) return;
  if (cmd == kSurveyCmd) {
    boost::shared_ptr<CObject> current = survey();
    if (current) deliver(current, MSG_SURVEY, self, PacketValuesArgs::create(values));
  } else if (cmd == kSurveyCancelledCmd) {
    notify(CN_SURVEYCANCELLED, 0, static_cast<int>(token()), 0);
  }
}

void CQdrSession::handleSurveyResult(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, selfTarget(), &cmd) != kNoError) return;
  if (cmd == kHideSurveyResultCmd) {
    notify(CN_HIDESURVEYRESULT, 0, static_cast<int>(token()), 0);
  } else if (cmd == kShowSurveyResultCmd || cmd == kSurveyResultUpdatedCmd) {
    notify(CN_SHOWSURVEYRESULT, 0, static_cast<int>(token()), 0);
  }
}

void CQdrSession::handleStudentRegister(const void* data, size_t length) {
  // Each answer is read on its own: a field it does not carry is not one of an earlier
  // answer, and the machine's user name on the session stays the machine's.
  boost::shared_ptr<CDataObject> answer = CDataObject::create(selfObject(), "");
  if (!answer) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, answer, &cmd) != kNoError) return;
  boost::atomic_store(&m_registration, answer);
  notify(CN_STUDENT_REGISTER, 0, static_cast<int>(token()), 1);
}

boost::shared_ptr<IGettable> CQdrSession::registration() const { return boost::atomic_load(&m_registration); }

void CQdrSession::handleStudentRegisterCancelled(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, selfTarget(), &cmd) != kNoError) return;
  notify(CN_SURVEYCANCELLED, 0, static_cast<int>(token()), 1);
}

void CQdrSession::handleSOS(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, selfTarget(), &cmd) != kNoError) return;
  notify(CN_SOS, 0, static_cast<int>(token()), 0);
}

void CQdrSession::handleSOSCancelled(const void*, size_t) {
  setTaggedVal(tagSOSName, std::string());
  setTaggedVal(tagSOSMessage, std::string());
  notify(CN_SOS_CANCELLED, 0, static_cast<int>(token()), 0);
}

void CQdrSession::handleSysInfo(const void* data, size_t length) { readSysInfo(data, length); }

bool CQdrSession::readSysInfo(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  return parsePacket(data, length, selfTarget(), &cmd) == kNoError;
}

void CQdrSession::handleConfig(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  parsePacket(data, length, selfTarget(), &cmd);
}

void CQdrSession::handleNameResp(const void* data, size_t length) {
  ProtocolCmd cmd = kUndefinedCmd;
  parsePacket(data, length, selfTarget(), &cmd);
}

void CQdrSession::handleThumbnail(const void* data, size_t length) {
  // Held for the whole run: another thread may detach the view meanwhile.
  boost::shared_ptr<CObject> view = thumbview();
  boost::shared_ptr<ISettable> target = boost::dynamic_pointer_cast<ISettable>(view);
  boost::shared_ptr<IGettable> values = boost::dynamic_pointer_cast<IGettable>(view);
  if (!target || !values) return;
  // Checked before the parse, which makes an image of the size the student announces.
  if (!thumbnailWithinAskedSize(data, length)) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, target, &cmd) != kNoError) return;
  boost::shared_ptr<Blob> image = values->getTaggedVal(tagImage, Blob::Null);
  if (!image) return;
  // A file is checked once it is whole: the page's browser makes room for what its header says.
  if (cmd != kThumbnailFileCmd || thumbnailFileWithinAskedSize(*image)) postThumbnail(values, *image, cmd);
  // The image is not kept between packets.
  target->setTaggedVal(tagImage, Blob::Null);
}

bool CQdrSession::thumbnailWithinAskedSize(const void* data, size_t length) {
  unsigned width = 0, height = 0;
  if (!thumbnailSize(data, length, &width, &height)) return true;  // a file, or too short to parse
  return withinAskedSize(width, height);
}

bool CQdrSession::thumbnailFileWithinAskedSize(const Blob& file) {
  uint32_t width = 0, height = 0;
  if (PictureFileSize(static_cast<const unsigned char*>(file.data()), file.length(), &width, &height)) {
    return withinAskedSize(width, height);
  }
  if (m_pMessageController) {
    m_pMessageController->LogToConsole(
        PP_LOGLEVEL_WARNING, "Session " + std::to_string(transportSessionId()) + ": a thumbnail file of " +
                                 std::to_string(file.length()) + " bytes was dropped, its header gives no picture size");
  }
  return false;
}

bool CQdrSession::withinAskedSize(uint64_t width, uint64_t height) {
  const uint32_t asked = m_thumbnailAsked;
  const unsigned askedWidth = asked >> 16, askedHeight = asked & 0xFFFF;
  if (width <= askedWidth && height <= askedHeight) return true;
  if (m_pMessageController) {
    m_pMessageController->LogToConsole(
        PP_LOGLEVEL_WARNING, "Session " + std::to_string(transportSessionId()) + ": a thumbnail of " +
                                 std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels was dropped, larger than the " + std::to_string(askedWidth) + " x " +
                                 std::to_string(askedHeight) + " asked for");
  }
  return false;
}

void CQdrSession::postThumbnail(const boost::shared_ptr<IGettable>& view, const Blob& image, ProtocolCmd cmd) {
  if (!m_pMessageController) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(image.data());
  const int id = transportSessionId();
  // A newer picture of the screen makes one the page has not read yet worthless.
  const pp::MessageKey key = eventKey(0, true);
  // A browser that takes the bytes spares the Base64 both ways.
  pp::Picture picture;
  picture.session = static_cast<uint32_t>(id);
  picture.file = cmd == kThumbnailFileCmd;
  if (!picture.file) {
    picture.width = static_cast<uint32_t>(view->getTaggedVal(tagWidth, 0));
    picture.height = static_cast<uint32_t>(view->getTaggedVal(tagHeight, 0));
  }
  picture.bytes = bytes;
  picture.length = image.length();
  if (postPicture(picture, key)) return;
  std::string text = cmd == kThumbnailFileCmd
                         ? QLWebMessage::GetImageMessage(kEvThumbnailFile, id, bytes, image.length())
                         : QLWebMessage::GetImageMessage(kEvThumbnail, id, view->getTaggedVal(tagWidth, 0),
                                                         view->getTaggedVal(tagHeight, 0), bytes, image.length());
  if (!text.empty()) postEvent(std::move(text), 0, true);
}

void CQdrSession::handleInventory(const void* data, size_t length) {
  boost::shared_ptr<CObject> object = inventory();
  boost::shared_ptr<ISettable> target = boost::dynamic_pointer_cast<ISettable>(object);
  if (!target) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, target, &cmd) != kNoError) return;
  if (cmd == kInventoryCmd) deliver(object, MSG_INVENTORY, selfObject(), boost::shared_ptr<MessageArgs>());
}

void CQdrSession::handleFragment(const void* data, size_t length) {
  if (!m_fragmentScratch) m_fragmentScratch = CDataObject::create(selfObject(), "");
  const boost::shared_ptr<CDataObject> values = m_fragmentScratch;
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  const int parsed = parsePacket(data, length, values, &cmd);
  boost::shared_ptr<Blob> packet = values->getTaggedVal(tagBlob, Blob::Null);
  values->clear();
  // A piece stored, or a reassembly dropped: nothing to hand on yet, or ever.
  if (parsed != kNoError || cmd == kFragmentCmd || cmd == kNewScrapeCmd) return;
  if (!packet || !packet->data() || packet->length() > static_cast<size_t>(INT_MAX)) return;
  // Handled straight from the rebuilt packet, which only this call holds now, exactly like a
  // packet that arrived whole.
  onCtlSessionData(packet->data(), static_cast<int>(packet->length()));
}

void CQdrSession::handleNewScrape(const void* data, unsigned length) {
  boost::shared_ptr<Blob> blob = Blob::create(length, data, length);
  handleNewScrape(blob);
}

void CQdrSession::handleNewScrape(boost::shared_ptr<Blob>& blob) {
  // Screen scrapes are not shown by this console: the packet is wrapped and let go.
  boost::shared_ptr<MessageArgsWithData<NewScrapeData> > args = MessageArgsWithData<NewScrapeData>::create();
  args->data.blob = blob;
}

void CQdrSession::handleStudentUI(const void* data, size_t length) {
  boost::shared_ptr<CDataObject> values = CDataObject::create(selfObject(), "");
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  parsePacket(data, length, values, &cmd);
}

int CQdrSession::isSessionChatting(int chatId) {
  boost::shared_ptr<CObject> current = chat();
  return current && current->token() == static_cast<Token>(chatId) ? 1 : 0;
}

bool CQdrSession::isInChat(const boost::shared_ptr<CObject>& wanted) const {
  return wanted && chat() == wanted;
}

void CQdrSession::checkCapabilities() {
  const bool qdr1100 = getTaggedVal(tagQdr1100OrLater, false);
  const std::string version = getTaggedVal(tagProductVer, "");
  bool updateRequired = true;
  if (qdr1100) {
    if (version.size() <= 5) {
      updateRequired = false;
    } else {
      // The text after the product prefix: major.minor.build, empty pieces skipped.
      std::vector<int> numbers;
      const std::string rest = version.substr(5);
      size_t pos = 0;
      while (numbers.size() < 3 && pos <= rest.size()) {
        size_t dot = rest.find('.', pos);
        if (dot == std::string::npos) dot = rest.size();
        if (dot > pos) numbers.push_back(leadingDecimal(rest.substr(pos, dot - pos)));
        pos = dot + 1;
      }
      numbers.resize(3, 0);
      const int major = numbers[0], minor = numbers[1], build = numbers[2];
      updateRequired = major <= 10 || (major == 11 && minor == 0 && build <= 3);
    }
  }
  setTaggedVal(tagUpdateRequired, updateRequired);
}

bool CQdrSession::dispatchPacket(ProtocolCmd cmd, const void* data, size_t n) {
  const unsigned u = static_cast<unsigned>(n);
  switch (cmd) {
    case kAcceptedCmd: handleAccepted(data, u); return true;
    case kAcceptedSelectCmd: handleAcceptedSelect(data, u); return true;
    case kRejectedCmd: handleRejected(data, u); return true;
    case kSelectCmd: handleSelect(data, u); return true;
    case kNameRespCmd: handleNameResp(data, n); return true;
    case kSysInfoCmd: handleSysInfo(data, n); return true;
    case kConfigCmd: handleConfig(data, n); return true;
    case kChatCmd: handleChat(data, n); return true;
    case kChatJoinCmd: handleChatJoin(data, n); return true;
    case kChatLeaveCmd: handleChatLeave(data, n); return true;
    case kChatCloseCmd: handleChatClose(data, n); return true;
    case kFragmentCmd: handleFragment(data, n); return true;
    case kSurveyCmd: handleSurvey(data, n); return true;
    case kSurveyResultCmd: handleSurveyResult(data, n); return true;
    case kStudentRegisterCmd: handleStudentRegister(data, n); return true;
    case kStudentRegisterCancelledCmd: handleStudentRegisterCancelled(data, n); return true;
    case kThumbnailCmd:
    case kThumbnailFileCmd: handleThumbnail(data, n); return true;
    case kInventoryCmd: handleInventory(data, n); return true;
    case kSOSCmd: handleSOS(data, n); return true;
    case kSOSClearCmd: handleSOSCancelled(data, n); return true;
    default: return false;
  }
}

}  // namespace korvath
