// The service's metrics as Prometheus reads them: what each kept report
// counts, that a duplicate counts only as one, the cap on series, and the
// exposition's shape (no timestamps, names escaped).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "service/metrics.h"
#include "service/protocol.h"

namespace glimra::testing {
namespace {

using service::Metrics;
namespace protocol = service_protocol;

// Parses `pairs` as a request to `path` would be parsed; a refusal becomes a test failure that
// carries the parser's reason, so a wrong fixture shows why.
protocol::Report ReportOf(std::string_view path, const protocol::Pairs& pairs) {
  protocol::Parsed parsed = protocol::ParseReport(path, pairs);
  EXPECT_TRUE(parsed.report.has_value()) << parsed.why;
  return *parsed.report;
}

// A save.php transaction report; response defaults to 1.5 seconds and agent to agent01, which the
// expositions below show upper-cased as AGENT01.
protocol::Report Transaction(const std::string& pid, const std::string& name, const std::string& result,
                             const std::string& response = "1.5", const std::string& agent = "agent01") {
  return ReportOf("/wexa/urlsave/save.php", {{"PID", pid}, {"AGENT", agent}, {"COUNTERNAME", name},
                                             {"RESULT", result}, {"RESPONSE", response}});
}

// The sample line of `name` with exactly these labels (as serialized), or "" when none.
std::string Sample(const std::string& exposition, const std::string& series) {
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    // The series must be followed by a space, so a bare name such as
    // zelmor_metrics_series_refused_total cannot match a longer labelled series; the value is the
    // rest of the line, and "" means the series is absent.
    if (line.rfind(series + " ", 0) == 0) return line.substr(series.size() + 1);
  }
  return "";
}

TEST(MetricsTest, KeptReportsCountByVerdictAndDuplicatesCountApart) {
  Metrics metrics;
  // RESULT "1" is a fail (see VerdictLabel below), so with the 12 s fail after it the fail
  // histogram holds 0.3 and 12: count 2, sum 12.3, one in le="0.5", both in le="20". The "2" with
  // its default 1.5 s is the one pass.
  metrics.Kept(Transaction("1", "Login", "1", "0.3"), false, 1700000000);
  metrics.Kept(Transaction("2", "Login", "FAIL", "12"), false, 1700000060.5);
  metrics.Kept(Transaction("3", "Login", "2"), false, 1700000001);
  metrics.Duplicate(protocol::Kind::Transaction);
  // A comment counts in zelmor_comments_total under its own verdict, and its fail also joins the
  // transaction's recent failures.
  metrics.Kept(ReportOf("/wexa/urlsave/saveComment.php",
                        {{"PID", "3"}, {"AGENT", "agent01"}, {"COUNTERNAME", "Login"}, {"RESULT", "1"}}),
               false, 1700000002);
  const protocol::Report piece =
      ReportOf("/wexa/urlsave/saveMedia.php", {{"PID", "3"}, {"AGENT", "Agent01"}, {"SEQNUM", "0"}, {"MEDIA", "x"}});
  // Only the call with true, the piece that completed a picture, counts in zelmor_pictures_total
  // as a screenshot; "Agent01" lands on the same AGENT01 label.
  metrics.Kept(piece, false, 1700000003);  // a piece that made no picture yet
  metrics.Kept(piece, true, 1700000004);
  // Kept last, so its 1700000005 becomes the agent's last-report time although an earlier call
  // passed 1700000060.5: the gauge follows the order of calls, not the largest time. RESULT "N/A"
  // counts as none.
  metrics.Kept(ReportOf("/qa/add_testlog.php", {{"AGENT", "agent01"}, {"RESULT", "N/A"}}), false, 1700000005);
  metrics.Refused("wrong_token");
  // An unknown reason makes no series; the exposition is checked below not to contain it.
  metrics.Refused("no such reason");

  const std::string text = metrics.Exposition();
  EXPECT_EQ(Sample(text, R"(zelmor_transactions_total{agent="AGENT01",result="fail",transaction="Login"})"), "2");
  EXPECT_EQ(Sample(text, R"(zelmor_transactions_total{agent="AGENT01",result="pass",transaction="Login"})"), "1");
  EXPECT_EQ(Sample(text, R"(zelmor_transaction_response_seconds_count{agent="AGENT01",result="fail",transaction="Login"})"), "2");
  EXPECT_EQ(Sample(text, R"(zelmor_transaction_response_seconds_bucket{agent="AGENT01",result="fail",transaction="Login",le="0.5"})"), "1");
  EXPECT_EQ(Sample(text, R"(zelmor_transaction_response_seconds_bucket{agent="AGENT01",result="fail",transaction="Login",le="20"})"), "2");
  EXPECT_EQ(Sample(text, R"(zelmor_transaction_response_seconds_sum{agent="AGENT01",result="fail",transaction="Login"})"), "12.3");
  EXPECT_EQ(Sample(text, R"(zelmor_comments_total{agent="AGENT01",result="fail",transaction="Login"})"), "1");
  // Upload fail, fail, pass, then the comment's fail: 3 failing verdicts.
  EXPECT_EQ(Sample(text, R"(zelmor_transaction_recent_failures{agent="AGENT01",transaction="Login"})"), "3");
  EXPECT_EQ(Sample(text, R"(zelmor_pictures_total{agent="AGENT01",kind="screenshot"})"), "1");
  EXPECT_EQ(Sample(text, R"(zelmor_test_log_entries_total{agent="AGENT01",result="none"})"), "1");
  EXPECT_EQ(Sample(text, R"(zelmor_duplicates_total{kind="transaction"})"), "1");
  EXPECT_EQ(Sample(text, R"(zelmor_duplicates_total{kind="comment"})"), "0");
  EXPECT_EQ(Sample(text, R"(zelmor_refusals_total{reason="wrong_token"})"), "1");
  EXPECT_EQ(text.find("no such reason"), std::string::npos);
  // The time of the last report kept.
  EXPECT_EQ(Sample(text, R"(zelmor_agent_last_report_timestamp_seconds{agent="AGENT01"})"), "1700000005");

  // Every sample is a name with labels and a value: no timestamp after it.
  const std::regex sample(R"(^[a-z_]+(\{.*\})? [-+0-9.eE]+$)");
  // Lines starting with # and blank lines are skipped; every other line must be a name, optional
  // labels, a space and a number, with nothing after.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
  }
}

