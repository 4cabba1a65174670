/*
 * Answers the page's GET paths from the database: the HTML page, the summary and failure lists as
 * JSON, and stored screenshots as PNG. Summary and the week's charts share one SQL builder,
 * RankedQuery, which ranks response times within each group to get the nearest-rank median and
 * 95th percentile. LatestFailures uses the same FailedCondition, so a report counts as failed the
 * same way in every figure. Times are compared as UTC text from UtcText, whose fixed-width form
 * sorts in time order. ServePage picks the answer by path, and every list it reads is bounded by a
 * LIMIT.
 */
#include "service/page.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "results/page_text.h"
#include "results/svg_chart.h"
#include "results/thumbnail.h"

namespace glimra::service {
namespace {

using zelmor::H;
using zelmor::Num;

// Hours drawn at most in the week's charts (transaction, agent and hour).
constexpr std::int64_t kMaxChartHours = 20000;

// The response time as a number, NULL for text that is none: the service
// keeps what the agent sent, and one stray value must not fail the page.
// PostgreSQL's cast raises on such text, so it is tested first (no question
// mark in the pattern: the database layer reads it as a placeholder).
std::string ResponseExpression(platform::DatabaseConnection& db) {
  // PostgreSQL tests the text against a regular expression for an optionally signed decimal with
  // an optional exponent, such as " 1.5e3 " or "-.25", before casting it; any other text gives
  // NULL.
  if (db.engine() == "postgresql") {
    return "CASE WHEN response ~ '^\\s*[-+]{0,1}([0-9]+([.][0-9]*){0,1}|[.][0-9]+)([eE][-+]{0,1}[0-9]+){0,1}\\s*$' "
           "THEN CAST(response AS double precision) END";
  }
  // The other engine casts only trimmed, non-empty text made of nothing but digits, dots, e, E and
  // signs, so "abc" or "12 s" gives NULL; text such as "1.2.3" still passes this test and goes to
  // the cast.
  return "CASE WHEN TRIM(response) <> '' AND TRIM(response) NOT GLOB '*[^0-9.eE+-]*' "
         "THEN CAST(TRIM(response) AS REAL) END";
}

// A result the agent's verdict codes call failing ("1"), or the word itself.
constexpr const char* kFailing = "UPPER(TRIM(%s.result)) IN ('1', 'FAIL')";

// Puts `alias` where kFailing has %s: FailingOf("x") gives "UPPER(TRIM(x.result)) IN ('1',
// 'FAIL')", so " fail " and "Fail" count as failing too.
std::string FailingOf(const char* alias) {
  char text[96];
  std::snprintf(text, sizeof text, kFailing, alias);
  return text;
}

// A transaction failed when its own result says so or a comment on it does.
std::string FailedCondition() {
  // A comment belongs to a transaction when agent, identifier and name all match; one failing
  // comment marks the transaction failed even when its own result passes.
  return "(" + FailingOf("x") +
         " OR EXISTS (SELECT 1 FROM service_comments c WHERE c.agent = x.agent AND "
         "c.identifier = x.identifier AND c.name = x.name AND " +
         FailingOf("c") + "))";
}

// The percentiles by nearest rank, as the agent's journal computes them: of
// n values in order, the median is the ceil(n/2)-th, the 95th percentile the
// ceil(0.95 n)-th; one of the values, never a mean of two. ROW_NUMBER over the
// values in order (the NULLs, text that is no number, in a partition of their
// own, as the engines order NULLs differently) and COUNT of the values over
// the group give each value its rank; integer division does the ceiling on
// both engines. PostgreSQL's percentile_disc gives the same values.
std::string RankedQuery(platform::DatabaseConnection& db, const std::string& group, const std::string& select) {
  // Result columns are the group's columns from `select`, then count, passed, median, 95th
  // percentile and maximum; callers read them by these positions. hour is the first 13 characters
  // of received_at. Parameters are `since`, then the row limit. With 20 numeric responses the
  // median rank is (20 + 1) / 2 = 10 and the 95th is (1900 + 99) / 100 = 19; with 5, ranks 3 and
  // 5. Reports whose response is NULL still count in COUNT(*) and passed.
  return "WITH t AS (SELECT x.name, x.agent, SUBSTR(x.received_at, 1, 13) AS hour, " + ResponseExpression(db) +
         " AS response, CASE WHEN " + FailedCondition() +
         " THEN 0 ELSE 1 END AS passed FROM service_transactions x WHERE x.received_at >= ?), "
         "r AS (SELECT name, agent, hour, response, passed, ROW_NUMBER() OVER (PARTITION BY " +
         group + ", response IS NULL ORDER BY response) AS rn, COUNT(response) OVER (PARTITION BY " + group +
         ") AS n FROM t) SELECT " + select +
         ", COUNT(*), CAST(SUM(passed) AS INTEGER), "
         "MIN(CASE WHEN response IS NOT NULL AND rn = (n + 1) / 2 THEN response END), "
         "MIN(CASE WHEN response IS NOT NULL AND rn = (95 * n + 99) / 100 THEN response END), "
         "MAX(response) FROM r GROUP BY " +
         group + " ORDER BY " + group + " LIMIT ?";
}

// A database value as a double: reals and integers as they are, text only when the whole of it
// parses as a number; NULL or anything else gives none.
std::optional<double> Real(const platform::DbValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* t = std::get_if<std::string>(&v)) {
    double value = 0;
    const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), value);
    if (ec == std::errc() && end == t->data() + t->size()) return value;
  }
  return std::nullopt;
}

