// Loopback sockets for network failure cases.
#pragma once

namespace glimra::testing {

// A loopback port on which nobody listens: bound, then closed again.
int ClosedPort();

// A loopback port that accepts connections (the kernel completes them) and
// never answers: a service that hangs.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace glimra::testing
