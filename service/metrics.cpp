/*
 * Keeps the service's Prometheus metrics in one registry: counters, gauges and a response-time
 * histogram, fed by Kept, Duplicate and Refused and read out as text by Exposition. Series whose
 * labels come from reports, such as agent and transaction names, are counted against max_series;
 * once the cap is reached, a new one is not made and series_refused_ counts it instead. Refusals
 * and duplicates have fixed label sets made in the constructor, outside the cap. Kept holds a
 * mutex while it makes series and updates each transaction's window of recent verdicts; Metrics
 * forwards to Impl behind a pointer.
 */
#include "service/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "service/store.h"

namespace glimra::service {

namespace {

using service_protocol::Kind;

// ASCII letters only; other bytes pass through unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only spaces and tabs count as blank.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<double> Number(std::string_view text) {
  text = Trimmed(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be the number, and infinities and NaN are refused: "1.5 " gives
  // 1.5, while "1.5s" and "+1" give nothing, since from_chars takes no leading plus.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The only reasons Refused counts; each gets its series at 0 in the constructor.
constexpr std::string_view kReasons[] = {"wrong_token", "no_token",  "malformed",          "bad_picture",
                                         "database_unavailable", "not_found", "method_not_allowed",
                                         "too_large"};
constexpr Kind kKinds[] = {Kind::Transaction, Kind::Comment, Kind::Picture, Kind::HistoryPicture, Kind::TestLog};

// A report's kind as a label value: one word each.
std::string KindLabel(Kind kind) {
  switch (kind) {
    case Kind::Transaction: return "transaction";
    case Kind::Comment: return "comment";
    case Kind::Picture: return "screenshot_piece";
    case Kind::HistoryPicture: return "history_piece";
    case Kind::TestLog: return "test_log";
  }
  // Reached only for a value outside the enumerators.
  return "other";
}

}  // namespace

// Each comma-separated bound must be positive and above the one before: "0.05,0.1,1" gives {0.05,
// 0.1, 1}, "0.1,0.1" throws, a trailing comma as in "1," ends the loop with {1}, and a leading
// comma fails on the empty first piece.
std::vector<double> ParseBuckets(std::string_view text) {
  std::vector<double> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const auto value = Number(text.substr(0, comma));
    if (!value || *value <= 0 || (!out.empty() && *value <= out.back())) {
      throw std::invalid_argument("buckets must be increasing positive numbers of seconds, e.g. 0.05,0.1,1,60");
    }
    out.push_back(*value);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  // Reached only when the text was empty from the start.
  if (out.empty()) throw std::invalid_argument("no buckets");
  return out;
}

// Case and blanks are ignored: " pass " and "2" give pass, "fail" and "1" give fail, "" and "n/a"
// give none, "skipped" gives other.
std::string_view VerdictLabel(std::string_view result) {
  const std::string word = Upper(Trimmed(result));
  if (word == "2" || word == "PASS") return "pass";
  if (word == "1" || word == "FAIL") return "fail";
  if (word.empty() || word == "0" || word == "N/A") return "none";
  return "other";
}

class Metrics::Impl {
 public:
  // Members are built in their declared order, and registry_ comes before the families, so it
  // exists when each of them registers.
  explicit Impl(MetricsOptions options)
      : options_(std::move(options)),
        response_(prometheus::BuildHistogram()
                      .Name("zelmor_transaction_response_seconds")
                      .Help("Response time of each transaction kept, by transaction, agent and verdict.")
                      .Register(registry_)),
        transactions_(prometheus::BuildCounter()
                          .Name("zelmor_transactions_total")
                          .Help("Transactions kept, by transaction, agent and verdict.")
                          .Register(registry_)),
        comments_(prometheus::BuildCounter()
                      .Name("zelmor_comments_total")
                      .Help("Comments on transactions kept, by transaction, agent and verdict.")
                      .Register(registry_)),
        pictures_(prometheus::BuildCounter()
                      .Name("zelmor_pictures_total")
                      .Help("Pictures made whole and kept, by agent and kind (screenshot or history).")
                      .Register(registry_)),
        test_log_(prometheus::BuildCounter()
                      .Name("zelmor_test_log_entries_total")
                      .Help("Test-log entries kept, by agent and verdict.")
                      .Register(registry_)),
        refusals_(prometheus::BuildCounter()
                      .Name("zelmor_refusals_total")
                      .Help("Requests refused, by reason.")
                      .Register(registry_)),
        duplicates_(prometheus::BuildCounter()
                        .Name("zelmor_duplicates_total")
                        .Help("Reports kept before and sent again, by kind.")
                        .Register(registry_)),
        last_report_(prometheus::BuildGauge()
                         .Name("zelmor_agent_last_report_timestamp_seconds")
                         .Help("When each agent's last report was kept, Unix seconds.")
                         .Register(registry_)),
        recent_failures_(prometheus::BuildGauge()
                             .Name("zelmor_transaction_recent_failures")
                             .Help("Failing verdicts among the last 5 verdicts (uploads and comments saying "
                                   "pass or fail) of each transaction of each agent.")
                             .Register(registry_)),
        series_refused_(prometheus::BuildCounter()
                            .Name("zelmor_metrics_series_refused_total")
                            .Help("Series not made because the cap on series was reached; their reports "
                                  "were kept all the same.")
                            .Register(registry_)
                            .Add({})) {
    // The fixed sets are there from the start, at 0, outside the cap.
    for (std::string_view reason : kReasons) refusals_.Add({{"reason", std::string(reason)}});
    // These series are not added to series_, so the cap holds only for labels that come from
    // reports.
    for (Kind kind : kKinds) duplicates_.Add({{"kind", KindLabel(kind)}});
  }

