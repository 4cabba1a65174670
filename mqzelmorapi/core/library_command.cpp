// The commands that run inside the class library, so that they read the
// settings, tokens and transport rules exactly as the object does:
// `glimra resend` and `glimra history` (the journal), `glimra report` (the
// results database and the journal) and `glimra import-junit`, which
// registers through the object's own registration.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <streambuf>

#include "automation/error.h"

#include "mqzelmorapi/core/glimra_object.h"
#include "mqzelmorapi/core/install_paths.h"
#include "mqzelmorapi/core/prog_id.h"
#include "mqzelmorapi/core/text.h"
#include "mqzelmorapi/reporting/html_report.h"
#include "mqzelmorapi/reporting/junit.h"
#include "mqzelmorapi/reporting/resend.h"
#include "mqzelmorapi/reporting/service_client.h"
#include "platform/file_system.h"
#include "platform/http_client.h"

namespace glimra::zelmor {
namespace {

using std::chrono::system_clock;

// The exit codes every command returns: 0 success, 1 a failure, 2 a usage error, 3 entries still
// waiting in the journal.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kEntriesLeft = 3;
// Resend shows progress only when more than this many entries wait and stderr is a terminal.
constexpr std::int64_t kProgressAbove = 100;

// Parses a command's arguments: nothing when the command goes on, else its
// exit code (0 after --help, 2 for a usage error, said on stderr).
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error and returns its code; a 0 (after --help) stays 0, and
    // anything else becomes the usage code 2.
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  return std::nullopt;
}

// A span of time as given on the command line: "90s", "15m", "2h", "7d", "1w".
struct Span {
  std::optional<system_clock::duration> span;  // nullopt: see `error`
  std::string error;  // empty when the text is no duration at all
};

// A duration back from now. One that reaches before 1970 (or beyond what the
// clock can count) is an error of its own, not a wrapped-around moment.
Span ParseDuration(const std::string& text) {
  // Text such as "" or "5" cannot hold both a number and a unit; the empty Span (no span, no
  // error) makes the caller print the general form message.
  if (text.size() < 2) return {};
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    default: return {};
  }
  std::int64_t n = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size() - 1;
  // from_chars accepts a leading '-', so without this check "-5m" would parse as a negative span.
  if (*first < '0' || *first > '9') return {};
  auto [end, ec] = std::from_chars(first, last, n);
  // Anything between the digits and the unit, such as the ".5" in "1.5h", leaves `end` short of
  // the unit, and the text is no duration.
  if (end != last) return {};
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      system_clock::now().time_since_epoch()).count();
  // A number too big for int64 sets ec. Comparing n with now/unit both keeps n*unit from
  // overflowing and refuses spans before 1970. For example, if now were 1,000,000 s after the
  // epoch, "12d" is refused because 1,000,000/86400 = 11 and 12 > 11.
  if (ec != std::errc() || n > since_epoch / unit) {
    return {std::nullopt, text + " reaches back before 1970"};
  }
  // "90s" gives 90 seconds and "2w" gives 1,209,600 seconds.
  return {std::chrono::seconds(n * unit), {}};
}

// The message of a duration option that was not taken.
std::string DurationError(const Span& parsed, const std::string& command,
                          const std::string& option, bool dates) {
  // A non-empty error means the text was a well-formed duration that reaches too far back;
  // otherwise the text had the wrong form, and `dates` adds the date hint for --since.
  if (!parsed.error.empty()) return "glimra " + command + ": " + option + " " + parsed.error + "\n";
  return "glimra " + command + ": " + option + " takes a duration (30m, 12h, 7d)" +
         (dates ? " or a date (YYYY-MM-DD)" : "") + "\n";
}

// A duration back from now, or a local date "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]";
// nullopt with the reason in `error`.
std::optional<system_clock::time_point> ParseSince(const std::string& text, Span& error) {
  error = ParseDuration(text);
  // A duration is tried first. Text that is duration-shaped but too large stops at the next line
  // with its own message and is not tried as a date.
  if (error.span) return system_clock::now() - *error.span;
  if (!error.error.empty()) return std::nullopt;
  std::tm tm{};
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"}) {
    // Clears fields a failed partial parse may have set, so that a bare date gets midnight and not
    // leftover hours.
    tm = {};
    const char* end = strptime(text.c_str(), format, &tm);
    // The whole text must be consumed; a format that leaves trailing text falls through to the
    // next one.
    if (end != nullptr && *end == '\0') {
      // Lets mktime decide whether daylight saving applies at that local time; a fixed value could
      // shift the result by an hour.
      tm.tm_isdst = -1;
      return system_clock::from_time_t(std::mktime(&tm));
    }
  }
  // Neither form matched and `error` is empty, so the caller prints the form message.
  return std::nullopt;
}

