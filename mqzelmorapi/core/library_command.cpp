// The commands that run inside the class library, so that they read the
// settings, tokens and transport rules exactly as the object does:
// `glimra resend` and `glimra history` (the journal), `glimra report` (the
// results database and the journal) and `glimra import-junit`, which
// registers through the object's own registration.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "automation/error.h"

#include "mqzelmorapi/core/glimra_object.h"
#include "mqzelmorapi/core/install_paths.h"
#include "mqzelmorapi/core/prog_id.h"
#include "mqzelmorapi/core/text.h"
#include "mqzelmorapi/reporting/html_report.h"
#include "mqzelmorapi/reporting/junit.h"
#include "mqzelmorapi/reporting/resend.h"
#include "mqzelmorapi/reporting/service_client.h"

namespace glimra::zelmor {
namespace {

using std::chrono::system_clock;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kEntriesLeft = 3;
constexpr std::int64_t kProgressAbove = 100;

// Parses a command's arguments: nothing when the command goes on, else its
// exit code (0 after --help, 2 for a usage error, said on stderr).
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  return std::nullopt;
}

// "90s", "15m", "2h", "7d", "1w" as a span of time; nullopt for anything else.
std::optional<system_clock::duration> ParseDuration(const std::string& text) {
  if (text.size() < 2) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || n > 100'000'000) return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  switch (text.back()) {
    case 's': return std::chrono::seconds(n);
    case 'm': return std::chrono::minutes(n);
    case 'h': return std::chrono::hours(n);
    case 'd': return std::chrono::hours(24 * n);
    case 'w': return std::chrono::hours(24 * 7 * n);
    default: return std::nullopt;
  }
}

// A duration back from now, or a local date "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]".
std::optional<system_clock::time_point> ParseSince(const std::string& text) {
  if (auto span = ParseDuration(text)) return system_clock::now() - *span;
  std::tm tm{};
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"}) {
    tm = {};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end != nullptr && *end == '\0') {
      tm.tm_isdst = -1;
      return system_clock::from_time_t(std::mktime(&tm));
    }
  }
  return std::nullopt;
}

