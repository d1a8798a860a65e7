/*
 * Receives text commands from the page and runs them on the instance's controller. HandleMessage
 * takes the name off the front of the text, finds it in a static table, checks whether the command
 * is accepted yet and passes the remaining fields to the table's function. Small templates cover
 * the common field layouts, and lambdas handle commands whose fields are dropped or reordered. The
 * first "start" sets a flag that opens the commands marked kAfterStart.
 */
#include "plugin/controller/ql_tutor.h"

#include <string>

#include "plugin/controller/MsgParameters.h"
#include "pp/console.h"

namespace ql_tutor {

namespace {

using When = PageCommand::When;
using C = RAZivavIzevevazid;

// Takes the next field off the front of the string, so each call moves on to the following field.
int Number(std::string& fields) { return MsgParameters::extractParameterAsInt(fields); }

// The shapes most commands share. Fields are taken off in separate statements: the order of
// a call's arguments is not defined.
template <auto Operation>
void Rest(C& c, std::string& fields) {
  (c.*Operation)(fields);
}

// Anything after the first field is ignored.
template <auto Operation>
void OneNumber(C& c, std::string& fields) {
  (c.*Operation)(Number(fields));
}

template <auto Operation>
void NumberAndRest(C& c, std::string& fields) {
  // The number must be taken off before the call, so that the operation receives only what follows
  // it.
  const int number = Number(fields);
  (c.*Operation)(number, fields);
}

template <auto Operation>
void TwoNumbers(C& c, std::string& fields) {
  // For "inviteToChat:3:7" the fields left are "3:7", giving first 3 and second 7.
  const int first = Number(fields);
  const int second = Number(fields);
  (c.*Operation)(first, second);
}

}  // namespace

// The table the dispatcher runs and the page-interface document is checked against. Every
// command from "sendMessage" on starts with the id it is for.
const std::vector<PageCommand>& PageCommands() {
  // Built on the first call and kept for the life of the process, so pointers to its entries stay
  // valid.
  static const std::vector<PageCommand> commands = {
      {"start", When::kStarts, &NumberAndRest<&C::Start>},
      {"update", When::kAnyTime, &Rest<&C::Update>},
      {"connectClient", When::kAfterStart, &Rest<&C::ConnectClient>},
      {"createSession", When::kAfterStart, &Rest<&C::ConnectClient>},
      {"browseGateway", When::kAfterStart, &Rest<&C::BrowseGateway>},
      {"createChat", When::kAfterStart,
       [](C& c, std::string& f) {
         // The first field is read only to step over it: "createChat:5:Maths" passes on "Maths".
         Number(f);
         const std::string name = MsgParameters::extractParameter(f);
         c.CreateChat(name);
       }},
      {"inviteToChat", When::kAfterStart, &TwoNumbers<&C::InviteToChat>},
      {"sendChat", When::kAfterStart, &NumberAndRest<&C::SendChat>},
      {"ejectFromChat", When::kAfterStart, &TwoNumbers<&C::EjectFromChat>},
      {"ejectAllFromChat", When::kAfterStart, &OneNumber<&C::EjectAllFromChat>},
      {"closeChat", When::kAfterStart, &OneNumber<&C::CloseChat>},
      {"createSurvey", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         // The operation gets a fixed 0 as its number, and the rest of the text after the dropped
         // field.
         c.CreateSurvey(0, f);
       }},
      {"addSessionToSurvey", When::kAfterStart, &TwoNumbers<&C::AddSessionToSurvey>},
      {"sendSurvey", When::kAfterStart, &OneNumber<&C::SendSurvey>},
      {"displaySurveyResults", When::kAfterStart, &NumberAndRest<&C::DisplaySurveyResults>},
      {"closeSurvey", When::kAfterStart, &OneNumber<&C::CloseSurvey>},
      {"setWebFilter", When::kAfterStart, &Rest<&C::SetWebFilter>},
      {"setApprovedWebList", When::kAfterStart, &Rest<&C::SetApprovedWebList>},
      {"sendWebFilter", When::kAfterStart, &OneNumber<&C::SendWebFilter>},
      {"sendApprovedWebList", When::kAfterStart, &OneNumber<&C::SendApprovedWebList>},
      {"getWebIcon", When::kAfterStart, &Rest<&C::GetWebIcon>},
      {"publishRoom", When::kAfterStart, &Rest<&C::PublishRoom>},
      {"getSchools", When::kAfterStart, &Rest<&C::GetSchools>},
      {"getClasses", When::kAfterStart, &Rest<&C::GetClasses>},
      {"getStudents", When::kAfterStart, &Rest<&C::GetStudents>},
      {"getTeachers", When::kAfterStart, &Rest<&C::GetTeachers>},
      {"sendMessage", When::kAfterStart, &NumberAndRest<&C::SendMessage>},
      {"sendMessageEx", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int timeout = Number(f);
         // The text comes last in the message but second in the call: "sendMessageEx:4:30:Hello"
         // runs SendMessageEx(4, "Hello", 30).
         c.SendMessageEx(id, f, timeout);
       }},
      {"json", When::kAfterStart, &NumberAndRest<&C::SendJSonMessage>},
      {"closeSession", When::kAfterStart, &OneNumber<&C::DisconnectClient>},
      {"setThumbnail", When::kAfterStart,
       [](C& c, std::string& f) {
         const int id = Number(f);
         const int width = Number(f);
         const int height = Number(f);
         const int interval = Number(f);
         c.SetThumbnail(id, width, height, interval);
       }},
      {"setThumbnailOff", When::kAfterStart, &OneNumber<&C::SetThumbnailOff>},
      {"IsSessionChatting", When::kAfterStart, &TwoNumbers<&C::IsSessionChatting>},
      {"studentRegister", When::kAfterStart, &NumberAndRest<&C::StudentRegister>},
      {"cancelRegister", When::kAfterStart, &OneNumber<&C::CancelRegister>},
      {"sendActionCommand", When::kAfterStart, &TwoNumbers<&C::SendActionCommand>},
      {"createSurveyList", When::kAfterStart,
       [](C& c, std::string& f) {
         // One field is dropped and the next is the number, so with "9:2:x" CreateSurvey gets 2
         // and "x".
         Number(f);
         NumberAndRest<&C::CreateSurvey>(c, f);
       }},
      {"lockClient", When::kAfterStart, &OneNumber<&C::LockClient>},
      {"unlockClient", When::kAfterStart, &OneNumber<&C::UnlockClient>},
      {"sendURL", When::kAfterStart, &NumberAndRest<&C::SendURL>},
      {"activateLog", When::kAfterStart,
       [](C& c, std::string& f) {
         Number(f);
         // Only the value 1 turns the log on; any other number turns it off.
         c.SetLogActive(Number(f) == 1);
       }},
  };
  return commands;
}