// Local time to the second; fractions of a second are dropped.
std::string LocalText(system_clock::time_point when) {
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Seconds as history prints them: three decimals, in full however large;
// the non-finite ones of an older journal as a word.
std::string Seconds(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
  // Measures first, because a value such as 1e300 prints hundreds of digits. For example, 1.5
  // gives "1.500": size 5, a buffer of 6 for snprintf's terminator, which pop_back then removes.
  const int size = std::snprintf(nullptr, 0, "%.3f", value);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.3f", value);
  text.pop_back();
  return text;
}

// The same for JSON, which has no infinity.
nlohmann::json SecondsJson(double value) {
  // nlohmann::json would dump NaN or infinity as null, so these are written as the words that
  // Seconds gives.
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(Seconds(value));
}

// A span of time as people read it: "3d 4h", "2h 5m", "4m 10s", "12s".
std::string SpanText(system_clock::duration span) {
  // Only the two largest units are shown, truncated. For example, 93784 s is 1 day and 7384 s, so
  // "1d 2h". Spans under a second, negative ones included, read "<1s".
  auto s = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (s < 1) return "<1s";
  const std::int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  s %= 60;
  if (d > 0) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (m > 0) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// True for text a spreadsheet reads as a plain number ("-1.5", "+2e3").
bool PlainNumber(std::string_view text) {
  // Traced: "-1.5" takes the sign, the 1, the '.', then the 5 (digits = 2) and ends, so true. "-"
  // has no digits and "1e" has an exponent without digits, so both are false.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

// One CSV field. A field a spreadsheet would take for a formula (a leading
// =, +, -, @, tab or CR) gets a leading quote, unless it is a plain number.
std::string Csv(const std::string& field) {
  std::string text = field;
  // "=SUM(A1)" becomes "'=SUM(A1)", while "-3" stays as it is because it is a plain number.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !PlainNumber(text)) {
    text.insert(0, 1, '\'');
  }
  // Only fields with a comma, quote or line break are quoted, with inner quotes doubled: a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Json(const nlohmann::json& value) {
  // Compact output; invalid UTF-8 from the journal is replaced rather than making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Context {
  // Declared before `object` so it is built first; the object is constructed from it. Building a
  // Context runs the object's start-up, whose errors reach the catch in glimra_library_command.
  platform::Platform platform = platform::Platform::Posix();
  GlimraTest object{platform};
  JournalSink& sink() { return object.reporting().client().journal(); }
  // The journal, or nullptr when there is none yet (nothing was ever journaled).
  // Readers open it read-only: they create and change nothing.
  std::unique_ptr<platform::Journal> Open(bool for_reading) {
    // The existence check comes first so that reading commands never create the journal file.
    if (::access(sink().File().c_str(), F_OK) != 0) return nullptr;
    // Resend passes dry_run here, so only a dry run opens read-only; a real resend or a drop opens
    // it for changing.
    return for_reading ? platform::Journal::OpenForReading(sink().File())
                       : platform::Journal::Open(sink().File());
  }
};

int Resend(const std::vector<std::string>& args) {
  CLI::App app{"Sends again the reports the service refused or never received, oldest first.",
               "glimra resend"};
  bool dry_run = false, drop = false, json = false;
  std::string kind, older_than, max_text;
  auto* dry_run_flag = app.add_flag("--dry-run", dry_run, "list what would be sent, token as ***");
  app.add_option("--kind", kind, "only this kind")
      ->check(CLI::IsMember({"transaction", "comment", "media", "history-media", "test-log"}));
  auto* max_option = app.add_option("--max", max_text, "send at most N (1 or more)");
  // Dropping takes every entry old enough: a limit or a dry run would not be
  // what happens, so they are refused rather than ignored.
  auto* drop_flag = app.add_flag("--drop", drop, "give up waiting entries (older than --older-than, else all)")
                        ->excludes(max_option)
                        ->excludes(dry_run_flag);
  app.add_option("--older-than", older_than, "with --drop: a duration such as 7d, 12h, 30m")
      ->needs(drop_flag);
  app.add_flag("--json", json, "one JSON object as the answer");
  if (auto done = Parse(app, args)) return *done;
  std::optional<std::size_t> max;
  if (!max_text.empty()) {
    std::int64_t n = 0;
    // Parsed as int64, so anything above the int64 maximum, zero, negatives, and trailing text
    // such as "10x" are all refused with exit code 2.
    auto [end, ec] = std::from_chars(max_text.data(), max_text.data() + max_text.size(), n);
    if (ec != std::errc() || end != max_text.data() + max_text.size() || n < 1) {
      std::cerr << "glimra resend: --max takes a whole number from 1 to "
                << std::numeric_limits<std::int64_t>::max() << "\n";
      return kUsage;
    }
    max = static_cast<std::size_t>(n);
  }
  std::optional<system_clock::duration> age;
  // --older-than is accepted only with --drop and takes a duration, never a date.
  if (!older_than.empty()) {
    const Span parsed = ParseDuration(older_than);
    if (!parsed.span) {
      std::cerr << DurationError(parsed, "resend", "--older-than", false);
      return kUsage;
    }
    age = parsed.span;
  }
  Context context;
  std::unique_ptr<platform::Journal> journal = context.Open(dry_run);
  // No journal file means nothing was ever journaled; the command answers with all zeros and
  // succeeds.
  if (!journal) {
    std::cout << (json ? R"({"sent": 0, "refused": 0, "left": 0})" : "0 sent, 0 refused, 0 left")
              << "\n";
    return kOk;
  }
  // `kind` stays empty when --kind is not given and is passed on as it is.
  ResendOptions options{kind, max};
  if (drop) {
    // Without an age every waiting entry goes, those stamped ahead of the clock too.
    const auto before = age ? system_clock::now() - *age : system_clock::time_point::max();
    const std::int64_t dropped = journal->Drop(kind, before);
    const std::int64_t left = journal->Waiting(kind);
    if (json) {
      std::cout << Json({{"dropped", dropped}, {"left", left}}) << "\n";
    } else {
      std::cout << dropped << " dropped, " << left << " left\n";
    }
    // Exit code 3 tells a calling script that entries remain after the drop.
    return left == 0 ? kOk : kEntriesLeft;
  }
  // The resender uses the object's own reporting client, state and configuration, so resends
  // follow the same settings and tokens as the object.
  Resender resender(*journal, context.object.reporting().client(), context.object.state(),
                    context.object.config(), *context.platform.environment);
  if (dry_run) {
    // Printed as read, a page at a time: the queue may be far larger than
    // memory. With --json still one object, {"entries":[...]}, written in pieces.
    if (json) std::cout << R"({"entries":[)";
    // Puts a comma before each JSON entry except the first, so the streamed array stays valid
    // JSON.
    bool first = true;
    const std::int64_t shown = resender.Preview(options, [&](const platform::JournalEntry& entry) {
      if (json) {
        std::cout << (first ? "" : ",")
                  << Json({{"id", entry.id}, {"kind", entry.request.kind},
                           {"request", DescribeEntry(entry)},
                           {"state", platform::JournalStateName(entry.state)},
                           {"attempts", entry.attempts}});
      } else {
        std::cout << DescribeEntry(entry) << "\n";
      }
      first = false;
    });
    if (json) std::cout << "]}\n";
    return shown == 0 ? kOk : kEntriesLeft;
  }
  const std::int64_t waiting = journal->Waiting(kind);
  // Counted before the run; this count is the denominator of the progress line.
  const bool show_progress = waiting > kProgressAbove && ::isatty(STDERR_FILENO);
  ResendSummary s = resender.Run(options, [&](std::int64_t done) {
    // Updates on every tenth entry and the last one; the "\r" rewrites the same line.
    if (show_progress && (done % 10 == 0 || done == waiting)) {
      std::cerr << "\rresending " << done << "/" << waiting << std::flush;
    }
  });
  if (show_progress) std::cerr << "\n";
  // A stop reason takes precedence over the held reason, and a given-up note is appended after ";
  // ". For example, held 2 with held_why "X" and rejected 1 gives "X; 1 given up: …".
  std::string reason = s.stopped;
  if (reason.empty() && s.held > 0) reason = s.held_why;
  if (s.rejected > 0) {
    const std::string given_up = std::to_string(s.rejected) + " given up: " + s.rejected_why;
    reason = reason.empty() ? given_up : reason + "; " + given_up;
  }
  if (json) {
    nlohmann::json answer = {{"sent", s.sent}, {"refused", s.refused}, {"left", s.left}};
    if (!reason.empty()) answer["stopped"] = reason;
    std::cout << Json(answer) << "\n";
  } else {
    std::cout << s.sent << " sent, " << s.refused << " refused, " << s.left << " left"
              << (reason.empty() ? "" : ": " + reason) << "\n";
  }
  return s.left == 0 ? kOk : kEntriesLeft;
}

// True for a run the service took on a later attempt than the one that went
// out with the measurement: sent more than once, or delivered after the
// longest a first attempt may take (a resend of an entry whose writer died).
bool DeliveredLate(const platform::JournalRun& run) {
  // A run counts as late either because it was attempted more than once, or because its delivery
  // came more than the default request deadline after its own time.
  return run.attempts > 1 ||
         (run.delivered && *run.delivered - run.when > platform::kDefaultRequestDeadline);
}

int History(const std::vector<std::string>& args) {
  CLI::App app{"Response times per transaction and agent from the journal.", "glimra history"};
  std::string transaction, since_text;
  bool json = false, csv = false;
  app.add_option("TRANSACTION", transaction, "list the runs of this transaction");
  app.add_option("--since", since_text, "a duration back from now (30m, 12h, 7d) or a date");
  auto* json_flag = app.add_flag("--json", json, "JSON lines");
  app.add_flag("--csv", csv, "CSV with a header line")->excludes(json_flag);
  if (auto done = Parse(app, args)) return *done;
  // The epoch by default, so without --since all runs are listed.
  system_clock::time_point since{};
  if (!since_text.empty()) {
    Span error;
    auto parsed = ParseSince(since_text, error);
    if (!parsed) {
      std::cerr << DurationError(error, "history", "--since", true);
      return kUsage;
    }
    since = *parsed;
  }
  Context context;
  std::unique_ptr<platform::Journal> journal = context.Open(true);
  // No journal prints nothing and still succeeds.
  if (!journal) return kOk;
  if (!transaction.empty()) {
    // The per-run CSV has its own header; the summary header is printed further down.
    if (csv) std::cout << "time,agent,serial,response,state,delivered,late_by\n";
    journal->Runs(transaction, since, [&](const platform::JournalRun& run) {
      const std::string state(platform::JournalStateName(run.state));
      const std::string delivered = run.delivered ? LocalText(*run.delivered) : "";
      std::optional<system_clock::duration> late;
      // `late` is set only for a delivered run judged late, so the late_by columns stay empty
      // otherwise.
      if (run.delivered && DeliveredLate(run)) late = *run.delivered - run.when;
      const double late_seconds = late ? std::chrono::duration<double>(*late).count() : 0;
      if (json) {
        // Missing delivery and lateness become JSON null rather than an empty string.
        std::cout << Json({{"time", LocalText(run.when)}, {"agent", run.agent}, {"serial", run.serial},
                           {"response", SecondsJson(run.response)}, {"state", state},
                           {"delivered", run.delivered ? nlohmann::json(delivered) : nullptr},
                           {"late_by", late ? nlohmann::json(late_seconds) : nullptr}})
                  << "\n";
      } else if (csv) {
        std::cout << LocalText(run.when) << "," << Csv(run.agent) << "," << Csv(run.serial) << ","
                  << Seconds(run.response) << "," << state << "," << delivered << ","
                  << (late ? Seconds(late_seconds) : "") << "\n";
      } else {
        std::cout << LocalText(run.when) << "  " << run.agent << "  " << run.serial << "  "
                  << Seconds(run.response) << "  " << state
                  << (late ? "  delivered " + delivered + ", late by " + SpanText(*late) : "") << "\n";
      }
    });
    return kOk;
  }
  if (csv) std::cout << "transaction,agent,count,accepted,refused,unreachable,min,median,p95,max,last\n";
  if (!json && !csv) {
    // Column widths here must match the row printf below, or the table misaligns.
    std::printf("%-24s %-12s %8s %8s %8s %11s %9s %9s %9s %9s  %s\n", "TRANSACTION", "AGENT", "COUNT",
                "ACCEPTED", "REFUSED", "UNREACHABLE", "MIN", "MEDIAN", "P95", "MAX", "LAST RUN");
  }
  journal->Summaries(since, [&](const platform::JournalSummary& g) {
    if (json) {
      std::cout << Json({{"transaction", g.transaction}, {"agent", g.agent}, {"count", g.count},
                         {"accepted", g.accepted}, {"refused", g.refused},
                         {"unreachable", g.unreachable}, {"min", SecondsJson(g.min)},
                         {"median", SecondsJson(g.median)}, {"p95", SecondsJson(g.p95)},
                         {"max", SecondsJson(g.max)}, {"last", LocalText(g.last)}})
                << "\n";
    } else if (csv) {
      std::cout << Csv(g.transaction) << "," << Csv(g.agent) << "," << g.count << "," << g.accepted
                << "," << g.refused << "," << g.unreachable << "," << Seconds(g.min) << ","
                << Seconds(g.median) << "," << Seconds(g.p95) << "," << Seconds(g.max) << ","
                << LocalText(g.last) << "\n";
    } else {
      // Flushes cout before the printf row, so output written through the two streams keeps its
      // order.
      std::cout.flush();
      std::printf("%-24s %-12s %8lld %8lld %8lld %11lld %9s %9s %9s %9s  %s\n", g.transaction.c_str(),
                  g.agent.c_str(), static_cast<long long>(g.count), static_cast<long long>(g.accepted),
                  static_cast<long long>(g.refused), static_cast<long long>(g.unreachable),
                  Seconds(g.min).c_str(), Seconds(g.median).c_str(), Seconds(g.p95).c_str(),
                  Seconds(g.max).c_str(), LocalText(g.last).c_str());
    }
  });
  // Pushes the last printf rows out before returning to the caller.
  std::fflush(stdout);
  return kOk;
}

// The results database a command reads: `given`, else the configured one.
std::string ResultsConnection(Context& context, const std::string& given) {
  if (!given.empty()) return given;
  ObjectState& state = context.object.state();
  // Reads sResultsDatabase from the "setting" section of the user's config file, resolved against
  // the profile folder.
  return platform::ResultsConnectionString(
      context.platform.ini->Read(state.slocalUserConfigfile, "setting", "sResultsDatabase"),
      state.mProfileFolder);
}

std::string ScreenshotFolder(Context& context) {
  // mScreenshotFolder is filled in by this load, so it must run before the folder is read.
  context.object.config().LoadScreenshotFolders();
  return context.object.state().mScreenshotFolder;
}

// An ostream onto a file being replaced.
class AppendBuffer final : public std::streambuf {
 public:
  // Collects writes in a 64 KiB buffer inside the object and appends them to the file a block at a
  // time.
  explicit AppendBuffer(platform::OutputFile& file) : file_(file) { setp(buffer_, buffer_ + sizeof buffer_); }
 protected:
  int_type overflow(int_type c) override {
    // Empties the full buffer into the file first, then stores the character that did not fit.
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    // Returns something other than eof, so the stream never sees an overflow as a failure.
    return traits_type::not_eof(c);
  }
  int sync() override {
    // Appends only the bytes written since the last reset, then starts the buffer over.
    file_.Append(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  platform::OutputFile& file_;
  // Held inside the object, so each AppendBuffer, as in ReplaceWhole, is at least 64 KiB on the
  // stack.
  char buffer_[64 * 1024];
};

// Writes `path` through a temporary beside it, renamed over it only once the
// page is whole: a report that fails half-way leaves the old file as it was.
void ReplaceWhole(Context& context, const std::string& path,
                  const std::function<void(std::ostream&)>& write) {
  platform::ReplaceOptions options;
  options.mode = 0666;
  // Mode 0666 reduced by the umask, as any new file of the user's would be.
  options.under_umask = true;  // as a new file of the user's
  context.platform.file_system->ReplaceFile(path, options, [&](platform::OutputFile& file) {
    AppendBuffer buffer(file);
    std::ostream out(&buffer);
    write(out);
    // The streambuf destructor does not sync, so without this flush the last partial block would
    // be lost before the rename.
    out.flush();
  });
}

int Report(const std::vector<std::string>& args) {
  CLI::App app{"An HTML report of the results database and the journal, or JUnit XML.",
               "glimra report"};
  // The output file defaults to "report.html" in the current directory.
  std::string out_file = "report.html", db_text, journal_file, since_text, suite, build, junit;
  int window = 5;
  bool embed = false, last = false;
  std::int64_t run = 0;
  app.add_option("--out", out_file, "the HTML file (default report.html)");
  app.add_option("--db", db_text, "connection string (default: the configured results database)");
  app.add_option("--journal", journal_file, "the journal (default: this user's)");
  app.add_option("--since", since_text, "a duration back from now (12h, 7d) or a date");
  app.add_option("--suite", suite, "only this suite");
  app.add_option("--build", build, "only this build");
  app.add_option("--flaky-window", window, "runs of a suite looked at for flaky tests")
      ->check(CLI::Range(2, 1000));
  app.add_flag("--embed", embed, "screenshots inside the page, scaled down");
  auto* junit_option = app.add_option("--junit", junit, "write JUnit XML to this file instead");
  app.add_option("--run", run, "with --junit: this suite run")->needs(junit_option);
  app.add_flag("--last", last, "with --junit --suite: only its newest run")->needs(junit_option);
  if (auto done = Parse(app, args)) return *done;
  std::optional<system_clock::time_point> since;
  if (!since_text.empty()) {
    Span error;
    since = ParseSince(since_text, error);
    if (!since) {
      std::cerr << DurationError(error, "report", "--since", true);
      return kUsage;
    }
  }
  Context context;
  const std::string connection = ResultsConnection(context, db_text);
  // The database is opened before the branch, since both the JUnit and the HTML report read it.
  auto db = context.platform.database->Open(connection);
  if (!junit.empty()) {
    // Without a run id or a suite, there is nothing to choose runs from.
    if (run == 0 && suite.empty()) {
      std::cerr << "glimra report --junit: give --run ID or --suite NAME [--last]\n";
      return kUsage;
    }
    const std::vector<std::int64_t> runs = ChooseRuns(*db, run, suite, last);
    const std::string screenshots = ScreenshotFolder(context);
    // The JUnit file is also replaced only once written whole.
    ReplaceWhole(context, junit, [&](std::ostream& out) { WriteJUnit(*db, runs, screenshots, out); });
    std::cout << junit << ": " << runs.size() << " suite run(s)\n";
    return kOk;
  }
  HtmlReportOptions options;
  if (since) {
    options.since_time = *since;
    const std::time_t t = system_clock::to_time_t(*since);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Only the local calendar day of --since reaches the database filter; the journal gets the
    // exact time on since_time.
    options.since_date = platform::DbDate{std::chrono::year{tm.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  } else {
    // Without a period the journal shows its last week, the database all of itself.
    options.since_time = system_clock::now() - std::chrono::hours(24 * 7);
  }
  options.suite = suite;
  options.build = build;
  options.flaky_window = window;
  options.embed = embed;
  options.screenshot_folder = ScreenshotFolder(context);
  // The display form of the connection string is what the report shows as its source.
  options.source = platform::ShownConnectionString(connection);
  options.fs = context.platform.file_system.get();
  // This user's journal may not exist yet (nothing journaled); one named on
  // the command line must.
  std::unique_ptr<platform::Journal> journal;
  if (!journal_file.empty()) {
    // A journal named with --journal is opened without the existence check.
    journal = platform::Journal::OpenForReading(journal_file);
  } else if (::access(context.sink().File().c_str(), F_OK) == 0) {
    journal = platform::Journal::OpenForReading(context.sink().File());
  }
  options.journal = journal.get();
  HtmlReportFigures f;
  // `f` is filled inside the writer, so the figures printed below come from the page just written.
  ReplaceWhole(context, out_file, [&](std::ostream& out) { f = WriteHtmlReport(*db, options, out); });
  std::cout << out_file << ": " << f.runs << " suite runs, " << f.rows << " log rows, "
            << f.failed_rows << " failed, " << f.flaky << " flaky, " << f.transactions
            << " transaction/agent pairs\n";
  return kOk;
}

int ImportJUnitFiles(const std::vector<std::string>& args) {
  CLI::App app{"Registers JUnit XML files as suite runs, one transaction per file.",
               "glimra import-junit"};
  std::vector<std::string> files;
  JUnitImport options;
  std::string db_text;
  // The file list and --build are both required; --suite, --env and --config may be left out.
  app.add_option("FILE", files, "JUnit XML files")->required();
  app.add_option("--build", options.build, "the build the runs belong to")->required();
  app.add_option("--suite", options.suite, "one suite name for every testsuite");
  app.add_option("--env", options.environment, "the environment");
  app.add_option("--config", options.configuration, "the configuration id");
  app.add_option("--db", db_text, "connection string (default: the configured results database)");
  if (auto done = Parse(app, args)) return *done;
  Context context;
  ObjectState& state = context.object.state();
  const std::string connection = ResultsConnection(context, db_text);
  // These are set on the object's state before any import, so they are in place when the object's
  // registration runs below.
  state.mConnection = context.platform.database->Open(connection);
  state.sDSNDBCon = platform::ShownConnectionString(connection);
  state.mDbKind = 1;
  int code = kOk;
  // A failing file is reported and skipped; the rest are still imported, and the exit code becomes
  // 1.
  for (const std::string& file : files) {
    try {
      const JUnitImported n = ImportJUnit(*context.platform.file_system, file, options,
                                          context.object.registration(), *state.mConnection);
      std::cout << file << ": " << n.suites << " suite(s), " << n.cases << " test cases, "
                << n.failed << " failed, " << n.skipped << " skipped\n";
    } catch (const automation::AutomationError& e) {
      std::cerr << "glimra import-junit: " << e.description() << " (nothing imported from it)\n";
      code = kFailed;
    }
  }
  return code;
}

}  // namespace
}  // namespace glimra::zelmor

// Exported with C linkage and default visibility so a program that loads the library can find it
// by name. argv[0] is the command name, not a program path.
extern "C" __attribute__((visibility("default"))) int glimra_library_command(int argc,
                                                                              const char* const* argv) {
  // A missing command name is a usage error, exit code 2.
  if (argc < 1 || argv == nullptr) return glimra::zelmor::kUsage;
  const std::string command = argv[0];
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (command == "resend") return glimra::zelmor::Resend(args);
    if (command == "history") return glimra::zelmor::History(args);
    if (command == "report") return glimra::zelmor::Report(args);
    if (command == "import-junit") return glimra::zelmor::ImportJUnitFiles(args);
    std::cerr << "glimra: no library command " << command << "\n";
    return glimra::zelmor::kUsage;
  } catch (const glimra::automation::AutomationError& e) {
    std::cerr << "glimra " << command << ": error " << e.number() << ": " << e.description() << "\n";
    return glimra::zelmor::kFailed;
  } catch (const std::exception& e) {
    std::cerr << "glimra " << command << ": " << e.what() << "\n";
    return glimra::zelmor::kFailed;
  }
}

// For `glimra doctor`: the files and settings an object would use, found by
// AgentConfig::Inspect instead of the start-up, so nothing is created,
// written or sent.
extern "C" __attribute__((visibility("default"))) int glimra_library_facts(
    glimra::zelmor::LibraryFactFn fact, void* context) {
  using namespace glimra;
  // Passes each fact to the caller's callback as a name and a C string, along with the caller's
  // context pointer.
  auto say = [&](const char* name, const std::string& value) { fact(context, name, value.c_str()); };
  try {
    const platform::Platform platform = platform::Platform::Posix();
    zelmor::ObjectState state;
    zelmor::AgentConfig config(state, platform);
    config.Inspect();
    zelmor::ServiceClient client(state, config, *platform.http, *platform.clock, *platform.journals);
    say("profile", state.mProfileFolder);
    say("settings_file", state.slocalUserConfigfile);
    say("results_database",
        platform::ResultsConnectionString(config.Read(state.slocalUserConfigfile, "setting",
                                                      "sResultsDatabase"),
                                          state.mProfileFolder));
    say("journal_file", client.journal().File());
    // Reports "0" only when the trimmed setting is exactly "0"; a missing or other value reports
    // "1".
    say("journal_enabled",
        zelmor::Trim(config.Read(state.slocalUserConfigfile, "setting", "sJournal")) == "0" ? "0"
                                                                                            : "1");
    // A request with an empty argument is made only to ask what refusal it would carry.
    const zelmor::ServiceRequest request = client.NewRequest("");
    say("service_address", client.BaseAddress());
    say("service_refusal", request.Refusal());
    const zelmor::install::Paths& installed = zelmor::install::Installed();
    say("screen_recorder", installed.screen_recorder);
    say("video_recorder", installed.video_recorder);
    // Any exception instead reports one "error" fact and returns 1.
    return 0;
  } catch (const automation::AutomationError& e) {
    say("error", e.description());
  } catch (const std::exception& e) {
    say("error", e.what());
  }
  return 1;
}
