/*
 * Declares the factory returning the POSIX implementation of Sleeper.
 */
#pragma once

#include <memory>

#include "platform/sleeper.h"

namespace glimra::platform {

std::unique_ptr<Sleeper> NewPosixSleeper();

}  // namespace glimra::platform
