/*
 * Takes the number from an instance; null gives 0.
 */
#include "pp/instance_handle.h"

#include "pp/instance.h"

namespace pp {

InstanceHandle::InstanceHandle(const Instance* instance)
    : pp_instance_(instance != nullptr ? instance->pp_instance() : 0) {}

}  // namespace pp