  // The metric of `family` for `labels`, or null when it would be a new
  // series beyond the cap. Called under mutex_.
  template <typename T, typename... Args>
  T* Series(prometheus::Family<T>& family, const prometheus::Labels& labels, std::size_t cost,
            Args&&... args) {
    // A series that exists already costs nothing; a new one costs `cost`. With max_series 1000 and
    // series_ at 995, a histogram costing 14 is refused while a counter costing 1 is still made.
    if (!family.Has(labels)) {
      if (series_ + cost > options_.max_series) {
        series_refused_.Increment();
        return nullptr;
      }
      series_ += cost;
    }
    // For labels already present, Add returns the existing metric and ignores the bucket bounds in
    // args.
    return &family.Add(labels, std::forward<Args>(args)...);
  }

  void Verdict(const std::string& transaction, const std::string& agent, std::string_view verdict) {
    // none and other leave the window and the gauge as they are.
    if (verdict != "pass" && verdict != "fail") return;
    const prometheus::Labels labels{{"transaction", transaction}, {"agent", agent}};
    prometheus::Gauge* gauge = Series(recent_failures_, labels, 1);
    // When the gauge is refused the window is not kept either, so recent_ holds only pairs that
    // have a gauge.
    if (gauge == nullptr) return;
    std::deque<bool>& recent = recent_[{transaction, agent}];
    recent.push_back(verdict == "fail");
    // The window keeps at most kRecentVerdicts entries, dropping the oldest: with fail, pass, fail
    // it holds, the gauge reads 2.
    if (recent.size() > kRecentVerdicts) recent.pop_front();
    double failures = 0;
    for (bool failed : recent) failures += failed ? 1 : 0;
    gauge->Set(failures);
  }