std::string LocalText(system_clock::time_point when) {
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Context {
  platform::Platform platform = platform::Platform::Posix();
  GlimraTest object{platform};
  JournalSink& sink() { return object.reporting().client().journal(); }
  // The journal, or nullptr when there is none yet (nothing was ever journaled).
  std::unique_ptr<platform::Journal> Open() {
    if (::access(sink().File().c_str(), F_OK) != 0) return nullptr;
    return platform::Journal::Open(sink().File());
  }
};

int Resend(const std::vector<std::string>& args) {
  CLI::App app{"Sends again the reports the service refused or never received, oldest first.",
               "glimra resend"};
  bool dry_run = false, drop = false, json = false;
  std::string kind, older_than;
  std::optional<std::size_t> max;
  app.add_flag("--dry-run", dry_run, "list what would be sent, token as ***");
  app.add_option("--kind", kind, "only this kind")
      ->check(CLI::IsMember({"transaction", "comment", "media", "history-media", "test-log"}));
  app.add_option("--max", max, "send at most N");
  app.add_flag("--drop", drop, "give up waiting entries (older than --older-than, else all)");
  app.add_option("--older-than", older_than, "with --drop: a duration such as 7d, 12h, 30m");
  app.add_flag("--json", json, "one JSON object as the answer");
  if (auto done = Parse(app, args)) return *done;
  std::optional<system_clock::duration> age;
  if (!older_than.empty() && !(age = ParseDuration(older_than))) {
    std::cerr << "glimra resend: --older-than takes a duration such as 30m, 12h or 7d\n";
    return kUsage;
  }
  Context context;
  std::unique_ptr<platform::Journal> journal = context.Open();
  if (!journal) {
    std::cout << (json ? R"({"sent": 0, "refused": 0, "left": 0})" : "0 sent, 0 refused, 0 left")
              << "\n";
    return kOk;
  }
  ResendOptions options{kind, max};
  if (drop) {
    const auto before = system_clock::now() - age.value_or(system_clock::duration::zero());
    const std::int64_t dropped = journal->Drop(kind, before);
    const std::int64_t left = journal->Waiting(kind);
    if (json) {
      std::cout << Json({{"dropped", dropped}, {"left", left}}) << "\n";
    } else {
      std::cout << dropped << " dropped, " << left << " left\n";
    }
    return left == 0 ? kOk : kEntriesLeft;
  }
  Resender resender(*journal, context.object.reporting().client(), context.object.state(),
                    context.object.config(), *context.platform.environment);
  if (dry_run) {
    const auto entries = resender.Preview(options);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) {
      if (json) {
        list.push_back({{"id", entry.id}, {"kind", entry.request.kind}, {"request", DescribeEntry(entry)},
                        {"state", platform::JournalStateName(entry.state)}, {"attempts", entry.attempts}});
      } else {
        std::cout << DescribeEntry(entry) << "\n";
      }
    }
    if (json) std::cout << Json({{"entries", list}}) << "\n";
    return entries.empty() ? kOk : kEntriesLeft;
  }
  const std::int64_t waiting = journal->Waiting(kind);
  const bool show_progress = waiting > kProgressAbove && ::isatty(STDERR_FILENO);
  ResendSummary s = resender.Run(options, [&](std::int64_t done) {
    if (show_progress && (done % 10 == 0 || done == waiting)) {
      std::cerr << "\rresending " << done << "/" << waiting << std::flush;
    }
  });
  if (show_progress) std::cerr << "\n";
  std::string reason = s.stopped;
  if (reason.empty() && s.held > 0) reason = s.held_why;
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

int History(const std::vector<std::string>& args) {
  CLI::App app{"Response times per transaction and agent from the journal.", "glimra history"};
  std::string transaction, since_text;
  bool json = false, csv = false;
  app.add_option("TRANSACTION", transaction, "list the runs of this transaction");
  app.add_option("--since", since_text, "a duration back from now (30m, 12h, 7d) or a date");
  auto* json_flag = app.add_flag("--json", json, "JSON lines");
  app.add_flag("--csv", csv, "CSV with a header line")->excludes(json_flag);
  if (auto done = Parse(app, args)) return *done;
  system_clock::time_point since{};
  if (!since_text.empty()) {
    auto parsed = ParseSince(since_text);
    if (!parsed) {
      std::cerr << "glimra history: --since takes a duration (30m, 12h, 7d) or a date (YYYY-MM-DD)\n";
      return kUsage;
    }
    since = *parsed;
  }
  Context context;
  std::unique_ptr<platform::Journal> journal = context.Open();
  if (!journal) return kOk;
  if (!transaction.empty()) {
    if (csv) std::cout << "time,agent,serial,response,state\n";
    journal->Runs(transaction, since, [&](const platform::JournalRun& run) {
      const std::string state(platform::JournalStateName(run.state));
      if (json) {
        std::cout << Json({{"time", LocalText(run.when)}, {"agent", run.agent}, {"serial", run.serial},
                           {"response", run.response}, {"state", state}})
                  << "\n";
      } else if (csv) {
        std::cout << LocalText(run.when) << "," << Csv(run.agent) << "," << Csv(run.serial) << ","
                  << Seconds(run.response) << "," << state << "\n";
      } else {
        std::cout << LocalText(run.when) << "  " << run.agent << "  " << run.serial << "  "
                  << Seconds(run.response) << "  " << state << "\n";
      }
    });
    return kOk;
  }
  if (csv) std::cout << "transaction,agent,count,accepted,refused,min,median,p95,max,last\n";
  if (!json && !csv) {
    std::printf("%-24s %-12s %8s %8s %8s %9s %9s %9s %9s  %s\n", "TRANSACTION", "AGENT", "COUNT",
                "ACCEPTED", "REFUSED", "MIN", "MEDIAN", "P95", "MAX", "LAST RUN");
  }
  journal->Summaries(since, [&](const platform::JournalSummary& g) {
    if (json) {
      std::cout << Json({{"transaction", g.transaction}, {"agent", g.agent}, {"count", g.count},
                         {"accepted", g.accepted}, {"refused", g.refused}, {"min", g.min},
                         {"median", g.median}, {"p95", g.p95}, {"max", g.max},
                         {"last", LocalText(g.last)}})
                << "\n";
    } else if (csv) {
      std::cout << Csv(g.transaction) << "," << Csv(g.agent) << "," << g.count << "," << g.accepted
                << "," << g.refused << "," << Seconds(g.min) << "," << Seconds(g.median) << ","
                << Seconds(g.p95) << "," << Seconds(g.max) << "," << LocalText(g.last) << "\n";
    } else {
      std::cout.flush();
      std::printf("%-24s %-12s %8lld %8lld %8lld %9s %9s %9s %9s  %s\n", g.transaction.c_str(),
                  g.agent.c_str(), static_cast<long long>(g.count), static_cast<long long>(g.accepted),
                  static_cast<long long>(g.refused), Seconds(g.min).c_str(), Seconds(g.median).c_str(),
                  Seconds(g.p95).c_str(), Seconds(g.max).c_str(), LocalText(g.last).c_str());
    }
  });
  std::fflush(stdout);
  return kOk;
}

// The results database a command reads: `given`, else the configured one.
std::string ResultsConnection(Context& context, const std::string& given) {
  if (!given.empty()) return given;
  ObjectState& state = context.object.state();
  return platform::ResultsConnectionString(
      context.platform.ini->Read(state.slocalUserConfigfile, "setting", "sResultsDatabase"),
      state.mProfileFolder);
}

std::string ScreenshotFolder(Context& context) {
  context.object.config().LoadScreenshotFolders();
  return context.object.state().mScreenshotFolder;
}

int Report(const std::vector<std::string>& args) {
  CLI::App app{"An HTML report of the results database and the journal, or JUnit XML.",
               "glimra report"};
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
  Context context;
  const std::string connection = ResultsConnection(context, db_text);
  auto db = context.platform.database->Open(connection);
  if (!junit.empty()) {
    if (run == 0 && suite.empty()) {
      std::cerr << "glimra report --junit: give --run ID or --suite NAME [--last]\n";
      return kUsage;
    }
    const std::vector<std::int64_t> runs = ChooseRuns(*db, run, suite, last);
    std::ofstream out(junit, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::cerr << "glimra report: cannot write " << junit << "\n";
      return kFailed;
    }
    WriteJUnit(*db, runs, ScreenshotFolder(context), out);
    out.close();
    if (!out) {
      std::cerr << "glimra report: cannot write " << junit << "\n";
      return kFailed;
    }
    std::cout << junit << ": " << runs.size() << " suite run(s)\n";
    return kOk;
  }
  HtmlReportOptions options;
  if (!since_text.empty()) {
    auto parsed = ParseSince(since_text);
    if (!parsed) {
      std::cerr << "glimra report: --since takes a duration (30m, 12h, 7d) or a date (YYYY-MM-DD)\n";
      return kUsage;
    }
    options.since_time = *parsed;
    const std::time_t t = system_clock::to_time_t(*parsed);
    std::tm tm{};
    localtime_r(&t, &tm);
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
  options.source = platform::ShownConnectionString(connection);
  options.fs = context.platform.file_system.get();
  if (journal_file.empty()) journal_file = context.sink().File();
  std::unique_ptr<platform::Journal> journal;
  if (::access(journal_file.c_str(), F_OK) == 0) journal = platform::Journal::Open(journal_file);
  options.journal = journal.get();
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::cerr << "glimra report: cannot write " << out_file << "\n";
    return kFailed;
  }
  const HtmlReportFigures f = WriteHtmlReport(*db, options, out);
  out.close();
  if (!out) {
    std::cerr << "glimra report: cannot write " << out_file << "\n";
    return kFailed;
  }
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
  state.mConnection = context.platform.database->Open(connection);
  state.sDSNDBCon = platform::ShownConnectionString(connection);
  state.mDbKind = 1;
  int code = kOk;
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

extern "C" __attribute__((visibility("default"))) int glimra_library_command(int argc,
                                                                              const char* const* argv) {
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
  auto say = [&](const char* name, const std::string& value) { fact(context, name, value.c_str()); };
  try {
    const platform::Platform platform = platform::Platform::Posix();
    zelmor::ObjectState state;
    zelmor::AgentConfig config(state, platform);
    config.Inspect();
    zelmor::ServiceClient client(state, config, *platform.http, *platform.clock);
    say("profile", state.mProfileFolder);
    say("settings_file", state.slocalUserConfigfile);
    say("results_database",
        platform::ResultsConnectionString(config.Read(state.slocalUserConfigfile, "setting",
                                                      "sResultsDatabase"),
                                          state.mProfileFolder));
    say("journal_file", client.journal().File());
    say("journal_enabled",
        zelmor::Trim(config.Read(state.slocalUserConfigfile, "setting", "sJournal")) == "0" ? "0"
                                                                                            : "1");
    const zelmor::ServiceRequest request = client.NewRequest("");
    say("service_address", client.BaseAddress());
    say("service_refusal", request.Refusal());
    const zelmor::install::Paths& installed = zelmor::install::Installed();
    say("screen_recorder", installed.screen_recorder);
    say("video_recorder", installed.video_recorder);
    return 0;
  } catch (const automation::AutomationError& e) {
    say("error", e.description());
  } catch (const std::exception& e) {
    say("error", e.what());
  }
  return 1;
}
