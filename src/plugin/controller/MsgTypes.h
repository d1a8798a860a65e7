#ifndef PLUGIN_MSGTYPES_H
#define PLUGIN_MSGTYPES_H

// The numbers of the controller's work items: the commands queue them, the connection
// threads run them.
enum : int {
  kMsgSendMessage = 1,
  kMsgSendMessageEx = 2,
  kMsgAction = 3,
  kMsgLock = 4,
  kMsgStudentRegister = 5,
  kMsgInviteToChat = 6,
  kMsgSendChat = 8,
  kMsgEjectFromChat = 9,
  kMsgIsSessionChatting = 10,
  kMsgEjectAllFromChat = 11,
  kMsgCloseChat = 12,
  kMsgSendURL = 13,
  kMsgSendSurvey = 20,
  kMsgCloseSurvey = 21,
  kMsgSendSurveyResults = 22,
  kMsgWebFilter = 30,
  kMsgApprovedWebList = 31,
  kMsgThumbnail = 40,
  kMsgDisconnect = 42,
  kMsgRefreshInventory = 45,
  kMsgThumbnailOff = 46,
  kMsgCancelRegister = 47,
  kMsgJsonMessage = 48,
};

#endif  // PLUGIN_MSGTYPES_H
