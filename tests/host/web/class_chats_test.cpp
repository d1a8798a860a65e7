// A teacher's chat line is kept, and shown to every page, as far as the students receive it.
#include <gtest/gtest.h>

#include <string>

#include "host/web/class_chats.h"
#include "nc_korvath/base/conv.h"

namespace {

using host::web::ClassChats;

std::string Repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

TEST(ClassChatsAsSent, ALineIsCutAsItsPacketCarriesItAndOtherCommandsStayWhole) {
  const std::string ni = "\xE4\xBD\xA0";  // two bytes on the wire
  struct Case {
    const char* what;
    std::string command;
    std::string kept;
  } cases[] = {
      {"a short line", "sendChat:7:hello", "sendChat:7:hello"},
      {"a line that just fits", "sendChat:7:" + std::string(373, 'x'), "sendChat:7:" + std::string(373, 'x')},
      {"a megabyte line", "sendChat:7:" + std::string(1 << 20, 'x'), "sendChat:7:" + std::string(373, 'x')},
      // 373 bytes would split a two-byte character on the wire: one character less.
      {"a Chinese line", "sendChat:7:" + Repeat(ni, 400), "sendChat:7:" + Repeat(ni, 186)},
      {"a line with a NUL", "sendChat:7:ab" + std::string(1, '\0') + "cd", "sendChat:7:ab"},
      {"colons in the line", "sendChat:7:a:b:c", "sendChat:7:a:b:c"},
      {"another command", "sendMessage:7:" + std::string(5000, 'm'), "sendMessage:7:" + std::string(5000, 'm')},
  };
  for (const Case& c : cases) {
    const std::string kept = ClassChats::AsSent(c.command);
    EXPECT_EQ(kept, c.kept) << c.what;
    // What is kept is what crosses the wire, read back.
    if (c.command.compare(0, 9, "sendChat:") == 0) {
      const std::string line = kept.substr(11);
      EXPECT_LE(korvath::convertFromUTF8(line).size(), 373u) << c.what;
      EXPECT_EQ(korvath::convertToUTF8(korvath::convertFromUTF8(line).c_str()), line) << c.what;
    }
  }
}

}  // namespace
