// Creates a GlimraTest object by ProgID through the installed runtime and
// prints one property and one method's result (the profile folder, in capitals
// as the classic member gives it): what every C++ host does.
#include <glimra/automation/class_registry.h>
#include <glimra/automation/dispatch.h>
#include <glimra/mqzelmorapi/core/prog_id.h>

#include <iostream>
#include <vector>

int main() {
  using namespace glimra::automation;
  try {
    std::unique_ptr<Dispatchable> object = CreateObject(glimra::zelmor::kProgId);
    std::vector<Variant> none;
    Variant dev_mode = Invoke(*object, "sDevMode", CallKind::MethodOrGet, none);
    Variant profile = Invoke(*object, "GetUserProfile", CallKind::MethodOrGet, none);
    std::cout << "sDevMode=" << dev_mode.ToString() << "\nprofile=" << profile.ToString() << "\n";
    return 0;
  } catch (const AutomationError& e) {
    std::cerr << "error " << e.number() << ": " << e.description() << "\n";
    return 1;
  }
}