TEST(MetricsTest, RecentFailuresLookAtTheLastFiveVerdictsOnly) {
  Metrics metrics;
  const char* results[] = {"1", "1", "1", "0", "2", "2", "2"};  // "0" (no verdict yet) is passed over
  int pid = 0;
  // Distinct PIDs 1 to 7 keep every report from being a duplicate. Skipping "0", the verdicts run
  // fail, fail, fail, pass, pass, pass; the last five are fail, fail, pass, pass, pass, so 2.
  for (const char* result : results) metrics.Kept(Transaction(std::to_string(++pid), "Pay", result), false, 1);
  EXPECT_EQ(Sample(metrics.Exposition(), R"(zelmor_transaction_recent_failures{agent="AGENT01",transaction="Pay"})"),
            "2");
}

TEST(MetricsTest, SeriesBeyondTheCapAreCountedNotMade) {
  // Buckets 1 and 10: a histogram is 5 series (2 buckets, +Inf, sum, count).
  Metrics metrics({{1, 10}, 8});
  metrics.Kept(Transaction("1", "A", "0"), false, 1);  // agent gauge 1, counter 1, histogram 5: 7
  metrics.Kept(Transaction("2", "A", "0"), false, 2);  // the same series
  metrics.Kept(Transaction("3", "B", "0"), false, 3);  // counter 8; histogram of B refused
  metrics.Kept(Transaction("4", "C", "0"), false, 4);  // counter and histogram of C refused
  const std::string text = metrics.Exposition();
  EXPECT_EQ(Sample(text, R"(zelmor_transactions_total{agent="AGENT01",result="none",transaction="A"})"), "2");
  EXPECT_EQ(Sample(text, R"(zelmor_transactions_total{agent="AGENT01",result="none",transaction="B"})"), "1");
  EXPECT_EQ(text.find(R"(transaction="C")"), std::string::npos);
  EXPECT_EQ(text.find(R"(response_seconds_count{agent="AGENT01",result="none",transaction="B"})"), std::string::npos);
  // Refusals count metrics, not series: B's histogram is one, C's counter and histogram two, so 3,
  // although C's histogram alone would be 5 series.
  EXPECT_EQ(Sample(text, "zelmor_metrics_series_refused_total"), "3");
  // The agent gauge already exists, so C's report still moves it to 4 though its own series were
  // refused.
  EXPECT_EQ(Sample(text, R"(zelmor_agent_last_report_timestamp_seconds{agent="AGENT01"})"), "4");
}

TEST(MetricsTest, NamesAreEscapedInLabelValues) {
  Metrics metrics;
  metrics.Kept(Transaction("1", "Say \"hi\"\\\nthere", "1", "0.1", "Zoë"), false, 1);
  EXPECT_EQ(Sample(metrics.Exposition(),
                   R"(zelmor_transactions_total{agent="ZOë",result="fail",transaction="Say \"hi\"\\\nthere"})"),
            "1");
}

TEST(MetricsTest, VerdictWordsAndBuckets) {
  const std::pair<const char*, const char*> verdicts[] = {
      {"2", "pass"}, {" pass ", "pass"}, {"1", "fail"}, {"Fail", "fail"}, {"0", "none"},
      {"n/a", "none"}, {"", "none"}, {"passed", "other"}, {"3", "other"}};
  // Surrounding spaces are trimmed and case is ignored; "2" or pass is pass, "1" or fail is fail,
  // "0", n/a and empty are none, and anything else, even "passed", is other.
  for (const auto& [word, label] : verdicts) EXPECT_EQ(service::VerdictLabel(word), label) << word;

  EXPECT_EQ(service::ParseBuckets("0.05,1,60"), (std::vector<double>{0.05, 1, 60}));
  // Buckets must be positive, strictly increasing numbers with no empty field: an empty list, a
  // repeat, a fall, zero, a negative, a non-number and nan each throw std::invalid_argument.
  for (const char* bad : {"", "1,1", "2,1", "0,1", "-1", "1,x", "1,,2", "nan"}) {
    EXPECT_THROW(service::ParseBuckets(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace glimra::testing
