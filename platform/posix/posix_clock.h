/*
 * Declares the factory of the POSIX implementation of Clock.
 */
#pragma once

#include <memory>

#include "platform/clock.h"

namespace glimra::platform {

std::unique_ptr<Clock> NewPosixClock();

}  // namespace glimra::platform
