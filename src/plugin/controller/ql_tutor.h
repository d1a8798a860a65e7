#ifndef PLUGIN_QL_TUTOR_H
#define PLUGIN_QL_TUTOR_H

#include <string>
#include <vector>

#include "plugin/controller/RAZivavIzevevazid.h"
#include "pp/instance.h"
#include "pp/instance_handle.h"
#include "pp/module.h"
#include "pp/var.h"

namespace ql_tutor {

// One command the page can send: its name, when it is accepted, and what it runs with the
// fields that follow the name.
struct PageCommand {
  enum class When {
    kStarts,      // accepted at any time, and marks the module started
    kAnyTime,     // accepted at any time
    kAfterStart,  // dropped until the first "start"
  };
  const char* name;
  When when;
  void (*run)(RAZivavIzevevazid& controller, std::string& fields);
};

// Every page command, in the order a name is compared with them.
const std::vector<PageCommand>& PageCommands();

// The module the browser loads: it makes one instance per embedding in the page.
class QLTutorModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override;
};

// One embedding of the module: takes the page's command texts, echoes each to the browser
// console and calls the matching operation of its controller.
class QLTutorInstance : public pp::Instance {
 public:
  explicit QLTutorInstance(PP_Instance instance);
  // Stops the controller's timer first, then the controller goes.
  ~QLTutorInstance() override;

  // One command text: its fields separated by ':', the first naming one of PageCommands().
  void HandleMessage(const pp::Var& message) override;

  RAZivavIzevevazid& controller() { return m_tutorController; }
  bool startCalled() const { return m_startCalled; }

 private:
  pp::InstanceHandle m_instHandle;
  RAZivavIzevevazid m_tutorController;
  bool m_startCalled;
};

}  // namespace ql_tutor

#endif  // PLUGIN_QL_TUTOR_H
