// The library's entry point for creation by ProgID.
#include <strings.h>

#include "automation/class_registry.h"
#include "mqzelmorapi/core/glimra_object.h"

extern "C" __attribute__((visibility("default"))) glimra::automation::Dispatchable*
glimra_create_object(const char* prog_id) {
  if (prog_id == nullptr || strcasecmp(prog_id, glimra::zelmor::kProgId) != 0) return nullptr;
  // A failing start-up raises here and reaches the creator: no object exists.
  return new glimra::zelmor::GlimraTest(glimra::platform::Platform::Posix());
}