namespace {

// The comparison is exact, including case: "Start" does not find "start".
const PageCommand* FindCommand(const std::string& name) {
  for (const PageCommand& command : PageCommands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

// The Pepper library takes over the returned instance and deletes it when the embedding goes away.
pp::Instance* QLTutorModule::CreateInstance(PP_Instance instance) { return new QLTutorInstance(instance); }

QLTutorInstance::QLTutorInstance(PP_Instance instance)
    : pp::Instance(instance), m_instHandle(instance), m_tutorController(this, instance), m_startCalled(false) {
  m_tutorController.Init();
}

QLTutorInstance::~QLTutorInstance() { m_tutorController.Stop(); }

void QLTutorInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_string()) return;
  if (pp::Module* module = pp::Module::Get()) {
    // Logging happens before the name is looked up, so unknown commands and those dropped for
    // coming too early show up in the console too.
    const PPB_Console* console = static_cast<const PPB_Console*>(module->GetBrowserInterface(PPB_CONSOLE_INTERFACE));
    if (console != nullptr) console->Log(m_instHandle.pp_instance(), PP_LOGLEVEL_LOG, message);
  }

  std::string text = message.AsString();
  // This also removes the name from text, which leaves just the fields for the command's function.
  const PageCommand* command = FindCommand(MsgParameters::extractParameter(text));
  if (command == nullptr) return;
  switch (command->when) {
    case When::kStarts:
      // Set before the command runs and never cleared, so later commands are accepted whatever
      // Start does, and a repeated "start" runs again.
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

// Pepper calls this factory when it loads the module, and owns the result.
Module* CreateModule() { return new ql_tutor::QLTutorModule(); }

}  // namespace pp
