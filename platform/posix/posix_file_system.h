/*
 * Declares the factory returning the POSIX implementation of FileSystem.
 */
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace glimra::platform {

std::unique_ptr<FileSystem> NewPosixFileSystem();

}  // namespace glimra::platform
