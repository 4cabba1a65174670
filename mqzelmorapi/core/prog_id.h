// The ProgID by which every host creates GlimraTest objects; the one place it
// is spelled. Hosts include this header only: they never link the class library.
#pragma once

namespace glimra::zelmor {

inline constexpr const char* kProgId = "MarlQuistZelmorAPI.GlimraTest";

// The class library's entry for the commands that need its settings and its
// registration (`glimra resend`, `history`, `report`, `import-junit`):
// argv[0] names the command; the result is the exit code. The host finds it
// with automation::ClassLibrarySymbol.
inline constexpr const char* kLibraryCommandSymbol = "glimra_library_command";
using LibraryCommandFn = int (*)(int argc, const char* const* argv);

}  // namespace glimra::zelmor
