// Whole-file reads and locked, atomic replacement of small data files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace glimra::platform {

// The content of `path`; nullopt when it does not exist. Raises for other failures.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Under an exclusive lock on the folder of `path`, hands `edit` the current
// content (nullopt when there is no file) and, when it returns new content,
// writes it to a temporary file in the same folder (".<name>.XXXXXX"), syncs
// it, gives it `mode` and renames it over `path`. Readers never see a torn
// file, and concurrent updaters in any process lose nothing. Temporaries that
// killed updaters left behind are removed once they are a minute old. An
// exception from `edit` leaves the file as it was. Raises the classic run-time
// errors (76 folder missing, ...).
void UpdateFileLocked(
    const std::string& path, mode_t mode,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& edit);

}  // namespace glimra::platform
