// A stand-in GlimraTest for the harness tests: the four members the window
// calls, each reporting its arguments to the test program (which exports
// harness_probe_call) while the call runs, so a test can look at the window
// during a call, and each object its creation and release (harness_probe_lifetime).
// A first argument "raise" makes the member raise error 5.
#include <dlfcn.h>
#include <strings.h>

#include <string>
#include <vector>

#include "automation/class_builder.h"
#include "automation/class_registry.h"
#include "automation/error.h"
#include "mqzelmorapi/core/prog_id.h"

namespace {

using glimra::automation::AutomationError;
using glimra::automation::ClassBuilder;
using glimra::automation::ClassInfo;
using glimra::automation::Dispatchable;
using glimra::automation::Opt;
using glimra::automation::P;
using glimra::automation::Variant;

using Hook = void (*)(const char* member, const char* const* args, int count);
using LifetimeHook = void (*)(const char* event);

// The hook is looked up in the process's global symbols on every call; when the loading program
// does not export it, the event is dropped.
void ReportLifetime(const char* event) {
  if (auto hook = reinterpret_cast<LifetimeHook>(dlsym(RTLD_DEFAULT, "harness_probe_lifetime"))) {
    hook(event);
  }
}

// Turns every argument into text, then raises error 5 if the first is "raise", before the hook
// runs, so a raised call is never reported; otherwise reports the call and returns "answer of "
// plus the member name.
std::string Report(const char* member, const std::vector<Variant>& args) {
  std::vector<std::string> texts;
  for (const Variant& a : args) texts.push_back(a.IsMissing() ? "<missing>" : a.ToString());
  if (!texts.empty() && texts.front() == "raise") {
    throw AutomationError(glimra::automation::err::kInvalidProcedureCall, "probe refused");
  }
  // These pointers point into texts and stay valid only until Report returns, which is long enough
  // for the hook, since it runs synchronously.
  std::vector<const char*> raw;
  for (const std::string& t : texts) raw.push_back(t.c_str());
  if (auto hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "harness_probe_call"))) {
    hook(member, raw.data(), static_cast<int>(raw.size()));
  }
  return std::string("answer of ") + member;
}

// Each object reports "created" when constructed and "released" when destroyed, so a test can see
// when objects are made and freed.
class Probe final : public Dispatchable {
 public:
  Probe() { ReportLifetime("created"); }
  ~Probe() override { ReportLifetime("released"); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  const ClassInfo& class_info() const override;

  // Each member forwards to Report under the name the class exposes, so the test sees script names
  // such as Start_Synthetic, not C++ names.
  std::string Start(Variant& name) { return Report("Start_Synthetic", {name}); }
  std::string Stop(Variant& name, Variant& shot) { return Report("Stop_Synthetic", {name, shot}); }
  std::string Save(Variant& comment, Variant& result, Variant& shot) {
    return Report("SavePerfLog", {comment, result, shot});
  }
  std::string Send(Variant& a1, Variant& a2, Variant& a3, Variant& a4, Variant& a5, Variant& a6,
                   Variant& a7, Variant& a8, Variant& a9, Variant& a10, Variant& a11,
                   Variant& a12) {
    return Report("UpdateSendLog", {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12});
  }
};

const ClassInfo& Probe::class_info() const {
  // Built once, on the first call; P marks a required parameter and Opt an optional one, which the
  // probe sees as missing when the caller leaves it out.
  static const ClassInfo info = [] {
    ClassInfo c("GlimraTest", glimra::zelmor::kProgId);
    ClassBuilder<Probe> b(c);
    b.Method("Start_Synthetic", &Probe::Start, {P("sPerformanceCounter")});
    b.Method("SavePerfLog", &Probe::Save, {P("sComment"), P("sResult"), Opt("iScreenshot")});
    b.Method("Stop_Synthetic", &Probe::Stop, {P("sPerformanceCounter"), Opt("iScreenshot")});
    // Six required and six optional parameters; the window passes the first nine, so the last
    // three arrive missing.
    b.Method("UpdateSendLog", &Probe::Send,
             {P("sPACKAGE"), P("sCASE"), P("sRELEASE"), P("sENVIRONMENT"), P("sResult"),
              P("sComment"), Opt("sRequirement"), Opt("sBuild"), Opt("sAppend"), Opt("sAPIToken"),
              Opt("sAPIDirectory"), Opt("sAgentNameAPI")});
    return c;
  }();
  return info;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Dispatchable* glimra_create_object(
    const char* prog_id, GlimraFactoryError* /*error*/) {
  // The ProgID is compared case-insensitively; a null or different ProgID gives no object, and the
  // error argument is never written.
  if (prog_id && strcasecmp(prog_id, glimra::zelmor::kProgId) == 0) return new Probe();
  return nullptr;
}
