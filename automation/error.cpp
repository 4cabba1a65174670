/*
 * Maps run-time error numbers to their standard texts and builds AutomationError values from them.
 * RethrowAsAutomationError is the single funnel that, inside a catch block, turns any foreign
 * exception into one of those errors. Interrupted is left untouched so the host that asked for it
 * receives it.
 */
#include "automation/error.h"

#include <exception>
#include <new>
#include <utility>

#include "automation/interruption.h"

namespace glimra::automation {

namespace {

struct ErrorText {
  int number;
  const char* text;
};

// The texts a script reads from Err.Description; sorted by number.
constexpr ErrorText kErrorTexts[] = {
    {3, "Return without GoSub"},
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "This array is fixed or temporarily locked"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {28, "Out of stack space"},
    {35, "Sub, Function, or Property not defined"},
    {48, "Error in loading DLL"},
    {49, "Bad DLL calling convention"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {74, "Can't rename with different drive"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {92, "For loop not initialized"},
    {93, "Invalid pattern string"},
    {94, "Invalid use of Null"},
    {424, "Object required"},
    {429, "ActiveX component can't create object"},
    {438, "Object doesn't support this property or method"},
    {440, "Automation error"},
    {449, "Argument not optional"},
    {450, "Wrong number of arguments or invalid property assignment"},
    {458, "Variable uses an Automation type not supported"},
};

}  // namespace

std::string ErrorDescription(int number) {
  // The lookup is a linear scan, so it does not depend on the table being sorted. Numbers absent
  // from the table get the generic text.
  for (const auto& entry : kErrorTexts) {
    if (entry.number == number) return entry.text;
  }
  return "Application-defined or object-defined error";
}

AutomationError::AutomationError(int number) : AutomationError(number, ErrorDescription(number)) {}

// An empty description is replaced by the standard text in both what() and description(), so the
// two always read the same.
AutomationError::AutomationError(int number, std::string description)
    : std::runtime_error(description.empty() ? ErrorDescription(number) : description),
      number_(number),
      description_(description.empty() ? ErrorDescription(number) : std::move(description)) {}

// Here, beside the one place that lets it pass, so that whatever compiles
// this file alone (the fuzz targets) has its type too.
Interrupted::~Interrupted() = default;

void RethrowAsAutomationError() {
  try {
    // Rethrows the exception in flight; called outside a catch block, a bare throw calls
    // std::terminate.
    throw;
  } catch (const AutomationError&) {
    // AutomationError is caught first so it keeps its own number and text.
    throw;
  } catch (const Interrupted&) {
    throw;  // the host asked for it (automation/interruption.h)
  } catch (const std::bad_alloc&) {
    // This clause must stay before std::exception, which bad_alloc derives from; otherwise memory
    // exhaustion would become 440.
    throw AutomationError(err::kOutOfMemory);
  } catch (const std::exception& e) {
    // The foreign exception's what() text becomes the description of error 440.
    throw AutomationError(err::kAutomationError, e.what());
  } catch (...) {
    // A throw of a non-std type gets error 440 with its standard text.
    throw AutomationError(err::kAutomationError);
  }
}

}  // namespace glimra::automation
