#ifndef PLUGIN_NCCODES_H
#define PLUGIN_NCCODES_H

// The "NC" codes of the page events. This list is the one place a code is declared: the
// enumerators and kEventCodes are both made from it, so whatever reads kEventCodes (the
// check of the page-interface document) sees every code the engine can post.
#define KORVATH_PAGE_EVENTS(X) \
  X(kEvConnectStarted, 1)      \
  X(kEvConnectFailed, 3)       \
  X(kEvConnected, 4)           \
  X(kEvRejected, 5)            \
  X(kEvThumbnail, 6)           \
  X(kEvStudentRegister, 8)     \
  X(kEvGatewayFailure, 9)      \
  X(kEvThumbnailFile, 11)      \
  X(kEvSysInfo, 12)            \
  X(kEvChatCreated, 20)        \
  X(kEvChatMemberJoined, 21)   \
  X(kEvChatMemberLeft, 22)     \
  X(kEvChatLine, 23)           \
  X(kEvIsSessionChatting, 24)  \
  X(kEvHangup, 30)             \
  X(kEvSurveyCreated, 40)      \
  X(kEvSurveyAnswer, 41)       \
  X(kEvBrowseList, 60)         \
  X(kEvIconLoaded, 70)         \
  X(kEvPlugin, 71)             \
  X(kEvSOS, 80)                \
  X(kEvSOSCancelled, 81)       \
  X(kEvSocketError, 100)       \
  X(kEvIconFailed, 120)        \
  X(kEvSchools, 121)           \
  X(kEvClasses, 122)           \
  X(kEvStudents, 123)          \
  X(kEvTeachers, 124)          \
  X(kEvJsonMessage, 235)

#define KORVATH_PAGE_EVENT_ENUMERATOR(name, code) name = code,
enum : int { KORVATH_PAGE_EVENTS(KORVATH_PAGE_EVENT_ENUMERATOR) };
#undef KORVATH_PAGE_EVENT_ENUMERATOR

#define KORVATH_PAGE_EVENT_CODE(name, code) code,
inline constexpr int kEventCodes[] = {KORVATH_PAGE_EVENTS(KORVATH_PAGE_EVENT_CODE)};
#undef KORVATH_PAGE_EVENT_CODE

// The events after which their session is no more: a failure or a hang-up ends it (a student
// keeps its tile, with the end), and so does the answer of a browse or a directory query.
inline constexpr bool IsSessionFailure(int code) {
  return code == kEvConnectFailed || code == kEvRejected || code == kEvGatewayFailure || code == kEvHangup ||
         code == kEvSocketError;
}
inline constexpr bool IsClosingAnswer(int code) {
  return code == kEvBrowseList || (code >= kEvSchools && code <= kEvTeachers);
}
inline constexpr bool EndsSession(int code) { return IsSessionFailure(code) || IsClosingAnswer(code); }

#endif  // PLUGIN_NCCODES_H
