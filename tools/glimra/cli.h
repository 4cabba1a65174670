// The glimra command line, as a function so tests can run it in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "mqzelmorapi/core/prog_id.h"

namespace glimra::cli {

using zelmor::kProgId;

// Runs `glimra` with `args` (without the program name). Exit codes: 0 done,
// 1 the call raised an automation error (batch: any request did), 2 usage
// error. `batch` reads its requests from std::cin.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// How a value prints: plain text, and as a JSON value.
std::string PlainText(const automation::Variant& value);
std::string JsonValue(const automation::Variant& value);

}  // namespace glimra::cli
