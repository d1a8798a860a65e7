#ifndef HOST_WEB_PICTURE_MESSAGE_H
#define HOST_WEB_PICTURE_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/web/class_record.h"
#include "pp/browser.h"

namespace host {
namespace web {

// A student's picture as a page gets it: one binary WebSocket message, a header of
// kPictureHeader bytes, all numbers little-endian, then the picture's bytes.
//
//   0  1  kind: kPictureKind
//   1  1  format (PictureFormat)
//   2  2  the header's length (where the bytes begin)
//   4  4  the session id
//   8  2  width, 10 2 height: of RGB565 rows as the student reported them; 0 for a file,
//         whose own header says its size
//
// RGB565 rows are NC 6's bytes (rows from the bottom, each padded to 4 bytes, cut to
// width x height x 2); a file is NC 11's.
constexpr uint8_t kPictureKind = 1;
constexpr size_t kPictureHeader = 12;

enum class PictureFormat : uint8_t { kRgb565 = 1, kPng, kJpeg, kGif, kBmp, kWebp, kOtherFile };

// Writes into `message` the page's message for the engine's picture event (NC 6 or NC 11,
// as the engine writes it); false when `event` is not one or its Base64 is broken. What
// `message` held is overwritten, its memory reused.
bool WritePictureMessage(const std::string& event, std::string* message);

// The same for a picture as the engine hands over its bytes; false when its size does not
// fit the header.
bool WritePictureMessage(const pp::Picture& picture, std::string* message);

// The same as a message of its own; null when `event` is not a picture.
SharedText PictureMessage(const std::string& event);

// Makes the pages' picture messages, each once for every page, in the memory of those
// every page is done with: pictures come a thousand times a second, and fresh blocks that
// large would be faulted in anew (and handed back to the system) each time. A message
// may outlive its maker.
class PictureMessages {
 public:
  PictureMessages();
  SharedText Make(const std::string& event) const;
  SharedText Make(const pp::Picture& picture) const;

 private:
  template <typename Source>
  SharedText MakeFrom(const Source& source) const;

  struct Spares;
  std::shared_ptr<Spares> spares_;
};

// True for what goes to a page as a binary message: text messages begin with '{'.
inline bool IsPictureMessage(const std::string& message) {
  return !message.empty() && static_cast<uint8_t>(message[0]) == kPictureKind;
}

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_PICTURE_MESSAGE_H
