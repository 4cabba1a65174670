// The SQL that creates the reporting service's tables (zelmor-service), per
// engine, from service_sqlite.sql and service_postgresql.sql beside it.
#pragma once

#include <string_view>

namespace glimra::service_schema {

// Tables the service reads and writes; a database holding any of them is set up already.
inline constexpr std::string_view kTables[] = {
    "service_agents",         "service_tokens",   "service_transactions", "service_comments",
    "service_picture_pieces", "service_pictures", "service_test_log"};

// The schema script for `engine` ("sqlite", "postgresql"); empty for another.
std::string_view ForEngine(std::string_view engine);

}  // namespace glimra::service_schema
