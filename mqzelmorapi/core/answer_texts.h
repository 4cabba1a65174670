// The "ERR#00x" answers: what the reporting service gives back for a report it
// refused, and what the library's own members answer with (scripts compare
// them as text). One name each, so that a member cannot drift from what the
// scripts and the service expect.
#pragma once

namespace glimra::zelmor::answer_text {

// The work failed: an error was trapped, the service said nothing, or the
// database took no rows.
inline constexpr char kFailed[] = "ERR#001";
// Measured and recorded, but the picture could not be saved.
inline constexpr char kPictureNotSaved[] = "ERR#002";
// The results database could not be opened.
inline constexpr char kNoDatabase[] = "ERR#003";
// The result's rows could not be written, retries included.
inline constexpr char kNotWritten[] = "ERR#004";

}  // namespace glimra::zelmor::answer_text
