/*
 * Case-blind substring search for char and wchar_t through one template: search tries each start
 * in the haystack in turn, comparing folded characters.
 */
#include "common/string/stristr.h"

namespace {

template <class C>
C fold(C c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <class C>
C* search(const C* haystack, const C* needle) {
  if (!*needle) return const_cast<C*>(haystack);
  for (const C* start = haystack; *start; ++start) {
    const C* h = start;
    const C* n = needle;
    while (*h && *n && fold(*h) == fold(*n)) {
      ++h;
      ++n;
    }
    // A needle used up is a match, even at the haystack's end.
    if (!*n) return const_cast<C*>(start);
  }
  return nullptr;
}

}  // namespace

char* stristr(const char* str1, const char* str2) { return search(str1, str2); }

wchar_t* wcsistr(const wchar_t* str1, const wchar_t* str2) { return search(str1, str2); }
