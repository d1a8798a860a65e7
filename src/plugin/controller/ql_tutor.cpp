#include "plugin/controller/ql_tutor.h"

#include <string>

#include "plugin/controller/MsgParameters.h"
#include "pp/console.h"

namespace ql_tutor {

namespace {

using When = PageCommand::When;
using C = RAZivavIzevevazid;

int Number(std::string& fields) { return MsgParameters::extractParameterAsInt(fields); }

}  // namespace

// The table the dispatcher runs and the page-interface document is checked against. Every
// command from "sendMessage" on starts with the id it is for. Fields are taken off in
// separate statements: the order of a call's arguments is not defined.
const std::vector<PageCommand>& PageCommands() {
  static const std::vector<PageCommand> commands = {
      {"start", When::kStarts,
       [](C& c, std::string& f) {
         const int number = Number(f);
         c.Start(number, f);
       }},
      {"update", When::kAnyTime, [](C& c, std::string& f) { c.Update(f); }},
      {"connectClient", When::kAfterStart, [](C& c, std::string& f) { c.ConnectClient(f); }},
      {"createSession", When::kAfterStart, [](C& c, std::string& f) { c.ConnectClient(f); }},
      {"browseGateway", When::kAfterStart, [](C& c, std::string& f) { c.BrowseGateway(f); }},
      {"createChat", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         const std::string name = MsgParameters::extractParameter(f);
         c.CreateChat(name);
       }},
      {"inviteToChat", When::kAfterStart,
       [](C& c, std::string& f) {
         const int chat = Number(f);
         const int session = Number(f);
         c.InviteToChat(chat, session);
       }},
      {"sendChat", When::kAfterStart,
       [](C& c, std::string& f) {
         const int chat = Number(f);
         c.SendChat(chat, f);
       }},
      {"ejectFromChat", When::kAfterStart,
       [](C& c, std::string& f) {
         const int chat = Number(f);
         const int session = Number(f);
         c.EjectFromChat(chat, session);
       }},
      {"ejectAllFromChat", When::kAfterStart, [](C& c, std::string& f) { c.EjectAllFromChat(Number(f)); }},
      {"closeChat", When::kAfterStart, [](C& c, std::string& f) { c.CloseChat(Number(f)); }},
      {"createSurvey", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         c.CreateSurvey(0, f);
       }},
      {"addSessionToSurvey", When::kAfterStart,
       [](C& c, std::string& f) {
         const int survey = Number(f);
         const int session = Number(f);
         c.AddSessionToSurvey(survey, session);
       }},
      {"sendSurvey", When::kAfterStart, [](C& c, std::string& f) { c.SendSurvey(Number(f)); }},
      {"displaySurveyResults", When::kAfterStart,
       [](C& c, std::string& f) {
         const int survey = Number(f);
         c.DisplaySurveyResults(survey, f);
       }},
      {"closeSurvey", When::kAfterStart, [](C& c, std::string& f) { c.CloseSurvey(Number(f)); }},
      {"setWebFilter", When::kAfterStart, [](C& c, std::string& f) { c.SetWebFilter(f); }},
      {"setApprovedWebList", When::kAfterStart, [](C& c, std::string& f) { c.SetApprovedWebList(f); }},
      {"getWebIcon", When::kAfterStart, [](C& c, std::string& f) { c.GetWebIcon(f); }},
      {"publishRoom", When::kAfterStart, [](C& c, std::string& f) { c.PublishRoom(f); }},
      {"getSchools", When::kAfterStart, [](C& c, std::string& f) { c.GetSchools(f); }},
      {"getClasses", When::kAfterStart, [](C& c, std::string& f) { c.GetClasses(f); }},
      {"getStudents", When::kAfterStart, [](C& c, std::string& f) { c.GetStudents(f); }},
      {"getTeachers", When::kAfterStart, [](C& c, std::string& f) { c.GetTeachers(f); }},
      {"sendMessage", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         c.SendMessage(id, f);
       }},
      {"sendMessageEx", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int timeout = Number(f);
         c.SendMessageEx(id, f, timeout);
       }},
      {"json", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         c.SendJSonMessage(id, f);
       }},
      {"closeSession", When::kAfterStart, [](C& c, std::string& f) { c.DisconnectClient(Number(f)); }},
      {"setThumbnail", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int width = Number(f);
         const int height = Number(f);
         const int interval = Number(f);
         c.SetThumbnail(id, width, height, interval);
       }},
      {"setThumbnailOff", When::kAfterStart, [](C& c, std::string& f) { c.SetThumbnailOff(Number(f)); }},
      {"IsSessionChatting", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int chat = Number(f);
         c.IsSessionChatting(id, chat);
       }},
      {"studentRegister", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         c.StudentRegister(id, f);
       }},
      {"cancelRegister", When::kAfterStart, [](C& c, std::string& f) { c.CancelRegister(Number(f)); }},
      {"sendActionCommand", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int action = Number(f);
         c.SendActionCommand(id, action);
       }},
      {"createSurveyList", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         const int number = Number(f);
         c.CreateSurvey(number, f);
       }},
      {"lockClient", When::kAfterStart, [](C& c, std::string& f) { c.LockClient(Number(f)); }},
      {"unlockClient", When::kAfterStart, [](C& c, std::string& f) { c.UnlockClient(Number(f)); }},
      {"sendURL", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         c.SendURL(id, f);
       }},
      {"activateLog", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         c.SetLogActive(Number(f) == 1);
       }},
  };
  return commands;
}

namespace {

const PageCommand* FindCommand(const std::string& name) {
  for (const PageCommand& command : PageCommands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

pp::Instance* QLTutorModule::CreateInstance(PP_Instance instance) { return new QLTutorInstance(instance); }

QLTutorInstance::QLTutorInstance(PP_Instance instance)
    : pp::Instance(instance), m_instHandle(instance), m_tutorController(this, instance), m_startCalled(false) {
  m_tutorController.Init();
}

QLTutorInstance::~QLTutorInstance() { m_tutorController.Stop(); }

void QLTutorInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_string()) return;
  if (pp::Module* module = pp::Module::Get()) {
    const PPB_Console* console = static_cast<const PPB_Console*>(module->GetBrowserInterface(PPB_CONSOLE_INTERFACE));
    if (console != nullptr) console->Log(m_instHandle.pp_instance(), PP_LOGLEVEL_LOG, message);
  }

  std::string text = message.AsString();
  const PageCommand* command = FindCommand(MsgParameters::extractParameter(text));
  if (command == nullptr) return;
  switch (command->when) {
    case When::kStarts:
      m_startCalled = true;
      break;
    case When::kAnyTime:
      break;
    case When::kAfterStart:
      if (!m_startCalled) return;
      break;
  }
  command->run(m_tutorController, text);
}

}  // namespace ql_tutor

namespace pp {

Module* CreateModule() { return new ql_tutor::QLTutorModule(); }

}  // namespace pp
