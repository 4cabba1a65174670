// The one place where errno values become the classic run-time errors.
#pragma once

#include <string_view>

namespace glimra::platform {

enum class Operand { File, Folder };

// Raises the AutomationError for `error_number` on `path`: ENOENT → 53 for a
// file operand, 76 for a folder; EEXIST → 58; EACCES/EPERM/EROFS → 70;
// ENOSPC → 61; anything else → 75.
[[noreturn]] void RaiseErrno(int error_number, Operand operand, std::string_view path);

}  // namespace glimra::platform
