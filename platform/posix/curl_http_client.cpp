#include "platform/posix/curl_http_client.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/posix/curl_library.h"

namespace glimra::platform {
namespace {

// libcurl's timers may fire a little before the time they were set for.
constexpr std::chrono::milliseconds kTimerSlack{10};

// The answer as it arrives, up to its limit.
struct Answer {
  std::string* body = nullptr;
  std::size_t max = 0;
  bool too_large = false;
};

size_t AppendToAnswer(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  if (n > answer->max - answer->body->size()) {
    // A short count makes libcurl stop with a write error.
    answer->too_large = true;
    return 0;
  }
  answer->body->append(data, n);
  return n;
}

class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(const HttpTimeouts& timeouts) {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return;
    // Drops the form content type libcurl would add: the POST has no body and no headers.
    post_headers_ = curl_slist_append(nullptr, "Content-Type:");
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    ApplyTimeouts(curl_, timeouts);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendToAnswer);
  }

  ~CurlSession() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    if (post_headers_ != nullptr) curl_slist_free_all(post_headers_);
  }

  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  HttpResponse Send(HttpMethod method, std::string_view url,
                    const HttpRequestOptions& options) override {
    HttpResponse response;
    if (curl_ == nullptr) {
      response.error = "cannot start a transfer";
      return response;
    }
    std::string address(url);
    std::string agent(options.user_agent);
    std::string proxy(options.proxy);
    Answer answer{&response.body, options.max_answer};
    error_text_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    // A declared length over the limit ends the request before the body comes.
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_answer));
    // At least 1 ms: 0 would mean no deadline at all.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                     std::max(1L, static_cast<long>(options.deadline.count())));
    // An empty proxy turns off the environment's proxy variables; a named one
    // is used for every host (no_proxy of the environment does not apply).
    curl_easy_setopt(curl_, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
    if (method == HttpMethod::Post) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, post_headers_);
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    }
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, agent.empty() ? nullptr : agent.c_str());
    const auto start = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl_);
    const auto took = std::chrono::steady_clock::now() - start;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK) {
      response.outcome = HttpResponse::Outcome::Answered;
      return response;
    }
    response.error = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
    if (response.status == 0) {
      // No status line means the request never got an answer started.
      response.outcome = HttpResponse::Outcome::NotOpened;
    } else if (answer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      response.outcome = HttpResponse::Outcome::Abandoned;
      response.error = "the answer is longer than " + std::to_string(options.max_answer) + " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT &&
               took + kTimerSlack >= options.deadline) {
      // The deadline, not the stall time-out (which gives the same code).
      response.outcome = HttpResponse::Outcome::Abandoned;
    } else {
      response.outcome = HttpResponse::Outcome::Failed;
    }
    if (response.outcome == HttpResponse::Outcome::Abandoned) response.body.clear();
    return response;
  }

 private:
  CURL* curl_ = nullptr;
  curl_slist* post_headers_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {}

  std::unique_ptr<HttpSession> OpenSession() override {
    return std::make_unique<CurlSession>(timeouts_);
  }

 private:
  HttpTimeouts timeouts_;
};

}  // namespace

void ApplyTimeouts(void* curl, const HttpTimeouts& timeouts) {
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
}

std::unique_ptr<HttpClient> NewCurlHttpClient(HttpTimeouts timeouts) {
  return std::make_unique<CurlHttpClient>(timeouts);
}

}  // namespace glimra::platform
