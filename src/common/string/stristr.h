#ifndef COMMON_STRING_STRISTR_H
#define COMMON_STRING_STRISTR_H

#include <cwchar>

// Finds str2 in str1 without regard to the case of A-Z. An empty str2 gives str1; no
// occurrence gives null.
char* stristr(const char* str1, const char* str2);
wchar_t* wcsistr(const wchar_t* str1, const wchar_t* str2);

#endif  // COMMON_STRING_STRISTR_H
