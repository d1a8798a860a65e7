#ifndef DEMO_TEXT_H
#define DEMO_TEXT_H

// The character sets of what a student receives, and JSON strings for reports.

#include <string>

namespace demo {

// A console's text in its code page (CP936) as UTF-8. Bytes that are not CP936 (or a
// system without the conversion) pass as they are, each one that is not UTF-8 then
// becoming U+FFFD.
std::string Cp936ToUtf8(const std::string& text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string CleanUtf8(const std::string& text);

// The text as a JSON string literal, quotes included: UTF-8 cleaned first, `"` and `\`
// escaped, control characters as \n, \r, \t, \b, \f or \u00XX.
std::string JsonQuote(const std::string& text);

}  // namespace demo

#endif  // DEMO_TEXT_H
