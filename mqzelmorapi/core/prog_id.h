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

// What the class library would use, found without creating an object (which
// lays out the profile) and without touching any file: `glimra doctor` checks
// it. Each fact is given to `fact` as a name and a text (see
// commands/library_command.cpp for the names); the result is 0, or 1 when the facts
// cannot be found (no profile folder), said in the fact "error".
inline constexpr const char* kLibraryFactsSymbol = "glimra_library_facts";
using LibraryFactFn = void (*)(void* context, const char* name, const char* value);
using LibraryFactsFn = int (*)(LibraryFactFn fact, void* context);

}  // namespace glimra::zelmor
