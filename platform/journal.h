// The local journal of every request made to the reporting service: written
// before a request goes out and settled with its outcome afterwards, so that
// what the service refused or never received can be sent again
// (`glimra resend`), and every measured response stays for `glimra history`.
//
// One SQLite file per user (WAL). The token of a request is never stored:
// an entry names only where its token comes from. Every method raises
// AutomationError when the file cannot be used; callers that report must
// treat that as a trace, never as a failure of the report itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimra::platform {

using JournalTime = std::chrono::system_clock::time_point;

// How long a report's write waits for another process's write to the journal.
inline constexpr std::chrono::milliseconds kLiveBusyTimeout{200};

// Where an entry stands. Pending: written, outcome not known yet (or its
// writer died). Sending: claimed by a resend run. Local: a measurement that
// was never meant to be sent (upload off, or above the logging limit).
enum class JournalState { Pending, Accepted, Refused, Failed, Local, Sending, Dropped };

std::string_view JournalStateName(JournalState state);

// One query pair; the token's pair keeps its place and key but no value.
struct JournalPair {
  std::string key;
  std::optional<std::string> value;  // nullopt: the token goes here
};

struct JournalRequest {
  std::string kind;  // "transaction", "comment", "media", "history-media", "test-log"
  std::string path;  // the service path, "?" included
  std::vector<JournalPair> pairs;
  std::string token_source;  // "sZMONToken", "sZRToken", "argument", or empty
  std::string transaction;
  std::string agent;
  std::string serial;
  std::optional<double> response;  // seconds, for transactions
  // The agent transaction file and section whose refusal trace a later
  // acceptance brings up to date.
  std::string trace_file;
  std::string trace_section;
  // A comment with the failing verdict: recording it marks the transaction
  // entry of the same name, agent and serial as failed.
  bool failing = false;
};

struct JournalEntry {
  std::int64_t id = 0;
  JournalTime created;
  JournalState state = JournalState::Pending;
  std::int64_t attempts = 0;
  std::string answer;
  JournalRequest request;
};

// Per transaction and agent over a period.
struct JournalSummary {
  std::string transaction;
  std::string agent;
  std::int64_t count = 0;
  std::int64_t accepted = 0;
  std::int64_t refused = 0;      // the service answered and refused
  std::int64_t unreachable = 0;  // no answer (yet): failed, held, in flight
  std::int64_t failed = 0;       // runs reported failed (a comment with the failing verdict)
  // Response times of the runs that did not fail; all zero when every run failed.
  double min = 0, median = 0, p95 = 0, max = 0;
  // The same over every run, failed ones included.
  struct Figures {
    double min = 0, median = 0, p95 = 0, max = 0;
  } with_failed;
  JournalTime last;
};

struct JournalRun {
  JournalTime when;  // measured
  std::string agent;
  std::string serial;
  double response = 0;
  JournalState state = JournalState::Pending;
  std::optional<JournalTime> delivered;  // accepted: when the service took it
  std::int64_t attempts = 0;             // times it was sent
  bool failed = false;                   // reported failed
};

// One hour of one transaction and agent: what a response-time chart draws.
struct JournalHour {
  std::string transaction;
  std::string agent;
  JournalTime hour;  // the start of the hour
  std::int64_t count = 0;
  std::int64_t refused = 0;  // refused or never delivered
  double median = 0, p95 = 0, max = 0;
};

class Journal {
 public:
  // Opens `file`, creating it (mode 0600) and its tables on first use. A
  // write waits up to 10 s for another process's write to end.
  static std::unique_ptr<Journal> Open(const std::string& file);
  // Opens an existing journal only to read it: nothing is created or changed,
  // and a file that holds no journal is an error. Only the readers (Next
  // without claim, WaitingSerial, Waiting, Summaries, Runs, Hourly) work.
  static std::unique_ptr<Journal> OpenForReading(const std::string& file);
  virtual ~Journal() = default;

