#pragma once

#include <memory>

#include "platform/registry_store.h"

namespace glimra::platform {

// The store as a REGEDIT4 text file (reg_file.h), mode 0600, replaced
// atomically under a lock on every change.
std::unique_ptr<RegistryStore> NewPosixRegistryStore();

}  // namespace glimra::platform
