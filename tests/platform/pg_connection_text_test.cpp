#include "platform/postgresql/connection_text.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

namespace glimra::platform::postgresql {
namespace {

// The password libpq itself reads from `conninfo`, or "" when none.
std::string LibpqPassword(const std::string& conninfo) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &error),
                                                                        &PQconninfoFree);
  PQfreemem(error);
  if (!options) return "";
  for (auto* o = options.get(); o->keyword; ++o) {
    if (std::string(o->keyword) == "password" && o->val) return o->val;
  }
  return "";
}

struct Case {
  std::string text;
  std::string shown;
};

TEST(PgConnectionText, ShowsEveryFormWithoutItsPassword) {
  const Case cases[] = {
      {"postgresql://agent:s3cret@db.example:5432/results", "postgresql://agent:***@db.example:5432/results"},
      {"postgres://agent:s3cret@db/results", "postgres://agent:***@db/results"},
      {"postgresql://agent@db/results", "postgresql://agent@db/results"},
      {"postgresql://db/results", "postgresql://db/results"},
      {"postgresql://agent:@db/results", "postgresql://agent:***@db/results"},
      // Encoded characters, and a '?' that libpq reads as part of the password.
      {"postgresql://agent:p%40ss%2Fw?rd@db/results", "postgresql://agent:***@db/results"},
      {"postgresql:///results?host=/run/pg&password=s3cret&user=agent",
       "postgresql:///results?host=/run/pg&password=***&user=agent"},
      {"postgresql://a:one@db/r?password=two", "postgresql://a:***@db/r?password=***"},
      {"postgresql:host=db dbname=results password=s3cret user=agent",
       "postgresql:host=db dbname=results password=*** user=agent"},
      {"postgresql:host=db password = 'it\\'s a\\\\b' user=agent",
       "postgresql:host=db password = *** user=agent"},
      {"postgresql:password=a\\ b", "postgresql:password=***"},
      {"postgresql:", "postgresql:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(IsPostgresConnectionString(c.text));
    ConnectionText t = ParseConnectionText(c.text);
    EXPECT_EQ(t.shown, c.shown);
    std::string password = LibpqPassword(t.conninfo);
    if (!password.empty()) {
      EXPECT_EQ(t.shown.find(password), std::string::npos);
      EXPECT_EQ(t.Scrub("failed for \"" + password + "\""), "failed for \"***\"");
    }
  }
}

TEST(PgConnectionText, HandsLibpqTheTextAfterThePrefix) {
  EXPECT_EQ(ParseConnectionText("postgresql://h/d").conninfo, "postgresql://h/d");
  EXPECT_EQ(ParseConnectionText("postgres://h/d").conninfo, "postgres://h/d");
  EXPECT_EQ(ParseConnectionText("postgresql:host=h dbname=d").conninfo, "host=h dbname=d");
  for (const char* other : {"sqlite:/tmp/r.db", "PostgreSQL://h/d", "postgresq://h", "", "host=h"}) {
    EXPECT_FALSE(IsPostgresConnectionString(other)) << other;
  }
}

}  // namespace
}  // namespace glimra::platform::postgresql
