// Secrets kept off the console: the masking itself, checked against the engine's own JSON
// reader, and the stdio host's echo of every command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/console_text.h"
#include "host/secret_mask.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

struct MaskCase {
  std::string text;
  std::string shown;  // empty: unchanged
};

const MaskCase kMaskCases[] = {
    {R"(publishRoom:{"Gateway":"10.0.0.1","Password":"s3cret","Room":"r1"})",
     R"(publishRoom:{"Gateway":"10.0.0.1","Password":"********","Room":"r1"})"},
    {R"(connectClient:{"ipAddress":"10.0.0.5","Gateway":"10.0.0.1","password":"pw"})",
     R"(connectClient:{"ipAddress":"10.0.0.5","Gateway":"10.0.0.1","password":"********"})"},
    // Escapes in the value and in the name; any case.
    {R"(browseGateway:{"Gateway":"10.0.0.1","PASSWORD" : "a\"b\\"})",
     R"(browseGateway:{"Gateway":"10.0.0.1","PASSWORD" : "********"})"},
    {R"(getSchools:{"P\u0061ssWord":"x"})", R"(getSchools:{"P\u0061ssWord":"********"})"},
    // Comments, where the engine's reader allows them; a quote inside one is no string.
    {R"(getClasses:{/*"*/"Password"/*:*/:// "x"
"y","USER":"u"})",
     R"(getClasses:{/*"*/"Password"/*:*/:// "x"
"********","USER":"u"})"},
    // Values of every kind, and every member of that name.
    {R"(getStudents:{"Password":1234,"CLASSID":7})", R"(getStudents:{"Password":"********","CLASSID":7})"},
    {R"(getTeachers:{"Password":true,"password":null})", R"(getTeachers:{"Password":"********","password":"********"})"},
    {R"(start:0:{"Password":{"a":"}"},"UserName":"t"})", R"(start:0:{"Password":"********","UserName":"t"})"},
    {R"(publishRoom:{"Password":["x",{"y":"]"}],"Room":"r"})", R"(publishRoom:{"Password":"********","Room":"r"})"},
    // A text cut short hides all that follows.
    {R"(publishRoom:{"Password":"abc)", R"(publishRoom:{"Password":"********")"},
    {R"(publishRoom:{"Password":{"a":"b)", R"(publishRoom:{"Password":"********")"},
    // No secret: free text, another member, the word as a value or inside a string.
    {"sendMessage:65536:my password is x", ""},
    {R"(sendChat:196608:"Password")", ""},
    {R"(publishRoom:{"Passwords":"x","Room":"Password"})", ""},
    {R"(publishRoom:{"Room":"\"Password\":\"x"})", ""},
    {R"(json:65536:{"a":"// \"Password\":1"})", ""},
    {"", ""},
};

TEST(HostSecretMask, EveryPasswordMemberIsMaskedAndNothingElseChanges) {
  for (const MaskCase& c : kMaskCases) {
    const std::string expected = c.shown.empty() ? c.text : c.shown;
    EXPECT_EQ(host::MaskSecrets(c.text), expected) << c.text;
    std::string masked = "untouched";
    EXPECT_EQ(host::MaskSecrets(c.text, &masked), !c.shown.empty()) << c.text;
    if (c.shown.empty()) {
      EXPECT_EQ(masked, "untouched");
    }
  }
}

// The engine's JSON reader, as it reads a command's object.
bool ReadObject(const std::string& text, Json::Value* root) {
  const size_t brace = text.find('{');
  Json::Reader reader;
  return brace != std::string::npos && reader.parse(text.substr(brace), *root, false) && root->isObject();
}

bool IsPasswordName(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "password";
}

// What the engine reads of a masked text: every password member is "********", every other
// member as it was.
TEST(HostSecretMask, TheEngineReadsTheMaskInPlaceOfEverySecretAndTheRestAsItWas) {
  int read = 0;
  for (const MaskCase& c : kMaskCases) {
    Json::Value before, after;
    if (!ReadObject(c.text, &before)) continue;
    ++read;
    ASSERT_TRUE(ReadObject(host::MaskSecrets(c.text), &after)) << c.text;
    ASSERT_EQ(after.getMemberNames(), before.getMemberNames()) << c.text;
    for (const std::string& name : before.getMemberNames()) {
      if (IsPasswordName(name)) {
        EXPECT_EQ(after[name], Json::Value("********")) << c.text;
      } else {
        EXPECT_EQ(after[name], before[name]) << c.text;
      }
    }
  }
  EXPECT_GE(read, 10);
}

TEST(HostSecretMask, TheConsoleLineOfACommandShowsItMasked) {
  EXPECT_EQ(host::ConsoleLine(PP_LOGLEVEL_LOG, pp::Var(R"(publishRoom:{"Password":"x","Room":"r"})")),
            R"([LOG] publishRoom:{"Password":"********","Room":"r"})");
  // A command that needs quoting is masked before it is quoted.
  EXPECT_EQ(host::ConsoleLine(PP_LOGLEVEL_LOG, pp::Var("publishRoom:{\"Password\":\"x\",\n\"Room\":\"r\"}")),
            R"([LOG] "publishRoom:{\"Password\":\"********\",\n\"Room\":\"r\"}")");
  EXPECT_EQ(host::ConsoleLine(PP_LOGLEVEL_WARNING, pp::Var("lockClient:65536")), "[WARNING] lockClient:65536");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stdio host, with `input` on its standard input: its standard error once it has ended.
bool RunStdioHost(const std::string& input, std::string* err) {
  char dir[] = "/tmp/tutor_secret_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string in = std::string(dir) + "/in", errPath = std::string(dir) + "/err";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = KORVATH_HOST_PROGRAM;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid;
  bool ended = false;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    ended = test_support::WaitForChild(pid, &status, test_support::kGenerousWaitMs) && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  *err = ReadFile(errPath);
  unlink(in.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return ended;
}

// Before `start` the engine runs none of these (nothing reaches a network), yet echoes each.
TEST(HostProgram, TheEchoOfACommandMasksItsPassword) {
  const std::string input =
      "publishRoom:{\"Gateway\":\"127.0.0.1\",\"Password\":\"pw-room\"}\n"
      "\"connectClient:{\\\"Gateway\\\":\\\"127.0.0.1\\\",\\n\\\"password\\\":\\\"pw-connect\\\"}\"\n"
      "getSchools:{\"Gateway\":\"127.0.0.1\",\"Pass\\u0077ord\":\"pw-schools\"}\n";
  std::string err;
  ASSERT_TRUE(RunStdioHost(input, &err)) << err;
  EXPECT_EQ(err,
            "[LOG] publishRoom:{\"Gateway\":\"127.0.0.1\",\"Password\":\"********\"}\n"
            "[LOG] \"connectClient:{\\\"Gateway\\\":\\\"127.0.0.1\\\",\\n\\\"password\\\":\\\"********\\\"}\"\n"
            "[LOG] getSchools:{\"Gateway\":\"127.0.0.1\",\"Pass\\u0077ord\":\"********\"}\n");
}

}  // namespace
