/*
 * Ties an instance to the page through a shared sink, made with the browser current at
 * construction; the destructor closes it, though other holders may keep the sink itself alive.
 */
#include "pp/instance.h"

#include "pp/module.h"

namespace pp {

namespace {

Browser* CurrentBrowser() {
  Module* module = Module::Get();
  return module != nullptr ? module->browser() : nullptr;
}

}  // namespace

Instance::Instance(PP_Instance instance)
    : pp_instance_(instance), sink_(std::make_shared<MessageSink>(instance, CurrentBrowser())) {}

Instance::~Instance() { sink_->Close(); }

bool Instance::Init(uint32_t, const char*[], const char*[]) { return true; }

void Instance::HandleMessage(const Var&) {}

void Instance::PostMessage(const Var& message) { sink_->Post(message); }

}  // namespace pp
