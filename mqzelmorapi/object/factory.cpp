// The library's entry point for creation by ProgID.
#include <strings.h>

#include "automation/class_registry.h"
#include "object/glimra_object.h"

extern "C" __attribute__((visibility("default"))) glimra::automation::Dispatchable*
glimra_create_object(const char* prog_id, GlimraFactoryError* error) {
  if (prog_id == nullptr || strcasecmp(prog_id, glimra::zelmor::kProgId) != 0) return nullptr;
  // A failing start-up reaches the creator as its run-time error: no object exists.
  return glimra::automation::CreateGuarded(error, [] {
    return new glimra::zelmor::GlimraTest(glimra::platform::Platform::Posix());
  });
}
