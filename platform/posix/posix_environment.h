/*
 * Declares the factory returning the POSIX implementation of Environment.
 */
#pragma once

#include <memory>

#include "platform/environment.h"

namespace glimra::platform {

// Declares the factory for the POSIX Environment.
std::unique_ptr<Environment> NewPosixEnvironment();

}  // namespace glimra::platform
