// Loopback sockets for network failure cases.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace glimra::testing {

// A loopback port on which nobody listens: bound, then closed again.
int ClosedPort();

// True when a connection to 127.0.0.1:`port` is taken.
bool Connects(int port);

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

// A loopback port that takes every connection, counts it and closes it at
// once: a place that must receive nothing (a host a request must not reach,
// a proxy it must not pass), and that makes a client that does come fail fast.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;
  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections taken so far.
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace glimra::testing
