// Every page command through the instance, one row each, with what it causes: the packets a
// student agent receives, the requests a classroom gateway receives, the events the page gets
// (whole texts, so every member is in its place) or the state it changes. The expected bytes
// are written from the packet layouts, not from the codec. The engine runs in a network
// namespace with only the loopback up: whatever a broken route asks for stays on the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/survey/surveys.h"
#include "plugin/controller/RAZivavIzevevazid.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/icons/http_test_server.h"
#include "support/loopback_namespace.h"
#include "support/fake_gateway.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

using student_peer::Bytes;
using student_peer::StudentPeer;

// Packet bytes, little-endian, written field by field.
class Packet {
 public:
  explicit Packet(unsigned command) { u16(command); }
  Packet& u8(unsigned v) {
    bytes_ += static_cast<char>(v & 0xFF);
    return *this;
  }
  Packet& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Packet& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // The text and its NUL.
  Packet& text(const std::string& s) {
    bytes_ += s;
    return u8(0);
  }
  // A fixed-width field, NUL-padded.
  Packet& field(const std::string& s, size_t width) {
    bytes_ += s.substr(0, width);
    return zeros(width - std::min(width, s.size()));
  }
  Packet& zeros(size_t n) {
    bytes_.append(n, '\0');
    return *this;
  }
  operator Bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

const char kOperator[] = "Ms T";
constexpr uint32_t kChatInThisChat = 1;  // every chat the console makes carries the chat id 1

Bytes ChatPacket(uint32_t subtype, const std::string& sender, const std::string& text) {
  return Packet(0x0082).u32(kChatInThisChat).u32(subtype).field(sender, 16).text(text);
}

Bytes MessagePacket(const std::string& text, int timeout) {
  return Packet(0x000C).field(kOperator, 16).text(text).text(std::to_string(timeout) + "|").u8(0);
}

// The web plug-in packet: one text field in a parameter block "s".
Bytes PluginPacket(uint32_t pluginCommand, const std::string& text) {
  const uint32_t block = static_cast<uint32_t>(text.size()) + 12;
  return Packet(0x0096)
      .u32(2)  // the web plug-in
      .u32(3)
      .u32(13)
      .u32(pluginCommand)
      .u32(block)
      .u32(0)
      .u16(block)
      .text("s")
      .u32(0)
      .u32(static_cast<uint32_t>(text.size()) + 1)
      .text(text)
      .u8(0)
      .u8(0);
}

// The approved list in one piece.
Bytes ApprovedPacket(const std::string& list) {
  const uint32_t total = static_cast<uint32_t>(list.size()) + 1;
  return Packet(0x009C).u32(3).u32(total).u32(total).u32(0).text(list).u8(0);
}

Bytes ThumbnailPacket(unsigned width, unsigned height, unsigned interval) {
  return Packet(0x009B).u32(1).u16(width).u16(height).u16(interval).u8(16).u8(0).u8(0);
}

// What a session sends once the student has accepted it: a speculative login (empty name,
// the empty password scrambled to nothing), then the select.
std::vector<Bytes> Handshake() {
  return {Packet(0x0051).u16(0x0081).zeros(32).u8(0), Packet(0x0003).u16(20).zeros(8).zeros(5).text("20")};
}

std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// What a gateway answers: its open reply, one student machine for a browse, a two-column
// table for each directory query.
std::string GatewayAnswer(const fake_gateway::Message& m) {
  if (m.Has("CMD=OPEN")) return fake_gateway::Reply("CMD=OPEN_REPLY\n");
  if (m.Has("CMD=CTL_BROWSE")) {
    return fake_gateway::Reply("CMD=BROWSE_REPLY\nCLIENT_NAME=pc1\nCLIENT_IP_ADDRESS=>127.0.0.5\n");
  }
  for (const char* query : {"SCHOOLS", "CLASSES", "STUDENTS", "TEACHERS"}) {
    if (m.Has(std::string("CMD=CTL_GET") + query)) {
      return fake_gateway::Reply(std::string("CMD=GET") + query + "_REPLY\nCOLUMNS=Name,Id\nNorth\t1\nSouth\t2\n\n");
    }
  }
  return "";
}

// One event the page must get: its code and whole text. In the text, {N} stands for the
// event's own id and {X} for an id kept earlier under X; `keep` names the id this event makes.
struct ExpectedEvent {
  int nc;
  std::string text;
  std::string keep;
};

struct Route {
  std::string command;  // with {X} for ids kept earlier
  std::vector<ExpectedEvent> events;
  int peer;  // which student (0 or 1) receives `packets`
  std::vector<Bytes> packets;
  std::vector<std::string> gatewayLines;
  std::function<void(std::map<std::string, std::string>&)> check;
};

class CommandRoutesTest : public ControllerTest {
 protected:
  // The text with {X} replaced by the id kept under X and, when `own` is given, {N} by it.
  std::string Expand(std::string text, const std::string& own = "") {
    std::map<std::string, std::string> ids = ids_;
    if (!own.empty()) ids["N"] = own;
    for (const auto& id : ids) {
      const std::string key = "{" + id.first + "}";
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), id.second);
    }
    return text;
  }

  void Run(const Route& route) {
    const std::string command = Expand(route.command);
    SCOPED_TRACE(command);
    StudentPeer& peer = route.peer == 0 ? first_ : second_;
    const size_t fromPost = browser_.posts().size();
    size_t fromPacket = peer.packets().size();
    Send(command);

    for (const ExpectedEvent& expected : route.events) {
      // The event is told by its code and, when the row knows it, its id.
      const std::string id = Expand(IdOf(expected.text));
      Event event;
      ASSERT_TRUE(browser_.WaitForEvent(
          [&](const Event& e) { return e.nc == expected.nc && (id == "{N}" || std::to_string(e.id) == id); },
          &event, fromPost))
          << "no event " << expected.nc << " for " << id;
      EXPECT_EQ(Expand(expected.text, std::to_string(event.id)), event.text);
      if (!expected.keep.empty()) ids_[expected.keep] = std::to_string(event.id);
    }
    for (const Bytes& packet : route.packets) {
      const int at = peer.WaitForPacketFrom(fromPacket, [&](const Bytes& p) { return p == packet; });
      ASSERT_GE(at, 0) << "the student did not receive " << testing::PrintToString(packet) << " but "
                       << testing::PrintToString(peer.packets());
      fromPacket = static_cast<size_t>(at) + 1;
    }
    for (const std::string& line : route.gatewayLines) {
      EXPECT_TRUE(gateway_.WaitForLine(line)) << "the gateway did not receive " << line;
    }
    if (route.check) route.check(ids_);
  }

  int Id(const std::string& name) { return std::stoi(ids_[name]); }

  // The "ID" an event text names.
  static std::string IdOf(const std::string& text) {
    const std::string key = "\"ID\":\"";
    const size_t start = text.find(key) + key.size();
    return text.substr(start, text.find('"', start) - start);
  }

  StudentPeer first_;
  StudentPeer second_;
  fake_gateway::FakeGateway gateway_{GatewayAnswer};
  std::map<std::string, std::string> ids_;
};

