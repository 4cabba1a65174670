// `glimra doctor`: which glimra, class library, settings, databases, display,
// recorders and Python module this user gets, each with a status and what to
// do about it. Changes nothing: no object is created where its start-up would
// lay out the profile.
#pragma once

#include <iosfwd>

namespace glimra::cli {

// Prints one check per line (or one JSON object with `json`). Exit code 0,
// or 1 when a check failed; warnings do not fail.
int Doctor(bool json, std::ostream& out);

}  // namespace glimra::cli
