#include "tests/support/http_server.h"

#include <stdexcept>

namespace glimra::testing {

HttpServer::HttpServer() = default;

void HttpServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The socket already listens; connections queue until the thread accepts them.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

HttpServer::~HttpServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace glimra::testing
