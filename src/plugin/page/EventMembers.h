#ifndef PLUGIN_EVENTMEMBERS_H
#define PLUGIN_EVENTMEMBERS_H

#include <cstddef>

#include "plugin/page/NCCodes.h"

// The member names each page event can carry, kept next to the codes so that the
// page-interface document can be checked against them (and they against the files that
// post each event). Names are separated by single blanks.
//   members:  the members after "ID", in order, "Data" last; empty when there are none.
//   dataKeys: the names inside "Data" when it holds objects (for NC 1, inside the object
//             text that "Data" holds), in any order; "*" when the other side chooses them
//             (a gateway's column names, a student's JSON); empty when "Data" is no object.
struct PageEventMembers {
  int code;
  const char* members;
  const char* dataKeys;
};

inline constexpr PageEventMembers kEventMembers[] = {
    {kEvConnectStarted, "Data", "ipAddress gateway autoConnect room publishRoom"},
    {kEvConnectFailed, "Data", ""},
    {kEvConnected, "Data",
     "Connected Name IPAddress UserName ProductCode PublishRoom GetSchools GetClasses GetStudents GetTeachers"},
    {kEvRejected, "Data", ""},
    {kEvThumbnail, "width height Data", ""},
    {kEvStudentRegister, "Data", "userName firstName lastName className studentID"},
    {kEvGatewayFailure, "Data", "Gateway Failure"},
    {kEvThumbnailFile, "Data", ""},
    {kEvSysInfo, "Data", "Platform"},
    {kEvChatCreated, "", ""},
    {kEvChatMemberJoined, "Data", ""},
    {kEvChatMemberLeft, "Data", ""},
    {kEvChatLine, "ChatID Data", "Name Msg"},
    {kEvIsSessionChatting, "ChatID Data", ""},
    {kEvHangup, "", ""},
    {kEvSurveyCreated, "", ""},
    {kEvSurveyAnswer, "SurveyID Data", ""},
    {kEvBrowseList, "Data", "ClientName IPAddress"},
    {kEvIconLoaded, "Data", "Address Icon"},
    {kEvPlugin, "Data", "CMD HWND URL Title"},
    {kEvSOS, "Data", "Name Message"},
    {kEvSOSCancelled, "", ""},
    {kEvSocketError, "Data", "SocketError AdditionalError"},
    {kEvIconFailed, "Data", "Address Reason"},
    {kEvSchools, "Data", "*"},
    {kEvClasses, "Data", "*"},
    {kEvStudents, "Data", "*"},
    {kEvTeachers, "Data", "*"},
    {kEvJsonMessage, "Data", "*"},
};

// One row for every event code, in the same order.
constexpr bool EventMembersMatchCodes() {
  if (sizeof(kEventMembers) / sizeof(kEventMembers[0]) != sizeof(kEventCodes) / sizeof(kEventCodes[0])) return false;
  for (size_t i = 0; i < sizeof(kEventCodes) / sizeof(kEventCodes[0]); ++i) {
    if (kEventMembers[i].code != kEventCodes[i]) return false;
  }
  return true;
}
static_assert(EventMembersMatchCodes(), "every page event needs its row in kEventMembers, in the order of its code");

#endif  // PLUGIN_EVENTMEMBERS_H
