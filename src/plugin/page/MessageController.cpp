/*
 * Forwards texts, pictures and withdrawals to the message sink fetched from the instance at
 * construction, and does nothing when there was no instance.
 */
#include "plugin/page/MessageController.h"

#include <utility>

#include "pp/var.h"

MessageController::MessageController(pp::Instance* instance, PP_Instance id)
    : m_instance(instance),
      m_instanceHandle(id),
      m_logActive(false),
      m_sink(instance != nullptr ? instance->message_sink() : nullptr) {}

void MessageController::SendToWeb(std::string text, const pp::MessageKey& key) {
  // Goes through the shared sink and never through m_instance, which may be gone by now.
  if (m_sink) m_sink->PostText(std::move(text), key);
}

bool MessageController::SendPicture(const pp::Picture& picture, const pp::MessageKey& key) {
  return m_sink && m_sink->PostPicture(picture, key);
}

void MessageController::Withdraw(int id) {
  if (m_sink) m_sink->Withdraw(static_cast<uint32_t>(id));
}

bool MessageController::PageFallingBehind(uint32_t session) { return m_sink && m_sink->FallingBehind(session); }

void MessageController::LogToConsole(PP_LogLevel level, const std::string& text) {
  // The sink only shows here that an instance was given; the text itself goes to the console
  // interface.
  if (!m_sink) return;  // made without an instance
  pp::GetConsoleInterface()->Log(m_instanceHandle.pp_instance(), level, pp::Var(text));
}
