// `glimra init-db`: create the results database an agent uses.
#pragma once

#include <iosfwd>
#include <string>

namespace glimra::cli {

// Runs an object's start-up (the per-user folder as usual), then creates the
// tables in `connection`, or in the configured database when it is empty.
// Refuses a database that has them already unless `upgrade`. Exit code.
int InitDb(std::string connection, bool upgrade, std::ostream& out, std::ostream& err);

}  // namespace glimra::cli
