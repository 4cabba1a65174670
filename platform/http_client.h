// HTTP requests whose whole content travels in the URL, as the reporting
// service takes them: a POST with an empty body or a GET. The client reports
// what happened; the callers decide what text that becomes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace glimra::platform {

enum class HttpMethod { Get, Post };

struct HttpResponse {
  enum class Outcome {
    Answered,   // a response arrived; `body` holds it whatever the status
    NotOpened,  // the URL was malformed or no connection could be made
    Failed,     // the transfer broke off after the connection was made
  };
  Outcome outcome = Outcome::NotOpened;
  long status = 0;     // the HTTP status when answered
  std::string body;    // the body, or what arrived of it before a failure
  std::string error;   // why not, for traces and tests
};

// Limits on a request. The defaults are those of the desktop platform's
// HTTP stacks: 60 s to connect, a transfer that moves nothing for 30 s ends,
// and no cap on the whole transfer.
struct HttpTimeouts {
  std::chrono::milliseconds connect{60000};
  std::chrono::seconds stall{30};
};

// One or more requests in a row. A session keeps its connection open between
// its requests where the server allows it, so a run of requests to one host
// pays for one connection; it is used by one thread at a time.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // `user_agent` is sent when not empty; a POST sends an empty body and no
  // other added headers. TLS peers are verified against
  // the system's certificates; only http and https are spoken. Never raises
  // for a network failure; raises AutomationError 48 when the transfer
  // library cannot be loaded.
  virtual HttpResponse Send(HttpMethod method, std::string_view url,
                            std::string_view user_agent) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A session of its own for a run of requests.
  virtual std::unique_ptr<HttpSession> OpenSession() = 0;
  // One request on a connection of its own.
  HttpResponse Send(HttpMethod method, std::string_view url, std::string_view user_agent) {
    return OpenSession()->Send(method, url, user_agent);
  }
};

}  // namespace glimra::platform
