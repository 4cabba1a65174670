// A real HTTP server on 127.0.0.1 with an ephemeral port, served from a
// background thread for the life of the object.
#pragma once

#include <httplib.h>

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

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace glimra::testing
