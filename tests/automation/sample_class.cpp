// A tiny class library for the create-by-ProgID tests: "Sample.Thing" adds
// numbers and raises on request, "Sample.Broken" fails at start-up (as
// "Sample.Greedy" and "Sample.Odd" do with foreign exceptions), any other
// ProgID is not ours.
#include <strings.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "automation/class_builder.h"
#include "automation/class_registry.h"
#include "automation/error.h"

namespace {

using glimra::automation::AutomationError;
using glimra::automation::ClassBuilder;
using glimra::automation::ClassInfo;
using glimra::automation::Dispatchable;
using glimra::automation::P;

// Created by glimra_create_object below; its ClassInfo registers both members with their parameter
// names.
class Thing final : public Dispatchable {
 public:
  const ClassInfo& class_info() const override;

  // Plain Int32 addition; dispatch coerces a and b to Int32 before the call.
  std::int32_t Add(std::int32_t a, std::int32_t b) { return a + b; }
  // The error carries the caller's number and text back through dispatch.
  void Raise(std::int32_t number, std::string text) { throw AutomationError(number, text); }
};

const ClassInfo& Thing::class_info() const {
  // Built once in a function-local static and shared by every Thing.
  static const ClassInfo info = [] {
    ClassInfo c("Thing", "Sample.Thing");
    ClassBuilder<Thing> b(c);
    b.Method("Add", &Thing::Add, {P("a"), P("b")});
    b.Method("Raise", &Thing::Raise, {P("number"), P("text")});
    return c;
  }();
  return info;
}

}  // namespace

// Exported with C linkage and default visibility so it can be looked up by name; ProgIDs are
// matched without regard to case.
extern "C" __attribute__((visibility("default"))) glimra::automation::Dispatchable*
glimra_create_object(const char* prog_id, GlimraFactoryError* error) {
  // The body runs through CreateGuarded together with error, so the exceptions thrown below are
  // the start-up failures the tests expect.
  return glimra::automation::CreateGuarded(error, [&]() -> glimra::automation::Dispatchable* {
    if (prog_id == nullptr) return nullptr;
    if (strcasecmp(prog_id, "Sample.Broken") == 0) {
      throw AutomationError(glimra::automation::err::kInvalidProcedureCall,
                            "Sample.Broken cannot start");
    }
    if (strcasecmp(prog_id, "Sample.Greedy") == 0) throw std::bad_alloc();
    if (strcasecmp(prog_id, "Sample.Odd") == 0) throw std::logic_error("odd start-up");
    if (strcasecmp(prog_id, "Sample.Thing") == 0) return new Thing();
    // Null for a null or unknown ProgID, meaning the class is not ours.
    return nullptr;
  });
}