  // Writes a request about to be sent (Pending), or a measurement that is
  // not sent (Local); returns its id. A response that is not a finite number
  // is no measurement: the request is kept, without a response.
  virtual std::int64_t Record(const JournalRequest& request, JournalState state,
                              JournalTime now) = 0;
  // Sets the outcome of an entry; the answer of a refused or dropped entry
  // is kept cut to 200 bytes. Callers hand it over with tokens masked.
  virtual void Settle(std::int64_t id, JournalState state, std::string_view answer,
                      JournalTime now) = 0;

  // The serial of the newest transaction upload of `transaction` and `agent`
  // when that upload is still waiting to be delivered; empty otherwise.
  virtual std::string WaitingSerial(std::string_view transaction, std::string_view agent) = 0;
  // Where the newest upload of `transaction` by `agent` with `serial` and an
  // id below `before` stands; nullopt when the journal holds none. What is
  // held behind a transaction waits for this to be Accepted.
  virtual std::optional<JournalState> UploadState(std::string_view transaction,
                                                  std::string_view agent, std::string_view serial,
                                                  std::int64_t before) = 0;

  // Up to `max` entries waiting to be sent with an id above `after`, oldest
  // first: refused and failed ones, pending ones whose writer is gone and
  // claims of a run that died. `kind` empty means every kind. With `claim`
  // they are taken for the calling process in one write transaction, so no
  // other run sends them; without, they are only looked at.
  virtual std::vector<JournalEntry> Next(std::string_view kind, std::int64_t after,
                                         std::size_t max, bool claim) = 0;
  // Hands claimed entries back, as failed, for a later run.
  virtual void Release(const std::vector<std::int64_t>& ids) = 0;
  // Counts the entries waiting to be sent, but for those another live run
  // has claimed.
  virtual std::int64_t Waiting(std::string_view kind) = 0;
  // Gives up waiting entries created before `before`: refused and failed
  // ones, and pending or claimed ones whose owner is gone (as Next judges
  // it); returns how many. JournalTime::max() gives up all of them.
  virtual std::int64_t Drop(std::string_view kind, JournalTime before) = 0;
  // Deletes accepted and local entries created before `before`.
  virtual std::int64_t Prune(JournalTime before) = 0;
  // Drop, Prune and Next judge ages by the system clock; a creation or
  // owner time later than now (the clock was set back) counts as now.

  // Each transaction and agent with a measured response since `since`, in
  // name order. Percentiles are the nearest rank. A journal written before
  // runs were marked failed and not opened for writing since reads the mark
  // from its comments instead, at the cost of a pass over them.
  virtual void Summaries(JournalTime since,
                         const std::function<void(const JournalSummary&)>& each) = 0;
  // The runs of one transaction since `since`, in time order.
  virtual void Runs(std::string_view transaction, JournalTime since,
                    const std::function<void(const JournalRun&)>& each) = 0;
  // Each transaction, agent and hour with a measured response since
  // `since`, in that order; only one hour's responses are held at a time.
  virtual void Hourly(JournalTime since, const std::function<void(const JournalHour&)>& each) = 0;
};

// How objects reach their journal. Objects come and go with every call of a
// script (a batch, a script host, a test): the opener keeps each file's
// connection open for the next one instead of opening the file, and reading
// back its log, once per object.
class JournalOpener {
 public:
  virtual ~JournalOpener() = default;
  // The journal in `file` for writing, created as Journal::Open does. The
  // connection may be shared with other objects and threads of the process;
  // calls through it take turns. A file removed or replaced since the last
  // call is opened afresh. This is the reports' own path: a write that finds
  // another process writing waits only a moment (kLiveBusyTimeout), then
  // raises, rather than holding up the script.
  virtual std::shared_ptr<Journal> OpenShared(const std::string& file) = 0;
};

// The process's one opener of SQLite journals.
std::shared_ptr<JournalOpener> SharedJournalOpener();

}  // namespace glimra::platform
