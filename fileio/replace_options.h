// How a file is replaced whole: its content goes to a temporary file beside
// it, which is then renamed over it, so that a reader sees the old file or the
// new one, never a torn one, and a failed write leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <string>

namespace glimra::fileio {

struct ReplaceOptions {
  // The new file's permission bits, exactly, whatever the umask...
  mode_t mode = 0644;
  // ...or less the umask, as open() creates a new file.
  bool under_umask = false;
  // Syncs the content to disk before the rename.
  bool sync = false;
  // Holds an exclusive lock on the folder from before the temporary is made
  // until it has its name, so that cooperating writers take turns.
  bool lock_folder = false;
  // Removes the temporaries of killed writers of the same target (same
  // prefix, untouched for a minute) first; see platform/posix/stale_files.h.
  bool sweep_stale = false;
  // The temporary is `temp_prefix` + six letters or digits in the target's
  // folder; empty: "." + the target's name (its first 200 characters, to stay
  // within NAME_MAX) + ".", the names the stale-temporary sweeps look for.
  std::string temp_prefix;
};

// The prefix `options` gives the temporaries of a file called `name`.
inline std::string TemporaryPrefix(const ReplaceOptions& options, const std::string& name) {
  return options.temp_prefix.empty() ? "." + name.substr(0, 200) + "." : options.temp_prefix;
}

}  // namespace glimra::fileio
