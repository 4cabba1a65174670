// The SQL that creates every table of the results database, per engine, and
// the set-up step that applies it.
#pragma once

#include <string_view>
#include <vector>

#include "platform/database.h"

namespace glimra::schema {

// Tables the library reads or writes; a database holding any of them is set up already.
inline constexpr std::string_view kTables[] = {
    "SYS_REGLOG",      "MQT_TESTCASE_ID",        "MQT_TESTCASES",
    "MQC_TESTCASE_EXECUTIONPLAN", "mqc_testplans_mapped", "MQC_EXECUTED_TEST_CASES",
    "MQC_BUILD_DATES", "MQC_BUILD",              "MQC_SUITE",
    "MQC_TESTPLANS",   "MQC_EXECUTED_TEST_SCRIPTS", "MQP_LOG",
    "MQC_STORY_EXPORT", "GLIMRA_RESULT_DETAIL", "GLIMRA_INVOCATION"};

// The schema script for `engine` ("sqlite", ...); empty for an engine without one.
// Every statement may run again on a database that has it, so an upgrade adds
// what is missing and leaves the rest alone.
std::string_view ForEngine(std::string_view engine);

// Tables of kTables the database already holds.
std::vector<std::string_view> ExistingTables(platform::DatabaseConnection& db);

enum class Outcome { Created, Upgraded };

// Creates the tables. Raises (58) when some exist already, unless `upgrade`.
Outcome Apply(platform::DatabaseConnection& db, bool upgrade);

}  // namespace glimra::schema
