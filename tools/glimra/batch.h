// glimra batch: many calls on one object from one process, for scripts that
// would otherwise pay a process start per call.
#pragma once

#include <iosfwd>

namespace glimra::cli {

// Reads one JSON request per line from `in` and answers each with one JSON
// line on `out`, in the form of `glimra call --json`. A request holds, applied
// in this order: "new": true (a fresh object), "set": {PROPERTY: VALUE, ...},
// "call": MEMBER with "args": [...]. Arguments are JSON values: null is Null,
// a number a number, {"missing": true} an omitted argument. A failed request
// answers {"error": ...} and the batch goes on. Returns 0 when every request
// succeeded, 1 otherwise.
int Batch(std::istream& in, std::ostream& out);

}  // namespace glimra::cli
