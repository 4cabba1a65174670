/*
 * Runs an httplib server on a loopback port from a background thread; handlers go on server()
 * before Start(), and the destructor stops the listen loop and joins the thread. Trickle and
 * Chunked build handlers whose content providers httplib calls again and again until they call
 * done() or return false.
 */
#include "tests/support/http_server.h"

#include <algorithm>
#include <stdexcept>

namespace glimra::testing {

HttpServer::HttpServer() = default;

void HttpServer::Start() {
  // The kernel picks the port; a non-positive result means binding failed.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is a no-op until the loop runs, and the destructor would then wait forever.
  while (!server_.is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Server::Handler HttpServer::Trickle(std::string head, std::string tail,
                                             std::chrono::milliseconds every) {
  return [head, tail, every](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [head, tail, every, sent = std::size_t{0}](
                          std::size_t, httplib::DataSink& sink) mutable {
          // sent lives in the mutable lambda across calls, so head goes out only on the first
          // call; with tail "abc" and every 100 ms, the head and 'a' are sent after 100 ms, then
          // 'b' and 'c', and the fourth call ends the body.
          if (!sink.is_writable()) return false;
          if (sent == 0 && !sink.write(head.data(), head.size())) return false;
          if (sent == tail.size()) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(every);
          if (!sink.write(tail.data() + sent, 1)) return false;
          ++sent;
          return true;
        });
  };
}

httplib::Server::Handler HttpServer::Chunked(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [body](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // A 150000-byte body goes out as 65536, 65536 and 18928 bytes, then done().
          const std::size_t n = std::min<std::size_t>(64 * 1024, body.size() - offset);
          return sink.write(body.data() + offset, n);
        });
  };
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace glimra::testing
