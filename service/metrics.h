// zelmor-service's metrics for Prometheus (served at /metrics): response
// times, reports by verdict, refusals, duplicates and each agent's last
// report, through prometheus-cpp's registry and text serializer.
//
// Only reports kept for the first time are counted, so a resend changes
// nothing but the duplicates counter. Label values come only from
// transaction and agent names (and small fixed sets), and the number of
// series they make is capped: a report that would add one beyond the cap is
// still kept, it only goes uncounted by name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/protocol.h"

namespace glimra::service {

struct MetricsOptions {
  // Upper bounds of the response-time histogram, seconds, increasing.
  std::vector<double> buckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60};
  // Series made from agent and transaction names, at most.
  std::size_t max_series = 10000;
};

// How many of a transaction's verdicts the failure gauge looks back over.
inline constexpr std::size_t kRecentVerdicts = 5;

// Buckets from "0.05,0.1,…": increasing positive numbers; raises
// std::invalid_argument otherwise.
std::vector<double> ParseBuckets(std::string_view text);

// The verdict a report's RESULT says, as a label: "pass" (2, PASS), "fail"
// (1, FAIL), "none" (0, N/A, empty: the upload's "not yet"), else "other".
std::string_view VerdictLabel(std::string_view result);

class Metrics {
 public:
  explicit Metrics(MetricsOptions options = {});
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // A report kept for the first time; `whole_picture` when a piece made its
  // picture whole. `now` is Unix seconds. From any thread.
  void Kept(const service_protocol::Report& report, bool whole_picture, double now);
  // A report kept before, sent again.
  void Duplicate(service_protocol::Kind kind);
  // A request answered with a refusal: "wrong_token", "no_token",
  // "malformed", "bad_picture", "database_unavailable", "not_found",
  // "method_not_allowed", "too_large".
  void Refused(std::string_view reason);

  // Every metric in the text exposition format, without timestamps.
  std::string Exposition() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimra::service
