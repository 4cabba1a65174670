// Run-time errors of the automation interface: a number and a description, the
// way a script sees them. Every failure that crosses the dispatch edge is one of these.
#pragma once

#include <stdexcept>
#include <string>

#include "automation/export.h"

namespace glimra::automation {

// Classic run-time error numbers used across the project.
namespace err {
inline constexpr int kInvalidProcedureCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kFileNotFound = 53;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kInvalidUseOfNull = 94;
inline constexpr int kCannotCreateObject = 429;
inline constexpr int kAutomationError = 440;
inline constexpr int kNoSuchMember = 438;
inline constexpr int kArgumentNotOptional = 449;
inline constexpr int kWrongArgumentCount = 450;
}  // namespace err

// The standard text of a run-time error number ("Overflow" for 6); a generic
// "Application-defined or object-defined error" for numbers without one.
std::string ErrorDescription(int number);

// Called inside a catch block: rethrows the exception in flight as an
// AutomationError (memory exhaustion is 7, any other foreign exception 440),
// so that only run-time errors cross an edge to a host; an Interrupted
// (automation/interruption.h), which only a host that asked for it meets,
// passes as it is.
[[noreturn]] void RethrowAsAutomationError();

class GLIMRA_API AutomationError : public std::runtime_error {
 public:
  // Standard description of `number`.
  explicit AutomationError(int number);
  AutomationError(int number, std::string description);

  int number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }

 private:
  int number_;
  std::string description_;
};

}  // namespace glimra::automation
