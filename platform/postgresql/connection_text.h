// How a PostgreSQL connection string of the setting "sResultsDatabase" reaches
// libpq, and how it is shown: never with its password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace glimra::platform::postgresql {

// "postgresql://…" and "postgres://…" URIs, and libpq key=value text after
// "postgresql:" (empty text there means libpq's defaults: PGHOST, PGPORT, …).
bool IsPostgresConnectionString(std::string_view text);

struct ConnectionText {
  std::string conninfo;  // what libpq is given
  std::string shown;     // the string with any password replaced by ***
  // The password as written and as libpq reads it, for Scrub.
  std::vector<std::string> secrets;

  // `text` with any password replaced by ***; for libpq's messages, which may
  // quote a string they cannot parse.
  std::string Scrub(std::string text) const;
};

// Expects IsPostgresConnectionString(text).
ConnectionText ParseConnectionText(std::string_view text);

}  // namespace glimra::platform::postgresql
