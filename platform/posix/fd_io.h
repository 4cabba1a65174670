// The descriptor helpers the POSIX implementations share (fileio/fd_io.h),
// under the platform's names.
#pragma once

#include "fileio/fd_io.h"

namespace glimra::platform {

using fileio::CreateUniqueFile;
using fileio::CreateUniqueFileAt;
using fileio::Fd;
using fileio::OpenRegularForReading;
using fileio::WriteAll;
using fileio::WriteAllVec;

}  // namespace glimra::platform
