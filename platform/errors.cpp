/*
 * Maps an errno value to the classic error number and raises it. The message joins the number's
 * description, the path and the system's own text.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "automation/error.h"

namespace glimra::platform {

using automation::AutomationError;
namespace err = automation::err;

void RaiseErrno(int error_number, Operand operand, std::string_view path) {
  // The default number applies to any errno the switch does not list.
  int number = err::kPathFileAccessError;
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      // ENOTDIR is treated as not found, because a path component that is no folder means the name
      // cannot be reached.
      number = operand == Operand::File ? err::kFileNotFound : err::kPathNotFound;
      break;
    case EEXIST:
      number = err::kFileAlreadyExists;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      number = err::kPermissionDenied;
      break;
    case ENOSPC:
      number = 61;
      break;
    default:
      break;
  }
  throw AutomationError(number, automation::ErrorDescription(number) + ": " + std::string(path) +
                                    " (" + std::strerror(error_number) + ")");
}

}  // namespace glimra::platform
