#include "demo/hostility.h"

namespace demo {
namespace {

constexpr char kOverride[] = "\xE2\x80\xAE";  // U+202E
constexpr char kNotCp936[] = "\xFF";
// U+200B, U+2066, U+2067, U+2068, U+2069, U+200E, U+200F, then control characters.
constexpr char kAll[] =
    "\xE2\x80\x8B\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F"
    "\x01\x08\x1B[31m\x7F\t\r\n";
// U+200B and an escape: what fits in a short name.
constexpr char kFew[] = "\xE2\x80\x8B\x1B";

}  // namespace

std::string HostileText(const std::string& plain, size_t most) {
  // Every mark ahead of the text, which a console that cuts a long text keeps.
  const std::string all = std::string(kOverride) + kAll + kNotCp936;
  if (all.size() + plain.size() <= most || all.size() + 16 <= most) {
    return all + plain.substr(0, most - all.size());
  }
  // A short name: the override, the name, U+200B and an escape.
  const std::string head = kOverride;
  const std::string tail = std::string(kFew) + kNotCp936;
  if (head.size() + tail.size() >= most) return plain.substr(0, most);
  return head + plain.substr(0, most - head.size() - tail.size()) + tail;
}

Pupil HostilePupil(const Pupil& pupil) {
  Pupil hostile;
  // The machine's name field holds 15 bytes, and so does a chat line's sender.
  hostile.machine = HostileText(pupil.machine, 15);
  hostile.user = HostileText(pupil.user, 15);
  hostile.forename = HostileText(pupil.forename, 64);
  hostile.surname = HostileText(pupil.surname, 64);
  hostile.className = HostileText(pupil.className, 64);
  hostile.studentId = HostileText(pupil.studentId, 64);
  return hostile;
}

}  // namespace demo
