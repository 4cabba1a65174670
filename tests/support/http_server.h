// A real HTTP server on 127.0.0.1 with an ephemeral port, served from a
// background thread for the life of the object.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace glimra::testing {

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();

  // Register handlers before calling Start().
  httplib::Server& server() { return server_; }
  void Start();
  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  // Answers that try a client's limits. Both are sent chunked, announcing no
  // length, so a client learns the size only by counting.
  // `head` at once, then one byte of `tail` every `every`; ends early once the
  // client has gone.
  static httplib::Server::Handler Trickle(std::string head, std::string tail,
                                          std::chrono::milliseconds every);
  // `body` in pieces of 64 KiB.
  static httplib::Server::Handler Chunked(std::string body);

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace glimra::testing
