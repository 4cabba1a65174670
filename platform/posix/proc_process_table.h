// Processes from /proc; the launcher on posix_spawn.
#pragma once

#include <memory>

#include "platform/launcher.h"
#include "platform/process_table.h"

namespace glimra::platform {

std::shared_ptr<ProcessTable> NewProcProcessTable();
std::shared_ptr<Launcher> NewPosixLauncher();

}  // namespace glimra::platform
