// The ProgID by which every host creates GlimraTest objects; the one place it
// is spelled. Hosts include this header only: they never link the class library.
#pragma once

namespace glimra::zelmor {

inline constexpr const char* kProgId = "MarlQuistZelmorAPI.GlimraTest";

}  // namespace glimra::zelmor
