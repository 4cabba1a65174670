// zelmor-service's live page and its figures as JSON: per transaction and
// agent over the last hour, day and week, how many reports came, the share
// that passed, the median and 95th percentile of the response time; the
// latest failures with their comments and pictures. The figures come from SQL
// on either engine; only what is shown is read, and each list is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "service/protocol.h"

namespace glimra::service {

struct Period {
  std::string_view name;
  std::chrono::seconds length;
};
inline constexpr Period kPeriods[] = {
    {"hour", std::chrono::hours(1)}, {"day", std::chrono::hours(24)}, {"week", std::chrono::hours(24 * 7)}};

// Pairs of transaction and agent shown at most, per period.
inline constexpr std::int64_t kMaxFigureRows = 1000;
// Failures shown at most, and comments of each.
inline constexpr std::int64_t kDefaultFailures = 20;
inline constexpr std::int64_t kMaxFailures = 100;
inline constexpr std::int64_t kCommentsPerFailure = 5;
// A comment is shown up to this many characters.
inline constexpr std::int64_t kCommentShown = 2000;

struct Figures {
  std::string transaction, agent;
  std::int64_t count = 0;   // reports received in the period
  std::int64_t passed = 0;  // of them, with no failing result
  // Nearest rank over the reports whose response is a number; none when no
  // report has one.
  std::optional<double> median, p95;
};

// Figures of every transaction and agent with reports received at or after
// `since` (UTC text as the tables keep it), by transaction then agent.
std::vector<Figures> Summary(platform::DatabaseConnection& db, const std::string& since);

struct Failure {
  std::int64_t id = 0;
  std::string transaction, agent, identifier, response, received_at;
  std::vector<std::string> comments;  // oldest first
  std::optional<std::int64_t> picture;  // the id of its screenshot, when kept
};

// The newest failures received at or after `since`, newest first.
std::vector<Failure> LatestFailures(platform::DatabaseConnection& db, const std::string& since,
                                    std::int64_t limit);

// The PNG file of picture `id`; none when there is no such picture.
std::optional<std::string> PicturePng(platform::DatabaseConnection& db, std::int64_t id);

// `when` as the tables keep times: "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcText(std::chrono::system_clock::time_point when);

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Whether `path` is the page's: "/", "/api/summary", "/api/failures", "/pictures/ID.png".
bool IsPagePath(std::string_view path);
// The answer to a GET of a page path, read from `db` at `now`.
PageAnswer ServePage(platform::DatabaseConnection& db, std::string_view path,
                     const service_protocol::Pairs& query, std::chrono::system_clock::time_point now);

}  // namespace glimra::service
