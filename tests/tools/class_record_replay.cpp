// Feeds the host's class record as the web console feeds it, from lines on standard input,
// and writes the snapshot it would send a page that opens; the page's differential test
// (console/test/differential/) compares what a page builds from it with what a page open all
// along has built. One process serves any number of classes:
//   E <ms> <event>      an event of the engine, its text as the engine writes it
//   C <ms> "<command>"  a command a page sent, as a JSON string literal
//   S                   the snapshot, a message a line, then a line "."
//   R                   a new, empty class
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "host/web/class_record.h"

namespace {

using host::web::ClassRecord;
using host::web::SharedText;

// "<ms> <rest>": the time, and what follows the blank.
bool TimeAndRest(const std::string& line, int64_t* now, std::string* rest) {
  const size_t blank = line.find(' ', 2);
  if (line.size() < 3 || blank == std::string::npos) return false;
  *now = std::strtoll(line.c_str() + 2, nullptr, 10);
  *rest = line.substr(blank + 1);
  return true;
}

bool Unquote(const std::string& literal, std::string* text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(literal.data(), literal.data() + literal.size(), &value, &errors) || !value.isString()) {
    return false;
  }
  *text = value.asString();
  return true;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::unique_ptr<ClassRecord> record(new ClassRecord());
  std::string line;
  int64_t now = 0;
  std::string rest;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    switch (line[0]) {
      case 'E':
        if (!TimeAndRest(line, &now, &rest)) break;
        record->ApplyEvent(std::make_shared<const std::string>(rest), pp::MessageKey(), now);
        continue;
      case 'C': {
        std::string command;
        if (!TimeAndRest(line, &now, &rest) || !Unquote(rest, &command)) break;
        record->ApplyCommand(command, ClassRecord::HostMessage("did", {{"Text", command}, {"At", std::to_string(now)}}),
                             now);
        continue;
      }
      case 'S':
        record->Snapshot([](const SharedText& text, const pp::MessageKey&) { std::cout << *text << '\n'; });
        std::cout << ".\n";
        std::cout.flush();
        continue;
      case 'R':
        record.reset(new ClassRecord());
        continue;
      default:
        break;
    }
    std::cerr << "class_record_replay: cannot read the line: " << line << '\n';
    return 2;
  }
  return 0;
}
