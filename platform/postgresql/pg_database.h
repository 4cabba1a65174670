// The PostgreSQL engine of the results database (libpq), for teams whose
// agents share one database server.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/database.h"
#include "platform/sleeper.h"

namespace glimra::platform::postgresql {

// Opens `connection_string` (IsPostgresConnectionString) with a connect
// time-out of 2 seconds unless the string sets its own. The database must
// exist; `glimra init-db` creates its tables. The pauses after a lost
// serialisation conflict go through `sleeper`.
std::unique_ptr<DatabaseConnection> OpenPostgres(std::string_view connection_string,
                                                 std::shared_ptr<Sleeper> sleeper);

// Requests this process has waited for the server's answer to, over all
// connections: what the benchmarks report per call.
std::uint64_t RoundTrips();

}  // namespace glimra::platform::postgresql
