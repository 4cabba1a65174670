// Whole-file replace options, under the platform's names (fileio/replace_options.h).
#pragma once

#include "fileio/replace_options.h"

namespace glimra::platform {

using fileio::ReplaceOptions;
using fileio::TemporaryPrefix;

}  // namespace glimra::platform
