// What the harness window does, without the window: load texts, and for each
// button one fresh GlimraTest object created by ProgID, one member called by
// name with positional arguments, and the answer to show. Tests drive it
// without a screen; the window only forwards to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"
#include "mqzelmorapi/core/prog_id.h"

namespace glimra::harness {

using zelmor::kProgId;

// Texts the window fills when it loads.
struct LoadTexts {
  std::string comment;      // txtcomment
  std::string build;        // Build
  std::string test_case;    // txtcase
  std::string requirement;  // txtreq
  std::string package;      // Package
  std::string release;      // txtrelease
  std::string environment;  // txtenvironment
};

// The boxes "Send" reads, in the order the member takes them.
struct SendLogForm {
  std::string package;
  std::string test_case;
  std::string release;
  std::string environment;
  std::string result;
  std::string comment;
  std::string requirement;
  std::string build;
  bool append = false;
};

class HarnessController {
 public:
  // Shows one message to the operator and returns when it is dismissed.
  using ShowMessage = std::function<void(const std::string& text)>;
  // Told true before a call starts and false once it has returned.
  using BusyChanged = std::function<void(bool busy)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Reads a box's current text.
  using TextReader = std::function<std::string()>;

  explicit HarnessController(ShowMessage show_message, BusyChanged busy_changed = {},
                             Clock clock = std::chrono::system_clock::now);

  LoadTexts Load() const;

  // The button handlers. A press while another call runs does nothing.
  // The counter name is read for the call and read again for the message.
  void Start(const TextReader& counter_name);
  void Stop(const TextReader& counter_name);
  void Update(const std::string& comment, const std::string& result);
  // The text for TXTRESP; nullopt when the call failed (the error was shown).
  std::optional<std::string> Send(const SendLogForm& form);

  bool busy() const { return busy_; }

 private:
  // Creates a GlimraTest, calls `member` with `args`, releases the object and
  // returns the result as text. A creation or call error is shown as a
  // message and yields nullopt; so does a press while a call runs, silently.
  std::optional<std::string> Call(std::string_view member, std::vector<automation::Variant> args);
  // Local now in the system's general date-time form, and today as DDMMYYYY.
  std::string Now() const;
  std::string Today() const;

  ShowMessage show_message_;
  BusyChanged busy_changed_;
  Clock clock_;
  bool busy_ = false;
};

}  // namespace glimra::harness
