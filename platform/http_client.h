// HTTP requests whose whole content travels in the URL, as the reporting
// service takes them: a POST with an empty body or a GET. The client reports
// what happened; the callers decide what text that becomes.
#pragma once

#include <chrono>
#include <cstddef>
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
    Abandoned,  // an answer had begun but was given up: it passed the request's
                // deadline or its size limit; `body` is then empty
  };
  Outcome outcome = Outcome::NotOpened;
  long status = 0;     // the HTTP status when answered
  std::string body;    // the body, or what arrived of it before a failure
  std::string error;   // why not, for traces and tests
};

// Time-outs of every request. The defaults are those of the desktop
// platform's HTTP stacks: 60 s to connect, a transfer that moves nothing for
// 30 s ends. Each request adds a deadline of its own (HttpRequestOptions).
struct HttpTimeouts {
  std::chrono::milliseconds connect{60000};
  std::chrono::seconds stall{30};
};

// Largest answer a request takes. The service answers with a short text; a
// bigger answer is no answer of its, and holding it would cost the caller's memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// Time a request may take in all when its caller names none.
inline constexpr std::chrono::milliseconds kDefaultRequestDeadline{120000};

// What one request takes beyond its method and address.
struct HttpRequestOptions {
  std::string_view user_agent;  // sent when not empty
  // The whole request, connection and answer, ends after this, whatever the
  // connect and stall time-outs allow (a server that trickles never stalls).
  std::chrono::milliseconds deadline = kDefaultRequestDeadline;
  // An answer longer than this ends the request as Abandoned.
  std::size_t max_answer = kMaxAnswerBytes;
  // The proxy to go through ("host:port" or a URL). Empty: none, whatever the
  // environment's proxy variables say, so a request never passes a proxy
  // nobody chose for it.
  std::string_view proxy;
};

// One or more requests in a row. A session keeps its connection open between
// its requests where the server allows it, so a run of requests to one host
// pays for one connection; it is used by one thread at a time.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // A POST sends an empty body and no added headers but the user agent. TLS
  // peers are verified against the system's certificates; only http and
  // https are spoken. Never raises for a network failure; raises
  // AutomationError 48 when the transfer library cannot be loaded.
  virtual HttpResponse Send(HttpMethod method, std::string_view url,
                            const HttpRequestOptions& options) = 0;
  // The same with the default limits, direct.
  HttpResponse Send(HttpMethod method, std::string_view url, std::string_view user_agent) {
    HttpRequestOptions options;
    options.user_agent = user_agent;
    return Send(method, url, options);
  }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A session of its own for a run of requests.
  virtual std::unique_ptr<HttpSession> OpenSession() = 0;
  // One request on a connection of its own.
  HttpResponse Send(HttpMethod method, std::string_view url, const HttpRequestOptions& options) {
    return OpenSession()->Send(method, url, options);
  }
  HttpResponse Send(HttpMethod method, std::string_view url, std::string_view user_agent) {
    return OpenSession()->Send(method, url, user_agent);
  }
};

}  // namespace glimra::platform