TEST_F(CommandRoutesTest, EveryCommandReachesWhatItDrives) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const std::string icon = "icon";  // base64: aWNvbg==
  testing_http::Server iconSite(
      [&](const testing_http::Request& r) {
        return r.Target() == "/favicon.ico" ? testing_http::Response("200 OK", "Content-Type: image/x-icon\r\n", icon)
                                            : testing_http::NotFound();
      },
      true);
  controller().m_webIconLoader.SetPortForTesting(iconSite.port());

  const std::string port1 = std::to_string(first_.port()), port2 = std::to_string(second_.port());
  const std::string gateway = "{\"Gateway\":\"127.0.0.1\",\"Port\":" + std::to_string(gateway_.port());
  auto table = [](const std::string& nc, const std::string& id) {
    return "{\"NC\":\"" + nc + "\",\"ID\":\"" + id + "\",\"Data\":[{\"Name\":\"North\",\"Id\":\"1\"},"
           "{\"Name\":\"South\",\"Id\":\"2\"}]}";
  };
  auto connected = [](const std::string& id, const std::string& address) {
    return "{\"NC\":\"4\",\"ID\":\"{" + id + "}\",\"Data\":{\"Connected\":\"1\",\"Name\":\"pupil-pc\",\"IPAddress\":\"" +
           address + "\",\"UserName\":\"\",\"ProductCode\":\"\"}}";
  };
  auto survey = [this](const std::string& id) {
    boost::shared_ptr<korvath::IGettable> values =
        boost::dynamic_pointer_cast<korvath::IGettable>(RAZivavIzevevazid::surveys()->getSurvey(Id(id)));
    return values ? values->getTaggedVal(korvath::tagSurvey, std::string("<none>")) : std::string("<no survey>");
  };
  const std::string resultText = "2\t1\tQ?\tYes\n1";

  const std::vector<Route> routes = {
      {"start:0:{\"UserName\":\"teacher1\",\"OperatorName\":\"Ms T\"}", {}, 0, {}, {},
       [this](std::map<std::string, std::string>&) {
         EXPECT_TRUE(instance_->startCalled());
         EXPECT_EQ(korvath::core::name(korvath::kUserName), "teacher1");
         EXPECT_EQ(korvath::core::name(korvath::kOperatorName), kOperator);
         EXPECT_EQ(korvath::core::getSessions(), boost::static_pointer_cast<korvath::CObject>(controller().m_sessionManager));
       }},
      {"update:{\"UserName\":\"teacher2\"}", {}, 0, {}, {},
       [](std::map<std::string, std::string>&) { EXPECT_EQ(korvath::core::name(korvath::kUserName), "teacher2"); }},
      {"activateLog:0:0", {}, 0, {}, {},
       [this](std::map<std::string, std::string>&) { EXPECT_FALSE(controller().m_logger->IsLogActive()); }},
      {"connectClient:127.0.0.1:" + port1,
       {{1, "{\"NC\":\"1\",\"ID\":\"{N}\",\"Data\":\"{\\\"ipAddress\\\":\\\"127.0.0.1\\\"}\"}", "S"},
        {4, connected("S", "127.0.0.1:" + port1), ""}},
       0, Handshake(), {}, nullptr},
      {"createSession:{\"ipAddress\":\"127.0.0.1\",\"Port\":" + port2 + ",\"Name\":\"pc2\"}",
       {{1, "{\"NC\":\"1\",\"ID\":\"{N}\",\"Data\":\"{\\\"ipAddress\\\":\\\"127.0.0.1\\\"}\"}", "S2"},
        {4, connected("S2", "127.0.0.1"), ""}},
       1, Handshake(), {}, nullptr},

      {"sendMessage:{S}:Hi: there", {}, 0, {MessagePacket("Hi: there", 0)}, {}, nullptr},
      {"sendMessageEx:{S}:30:hi", {}, 0, {MessagePacket("hi", 30)}, {}, nullptr},
      {"json:{S}:{\"a\":\"b:c\"}", {}, 0, {Packet(0x00EB).u8(0).u8(0).text("{\"a\":\"b:c\"}")}, {}, nullptr},
      {"sendURL:{S}:http://example.test/page", {}, 0, {PluginPacket(1, "http://example.test/page")}, {}, nullptr},
      {"sendActionCommand:{S}:2", {}, 0, {Packet(0x002D).u16(4)}, {}, nullptr},
      {"lockClient:{S}", {}, 0, {Packet(0x0007).u16(0x0806).u16(0)}, {}, nullptr},
      {"unlockClient:{S}", {}, 0, {Packet(0x0007).u16(0x0002).u16(0)}, {}, nullptr},
      {"setThumbnail:{S}:160:120:5", {}, 0, {ThumbnailPacket(160, 120, 5)}, {}, nullptr},
      {"setThumbnailOff:{S}", {}, 0, {ThumbnailPacket(160, 120, 0)}, {}, nullptr},
      {"studentRegister:{S}:{\"FlagUserName\":1,\"LessonTitle\":\"Math\"}", {}, 0,
       {Packet(0x00A2).u32(0x280).u16(1).text("Math").u8(0)}, {}, nullptr},
      {"cancelRegister:{S}", {}, 0, {Packet(0x00A3)}, {}, nullptr},
      {"setWebFilter:*.blocked.test", {}, 0, {PluginPacket(5, "*.blocked.test")}, {}, nullptr},
      {"setApprovedWebList:a.test;b.test", {}, 0, {ApprovedPacket("a.test;b.test")}, {}, nullptr},
      {"sendWebFilter:{S2}", {}, 1, {PluginPacket(5, "*.blocked.test")}, {}, nullptr},
      {"sendApprovedWebList:{S}", {}, 0, {ApprovedPacket("a.test;b.test")}, {}, nullptr},

      {"createChat:0:lesson", {{20, "{\"NC\":\"20\",\"ID\":\"{N}\"}", "C"}}, 0, {}, {}, nullptr},
      {"inviteToChat:{C}:{S}", {}, 0, {ChatPacket(1, kOperator, "")}, {}, nullptr},
      {"IsSessionChatting:{S}:{C}", {{24, "{\"NC\":\"24\",\"ID\":\"{S}\",\"ChatID\":\"{C}\",\"Data\":\"1\"}", ""}}, 0,
       {}, {}, nullptr},
      {"sendChat:{C}:hello all", {}, 0, {ChatPacket(4, kOperator, "hello all")}, {}, nullptr},
      {"ejectFromChat:{C}:{S}", {}, 0, {ChatPacket(5, "", "")}, {}, nullptr},
      {"inviteToChat:{C}:{S}", {}, 0, {ChatPacket(1, kOperator, "")}, {}, nullptr},
      {"ejectAllFromChat:{C}", {}, 0, {ChatPacket(5, "", "")}, {}, nullptr},
      {"inviteToChat:{C}:{S}", {}, 0, {ChatPacket(1, kOperator, "")}, {}, nullptr},
      {"closeChat:{C}", {}, 0, {ChatPacket(5, "", "")}, {}, nullptr},

      {"createSurvey:0:Q?\tYes,No", {{40, "{\"NC\":\"40\",\"ID\":\"{N}\"}", "V"}}, 0, {}, {},
       [&](std::map<std::string, std::string>&) { EXPECT_EQ(survey("V"), "Q?\tYes,No"); }},
      // Adding a student shows only in what the survey sends next.
      {"addSessionToSurvey:{V}:{S}", {}, 0, {}, {}, nullptr},
      {"sendSurvey:{V}", {}, 0, {Packet(0x0094).u16(0).text("Q?\tYes,No").u8(0)}, {}, nullptr},
      {"displaySurveyResults:{V}:" + resultText, {}, 0, {Packet(0x00B3).text(resultText).u32(0).u32(2)}, {},
       nullptr},
      {"closeSurvey:{V}", {}, 0, {Packet(0x0094).u16(0).u8(0).u8(0), Packet(0x00B3).u8(0).u32(1).u32(2)}, {},
       nullptr},
      {"createSurveyList:0:5:Q2", {{40, "{\"NC\":\"40\",\"ID\":\"{N}\"}", "V2"}}, 0, {}, {},
       [&](std::map<std::string, std::string>& ids) {
         EXPECT_NE(ids["V2"], ids["V"]);
         EXPECT_EQ(survey("V2"), "Q2");
       }},

      {"getWebIcon:127.0.0.1",
       {{70, "{\"NC\":\"70\",\"ID\":\"0\",\"Data\":{\"Address\":\"127.0.0.1\",\"Icon\":\"aWNvbg==\"}}", ""}}, 0, {}, {},
       nullptr},

      {"browseGateway:" + gateway + "}",
       {{1, "{\"NC\":\"1\",\"ID\":\"{N}\",\"Data\":\"" + Quoted(gateway + "}") + "\"}", "B"},
        {60, "{\"NC\":\"60\",\"ID\":\"{B}\",\"Data\":[{\"ClientName\":\"pc1\",\"IPAddress\":\"127.0.0.5\"}]}", ""}},
       0, {}, {"CMD=CTL_BROWSE"}, nullptr},
      {"publishRoom:" + gateway + ",\"Room\":\"r1\"}",
       {{1, "{\"NC\":\"1\",\"ID\":\"{N}\",\"Data\":\"{\\\"gateway\\\":\\\"127.0.0.1\\\",\\\"room\\\":\\\"r1\\\","
            "\\\"publishRoom\\\":\\\"1\\\"}\"}",
         "R"},
        {4, "{\"NC\":\"4\",\"ID\":\"{R}\",\"Data\":{\"Connected\":\"1\",\"IPAddress\":\"127.0.0.1\",\"PublishRoom\":\"1\"}}",
         ""}},
       0, {}, {"CMD=PUBLISHSERVICE", "CSPEC=r1", "Name=Ms T"}, nullptr},
      {"getSchools:" + gateway + "}", {{121, table("121", "{N}"), ""}}, 0, {}, {"CMD=CTL_GETSCHOOLS"}, nullptr},
      {"getClasses:" + gateway + ",\"USER\":\"t1\"}", {{122, table("122", "{N}"), ""}}, 0, {},
       {"CMD=CTL_GETCLASSES", "USER=t1"}, nullptr},
      {"getStudents:" + gateway + ",\"CLASSID\":\"42\"}", {{123, table("123", "{N}"), ""}}, 0, {},
       {"CMD=CTL_GETSTUDENTS", "CLASSID=42"}, nullptr},
      {"getTeachers:" + gateway + ",\"SCHOOL\":\"s:1\"}", {{124, table("124", "{N}"), ""}}, 0, {},
       {"CMD=CTL_GETTEACHERS", "SCHOOL=s:1"}, nullptr},

      {"closeSession:{S}", {}, 0, {}, {},
       [&](std::map<std::string, std::string>&) {
         EXPECT_TRUE(first_.WaitForClose());
         EXPECT_TRUE(controller().m_sessionManager->FindSession(Id("S2"))) << "only the one session ends";
       }},
  };
  for (const Route& route : routes) {
    Run(route);
    if (HasFatalFailure()) return;
  }
}

