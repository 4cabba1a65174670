// The SQL that creates the journal's tables, generated from schema/journal.sql.
#pragma once

#include <string_view>

namespace glimra::platform {

std::string_view JournalSchemaSql();

}  // namespace glimra::platform
