#include "plugin/controller/ql_tutor.h"

#include <string>

#include "plugin/controller/MsgParameters.h"
#include "pp/console.h"

namespace ql_tutor {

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
  const std::string command = MsgParameters::extractParameter(text);
  if (command == "start") {
    const int number = MsgParameters::extractParameterAsInt(text);
    m_startCalled = true;
    m_tutorController.Start(number, text);
    return;
  }
  if (command == "update") {
    m_tutorController.Update(text);
    return;
  }
  if (!m_startCalled) return;
  Dispatch(command, text);
}

bool QLTutorInstance::Dispatch(const std::string& command, std::string& text) {
  RAZivavIzevevazid& c = m_tutorController;
  if (command == "connectClient" || command == "createSession") {
    c.ConnectClient(text);
  } else if (command == "browseGateway") {
    c.BrowseGateway(text);
  } else if (command == "createChat") {
    MsgParameters::extractParameterAsInt(text);
    const std::string name = MsgParameters::extractParameter(text);
    c.CreateChat(name);
  } else if (command == "inviteToChat") {
    const int chat = MsgParameters::extractParameterAsInt(text);
    const int session = MsgParameters::extractParameterAsInt(text);
    c.InviteToChat(chat, session);
  } else if (command == "sendChat") {
    const int chat = MsgParameters::extractParameterAsInt(text);
    c.SendChat(chat, text);
  } else if (command == "ejectFromChat") {
    const int chat = MsgParameters::extractParameterAsInt(text);
    const int session = MsgParameters::extractParameterAsInt(text);
    c.EjectFromChat(chat, session);
  } else if (command == "ejectAllFromChat") {
    c.EjectAllFromChat(MsgParameters::extractParameterAsInt(text));
  } else if (command == "closeChat") {
    c.CloseChat(MsgParameters::extractParameterAsInt(text));
  } else if (command == "createSurvey") {
    MsgParameters::extractParameterAsInt(text);
    c.CreateSurvey(0, text);
  } else if (command == "addSessionToSurvey") {
    const int survey = MsgParameters::extractParameterAsInt(text);
    const int session = MsgParameters::extractParameterAsInt(text);
    c.AddSessionToSurvey(survey, session);
  } else if (command == "sendSurvey") {
    c.SendSurvey(MsgParameters::extractParameterAsInt(text));
  } else if (command == "displaySurveyResults") {
    const int survey = MsgParameters::extractParameterAsInt(text);
    c.DisplaySurveyResults(survey, text);
  } else if (command == "closeSurvey") {
    c.CloseSurvey(MsgParameters::extractParameterAsInt(text));
  } else if (command == "setWebFilter") {
    c.SetWebFilter(text);
  } else if (command == "setApprovedWebList") {
    c.SetApprovedWebList(text);
  } else if (command == "getWebIcon") {
    c.GetWebIcon(text);
  } else if (command == "publishRoom") {
    c.PublishRoom(text);
  } else if (command == "getSchools") {
    c.GetSchools(text);
  } else if (command == "getClasses") {
    c.GetClasses(text);
  } else if (command == "getStudents") {
    c.GetStudents(text);
  } else if (command == "getTeachers") {
    c.GetTeachers(text);
  } else {
    // Every later command starts with the id it is for.
    const int id = MsgParameters::extractParameterAsInt(text);
    if (command == "sendMessage") {
      c.SendMessage(id, text);
    } else if (command == "sendMessageEx") {
      const int timeout = MsgParameters::extractParameterAsInt(text);
      c.SendMessageEx(id, text, timeout);
    } else if (command == "json") {
      c.SendJSonMessage(id, text);
    } else if (command == "closeSession") {
      c.DisconnectClient(id);
    } else if (command == "setThumbnail") {
      const int width = MsgParameters::extractParameterAsInt(text);
      const int height = MsgParameters::extractParameterAsInt(text);
      const int interval = MsgParameters::extractParameterAsInt(text);
      c.SetThumbnail(id, width, height, interval);
    } else if (command == "setThumbnailOff") {
      c.SetThumbnailOff(id);
    } else if (command == "IsSessionChatting") {
      c.IsSessionChatting(id, MsgParameters::extractParameterAsInt(text));
    } else if (command == "studentRegister") {
      c.StudentRegister(id, text);
    } else if (command == "cancelRegister") {
      c.CancelRegister(id);
    } else if (command == "sendActionCommand") {
      c.SendActionCommand(id, MsgParameters::extractParameterAsInt(text));
    } else if (command == "createSurveyList") {
      const int number = MsgParameters::extractParameterAsInt(text);
      c.CreateSurvey(number, text);
    } else if (command == "lockClient") {
      c.LockClient(id);
    } else if (command == "unlockClient") {
      c.UnlockClient(id);
    } else if (command == "sendURL") {
      c.SendURL(id, text);
    } else if (command == "activateLog") {
      c.SetLogActive(MsgParameters::extractParameterAsInt(text) == 1);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace ql_tutor

namespace pp {

Module* CreateModule() { return new ql_tutor::QLTutorModule(); }

}  // namespace pp
