/*
 * Pins the JSON text of the events a page receives. Tables pair inputs with the exact text
 * expected: whole events, string escaping, and the two ways a student's text becomes "Data",
 * inserted as received or written again after a parse. Inputs from the tables, further hostile
 * values and two seeded generators then go through the builders, and the results must parse in
 * JsonCpp's strict mode and in a Python script run as a child process over a file of hex lines.
 */
#include "plugin/page/QLWebmessage.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/python_oracle.h"

namespace {

using M = QLWebMessage;
using Names = std::vector<std::string>;

// The three ids differ, so an event that puts the session's id where the chat's or survey's
// belongs cannot match: joining a chat must give "ID" 65536 and "Data" 131072, not the reverse.
const int kSession = 65536;
const int kChat = 131072;
const int kSurvey = 196608;

struct Case {
  const char* name;
  std::string actual;
  std::string expected;
};

const unsigned char kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Seven bytes leave a last Base64 group of one and so two padding signs, where the eight bytes
// above leave a group of two and one sign. The encoded text /9j/4AAQ+w== also holds both / and +,
// neither of which may be escaped on its way into "Data".
const unsigned char kJpegStart[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFB};

// Every event the page receives, built the way its writer builds it.
std::vector<Case> EventCases() {
  // The list form of CreateSubMessage builds one object per row from a list of names and a list of
  // values. The brackets and commas of the array are the caller's to add, and the joined text must
  // be strict JSON to be inserted as an array.
  const std::vector<std::string> schoolColumns = {"SCHOOL_ID", "SCHOOL_NAME"};
  return {
      {"1 direct connect", M::GetMessage(1, kSession, M::CreateSubMessage("ipAddress", "10.1.2.3"), true),
       R"({"NC":"1","ID":"65536","Data":"{\"ipAddress\":\"10.1.2.3\"}"})"},
      {"1 connect through a gateway",
       M::GetMessage(1, kSession, M::CreateSubMessage("gateway", "gw.school", "ipAddress", "10.1.2.3"), true),
       R"({"NC":"1","ID":"65536","Data":"{\"gateway\":\"gw.school\",\"ipAddress\":\"10.1.2.3\"}"})"},
      {"1 student announced by a gateway",
       M::GetMessage(1, kSession,
                     M::CreateSubMessage("gateway", "gw", "ipAddress", "10.1.2.4", "autoConnect", "1"), true),
       R"({"NC":"1","ID":"65536","Data":"{\"gateway\":\"gw\",\"ipAddress\":\"10.1.2.4\",\"autoConnect\":\"1\"}"})"},
      {"1 published room",
       M::GetMessage(1, kSession, M::CreateSubMessage("gateway", "gw", "room", "Room 4", "publishRoom", "1"), true),
       R"({"NC":"1","ID":"65536","Data":"{\"gateway\":\"gw\",\"room\":\"Room 4\",\"publishRoom\":\"1\"}"})"},
      {"1 gateway browse", M::GetMessage(1, kSession, R"({"gateway":"gw.school"})", true),
       R"({"NC":"1","ID":"65536","Data":"{\"gateway\":\"gw.school\"}"})"},
      {"3 address not IPv4", M::GetMessage(3, kSession, -106), R"({"NC":"3","ID":"65536","Data":"-106"})"},
      {"4 student connected",
       M::GetMessageWithObject(4, kSession,
                               M::CreateSubMessage("Connected", "1", "Name", "PC-07", "IPAddress", "10.1.2.3",
                                                   "UserName", "ann", "ProductCode", "12")),
       R"({"NC":"4","ID":"65536","Data":{"Connected":"1","Name":"PC-07","IPAddress":"10.1.2.3","UserName":"ann","ProductCode":"12"}})"},
      {"4 product code 0",
       M::GetMessageWithObject(4, kSession,
                               M::CreateSubMessage("Connected", "1", "Name", "PC-07", "IPAddress", "10.1.2.3",
                                                   "UserName", "ann", "ProductCode", "")),
       R"({"NC":"4","ID":"65536","Data":{"Connected":"1","Name":"PC-07","IPAddress":"10.1.2.3","UserName":"ann","ProductCode":""}})"},
      {"4 gateway open with a mode",
       M::GetMessageWithObject(4, kSession,
                               M::CreateSubMessage("Connected", "1", "IPAddress", "gw.school", "GetSchools", "1")),
       R"({"NC":"4","ID":"65536","Data":{"Connected":"1","IPAddress":"gw.school","GetSchools":"1"}})"},
      {"4 gateway open without a mode",
       M::GetMessageWithObject(4, kSession, M::CreateSubMessage("Connected", "1", "IPAddress", "gw.school")),
       R"({"NC":"4","ID":"65536","Data":{"Connected":"1","IPAddress":"gw.school"}})"},
      {"5 rejected", M::GetMessage(5, kSession, 2), R"({"NC":"5","ID":"65536","Data":"2"})"},
      {"6 thumbnail", M::GetMessage(6, kSession, "iVBORw0KGgo=", "width", 64, "height", 48, false, false),
       R"({"NC":"6","ID":"65536","width":"64","height":"48","Data":"iVBORw0KGgo="})"},
      {"6 thumbnail from its image", M::GetImageMessage(6, kSession, 64, 48, kPngSignature, 8),
       R"({"NC":"6","ID":"65536","width":"64","height":"48","Data":"iVBORw0KGgo="})"},
      {"6 thumbnail of no bytes", M::GetImageMessage(6, kSession, 0, 0, nullptr, 0),
       R"({"NC":"6","ID":"65536","width":"0","height":"0","Data":""})"},
      {"8 registration, three members",
       M::GetMessageWithObject(8, kSession,
                               M::CreateSubMessage("userName", "ann", "firstName", "Ann", "lastName", "Lee")),
       R"({"NC":"8","ID":"65536","Data":{"userName":"ann","firstName":"Ann","lastName":"Lee"}})"},
      {"8 registration, five members",
       M::GetMessageWithObject(8, kSession,
                               M::CreateSubMessage("userName", "ann", "firstName", "Ann", "lastName", "Lee",
                                                   "className", "3B", "studentID", "")),
       R"({"NC":"8","ID":"65536","Data":{"userName":"ann","firstName":"Ann","lastName":"Lee","className":"3B","studentID":""}})"},
      {"9 gateway failure",
       M::GetMessageWithObject(9, kSession, M::CreateSubMessage("Gateway", "gw.school", "Failure", "2")),
       R"({"NC":"9","ID":"65536","Data":{"Gateway":"gw.school","Failure":"2"}})"},
      {"11 image file", M::GetMessage(11, kSession, "/9j/4AAQ+w==", true),
       R"({"NC":"11","ID":"65536","Data":"/9j/4AAQ+w=="})"},
      {"11 image file from its bytes", M::GetImageMessage(11, kSession, kJpegStart, 7),
       R"({"NC":"11","ID":"65536","Data":"/9j/4AAQ+w=="})"},
      {"12 system information", M::GetMessageWithObject(12, kSession, M::CreateSubMessage("Platform", "3")),
       R"({"NC":"12","ID":"65536","Data":{"Platform":"3"}})"},
      {"20 chat created", M::GetMessage(20, kChat), R"({"NC":"20","ID":"131072"})"},
      {"21 chat joined", M::GetMessage(21, kSession, kChat), R"({"NC":"21","ID":"65536","Data":"131072"})"},
      {"22 chat left", M::GetMessage(22, kSession, kChat), R"({"NC":"22","ID":"65536","Data":"131072"})"},
      {"23 chat line",
       M::GetMessage(23, kSession, M::CreateSubMessage("Name", "Ann", "Msg", "hello"), "ChatID", kChat, true, true),
       R"({"NC":"23","ID":"65536","ChatID":"131072","Data":{"Name":"Ann","Msg":"hello"}})"},
      {"24 chatting", M::GetMessage(24, kSession, "1", "ChatID", kChat, false, true),
       R"({"NC":"24","ID":"65536","ChatID":"131072","Data":"1"})"},
      {"24 not chatting", M::GetMessage(24, kSession, "0", "ChatID", kChat, false, true),
       R"({"NC":"24","ID":"65536","ChatID":"131072","Data":"0"})"},
      {"30 gateway hung up", M::GetMessage(30, kSession), R"({"NC":"30","ID":"65536"})"},
      {"40 survey created", M::GetMessage(40, kSurvey), R"({"NC":"40","ID":"196608"})"},
      {"41 survey answer", M::GetMessage(41, kSession, "2", "SurveyID", kSurvey, false, true),
       R"({"NC":"41","ID":"65536","SurveyID":"196608","Data":"2"})"},
      {"60 machine list",
       M::GetMessageWithObject(60, kSession,
                               "[" + M::CreateSubMessage("ClientName", "PC-1", "IPAddress", "10.0.0.1") + "," +
                                   M::CreateSubMessage("ClientName", "PC-2", "IPAddress", "10.0.0.2") + "]"),
       R"({"NC":"60","ID":"65536","Data":[{"ClientName":"PC-1","IPAddress":"10.0.0.1"},{"ClientName":"PC-2","IPAddress":"10.0.0.2"}]})"},
      {"60 empty machine list", M::GetMessageWithObject(60, kSession, ""), R"({"NC":"60","ID":"65536","Data":""})"},
      {"70 icon loaded",
       M::GetMessageWithObject(70, 0, M::CreateSubMessage("Address", "www.example.org", "Icon", "AAABAAEAEBA=")),
       R"({"NC":"70","ID":"0","Data":{"Address":"www.example.org","Icon":"AAABAAEAEBA="}})"},
      {"71 web page",
       M::GetMessageWithObject(71, kSession,
                               M::CreateSubMessage("CMD", "1", "HWND", "4660", "URL", "http://example.org/a?b=1",
                                                   "Title", "Example")),
       R"({"NC":"71","ID":"65536","Data":{"CMD":"1","HWND":"4660","URL":"http://example.org/a?b=1","Title":"Example"}})"},
      {"80 help request",
       M::GetMessageWithObject(80, kSession, M::CreateSubMessage("Name", "Ann", "Message", "Help me")),
       R"({"NC":"80","ID":"65536","Data":{"Name":"Ann","Message":"Help me"}})"},
      {"80 help request without a name",
       M::GetMessageWithObject(80, kSession, M::CreateSubMessage("Message", "Help me")),
       R"({"NC":"80","ID":"65536","Data":{"Message":"Help me"}})"},
      {"81 help cancelled", M::GetMessage(81, kSession), R"({"NC":"81","ID":"65536"})"},
      {"100 socket error",
       M::GetMessageWithObject(100, kSession, M::CreateSubMessage("SocketError", "-2", "AdditionalError", "0")),
       R"({"NC":"100","ID":"65536","Data":{"SocketError":"-2","AdditionalError":"0"}})"},
      {"120 icon failed",
       M::GetMessageWithObject(120, 0, M::CreateSubMessage("Address", "www.example.org", "Reason", "3")),
       R"({"NC":"120","ID":"0","Data":{"Address":"www.example.org","Reason":"3"}})"},
      {"121 schools",
       M::GetMessageWithObject(121, kSession,
                               "[" + M::CreateSubMessage(schoolColumns, Names{"1", "North"}) + "," +
                                   M::CreateSubMessage(schoolColumns, Names{"2", "South"}) + "]"),
       R"({"NC":"121","ID":"65536","Data":[{"SCHOOL_ID":"1","SCHOOL_NAME":"North"},{"SCHOOL_ID":"2","SCHOOL_NAME":"South"}]})"},
      {"121 no schools", M::GetMessageWithObject(121, kSession, "[]"), R"({"NC":"121","ID":"65536","Data":[]})"},
      {"122 classes", M::GetMessageWithObject(122, kSession, "[" + M::CreateSubMessage(Names{"CLASS"}, Names{"3B"}) + "]"),
       R"({"NC":"122","ID":"65536","Data":[{"CLASS":"3B"}]})"},
      {"123 students", M::GetMessageWithObject(123, kSession, "[]"), R"({"NC":"123","ID":"65536","Data":[]})"},
      {"124 teachers",
       M::GetMessageWithObject(124, kSession, "[" + M::CreateSubMessage(Names{"NAME", "ROOM"}, Names{"Lee", "4"}) + "]"),
       R"({"NC":"124","ID":"65536","Data":[{"NAME":"Lee","ROOM":"4"}]})"},
      {"235 student JSON",
       M::GetMessageWithReceivedObject(235, kSession, R"({"type":"poll", "answers":[1,2.5e3,-0]})"),
       R"({"NC":"235","ID":"65536","Data":{"answers":[1,2500.0,-0],"type":"poll"}})"},
      {"235 empty student JSON", M::GetMessageWithReceivedObject(235, kSession, ""),
       R"({"NC":"235","ID":"65536","Data":""})"},
      {"ids print as signed 32-bit", M::GetMessage(INT_MIN, -1), R"({"NC":"-2147483648","ID":"-1"})"},
  };
}

// The escaping of CheckJSonString: input, then what it appends.
struct Escape {
  const char* name;
  std::string input;
  // Means different things in the tables that share this type: in EscapeCases the characters
  // appended, without quotes, in the other two the complete "Data" value, with its quotes when it
  // is a string.
  std::string expected;
};

const std::vector<Escape>& EscapeCases() {
  // Bytes that are not UTF-8 give one U+FFFD for each longest start of a valid sequence, not one
  // per byte. E4 B8 before z could have begun a three-byte character, so the pair counts once. C0
  // and AF can neither of them begin a character, so they count twice, and in ED A0 80 the A0 may
  // not follow ED, which makes three.
  static const std::vector<Escape> cases = {
      {"empty", "", ""},
      {"plain text untouched", "plain text 123 /<>", "plain text 123 /<>"},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return dropped", "a\r\nb\r", "a\\nb"},
      {"tab", "a\tb", "a\\u0009b"},
      {"NUL", std::string("a\0b", 3), "a\\u0000b"},
      {"other controls", "\x01\x08\x0c\x1f", "\\u0001\\u0008\\u000c\\u001f"},
      {"DEL is allowed", "\x7f", "\x7f"},
      {"UTF-8 two to four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"CP936 bytes passed through by a failed conversion", "\xd6\xd0\xce\xc4",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"lone continuation byte", "a\x80z", "a\xef\xbf\xbdz"},
      {"cut sequence counts once", "a\xe4\xb8z", "a\xef\xbf\xbdz"},
      {"cut sequence at the end", "a\xf0\x9f\x98", "a\xef\xbf\xbd"},
      {"overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"encoded surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"FF and FE", "\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"everything at once", "\"\\\n\r\t\xff", "\\\"\\\\\\n\\u0009\xef\xbf\xbd"},
  };
  return cases;
}

// "Data" meant as an object: the student's text, then the "Data" expected.
const std::vector<Escape>& ObjectCases() {
  // Only a complete object or array is inserted, with its white space and repeated names; whatever
  // fails is escaped into a string, so the event stays valid. Bare values fail too, though they
  // are legal JSON: 42 becomes "42". Bytes that are not UTF-8 inside a string do not make the text
  // fail: D6 D0 turn into two U+FFFD and the object is kept.
  static const std::vector<Escape> cases = {
      {"object", R"({"a":1})", R"({"a":1})"},
      {"array of every kind", R"([1,"x",true,false,null,{"b":[]},-1.5E+2])",
       R"([1,"x",true,false,null,{"b":[]},-1.5E+2])"},
      {"white space kept", " {\n\t\"a\" : [ 1 , 2 ]\r\n} ", " {\n\t\"a\" : [ 1 , 2 ]\r\n} "},
      {"duplicate names are JSON", R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {"escapes and a surrogate pair", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])",
       R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])"},
      {"empty containers", "[[],{}]", "[[],{}]"},
      {"bytes not UTF-8 inside a string", "{\"k\":\"\xd6\xd0\"}", "{\"k\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {"unterminated", R"({"a":1)", R"("{\"a\":1")"},
      {"text after the value", R"({"a":1} x)", R"("{\"a\":1} x")"},
      {"two values", "{}{}", R"("{}{}")"},
      {"comment", R"({"a":1}/*c*/)", R"("{\"a\":1}/*c*/")"},
      {"single quotes", "{'a':1}", R"("{'a':1}")"},
      {"trailing comma", "[1,]", R"("[1,]")"},
      {"leading zero", "[01]", R"("[01]")"},
      {"bare fraction point", "[1.]", R"("[1.]")"},
      {"no integer part", "[.5]", R"("[.5]")"},
      {"empty exponent", "[1e]", R"("[1e]")"},
      {"plus sign", "[+1]", R"("[+1]")"},
      {"NaN", "[NaN]", R"("[NaN]")"},
      {"Infinity", "[-Infinity]", R"("[-Infinity]")"},
      {"bare string", R"("text")", R"("\"text\"")"},
      {"bare number", "42", R"("42")"},
      {"raw tab inside a string", "[\"a\tb\"]", R"("[\"a\u0009b\"]")"},
      {"raw line feed inside a string", "[\"a\nb\"]", R"("[\"a\nb\"]")"},
      {"byte order mark", "\xef\xbb\xbf{}", "\"\xef\xbb\xbf{}\""},
      {"lone high surrogate", R"(["\ud800"])", R"("[\"\\ud800\"]")"},
      {"lone low surrogate", R"(["\udc00x"])", R"("[\"\\udc00x\"]")"},
      {"unknown escape", R"(["\x"])", R"("[\"\\x\"]")"},
      {"short unicode escape", R"(["\u12"])", R"("[\"\\u12\"]")"},
      {"NUL after the value", std::string("{}\0", 3), R"("{}\u0000")"},
      {"misspelt literal", "[tru]", R"("[tru]")"},
      {"missing colon", R"({"a" 1})", R"("{\"a\" 1}")"},
      {"number as member name", "{1:2}", R"("{1:2}")"},
      {"unbalanced brackets", "[}", R"("[}")"},
      {"not UTF-8 and not JSON", "\x80[]", "\"\xef\xbf\xbd[]\""},
  };
  return cases;
}

// Nested(2) is [[1]], so the text is 2 * depth + 1 bytes long. It holds nothing that needs
// escaping: turned into a string, it is the same text between quotes.
std::string Nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// What a student sends, then the "Data" of its event 235: objects and arrays
// written again without white space, the last of repeated names kept, members
// by name; anything else as a JSON string.
const std::vector<Escape>& ReceivedCases() {
  // Numbers lose their spelling in the parse: 2.5e3 returns as 2500.0. 12345678901234567890 still
  // fits an unsigned 64-bit integer and keeps its digits, while the number of 30 digits becomes a
  // double. 1e400 is beyond a double and 257 arrays are beyond the depth limit, so those texts
  // fall back to an escaped string. Names sort by byte, B (0x42) before a (0x61). The literal
  // "\x80" "A/\"]" is in two parts because A would otherwise be read as another hex digit.
  static const std::vector<Escape> cases = {
      {"white space", " {\n\t\"a\" : [ 1 , 2 ]\r\n} ", R"({"a":[1,2]})"},
      {"repeated names keep the last", R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
      {"members in order of their names", R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {"escaped controls stay escaped", R"(["a\tb\r\n\u0001\b\f"])", R"(["a\tb\r\n\u0001\b\f"])"},
      {"raw line feed inside a string", "[\"a\nb\"]", R"("[\"a\nb\"]")"},
      {"raw tab inside a string", "{\"k\":\"a\tb\"}", R"("{\"k\":\"a\u0009b\"}")"},
      {"unicode escapes decoded", R"(["\u00e9\ud83d\ude00\u0041\/"])", "[\"\xc3\xa9\xf0\x9f\x98\x80" "A/\"]"},
      {"NUL inside a string", R"({"\u0000":"\u0000"})", R"({"\u0000":"\u0000"})"},
      {"names escaped", R"({"a\"b":1,"t\u0009":2})", R"({"a\"b":1,"t\t":2})"},
      {"nested arrays", "[ [ 1 , [ 2 , [ ] ] ] , { } ]", "[[1,[2,[]]],{}]"},
      {"numbers as parsed", "[1.50,2.5e3,-0,1E2,-7,0.1,12345678901234567890,123456789012345678901234567890]",
       "[1.5,2500.0,-0,100.0,-7,0.1,12345678901234567890,1.2345678901234568e+29]"},
      {"negative zeros keep their sign", R"([-0,{"a":-0},0,-0.0,-0e0,-0E+1])", R"([-0,{"a":-0},0,-0.0,-0.0,-0.0])"},
      {"exponents as the C library writes them", "[1e-7,1E+2,1e16,1.5e300,2E-5]",
       "[1e-07,100.0,1e+16,1.5e+300,2e-05]"},
      {"literals", "[true,false,null]", "[true,false,null]"},
      {"bytes not UTF-8 inside a string", "{\"k\":\"\xd6\xd0\"}", "{\"k\":\"\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {"at the depth limit", Nested(256), Nested(256)},
      {"too deep", Nested(257), "\"" + Nested(257) + "\""},
      {"number out of range", "[1e400]", R"("[1e400]")"},
      {"lone surrogate", R"(["\ud800"])", R"("[\"\\ud800\"]")"},
      {"not JSON", "{'a':1}", R"("{'a':1}")"},
      {"bare number", "42", R"("42")"},
      {"empty", "", R"("")"},
  };
  return cases;
}

// Values that try to break out of their string.
std::vector<std::string> HostileTexts() {
  // Each of these could end or spoil its string if a builder wrote it raw. The 5000 quotes double
  // in length when escaped, and the C3 after 300 letters is a cut sequence at the very end of a
  // long text. The single NUL needs its explicit length, as the literal alone would give an empty
  // text.
  std::vector<std::string> texts = {
      "", "\"", "\\", "\"}", "\"]}", "\\\"", "\\u", "\\ud800", "\n\r\t", std::string("\0", 1),
      "\x01\x02\x1b\x1f", "\xff", "\xd6\xd0", "\xe4\xb8", "\xed\xa0\x80", "{\"a\":1", "[1,]", "</script>",
      "\xe2\x80\xa8\xe2\x80\xa9", "{}", "[]", std::string(5000, '"'), std::string(300, 'n') + "\xc3",
  };
  // A row added to one of the three tables is thereby tried in the builders' text slots as well,
  // where the result is not pinned but has to parse.
  for (const Escape& e : EscapeCases()) texts.push_back(e.input);
  for (const Escape& e : ObjectCases()) texts.push_back(e.input);
  for (const Escape& e : ReceivedCases()) texts.push_back(e.input);
  return texts;
}

// Every builder with the text in every text slot, under every flag.
std::vector<std::string> HostileEvents() {
  std::vector<std::string> out;
  for (const std::string& h : HostileTexts()) {
    // Both flags take both values, so one text gives sixteen events from the four calls in the
    // inner loop, two from the call after it and six from the calls below: twenty-four in all.
    for (bool a : {false, true}) {
      for (bool b : {false, true}) {
        out.push_back(M::GetMessage(23, kSession, h, h, h, a, b));
        out.push_back(M::GetMessage(23, kSession, h, h, -7, a, b));
        out.push_back(M::GetMessage(6, kSession, h, h, h, h, h, a, b));
        out.push_back(M::GetMessage(6, kSession, h, h, 1, h, 2, a, b));
      }
      out.push_back(M::GetMessage(11, kSession, h, a));
    }
    out.push_back(M::GetMessageWithObject(235, kSession, h));
    out.push_back(M::GetMessageWithReceivedObject(235, kSession, h));
    out.push_back(M::GetMessageWithObject(4, kSession, M::CreateSubMessage(h, h)));
    out.push_back(M::GetMessageWithObject(4, kSession, M::CreateSubMessage(h, h, h, h, h, h, h, h, h, h)));
    out.push_back(M::GetMessageWithObject(121, kSession, "[" + M::CreateSubMessage(Names{h, h}, Names{h}) + "]"));
    // The text is escaped twice, as a value of the inner object and again when that object becomes
    // the string "Data". A quote turns into \" and then into \\\".
    out.push_back(M::GetMessage(1, kSession, M::CreateSubMessage("gateway", h, "ipAddress", h), true));
  }
  // 255, 256 and 257 surround the limit that ReceivedCases pins at 256 for a parsed text. The last
  // depth makes 200001 bytes, which have to come out as a string, since a reader with a depth
  // limit of its own would refuse them as arrays.
  for (int depth : {100, 255, 256, 257, 300, 100000}) {
    out.push_back(M::GetMessageWithObject(235, kSession, Nested(depth)));
    out.push_back(M::GetMessageWithReceivedObject(235, kSession, Nested(depth)));
  }
  return out;
}

// Random bytes weighted towards the ones that matter to JSON and UTF-8.
std::vector<std::string> RandomTexts() {
  // The length 19 takes in the NUL at the end. With the 13 ordinary characters behind it the
  // alphabet has 32 entries, so on average 19 draws in 32 give a quote, a backslash, a control
  // byte or a byte above 7E.
  const std::string alphabet = std::string("\"\\\n\r\t\x01\x1f\x7f\x80\xbf\xc2\xc3\xe0\xe4\xed\xf0\xf4\xff\0", 19) +
                               "aZ09 {}[]:,u/";
  // The fixed seed and plain remainders give the same texts on every run and platform: the
  // standard fixes the output of mt19937 but not that of its distributions. A failure can thus be
  // repeated, and each caller gets the same list.
  std::mt19937 random(20240611);
  std::vector<std::string> texts;
  for (int n = 0; n < 400; ++n) {
    std::string t(random() % 40, ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    texts.push_back(t);
  }
  return texts;
}

// Near-JSON built from tokens: mostly what a student's page might send, some of it broken.
std::vector<std::string> RandomJsonish() {
  const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"k\"", ":", ",", "1", "0", "-", "e", ".", "5",
                                           "true", "null", "\"", "\\", "\\u", "d800", "\\udc00", " ", "\n",
                                           "\"a\\\"b\"", "\"\xff\"", "\t", "\"\t\""};
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int n = 0; n < 1500; ++n) {
    // Starts with a bracket because a bare value is refused whatever follows. Up to eleven tokens
    // come after it and nothing closes the bracket, so a valid text arises only when the matching
    // one is drawn.
    std::string t = random() % 2 ? "{" : "[";
    const int count = static_cast<int>(random() % 12);
    for (int k = 0; k < count; ++k) t += tokens[random() % tokens.size()];
    texts.push_back(t);
  }
  return texts;
}

::testing::AssertionResult JsonLibraryParses(const std::string& text) {
  // JsonCpp returns false for a syntax error but throws when the nesting passes its stack limit,
  // so both are turned into a failure that shows the text.
  try {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;  // legal JSON; one case sends duplicates on purpose
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      // Cut to 300 bytes, as an event can be some 200000 bytes long.
      return ::testing::AssertionFailure() << errors << " in " << text.substr(0, 300);
    }
    // isObject has to come first, because looking up a member name in an array throws. In an
    // object a missing name gives null, which is no string, so absence fails as well; so does an
    // id written as a number.
    if (!root.isObject() || !root["NC"].isString() || !root["ID"].isString()) {
      return ::testing::AssertionFailure() << "not an event: " << text.substr(0, 300);
    }
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what() << " in " << text.substr(0, 300);
  }
  return ::testing::AssertionSuccess();
}

using oracle::toHex;

// Built anew at each call, yet equal each time because the generators are seeded, so JsonCpp and
// Python judge the same events.
std::vector<std::string> AllEventTexts() {
  std::vector<std::string> all;
  for (const Case& c : EventCases()) all.push_back(c.actual);
  for (const std::string& e : HostileEvents()) all.push_back(e);
  for (const std::string& t : RandomTexts()) {
    all.push_back(M::GetMessageWithObject(235, kSession, t));
    all.push_back(M::GetMessage(24, kSession, t, "ChatID", t, false, false));
  }
  for (const std::string& t : RandomJsonish()) all.push_back(M::GetMessageWithObject(235, kSession, t));
  return all;
}

TEST(QLWebMessage, EveryEventHasItsExactText) {
  for (const Case& c : EventCases()) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

TEST(QLWebMessage, CheckJSonStringEscapesAndAppends) {
  for (const Escape& e : EscapeCases()) {
    // The text already in out must survive, as the function adds to its argument and does not
    // clear it.
    std::string out = "prefix:";
    M::CheckJSonString(out, e.input);
    EXPECT_EQ(out, "prefix:" + e.expected) << e.name;
  }
}

TEST(QLWebMessage, ChatLineWithAwkwardCharacters) {
  const std::string line = "say \"hi\" \\ now\n\rend\tX";
  EXPECT_EQ(M::GetMessage(23, kSession, M::CreateSubMessage("Name", "Ann", "Msg", line), "ChatID", kChat, true, true),
            R"({"NC":"23","ID":"65536","ChatID":"131072","Data":{"Name":"Ann","Msg":"say \"hi\" \\ now\nend\u0009X"}})");
}

TEST(QLWebMessage, ObjectDataIsInsertedOnlyWhenItIsStrictJson) {
  for (const Escape& c : ObjectCases()) {
    EXPECT_EQ(M::GetMessageWithObject(235, kSession, c.input), R"({"NC":"235","ID":"65536","Data":)" + c.expected + "}")
        << c.name;
  }
  // The member forms treat their object "Data" the same way.
  EXPECT_EQ(M::GetMessage(23, kSession, "{\"a\":", "ChatID", kChat, true, true),
            R"({"NC":"23","ID":"65536","ChatID":"131072","Data":"{\"a\":"})");
  EXPECT_EQ(M::GetMessage(23, kSession, "", "ChatID", kChat, true, true),
            R"({"NC":"23","ID":"65536","ChatID":"131072","Data":""})");
}

TEST(QLWebMessage, DeepNestingIsBoundedAndNeverThrows) {
  // 100 levels are inserted as arrays, with no quotes around the brackets, while 300 levels must
  // come back as a string.
  EXPECT_EQ(M::GetMessageWithObject(235, kSession, Nested(100)), R"({"NC":"235","ID":"65536","Data":)" + Nested(100) + "}");
  EXPECT_EQ(M::GetMessageWithObject(235, kSession, Nested(300)),
            R"({"NC":"235","ID":"65536","Data":")" + Nested(300) + "\"}");
  // At the library's own depth limit the text is either inserted or escaped, never lost.
  std::string atLimit;
  EXPECT_NO_THROW(atLimit = M::GetMessageWithObject(235, kSession, Nested(256)));
  EXPECT_TRUE(JsonLibraryParses(atLimit));
  // The result is dropped, as the call only has to return. Recursion without a bound, one call per
  // level, could exhaust the stack here and end the whole test program.
  EXPECT_NO_THROW(M::GetMessageWithObject(235, kSession, Nested(100000)));
}

TEST(QLWebMessage, UnchangedValuesMustAlreadyBeStringContent) {
  struct Raw {
    std::string input;
    std::string expected;
  };
  const std::vector<Raw> cases = {
      {"plain", "plain"},
      {R"(pre \"escaped\" \u00e9)", R"(pre \"escaped\" \u00e9)"},
      {"raw \"quote", R"(raw \"quote)"},
      {"raw\ttab", R"(raw\u0009tab)"},
      {R"(bad \x escape)", R"(bad \\x escape)"},
      {"trailing \\", R"(trailing \\)"},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const Raw& c : cases) {
    EXPECT_EQ(M::GetMessage(11, kSession, c.input, false), R"({"NC":"11","ID":"65536","Data":")" + c.expected + "\"}")
        << c.input;
    // The last flag does not mean the same in both member forms. With one member the value is
    // taken as string content although the flag is true; with two, false keeps the content and
    // true escapes it, so that a\"b becomes a\\\"b.
    EXPECT_EQ(M::GetMessage(24, kSession, "1", "ChatID", c.input, false, true),
              R"({"NC":"24","ID":"65536","ChatID":")" + c.expected + R"(","Data":"1"})")
        << c.input;
    EXPECT_EQ(M::GetMessage(6, kSession, "d", "width", c.input, "height", "2", false, false),
              R"({"NC":"6","ID":"65536","width":")" + c.expected + R"(","height":"2","Data":"d"})")
        << c.input;
  }
  // With the flag set the same values are escaped, pre-escaped or not.
  EXPECT_EQ(M::GetMessage(6, kSession, "d", "width", R"(a\"b)", "height", "\"", false, true),
            R"({"NC":"6","ID":"65536","width":"a\\\"b","height":"\"","Data":"d"})");
  // "Data" of a member form is escaped whatever the flag says.
  EXPECT_EQ(M::GetMessage(41, kSession, "a\"b", "SurveyID", kSurvey, false, false),
            R"({"NC":"41","ID":"65536","SurveyID":"196608","Data":"a\"b"})");
}

TEST(QLWebMessage, SubMessagesPairNamesWithValues) {
  const std::vector<std::string> three = {"a", "b", "c"};
  const std::vector<std::string> two = {"1", "2"};
  // The shorter list sets the number of pairs: c has no value and is left out, and in the next
  // line the value 2 has no name.
  EXPECT_EQ(M::CreateSubMessage(three, two), R"({"a":"1","b":"2"})");
  EXPECT_EQ(M::CreateSubMessage(Names{"a"}, two), R"({"a":"1"})");
  EXPECT_EQ(M::CreateSubMessage(Names{}, two), "{}");
  // The pointer form cannot see where its arrays end, so the count must not exceed either of them.
  // A count of zero or below gives an empty object.
  EXPECT_EQ(M::CreateSubMessage(three.data(), two.data(), 2), R"({"a":"1","b":"2"})");
  EXPECT_EQ(M::CreateSubMessage(three.data(), two.data(), 0), "{}");
  EXPECT_EQ(M::CreateSubMessage(three.data(), two.data(), -3), "{}");
  EXPECT_EQ(M::CreateSubMessage("k", "v\"", "k2", "\\"), R"({"k":"v\"","k2":"\\"})");
}

TEST(QLWebMessage, ColumnNamesFromTheGatewayAreEscapedAndNeverCut) {
  // 303 bytes with a mark at the end, so a name cut anywhere would lose END and no longer match.
  const std::string longName = std::string(300, 'x') + "END";
  // Names need the same escaping as values: one raw quote in a column name would make the row
  // invalid and so turn the whole list into a string.
  const std::vector<std::string> names = {"co\"l", "back\\slash", "tab\tname", longName, "\xff"};
  const std::vector<std::string> values = {"1", "2", "3", "4", "5"};
  const std::string row = M::CreateSubMessage(names, values);
  EXPECT_EQ(row, R"({"co\"l":"1","back\\slash":"2","tab\u0009name":"3",")" + longName +
                     "\":\"4\",\"\xef\xbf\xbd\":\"5\"}");
  // The list stays an array: the page still gets its rows.
  EXPECT_EQ(M::GetMessageWithObject(121, kSession, "[" + row + "]"), R"({"NC":"121","ID":"65536","Data":[)" + row + "]}");
}

TEST(QLWebMessage, EveryOutputParsesWithTheJsonLibraryInStrictMode) {
  for (const std::string& text : AllEventTexts()) {
    EXPECT_TRUE(JsonLibraryParses(text));
  }
}

// Runs the Python checker over lines "kind TAB hex(raw) TAB hex(event)".
::testing::AssertionResult PythonAccepts(const std::string& lines) {
  // The process id keeps test programs running at the same time from writing over each other's
  // file.
  const std::string path = ::testing::TempDir() + "ql_events_" + std::to_string(getpid()) + ".txt";
  {
    // The block ends the stream's life, which flushes and closes the file before the checker opens
    // it.
    std::ofstream file(path, std::ios::binary);
    file << lines;
  }
  // KORVATH_TEST_DATA_DIR has to be a string literal, as it is joined to its neighbours at compile
  // time. timeout stops a checker that runs past 60 seconds, and 2>&1 brings error messages into
  // the pipe, where they become the text of the failure.
  const std::string command = "timeout 60 python3 '" KORVATH_TEST_DATA_DIR "/plugin/strict_json_check.py' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "no python3";
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The loop has read the output to its end, so the checker was not cut off while writing. The
  // status is also non-zero when the shell cannot find the command or timeout has stopped it.
  const int status = pclose(pipe);
  // Removed before the status is judged, so a failed check leaves no file behind either.
  std::remove(path.c_str());
  if (status != 0) return ::testing::AssertionFailure() << output;
  return ::testing::AssertionSuccess();
}

// Python's json reader, fed the bytes as they would reach the page.
TEST(QLWebMessage, EveryOutputParsesWithPython) {
  std::string lines;
  // Hex keeps tabs, line feeds and NUL bytes in a text from ending a field or a line. The dash
  // fills the raw field, as there is no input to compare these events with.
  for (const std::string& text : AllEventTexts()) lines += "event\t-\t" + toHex(text) + "\n";
  // For texts the decoded "Data" must be the input itself.
  std::vector<std::string> texts = RandomTexts();
  for (const std::string& h : HostileTexts()) texts.push_back(h);
  for (const std::string& t : texts) {
    // Two builders must escape "Data" alike: this one is asked to by its flag, the next does so
    // although its flags are false.
    lines += "text\t" + toHex(t) + "\t" + toHex(M::GetMessage(11, kSession, t, true)) + "\n";
    lines += "text\t" + toHex(t) + "\t" + toHex(M::GetMessage(6, kSession, t, "width", 1, "height", 2, false, false)) +
             "\n";
  }
  EXPECT_TRUE(PythonAccepts(lines));
}

// A student's JSON arrives compact, as parsed: the exact text, and Python's reading of the
// whole event against its own reading of what the student sent.
TEST(QLWebMessage, StudentJsonIsWrittenCompactlyAsParsed) {
  std::string lines;
  for (const Escape& c : ReceivedCases()) {
    const std::string event = M::GetMessageWithReceivedObject(235, kSession, c.input);
    EXPECT_EQ(event, R"({"NC":"235","ID":"65536","Data":)" + c.expected + "}") << c.name;
    lines += "received\t" + (c.input.empty() ? std::string("-") : toHex(c.input)) + "\t" + toHex(event) + "\n";
  }
  std::vector<std::string> texts = RandomJsonish();
  for (const std::string& h : HostileTexts()) texts.push_back(h);
  for (const std::string& t : texts) {
    // No exact text is written down for these inputs, so the checker alone judges them.
    lines += "received\t" + (t.empty() ? std::string("-") : toHex(t)) + "\t" +
             toHex(M::GetMessageWithReceivedObject(235, kSession, t)) + "\n";
  }
  EXPECT_TRUE(PythonAccepts(lines));
  EXPECT_NO_THROW(M::GetMessageWithReceivedObject(235, kSession, Nested(100000)));
}

}  // namespace

namespace {

// A student's JSON text is posted only while "Data" as written stays within the bound: a text
// of a few bytes can grow sixfold as a string (control bytes) or shrink as parsed (white space).
TEST(QLWebMessage, ReceivedObjectsAreRefusedWhenTheirDataWouldPassTheBound) {
  // Each control byte becomes six characters, so 100 of them make 600 and the two quotes bring
  // that to 602. A bound of 601 is one short, which shows that the quotes count too.
  const std::string controls(100, '\x01');  // not JSON: "Data" is a string of \u0001, 602 bytes
  // Sixteen bytes as received, five of them spaces that the parse drops. It passes a bound of 11,
  // so the bound is held against what is written and not against what came in.
  const std::string spaced = "{\"a\" :  [1,  2]}";  // {"a":[1,2]}, 11 bytes
  const struct {
    std::string text;
    // Covers the bytes of "Data" alone: [] passes with a bound of 2 although the event around it
    // is far longer.
    size_t bound;
    bool posted;
  } cases[] = {
      {controls, 602, true}, {controls, 601, false}, {spaced, 11, true}, {spaced, 10, false},
      {"", 2, true},         {"", 1, false},         {"[]", 2, true},    {"x", 3, true},
  };
  for (const auto& c : cases) {
    const std::string bounded = M::GetMessageWithReceivedObject(235, kSession, c.text, c.bound);
    // A refused text gives an empty string in place of an event, so a caller has to check for that
    // before posting. An accepted one equals the result of the call without a bound, so the bound
    // never shortens "Data".
    EXPECT_EQ(bounded, c.posted ? M::GetMessageWithReceivedObject(235, kSession, c.text) : std::string())
        << c.text.size() << " bytes within " << c.bound;
  }
}

}  // namespace
