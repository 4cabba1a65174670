// zelmor-service's HTTP server: the protocol's paths on one address, each
// report checked (service/protocol.h), its token verified and the report
// kept (service/store.h).
//
// Threads: a few run the asynchronous network side (accepting, reading,
// writing; each connection on a strand of its own); the database work of a
// request goes to a small pool of threads, each with a database connection
// of its own for the call, so that no database wait holds the network side
// up. The database layer is blocking, and a connection must not be shared
// between threads; a pool as large as the set of connections is the plainest
// shape for both.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "service/metrics.h"

namespace glimra::service {

struct ServerOptions {
  std::string db;  // the connection string
  std::string address = "127.0.0.1";
  unsigned short port = 8080;  // 0 picks a free one
  bool open = false;           // any token, or none, is accepted
  std::size_t network_threads = 2;
  std::size_t database_threads = 4;
  // A request line and header fields together at most this (else 431), a
  // body at most this (else 413; bodies are read and dropped: the agent
  // sends its values in the query).
  std::size_t max_head = 64 * 1024;
  std::size_t max_body = 64 * 1024;
  // Connections at once; more are closed as they come.
  std::size_t max_connections = 1024;
  // A connection that has no whole request within this is closed.
  std::chrono::milliseconds request_timeout{30000};
  std::ostream* log = nullptr;  // one line per request; never a token
  MetricsOptions metrics;       // what /metrics shows
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the port bound. Raises std::runtime_error when it cannot.
  unsigned short Listen();
  // "http://ADDRESS:PORT" of the bound socket.
  std::string BaseUrl() const;
  // Serves until SIGINT or SIGTERM or Stop(): then no new connection is taken,
  // requests in flight are answered and their connections closed, and it returns.
  void Run();
  // From any thread.
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimra::service
