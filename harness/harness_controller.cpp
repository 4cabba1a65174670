/*
 * Runs the harness buttons without a window. Each handler builds its arguments and passes them to
 * Call, which creates a fresh object by ProgID, invokes one member by name and turns either the
 * result or the error into text. A shared busy_ flag is set and cleared through BusyScope, so a
 * press during a running call returns nullopt without any message. Errors are shown only after the
 * scope has closed, so the busy callback has already reported false by then. Times come from the
 * injected clock, so a test can fix what Now and Today produce.
 */
#include "harness/harness_controller.h"

#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "automation/class_registry.h"
#include "automation/date.h"
#include "automation/dispatch.h"
#include "automation/error.h"

namespace glimra::harness {

using automation::AutomationError;
using automation::Variant;

namespace {

// Clears the busy state however the handler leaves.
class BusyScope {
 public:
  // Sets the flag before telling the callback, so a callback that reads busy() already sees true;
  // the destructor clears it in the same order however the scope ends.
  BusyScope(bool& busy, const HarnessController::BusyChanged& changed)
      : busy_(busy), changed_(changed) {
    busy_ = true;
    if (changed_) changed_(true);
  }
  ~BusyScope() {
    busy_ = false;
    if (changed_) changed_(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
  // Both members are references: a scope must not outlive the controller whose flag and callback
  // it refers to.
  const HarnessController::BusyChanged& changed_;
};

// Uses the reentrant localtime_r, so no shared static result buffer is involved; Now takes
// tm_gmtoff from this result.
std::tm LocalTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

HarnessController::HarnessController(ShowMessage show_message, BusyChanged busy_changed,
                                     Clock clock)
    : show_message_(std::move(show_message)),
      busy_changed_(std::move(busy_changed)),
      clock_(std::move(clock)) {}

std::string HarnessController::Now() const {
  const auto when = clock_();
  // Local wall-clock seconds as an automation date, written the way the library writes dates.
  const std::time_t local_seconds =
      std::chrono::system_clock::to_time_t(when) + LocalTime(when).tm_gmtoff;
  // Adding the zone offset to the UTC seconds makes TimeToDate see wall-clock time; at two hours
  // east of UTC, an instant of 10:00 UTC becomes 12:00.
  return automation::FormatDate(
      automation::TimeToDate(std::chrono::sys_seconds(std::chrono::seconds(local_seconds))));
}

std::string HarnessController::Today() const {
  std::tm local = LocalTime(clock_());
  char text[16];
  // The pattern gives two digits of day, two of month and four of year, so day 5 of month 3 starts
  // 0503; eight characters and the terminator fit in 16 bytes.
  std::strftime(text, sizeof text, "%d%m%Y", &local);
  return text;
}

LoadTexts HarnessController::Load() const {
  // The day is read once, so build, case and requirement all carry the same day; only the comment
  // takes the time of day, through Now.
  const std::string today = Today();
  return LoadTexts{
      .comment = "Comment:" + Now(),
      .build = "Build:" + today,
      .test_case = "case-" + today,
      .requirement = "requirement:" + today,
      .package = "Automation Package",
      .release = "Release1",
      .environment = "UAT",
  };
}

std::optional<std::string> HarnessController::Call(std::string_view member,
                                                   std::vector<Variant> args) {
  if (busy_) return std::nullopt;  // a press that reached us while a call runs
  // answer stays empty on every failure, and only the two catch clauses fill error.
  std::optional<std::string> answer;
  std::string error;
  {
    BusyScope scope(busy_, busy_changed_);
    try {
      // A fresh object per press: its start-up reloads the settings, and the
      // per-user files carry a transaction from one press to the next.
      std::unique_ptr<automation::Dispatchable> object = automation::CreateObject(kProgId);
      // MethodOrGet lets the member be a method or a readable property; the result is turned into
      // text before the object is destroyed at the end of the try block.
      answer =
          automation::Invoke(*object, member, automation::CallKind::MethodOrGet, args).ToString();
    } catch (const AutomationError& e) {
      error = "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
      // Any other standard exception is reported under the generic automation error number, with
      // what() as its description.
      error = "Error " + std::to_string(automation::err::kAutomationError) + ": " + e.what();
    }
  }
  // Shown once the window takes input again; the object is already released.
  if (!answer) show_message_(error);
  return answer;
}

void HarnessController::Start(const TextReader& counter_name) {
  // Only a successful call is announced here; a failure was already shown inside Call.
  if (auto result = Call("Start_Synthetic", {Variant(counter_name())})) {
    show_message_("START FOR: " + counter_name() + " - " + *result);
  }
}

void HarnessController::Stop(const TextReader& counter_name) {
  if (auto result = Call("Stop_Synthetic", {Variant(counter_name())})) {
    show_message_("STOP FOR: " + counter_name() + " - " + *result);
  }
}

void HarnessController::Update(const std::string& comment, const std::string& result) {
  // comment and result become the member's two arguments in that order, and the answer is shown as
  // it comes back.
  if (auto answer = Call("SavePerfLog", {Variant(comment), Variant(result)})) {
    show_message_("save = " + *answer);
  }
}

std::optional<std::string> HarnessController::Send(const SendLogForm& form) {
  auto answer =
      Call("UpdateSendLog", {Variant(form.package), Variant(form.test_case), Variant(form.release),
                             Variant(form.environment), Variant(form.result), Variant(form.comment),
                             Variant(form.requirement), Variant(form.build),
                             // The library reads every text but "FALSE" as appending, "0" included.
                             Variant(form.append ? "1" : "FALSE")});
  if (!answer) return std::nullopt;
  // The answer is prefixed with the local date-time taken after the call has returned.
  return Now() + " - " + *answer;
}

}  // namespace glimra::harness
