#ifndef PLUGIN_NCCODES_H
#define PLUGIN_NCCODES_H

// The "NC" codes of the page events.
enum : int {
  kEvConnectStarted = 1,
  kEvConnectFailed = 3,
  kEvConnected = 4,
  kEvRejected = 5,
  kEvThumbnail = 6,
  kEvStudentRegister = 8,
  kEvGatewayFailure = 9,
  kEvThumbnailFile = 11,
  kEvSysInfo = 12,
  kEvChatCreated = 20,
  kEvChatMemberJoined = 21,
  kEvChatMemberLeft = 22,
  kEvChatLine = 23,
  kEvIsSessionChatting = 24,
  kEvHangup = 30,
  kEvSurveyCreated = 40,
  kEvSurveyAnswer = 41,
  kEvBrowseList = 60,
  kEvIconLoaded = 70,
  kEvPlugin = 71,
  kEvSOS = 80,
  kEvSOSCancelled = 81,
  kEvSocketError = 100,
  kEvIconFailed = 120,
  kEvSchools = 121,
  kEvClasses = 122,
  kEvStudents = 123,
  kEvTeachers = 124,
  kEvJsonMessage = 235,
};

#endif  // PLUGIN_NCCODES_H