// A web list sent to one session reaches that session and no other; a list never set, a
// session that is not there, and the id 0 (which names no session) send nothing. Whatever
// was sent before a list set for the whole class has reached each student once that list
// has: both leave on the web-list holder's thread, in order.
TEST_F(CommandRoutesTest, AWebListSentToOneSessionReachesThatSessionAlone) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // Alone in its process: no list has been set yet.
  ASSERT_FALSE(RAZivavIzevevazid::webs());
  Start();
  ids_["S"] = std::to_string(Connect(first_));
  ids_["S2"] = std::to_string(Connect(second_));
  // The web-list packets a student has received, in order.
  auto webLists = [](StudentPeer& peer) {
    std::vector<Bytes> lists;
    for (const Bytes& packet : peer.packets()) {
      const unsigned command = packet.size() >= 2 ? student_peer::U16(packet, 0) : 0;
      if (command == 0x0096 || command == 0x009C) lists.push_back(packet);
    }
    return lists;
  };
  // Sends the commands, then `barrier` to the whole class, and waits until both students have it.
  auto sendThen = [&](const std::vector<std::string>& commands, const Bytes& barrier, const std::string& text) {
    const size_t from1 = first_.packets().size(), from2 = second_.packets().size();
    for (const std::string& command : commands) Send(Expand(command));
    Send(text);
    EXPECT_GE(first_.WaitForPacketFrom(from1, [&](const Bytes& p) { return p == barrier; }), 0) << text;
    EXPECT_GE(second_.WaitForPacketFrom(from2, [&](const Bytes& p) { return p == barrier; }), 0) << text;
  };
  const Bytes filter1 = PluginPacket(5, "one.test"), filter2 = PluginPacket(5, "two.test");
  const Bytes approved = ApprovedPacket("a.test");

  // A list is read when its item runs, and a set takes effect at once: so no set below
  // changes a list that an item queued before it sends.
  sendThen({"sendWebFilter:{S2}", "sendApprovedWebList:{S2}"}, filter1, "setWebFilter:one.test");
  sendThen({"sendApprovedWebList:{S2}", "sendWebFilter:0", "sendWebFilter:" + std::to_string(0x7FFF0001),
            "sendWebFilter:{S2}"},
           filter1, "setWebFilter:one.test");
  sendThen({}, approved, "setApprovedWebList:a.test");
  sendThen({"sendApprovedWebList:{S}"}, filter2, "setWebFilter:two.test");

  EXPECT_EQ(webLists(first_), (std::vector<Bytes>{filter1, filter1, approved, approved, filter2}));
  EXPECT_EQ(webLists(second_), (std::vector<Bytes>{filter1, filter1, filter1, approved, filter2}));
}

}  // namespace
}  // namespace controller_test
