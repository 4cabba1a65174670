// `glimra history`: response times per transaction and agent from the journal.
#include <cstdio>
#include <iostream>

#include "commands/command_line.h"

namespace glimra::zelmor::commands {
namespace {

// True for a run the service took on a later attempt than the one that went
// out with the measurement: sent more than once, or delivered after the
// longest a first attempt may take (a resend of an entry whose writer died).
bool DeliveredLate(const platform::JournalRun& run) {
  // A run with one attempt and no delivery stamp is never late. A run sent twice counts as late
  // even if the second attempt landed at once.
  return run.attempts > 1 ||
         (run.delivered && *run.delivered - run.when > platform::kDefaultRequestDeadline);
}

}  // namespace

// Turns --since into a point in time, opens the journal read-only, then either lists every run of
// one TRANSACTION or prints one summary per transaction and agent. The result is kUsage only for a
// bad --since; every other path returns kOk.
int History(const platform::Platform& platform, const Args& args) {
  CLI::App app{"Response times per transaction and agent from the journal.", "glimra history"};
  std::string transaction, since_text;
  bool json = false, csv = false, with_failed = false;
  app.add_option("TRANSACTION", transaction, "list the runs of this transaction");
  app.add_flag("--with-failed", with_failed,
               "count runs reported failed in min, median, p95 and max (left out by default)");
  app.add_option("--since", since_text, "a duration back from now (30m, 12h, 7d) or a date");
  auto* json_flag = app.add_flag("--json", json, "JSON lines");
  // The exclusion is enforced while parsing, so each branch below sees at most one of json and
  // csv; neither means the aligned text table.
  app.add_flag("--csv", csv, "CSV with a header line")->excludes(json_flag);
  if (auto done = Parse(app, args)) return *done;
  // A default time_point is the clock's epoch, so without --since the journal is asked for every
  // run it holds.
  system_clock::time_point since{};
  if (!since_text.empty()) {
    Span error;
    // On failure ParseSince leaves its reason in `error` for DurationError; true is passed because
    // --since also takes dates.
    auto parsed = ParseSince(since_text, platform.clock->Now(), error);
    if (!parsed) {
      std::cerr << DurationError(error, "history", "--since", true);
      return kUsage;
    }
    since = *parsed;
  }
  Context context(platform);
  // No journal yet means nothing was ever journaled: nothing is printed, not even a CSV header,
  // and the command succeeds.
  std::unique_ptr<platform::Journal> journal = context.Open(true);
  if (!journal) return kOk;
  if (!transaction.empty()) {
    // The header goes out before any row, so a transaction with no runs still gives a one-line
    // CSV.
    if (csv) std::cout << "time,agent,serial,response,state,delivered,late_by,failed\n";
    journal->Runs(transaction, since, [&](const platform::JournalRun& run) {
      const std::string state(platform::JournalStateName(run.state));
      // An undelivered run gets an empty text here; the JSON form writes null instead and the CSV
      // form an empty field.
      const std::string delivered = run.delivered ? LocalText(*run.delivered) : "";
      std::optional<system_clock::duration> late;
      // late holds the whole span from measurement to delivery, not the excess over the deadline.
      // Example: measured 10:00:00 and delivered 10:05:30 gives 330 s, which the text form prints
      // as "5m 30s".
      if (run.delivered && DeliveredLate(run)) late = *run.delivered - run.when;
      const double late_seconds = late ? std::chrono::duration<double>(*late).count() : 0;
      if (json) {
        std::cout << Json({{"time", LocalText(run.when)}, {"agent", run.agent}, {"serial", run.serial},
                           {"response", SecondsJson(run.response)}, {"state", state},
                           {"delivered", run.delivered ? nlohmann::json(delivered) : nullptr},
                           {"late_by", late ? nlohmann::json(late_seconds) : nullptr},
                           {"failed", run.failed}})
                  << "\n";
      } else if (csv) {
        // Agent and serial are free text and go through Csv; times, state and numbers are written
        // as they are.
        std::cout << LocalText(run.when) << "," << Csv(run.agent) << "," << Csv(run.serial) << ","
                  << Seconds(run.response) << "," << state << "," << delivered << ","
                  << (late ? Seconds(late_seconds) : "") << "," << (run.failed ? 1 : 0) << "\n";
      } else {
        // The text form escapes nothing and only adds the "late by" and failed remarks when they
        // apply.
        std::cout << LocalText(run.when) << "  " << run.agent << "  " << run.serial << "  "
                  << Seconds(run.response) << "  " << state
                  << (late ? "  delivered " + delivered + ", late by " + SpanText(*late) : "")
                  << (run.failed ? "  (transaction failed)" : "") << "\n";
      }
    });
    // With a TRANSACTION given, no summaries are printed.
    return kOk;
  }
  if (csv) std::cout << "transaction,agent,count,accepted,refused,unreachable,failed,min,median,p95,max,last\n";
  if (!json && !csv) {
    // The column widths here match the row format below, so headings line up with values.
    std::printf("%-24s %-12s %8s %8s %8s %11s %8s %9s %9s %9s %9s  %s\n", "TRANSACTION", "AGENT", "COUNT",
                "ACCEPTED", "REFUSED", "UNREACHABLE", "FAILED", "MIN", "MEDIAN", "P95", "MAX", "LAST RUN");
  }
  journal->Summaries(since, [&](const platform::JournalSummary& g) {
    // Failed runs are left out of the figures unless asked for: a time-out
    // would otherwise pass for a response time. None left: no figures.
    const platform::JournalSummary::Figures passed{g.min, g.median, g.p95, g.max};
    // --with-failed takes the journal's figures over all runs. Otherwise `passed` copies the
    // top-level figures, which cover only runs not reported failed.
    const platform::JournalSummary::Figures& f = with_failed ? g.with_failed : passed;
    // Example: count 4 and failed 4 without --with-failed leaves no run to measure. The figures
    // then come out as null in JSON, empty in CSV and "-" in the table; with --with-failed this is
    // never set.
    const bool none = !with_failed && g.failed == g.count;
    const auto json_value = [&](double v) { return none ? nlohmann::json(nullptr) : SecondsJson(v); };
    const auto text = [&](double v, const char* empty) { return none ? std::string(empty) : Seconds(v); };
    if (json) {
      std::cout << Json({{"transaction", g.transaction}, {"agent", g.agent}, {"count", g.count},
                         {"accepted", g.accepted}, {"refused", g.refused},
                         {"unreachable", g.unreachable}, {"failed", g.failed}, {"min", json_value(f.min)},
                         {"median", json_value(f.median)}, {"p95", json_value(f.p95)},
                         {"max", json_value(f.max)}, {"last", LocalText(g.last)}})
                << "\n";
    } else if (csv) {
      std::cout << Csv(g.transaction) << "," << Csv(g.agent) << "," << g.count << "," << g.accepted
                << "," << g.refused << "," << g.unreachable << "," << g.failed << "," << text(f.min, "")
                << "," << text(f.median, "") << "," << text(f.p95, "") << "," << text(f.max, "") << ","
                << LocalText(g.last) << "\n";
    } else {
      // Anything still buffered in std::cout goes out before the printf row, so output written two
      // ways keeps its order.
      std::cout.flush();
      // The counts are cast so that they match %lld whatever integer type the summary uses.
      std::printf("%-24s %-12s %8lld %8lld %8lld %11lld %8lld %9s %9s %9s %9s  %s\n", g.transaction.c_str(),
                  g.agent.c_str(), static_cast<long long>(g.count), static_cast<long long>(g.accepted),
                  static_cast<long long>(g.refused), static_cast<long long>(g.unreachable),
                  static_cast<long long>(g.failed), text(f.min, "-").c_str(), text(f.median, "-").c_str(),
                  text(f.p95, "-").c_str(), text(f.max, "-").c_str(), LocalText(g.last).c_str());
    }
  });
  // The printf buffer is flushed before the exit code goes back.
  std::fflush(stdout);
  return kOk;
}

}  // namespace glimra::zelmor::commands
