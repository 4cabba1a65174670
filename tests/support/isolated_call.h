// Calls that could hang or do harm, made in a forked copy of the test process:
// the copy is ended when it takes too long, and can run as an unprivileged
// user and under a filter that forbids changing the file system.
#pragma once

#include <functional>
#include <optional>

namespace glimra::testing {

struct Isolation {
  // The copy ends (SIGALRM) when the call takes longer.
  unsigned seconds = 20;
  // As root: the call runs as user nobody, without supplementary groups.
  bool unprivileged = false;
  // The copy is killed at its first unlink, rmdir, rename, link, chmod or
  // truncation: the call may look at the file system, never change it.
  bool read_only = false;
};

// The value `call` returns in the copy; nullopt when it did not return (it
// hung, was killed by the filter, or the isolation asked for could not be
// set up, in which case the call is never made).
std::optional<int> RunIsolated(const std::function<int()>& call, const Isolation& isolation = {});

}  // namespace glimra::testing