  void Kept(const service_protocol::Report& report, bool whole_picture, double now) {
    // Made before the lock is taken, so the lock covers only the metrics.
    const std::string agent = AgentKey(report.agent());
    std::lock_guard lock(mutex_);
    // Every kept report moves its agent's timestamp, whatever its kind.
    if (prometheus::Gauge* gauge = Series(last_report_, {{"agent", agent}}, 1)) gauge->Set(now);
    switch (report.kind) {
      case Kind::Transaction: {
        const std::string& name = report.Get("name");
        const std::string_view verdict = VerdictLabel(report.Get("result"));
        const prometheus::Labels labels{{"transaction", name}, {"agent", agent}, {"result", std::string(verdict)}};
        if (auto* counter = Series(transactions_, labels, 1)) counter->Increment();
        // A response that is missing, unparsable or negative skips the histogram, but the
        // transaction is still counted above.
        if (const auto seconds = Number(report.Get("response")); seconds && *seconds >= 0) {
          // A histogram is a series per bucket, the +Inf one, the sum and the count.
          const std::size_t cost = options_.buckets.size() + 3;
          // With the default 11 buckets a new histogram costs 14 series.
          if (auto* histogram = Series(response_, labels, cost, options_.buckets)) histogram->Observe(*seconds);
        }
        Verdict(name, agent, verdict);
        break;
      }
      case Kind::Comment: {
        const std::string& name = report.Get("name");
        const std::string_view verdict = VerdictLabel(report.Get("result"));
        const prometheus::Labels labels{{"transaction", name}, {"agent", agent}, {"result", std::string(verdict)}};
        if (auto* counter = Series(comments_, labels, 1)) counter->Increment();
        Verdict(name, agent, verdict);
        break;
      }
      case Kind::Picture:
      case Kind::HistoryPicture:
        // Only a picture made whole is counted; a report that is just a piece counts only toward
        // the agent's timestamp.
        if (whole_picture) {
          const prometheus::Labels labels{{"agent", agent},
                                          {"kind", report.kind == Kind::Picture ? "screenshot" : "history"}};
          if (auto* counter = Series(pictures_, labels, 1)) counter->Increment();
        }
        break;
      case Kind::TestLog: {
        const prometheus::Labels labels{{"agent", agent},
                                        {"result", std::string(VerdictLabel(report.Get("result")))}};
        if (auto* counter = Series(test_log_, labels, 1)) counter->Increment();
        break;
      }
    }
  }

  const MetricsOptions options_;
  prometheus::Registry registry_;
  prometheus::Family<prometheus::Histogram>& response_;
  prometheus::Family<prometheus::Counter>& transactions_;
  prometheus::Family<prometheus::Counter>& comments_;
  prometheus::Family<prometheus::Counter>& pictures_;
  prometheus::Family<prometheus::Counter>& test_log_;
  prometheus::Family<prometheus::Counter>& refusals_;
  prometheus::Family<prometheus::Counter>& duplicates_;
  prometheus::Family<prometheus::Gauge>& last_report_;
  prometheus::Family<prometheus::Gauge>& recent_failures_;
  prometheus::Counter& series_refused_;

  std::mutex mutex_;  // guards what follows and the making of series
  // Series made under the cap so far, a histogram counting as its buckets plus 3.
  std::size_t series_ = 0;
  // Keyed by (transaction, agent), the same pair as the recent_failures_ gauge's labels.
  std::map<std::pair<std::string, std::string>, std::deque<bool>> recent_;
};

// Impl lives behind a pointer, so the prometheus headers stay in this file.
Metrics::Metrics(MetricsOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Metrics::~Metrics() = default;

void Metrics::Kept(const service_protocol::Report& report, bool whole_picture, double now) {
  impl_->Kept(report, whole_picture, now);
}

void Metrics::Duplicate(Kind kind) {
  // No cap and no series count: the kinds are the fixed set made in the constructor.
  impl_->duplicates_.Add({{"kind", KindLabel(kind)}}).Increment();
}

void Metrics::Refused(std::string_view reason) {
  // A reason outside kReasons is dropped, so the reason label keeps its fixed set of values.
  for (std::string_view known : kReasons) {
    if (known == reason) impl_->refusals_.Add({{"reason", std::string(reason)}}).Increment();
  }
}

std::string Metrics::Exposition() const {
  // Collect gathers every family at this moment; the result is the Prometheus text format.
  return prometheus::TextSerializer().Serialize(impl_->registry_.Collect());
}

}  // namespace glimra::service
