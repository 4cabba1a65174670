// `glimra import-junit` and `glimra report` as a user runs them: the host
// process, the class library's command entry, the configured results
// database of the user's profile.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/glimra_cli_fixture.h"

namespace glimra::testing {
namespace {

class ReportCliTest : public GlimraCliTest {};

TEST_F(ReportCliTest, ImportsJUnitThenReportsItAsHtmlAndAsJUnitAgain) {
  ASSERT_EQ(Glimra({"init-db"}).exit_code, 0);
  const std::string junit = home / "ctest.xml";
  WriteFile(junit, R"(<?xml version="1.0"?>
<testsuite name="ctest" tests="3">
  <testcase classname="unit" name="parses"/>
  <testcase classname="unit" name="writes"><failure message="expected 3, got 4"/></testcase>
  <testcase classname="unit" name="later"><skipped/></testcase>
</testsuite>
)");
  Outcome r = Glimra({"import-junit", junit, "--build", "1.2", "--env", "ci"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, junit + ": 1 suite(s), 3 test cases, 1 failed, 1 skipped\n");

  const std::string html = home / "report.html";
  r = Glimra({"report", "--out", html});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, html + ": 1 suite runs, 3 log rows, 1 failed, 0 flaky, 0 transaction/agent pairs\n");
  const std::string page = ReadFile(html);
  EXPECT_NE(page.find("expected 3, got 4"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);

  const std::string out = home / "out.xml";
  r = Glimra({"report", "--junit", out, "--suite", "ctest", "--last"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string xml = ReadFile(out);
  EXPECT_NE(xml.find(R"(<testcase classname="unit" name="writes" time="0">)"), std::string::npos);
  EXPECT_NE(xml.find(R"(<failure message="expected 3, got 4">)"), std::string::npos);

  // A broken file is refused with its line; the others of the call still go in.
  const std::string broken = home / "broken.xml";
  WriteFile(broken, "<testsuite name=\"x\">\n<testcase name=\"a\">\n");
  r = Glimra({"import-junit", broken, junit, "--build", "1.3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(broken + ":"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing imported from it"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(junit + ": 1 suite(s), 3 test cases"), std::string::npos) << r.out;

  EXPECT_EQ(Glimra({"import-junit", junit}).exit_code, 2);  // --build is required
  EXPECT_EQ(Glimra({"report", "--junit", out}).exit_code, 2);
}

}  // namespace
}  // namespace glimra::testing
