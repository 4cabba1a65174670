// The SQLite engine of the results database (libsqlite3): WAL journal and a
// busy time-out so that several agent processes can register at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/database.h"

namespace glimra::platform {

// How long a statement waits for another process's write transaction.
inline constexpr int kSqliteBusyTimeoutMs = 30000;

// Raises the run-time error of an SQLite result code: "<store> (SQLite): <message> [<context>]".
[[noreturn]] void RaiseSqlite(int rc, const char* message, std::string_view context,
                              std::string_view store = "Results database");

// Creates `file` empty with mode 0600 when it does not exist, so that a
// database SQLite then creates in it is private from the start.
void CreateOwnerOnlyFile(const std::string& file);

// Opens the database file at `path`; with OpenMode::Existing a missing file
// raises 53 instead of creating an empty database.
std::unique_ptr<DatabaseConnection> OpenSqlite(std::string_view path, OpenMode mode);

}  // namespace glimra::platform
