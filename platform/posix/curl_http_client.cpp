#include "platform/posix/curl_http_client.h"

#include <curl/curl.h>

#include <string>

#include "platform/posix/curl_library.h"

namespace glimra::platform {
namespace {

size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(const HttpTimeouts& timeouts) : api_(Curl()) {
    curl_ = api_.easy_init();
    if (curl_ == nullptr) return;
    // Drops the form content type libcurl would add: the POST has no body and no headers.
    post_headers_ = api_.slist_append(nullptr, "Content-Type:");
    api_.easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    api_.easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api_.easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    api_.easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    api_.easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    api_.easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    ApplyTimeouts(api_, curl_, timeouts);
    api_.easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text_);
    api_.easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendToString);
  }

  ~CurlSession() override {
    if (curl_ != nullptr) api_.easy_cleanup(curl_);
    if (post_headers_ != nullptr) api_.slist_free_all(post_headers_);
  }

  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  HttpResponse Send(HttpMethod method, std::string_view url,
                    std::string_view user_agent) override {
    HttpResponse response;
    if (curl_ == nullptr) {
      response.error = "cannot start a transfer";
      return response;
    }
    std::string address(url);
    std::string agent(user_agent);
    error_text_[0] = '\0';
    api_.easy_setopt(curl_, CURLOPT_URL, address.c_str());
    api_.easy_setopt(curl_, CURLOPT_WRITEDATA, &response.body);
    if (method == HttpMethod::Post) {
      api_.easy_setopt(curl_, CURLOPT_POST, 1L);
      api_.easy_setopt(curl_, CURLOPT_POSTFIELDS, "");
      api_.easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, 0L);
      api_.easy_setopt(curl_, CURLOPT_HTTPHEADER, post_headers_);
    } else {
      api_.easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      api_.easy_setopt(curl_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    }
    api_.easy_setopt(curl_, CURLOPT_USERAGENT, agent.empty() ? nullptr : agent.c_str());
    CURLcode code = api_.easy_perform(curl_);
    api_.easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response.status);
    if (code == CURLE_OK) {
      response.outcome = HttpResponse::Outcome::Answered;
    } else {
      // No status line means the request never got an answer started.
      response.outcome = response.status == 0 ? HttpResponse::Outcome::NotOpened
                                              : HttpResponse::Outcome::Failed;
      response.error = error_text_[0] != '\0' ? error_text_ : api_.easy_strerror(code);
    }
    return response;
  }

 private:
  const CurlLibrary& api_;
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

std::unique_ptr<HttpClient> NewCurlHttpClient(HttpTimeouts timeouts) {
  return std::make_unique<CurlHttpClient>(timeouts);
}

}  // namespace glimra::platform
