// `glimra resend`: sends again what waits in the journal, or drops it.
#include <charconv>
#include <iostream>
#include <limits>

#include "commands/command_line.h"
#include "reporting/resend.h"

namespace glimra::zelmor::commands {
namespace {

// More waiting entries than this, with stderr on a terminal, turn on the progress line.
constexpr std::int64_t kProgressAbove = 100;

}  // namespace

// Sends, previews or drops the journal's waiting entries. The result is kOk when nothing is left
// waiting, kEntriesLeft when entries remain, and kUsage for bad options.
int Resend(const platform::Platform& platform, const Args& args) {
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
    // The whole text must be a number from 1 up. Example: "10" gives 10, while "10x", "0", "-1" or
    // a number beyond int64 is refused.
    auto [end, ec] = std::from_chars(max_text.data(), max_text.data() + max_text.size(), n);
    if (ec != std::errc() || end != max_text.data() + max_text.size() || n < 1) {
      std::cerr << "glimra resend: --max takes a whole number from 1 to "
                << std::numeric_limits<std::int64_t>::max() << "\n";
      return kUsage;
    }
    max = static_cast<std::size_t>(n);
  }
  std::optional<system_clock::duration> age;
  if (!older_than.empty()) {
    // Only a duration is taken here, no date, hence false for DurationError.
    const Span parsed = ParseDuration(older_than, platform.clock->Now());
    if (!parsed.span) {
      std::cerr << DurationError(parsed, "resend", "--older-than", false);
      return kUsage;
    }
    age = parsed.span;
  }
  Context context(platform);
  // A dry run opens the journal read-only, so a preview creates and changes nothing; sending and
  // dropping open it for writing.
  std::unique_ptr<platform::Journal> journal = context.Open(dry_run);
  if (!journal) {
    // With no journal nothing waits; the answer keeps the same shape as a real run.
    std::cout << (json ? R"({"sent": 0, "refused": 0, "left": 0})" : "0 sent, 0 refused, 0 left")
              << "\n";
    return kOk;
  }
  ResendOptions options{kind, max};
  if (drop) {
    // Without an age every waiting entry goes, those stamped ahead of the clock too.
    const auto before = age ? platform.clock->Now() - *age : system_clock::time_point::max();
    const std::int64_t dropped = journal->Drop(kind, before);
    const std::int64_t left = journal->Waiting(kind);
    if (json) {
      std::cout << Json({{"dropped", dropped}, {"left", left}}) << "\n";
    } else {
      std::cout << dropped << " dropped, " << left << " left\n";
    }
    // Entries that remain after dropping, such as younger ones, make the exit code kEntriesLeft.
    return left == 0 ? kOk : kEntriesLeft;
  }
  Resender resender(*journal, context.object.reporting().client(), context.object.state(),
                    context.object.config(), *context.platform.environment);
  if (dry_run) {
    // Printed as read, a page at a time: the queue may be far larger than
    // memory. With --json still one object, {"entries":[...]}, written in pieces.
    if (json) std::cout << R"({"entries":[)";
    bool first = true;
    // first tracks whether a comma is due, so the JSON array stays valid while written piece by
    // piece.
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
    // Anything shown is still waiting after a dry run, so a non-empty preview returns
    // kEntriesLeft.
    return shown == 0 ? kOk : kEntriesLeft;
  }
  const std::int64_t waiting = journal->Waiting(kind);
  // waiting is counted before sending and is the denominator of the progress line.
  const bool show_progress = waiting > kProgressAbove && ::isatty(STDERR_FILENO);
  ResendSummary s = resender.Run(options, [&](std::int64_t done) {
    // Example: with 250 waiting, the line updates at 10, 20, … 240 and at 250.
    if (show_progress && (done % 10 == 0 || done == waiting)) {
      std::cerr << "\rresending " << done << "/" << waiting << std::flush;
    }
  });
  if (show_progress) std::cerr << "\n";
  // Order of the reason: the stop reason first, else why entries were held; the count given up on
  // is then appended after "; ".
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
  // The exit code depends only on what is left, not on refusals; refused entries that still wait
  // count as left.
  return s.left == 0 ? kOk : kEntriesLeft;
}

}  // namespace glimra::zelmor::commands
