#ifndef PLUGIN_STUDENT_TEXT_H
#define PLUGIN_STUDENT_TEXT_H

#include <cstddef>
#include <string>

// Bounds on what one text from a student may put into one event field, in bytes of UTF-8
// as the page reads the field. Without them a student's text is bounded only by packet
// reassembly (1 MiB), and the page, and every page of the web console, would keep it.
//
// Free text (a chat line, a help request, a browser's address or title): a screenful of
// text, and a web address longer than any address a browser keeps in its history.
constexpr size_t kStudentTextMaxBytes = 4096;
// A name (machine, user, sender, and the fields of a registration answer): the longest host
// name (253) or account name (256) a system takes, and 64 Chinese characters or more.
constexpr size_t kStudentNameMaxBytes = 256;
// A JSON text (NC 235), which a cut would break: one longer than this is dropped whole.
constexpr size_t kStudentJsonMaxBytes = 8192;

// `text` as well-formed UTF-8 (each maximal ill-formed part one U+FFFD, as in the events),
// cut to its longest start of whole characters that takes at most `maxBytes` bytes. Reads
// no more of `text` than the result needs.
std::string StudentText(const std::string& text, size_t maxBytes);

#endif  // PLUGIN_STUDENT_TEXT_H