// The non-negative integer that fills the whole text between `prefix` and `suffix`:
// "/pictures/12.png" gives 12, while "/pictures/12a.png", "/pictures/-3.png" and "/pictures/.png"
// give none. With an empty prefix and suffix it checks a whole string, as FailuresJson does for
// limit.
std::optional<std::int64_t> NumberAfter(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
  text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Share of passed reports, from 0 to 1; a group with no reports gives 0 instead of dividing by
// zero.
double Availability(const Figures& f) {
  return f.count > 0 ? static_cast<double>(f.passed) / static_cast<double>(f.count) : 0;
}

// Relative, so the HTML page at "/" links to "/pictures/ID.png", the path ServePage answers;
// FailuresJson adds the leading "/" itself.
std::string PictureUrl(std::int64_t id) { return "pictures/" + std::to_string(id) + ".png"; }

// NaN and infinities have no JSON form, so they become null, as a missing value does.
nlohmann::json Optional(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json();
}

// Compact JSON; text that is not valid UTF-8 is replaced instead of making dump throw.
PageAnswer Json(const nlohmann::json& value) {
  return {200, "application/json", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"};
}

PageAnswer SummaryJson(platform::DatabaseConnection& db, const service_protocol::Pairs& query,
                       std::chrono::system_clock::time_point now) {
  // A missing period means hour; a name not in kPeriods falls through the loop to the 400 answer.
  const std::string name = service_protocol::Find(query, "period").value_or("hour");
  for (const Period& p : kPeriods) {
    if (p.name != name) continue;
    const std::string since = UtcText(now - p.length);
    nlohmann::json rows = nlohmann::json::array();
    for (const Figures& f : Summary(db, since)) {
      rows.push_back({{"transaction", f.transaction},
                      {"agent", f.agent},
                      {"count", f.count},
                      {"passed", f.passed},
                      {"availability", Availability(f)},
                      {"median", Optional(f.median)},
                      {"p95", Optional(f.p95)}});
    }
    return Json({{"period", name}, {"since", since}, {"until", UtcText(now)}, {"transactions", rows}});
  }
  return {400, "text/plain", "period is none of hour, day, week"};
}

PageAnswer FailuresJson(platform::DatabaseConnection& db, const service_protocol::Pairs& query,
                        std::chrono::system_clock::time_point now) {
  // limit defaults to kDefaultFailures; when given it must be a whole number from 1 to
  // kMaxFailures, so "0", "101", "+5" or "5x" all give 400.
  std::int64_t limit = kDefaultFailures;
  if (const auto text = service_protocol::Find(query, "limit")) {
    const auto value = NumberAfter(*text, "", "");
    if (!value || *value < 1 || *value > kMaxFailures) {
      return {400, "text/plain", "limit is no number from 1 to " + std::to_string(kMaxFailures)};
    }
    limit = *value;
  }
  // Failures always look back one week, the third entry of kPeriods, whatever the limit.
  const std::string since = UtcText(now - kPeriods[2].length);
  nlohmann::json rows = nlohmann::json::array();
  for (const Failure& f : LatestFailures(db, since, limit)) {
    rows.push_back({{"id", f.id},
                    {"transaction", f.transaction},
                    {"agent", f.agent},
                    {"identifier", f.identifier},
                    {"response", f.response},
                    {"received_at", f.received_at},
                    {"comments", f.comments},
                    {"picture", f.picture ? nlohmann::json("/" + PictureUrl(*f.picture)) : nlohmann::json()}});
  }
  return Json({{"since", since}, {"until", UtcText(now)}, {"failures", rows}});
}

// One row per transaction and agent; the availability cell gets class FAIL when any report failed,
// and a missing percentile shows as a dash.
void FiguresTable(const std::vector<Figures>& rows, std::ostream& out) {
  if (rows.empty()) {
    out << "<p class=\"muted\">No transaction in this period.</p>\n";
    return;
  }
  out << "<table><tr><th>Transaction</th><th>Agent</th><th>Count</th><th>Availability</th>"
         "<th>Median (s)</th><th>95th percentile (s)</th></tr>\n";
  for (const Figures& f : rows) {
    out << "<tr><td>" << H(f.transaction) << "</td><td>" << H(f.agent) << "</td><td class=\"num\">" << f.count
        << "</td><td class=\"num" << (f.passed < f.count ? " FAIL" : "") << "\">"
        << Num(100 * Availability(f), 1) << "%</td><td class=\"num\">"
        << (f.median ? Num(*f.median) : "&mdash;") << "</td><td class=\"num\">" << (f.p95 ? Num(*f.p95) : "&mdash;")
        << "</td></tr>\n";
  }
  out << "</table>\n";
  // Summary stops at kMaxFigureRows, so a list of exactly that many rows may have been cut short,
  // and the note says so.
  if (static_cast<std::int64_t>(rows.size()) == kMaxFigureRows) {
    out << "<p class=\"muted\">The first " << kMaxFigureRows << " transactions and agents.</p>\n";
  }
}

// The week's response times by hour, one chart per transaction, drawn as the report draws them.
void Charts(platform::DatabaseConnection& db, const std::string& since, std::ostream& out) {
  // Groups by hour as well, so each row is one transaction, agent and hour; columns 3 to 7 are
  // count, passed, median, 95th percentile and maximum, and passed is not read here.
  const auto rows = db.Query(RankedQuery(db, "name, agent, hour", "name, agent, hour"), {since, kMaxChartHours});
  std::map<std::string, std::map<std::string, std::vector<platform::JournalHour>>> charts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    platform::JournalHour h;
    h.transaction = platform::AsText(rows[i][0]);
    h.agent = platform::AsText(rows[i][1]);
    std::tm tm{};
    // Completing "YYYY-MM-DDTHH" to the top of the hour lets strptime read it, and timegm reads it
    // as UTC; a row whose hour does not parse is dropped.
    const std::string hour = platform::AsText(rows[i][2]) + ":00:00";
    if (!strptime(hour.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) continue;
    h.hour = std::chrono::system_clock::from_time_t(timegm(&tm));
    h.count = platform::AsInt(rows[i][3]);
    // An hour with no response that is a number has nothing to draw.
    h.median = Real(rows[i][5]).value_or(NAN);
    h.p95 = Real(rows[i][6]).value_or(NAN);
    h.max = Real(rows[i][7]).value_or(NAN);
    // std::map orders charts by transaction and, within each, by agent; rows arrive ordered by
    // hour, so each agent's hours stay in time order.
    charts[h.transaction][h.agent].push_back(std::move(h));
  }
  if (charts.empty()) out << "<p class=\"muted\">No transaction in the last week.</p>\n";
  for (const auto& [transaction, agents] : charts) zelmor::ResponseTimeChart(transaction, agents, out);
}

// A screenshot is shown as a thumbnail kThumbWidth wide that links to the full picture, and the
// URL is built only from the picture's number.
void FailuresTable(const std::vector<Failure>& failures, std::ostream& out) {
  if (failures.empty()) {
    out << "<p class=\"muted\">No failure in the last week.</p>\n";
    return;
  }
  out << "<table id=\"failure-list\"><tr><th>Received (UTC)</th><th>Transaction</th><th>Agent</th>"
         "<th>Response (s)</th><th>Comment</th><th>Screenshot</th></tr>\n";
  for (const Failure& f : failures) {
    out << "<tr><td>" << H(f.received_at) << "</td><td class=\"FAIL\">" << H(f.transaction) << "</td><td>"
        << H(f.agent) << "</td><td class=\"num\">" << H(f.response) << "</td><td>";
    for (const std::string& comment : f.comments) out << "<div class=\"log\">" << H(comment) << "</div>";
    out << "</td><td>";
    if (f.picture) {
      const std::string url = PictureUrl(*f.picture);
      out << "<a href=\"" << url << "\"><img alt=\"screenshot\" width=\"" << zelmor::kThumbWidth << "\" src=\""
          << url << "\"></a>";
    }
    out << "</td></tr>\n";
  }
  out << "</table>\n";
}

// Reads three Summary lists, one per period, then LatestFailures with its comment queries and the
// chart query, all measured back from the same `now`.
PageAnswer Page(platform::DatabaseConnection& db, std::chrono::system_clock::time_point now) {
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>zelmor-service</title><style>"
      << zelmor::kPageStyle << "</style></head><body>\n<h1>zelmor-service</h1>\n<p class=\"muted\">Transactions "
      << "received up to " << H(zelmor::LocalHour(now, "%Y-%m-%d %H:%M")) << "; reload for newer figures. "
      << "Availability: the share of reports with no failing result (theirs or a comment's).</p>\n";
  for (const Period& p : kPeriods) {
    out << "<section id=\"" << p.name << "\">\n<h2>Last " << p.name << "</h2>\n";
    FiguresTable(Summary(db, UtcText(now - p.length)), out);
    out << "</section>\n";
  }
  const std::string week = UtcText(now - kPeriods[2].length);
  out << "<section id=\"failures\">\n<h2>Latest failures</h2>\n";
  FailuresTable(LatestFailures(db, week, kDefaultFailures), out);
  out << "</section>\n<section id=\"monitoring\">\n<h2>Response times of the last week</h2>\n";
  Charts(db, week, out);
  out << "</section>\n</body></html>\n";
  return {200, "text/html; charset=utf-8", out.str()};
}

}  // namespace

// Truncates to whole seconds, and gmtime_r keeps the conversion in UTC and local to the thread;
// the fixed-width text sorts in time order, which the queries' received_at >= ? comparisons rely
// on.
std::string UtcText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<Figures> Summary(platform::DatabaseConnection& db, const std::string& since) {
  // Columns are name, agent, count, passed, median, 95th percentile and maximum; the maximum is
  // not read here, and at most kMaxFigureRows pairs come back.
  const auto rows = db.Query(RankedQuery(db, "name, agent", "name, agent"), {since, kMaxFigureRows});
  std::vector<Figures> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Figures f;
    f.transaction = platform::AsText(rows[i][0]);
    f.agent = platform::AsText(rows[i][1]);
    f.count = platform::AsInt(rows[i][2]);
    f.passed = platform::AsInt(rows[i][3]);
    f.median = Real(rows[i][4]);
    f.p95 = Real(rows[i][5]);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Failure> LatestFailures(platform::DatabaseConnection& db, const std::string& since,
                                    std::int64_t limit) {
  // MIN(p.id) picks the lowest id among the pictures of kind 'picture' kept for the failure's
  // agent and identifier, and is NULL when there are none. Ordering by id after received_at keeps
  // failures received in the same second newest first, in a stable order.
  const auto rows = db.Query(
      "SELECT x.id, x.name, x.agent, x.identifier, x.response, x.received_at, "
      "(SELECT MIN(p.id) FROM service_pictures p WHERE p.kind = 'picture' AND p.agent = x.agent AND "
      "p.identifier = x.identifier) FROM service_transactions x WHERE x.received_at >= ? AND " +
          FailedCondition() + " ORDER BY x.received_at DESC, x.id DESC LIMIT ?",
      {since, limit});
  std::vector<Failure> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Failure f;
    f.id = platform::AsInt(rows[i][0]);
    f.transaction = platform::AsText(rows[i][1]);
    f.agent = platform::AsText(rows[i][2]);
    f.identifier = platform::AsText(rows[i][3]);
    f.response = platform::AsText(rows[i][4]);
    f.received_at = platform::AsText(rows[i][5]);
    if (!platform::IsNull(rows[i][6])) f.picture = platform::AsInt(rows[i][6]);
    // One query per failure, returning at most kCommentsPerFailure comments in id order, each cut
    // to kCommentShown characters by SUBSTR; empty comments are skipped.
    const auto comments = db.Query(
        "SELECT SUBSTR(comment, 1, ?) FROM service_comments WHERE agent = ? AND identifier = ? AND name = ? "
        "ORDER BY id LIMIT ?",
        {kCommentShown, f.agent, f.identifier, f.transaction, kCommentsPerFailure});
    for (std::size_t k = 0; k < comments.size(); ++k) {
      const std::string comment = platform::AsText(comments[k][0]);
      if (!comment.empty()) f.comments.push_back(comment);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// None when no row has that id or when its stored text is not valid base64; ServePage answers 404
// in both cases.
std::optional<std::string> PicturePng(platform::DatabaseConnection& db, std::int64_t id) {
  const auto rows = db.Query("SELECT png_base64 FROM service_pictures WHERE id = ?", {id});
  if (rows.size() == 0) return std::nullopt;
  return service_protocol::DecodeBase64(platform::AsText(rows[0][0]));
}

// Accepts a picture path whatever its id, whether or not that picture exists.
bool IsPagePath(std::string_view path) {
  return path == "/" || path == "/api/summary" || path == "/api/failures" ||
         NumberAfter(path, "/pictures/", ".png").has_value();
}

// Anything else, including a picture path whose id has no decodable PNG, ends in 404.
PageAnswer ServePage(platform::DatabaseConnection& db, std::string_view path, const service_protocol::Pairs& query,
                     std::chrono::system_clock::time_point now) {
  if (path == "/") return Page(db, now);
  if (path == "/api/summary") return SummaryJson(db, query, now);
  if (path == "/api/failures") return FailuresJson(db, query, now);
  if (const auto id = NumberAfter(path, "/pictures/", ".png")) {
    if (auto png = PicturePng(db, *id)) return {200, "image/png", std::move(*png)};
  }
  return {404, "text/plain", "no such picture"};
}

}  // namespace glimra::service
