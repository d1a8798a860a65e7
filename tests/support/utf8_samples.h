#ifndef TESTS_SUPPORT_UTF8_SAMPLES_H
#define TESTS_SUPPORT_UTF8_SAMPLES_H

// Texts as a page might hand them on: well-formed UTF-8, and each way bytes can fail to be
// UTF-8. No character in them maps differently in the system's CP936 and Python's.

#include <string>
#include <vector>

namespace utf8_samples {

inline std::vector<std::string> All() {
  return {
      "",
      "plain ascii",
      "\xE4\xBD\xA0\xE5\xA5\xBD",                          // Chinese, in CP936 too
      "caf\xC3\xA9",                                       // Latin, in CP936 too
      "\xED\xB0\x80",                                      // a low surrogate, encoded
      "\xED\xA0\x80\xED\xB0\x80",                          // a surrogate pair, encoded one by one
      "\xF0\x90\x81\x81",                                  // U+10041: UTF-8, not CP936
      "ok \xF0\x9F\x98\x80",                               // an emoji
      "\xEF\xBF\xBD",                                      // U+FFFD itself
      "x\xFF\xFEy",                                        // bytes that never occur
      "\xC0\x80",                                          // an overlong NUL
      "\xE0\x80\xAF",                                      // an overlong slash
      "\xF4\x90\x80\x80",                                  // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",                              // a five-byte form
      "\x80\x80z",                                         // continuation bytes alone
      "ab\xE4\xBD",                                        // cut short at the end
      "\xE4\xBD" "A\xF0\x9F\x98" "B",                      // cut short inside
      "\xE4\xBD\xA0\xF0\x9F\x98\x80\xED\xBF\xBF\xE5\xA5\xBD",  // all of it at once
  };
}

}  // namespace utf8_samples

#endif  // TESTS_SUPPORT_UTF8_SAMPLES_H
