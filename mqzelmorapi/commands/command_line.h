// What the class library's commands share: exit codes, option parsing, the
// texts of times and numbers, and the object each command runs on, so that
// they read the settings, tokens and transport rules exactly as scripts do.
#pragma once

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "object/glimra_object.h"
#include "platform/journal.h"
#include "platform/platform.h"

namespace glimra::zelmor::commands {

using std::chrono::system_clock;
using Args = std::vector<std::string>;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kEntriesLeft = 3;

// The subcommands; each returns its exit code.
int Resend(const platform::Platform& platform, const Args& args);
int History(const platform::Platform& platform, const Args& args);
int Report(const platform::Platform& platform, const Args& args);
int ImportJUnitFiles(const platform::Platform& platform, const Args& args);
int Settings(const Args& args);
// The results entry of test-framework plugins: a JSON request, a JSON answer
// ({"ok": false, ...} for any failure; never raises).
std::string ResultsCall(const platform::Platform& platform, std::string_view request);

// Parses a command's arguments: nothing when the command goes on, else its
// exit code (0 after --help, 2 for a usage error, said on stderr).
std::optional<int> Parse(CLI::App& app, const Args& args);

// A span of time as given on the command line: "90s", "15m", "2h", "7d", "1w".
struct Span {
  std::optional<system_clock::duration> span;  // nullopt: see `error`
  std::string error;  // empty when the text is no duration at all
};

// A duration back from `now`. One that reaches before 1970 (or beyond what the
// clock can count) is an error of its own, not a wrapped-around moment.
Span ParseDuration(const std::string& text, system_clock::time_point now);

// The message of a duration option that was not taken.
std::string DurationError(const Span& parsed, const std::string& command,
                          const std::string& option, bool dates);

// A duration back from `now`, or a local date "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]";
// nullopt with the reason in `error`.
std::optional<system_clock::time_point> ParseSince(const std::string& text,
                                                   system_clock::time_point now, Span& error);

std::string LocalText(system_clock::time_point when);
// Seconds as history prints them: three decimals, in full however large;
// the non-finite ones of an older journal as a word.
std::string Seconds(double value);
// The same for JSON, which has no infinity.
nlohmann::json SecondsJson(double value);
// A span of time as people read it: "3d 4h", "2h 5m", "4m 10s", "12s".
std::string SpanText(system_clock::duration span);
// One CSV field, neutralised against spreadsheet formulas.
std::string Csv(const std::string& field);
std::string Json(const nlohmann::json& value);

// The object a command runs on.
struct Context {
  explicit Context(const platform::Platform& p) : platform(p), object(platform) {}
  platform::Platform platform;
  GlimraTest object;
  JournalSink& sink() { return object.reporting().client().journal(); }
  // The journal, or nullptr when there is none yet (nothing was ever journaled).
  // Readers open it read-only: they create and change nothing.
  std::unique_ptr<platform::Journal> Open(bool for_reading);
  // The results database a command reads: `given`, else the configured one.
  std::string ResultsConnection(const std::string& given);
  // Opens that database as the object's connection, the one its registration writes to.
  void ConnectResults(const std::string& given);
  std::string ScreenshotFolder();
  // Writes `path` through a temporary beside it, renamed over it only once the
  // page is whole: a command that fails half-way leaves the old file as it was.
  void ReplaceWhole(const std::string& path, const std::function<void(std::ostream&)>& write);
};

}  // namespace glimra::zelmor::commands
