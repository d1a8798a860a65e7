#ifndef KORVATH_BASE_STRINGUTILS_H
#define KORVATH_BASE_STRINGUTILS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/tokenizer.hpp>
#include <boost/utility/base_from_member.hpp>

namespace korvath {

// Case-insensitive equality (ASCII folding). n = 0: whole strings; n > 0: the first n bytes,
// both strings being at least n long.
bool iequals(const std::string& a, const std::string& b, size_t n = 0);

// Case-insensitive ordering; differing bytes compare as signed 8-bit values, a proper prefix first.
bool iless(const std::string& a, const std::string& b);

struct iless_functor {
  bool operator()(const std::string& a, const std::string& b) const { return iless(a, b); }
};

// The leading decimal number of a text, read as atoi reads it (blanks, a sign, digits; 0
// without digits) but held inside the int range instead of overflowing.
int clampedAtoi(const std::string& text);
// A long held inside the int range.
int clampToInt(long value);

// Bases 2 to 16; any other base gives "".
std::string itoa(int value, int base);
// Always decimal; the base has no effect.
std::string i64toa(int64_t value, int base);

std::string string_with_format(const char* format, ...);

// Upper-cases ASCII and the Latin-1 letters 0xE0-0xFE (except 0xF7).
void charupper(std::string& s);
char* charupper(char* s);
// Upper-cases the ASCII letters only; a null s is returned unchanged.
char* strupr(char* s);

// Length of a list of NUL-terminated strings ended by an empty one: the offset of the first
// NUL directly followed by another NUL. 0 for a null pointer.
size_t multistringlen(const char* p);

// Splits a text on any of the separator characters, dropping empty tokens. Keeps its own
// copy of the text (held in a base built first), so a temporary text is safe.
class string_tokenizer : private boost::base_from_member<std::string>,
                         public boost::tokenizer<boost::char_separator<char> > {
 public:
  string_tokenizer(const std::string& text, const char* separators);
  size_t size() const;
};

}  // namespace korvath

#endif  // KORVATH_BASE_STRINGUTILS_H
