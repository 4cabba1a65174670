/*
 * Loopback TCP helpers built on a free port from the kernel: a port nobody listens on, a listener
 * that never accepts, and one whose thread accepts, counts and closes each connection.
 */
#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace glimra::testing {
namespace {

// A TCP socket bound to 127.0.0.1 on a free port; -1 on failure.
int BoundSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves port 0, so bind picks a free port, which getsockname then reads
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int ClosedPort() {
  // Stays 1 when no socket can be bound.
  int port = 1;
  int fd = BoundSocket(port);
  if (fd >= 0) ::close(fd);
  return port;
}

bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

SilentListener::SilentListener() {
  fd_ = BoundSocket(port_);
  // accept is never called: the kernel completes up to 64 pending handshakes, and clients then
  // wait for data that never comes.
  if (fd_ < 0 || ::listen(fd_, 64) != 0) throw std::runtime_error("cannot listen on loopback");
}

SilentListener::~SilentListener() { ::close(fd_); }

CountingListener::CountingListener() {
  fd_ = BoundSocket(port_);
  if (fd_ < 0 || ::listen(fd_, 64) != 0) throw std::runtime_error("cannot listen on loopback");
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms poll bounds how long the thread takes to see stop_.
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      ::close(client);
    }
  });
}

CountingListener::~CountingListener() {
  // Joined before the socket is closed, so the thread never polls a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

}  // namespace glimra::testing
