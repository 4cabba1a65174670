#include "mqzelmorapi/reporting/service_client.h"

#include "automation/error.h"
#include "mqzelmorapi/core/text.h"

#ifndef GLIMRA_SERVICE_DOMAIN
#define GLIMRA_SERVICE_DOMAIN ".zelmor.example"
#endif

namespace glimra::zelmor {
namespace {

using platform::HttpMethod;
using platform::HttpResponse;

constexpr std::string_view kGetUserAgent = "krv inet";

}  // namespace

const std::string_view kServiceDomain = GLIMRA_SERVICE_DOMAIN;

ServiceClient::ServiceClient(ObjectState& state, AgentConfig& config, platform::HttpClient& http)
    : state_(state), config_(config), http_(http) {}

std::string ServiceClient::BaseAddress() {
  std::string configured = Trim(config_.Read(state_.slocalUserConfigfile, "setting", "sZelmorServiceURL"));
  while (EndsWith(configured, "/")) configured.pop_back();
  if (!configured.empty()) return configured;
  return "https://" + state_.sZelmorInstance + std::string(kServiceDomain);
}

std::string ServiceClient::Send(platform::HttpSession* session, HttpMethod method,
                                std::string_view url) {
  const bool post = method == HttpMethod::Post;
  try {
    std::string_view agent = post ? std::string_view() : kGetUserAgent;
    HttpResponse r = session != nullptr ? session->Send(method, url, agent)
                                        : http_.Send(method, url, agent);
    switch (r.outcome) {
      case HttpResponse::Outcome::Answered:
        return r.body;
      case HttpResponse::Outcome::Failed:
        // A GET keeps what it read before the break; a POST has failed outright.
        return post ? "ERR#001" : r.body;
      case HttpResponse::Outcome::NotOpened:
        return post ? "ERR#001" : "";
    }
  } catch (const automation::AutomationError&) {
    // The transfer library is missing: the transport failed.
  }
  return "ERR#001";
}

std::string ServiceClient::HttpPost(std::string_view url) {
  return Send(nullptr, HttpMethod::Post, url);
}

std::string ServiceClient::HttpGet(std::string_view url) {
  return Send(nullptr, HttpMethod::Get, url);
}

std::string ServiceClient::SendRequest(const ServiceRequest& request) {
  return state_.sZelmorConnectionType == "1" ? HttpPost(request.Url()) : HttpGet(request.Url());
}

std::string ServiceClient::Run::SendRequest(const ServiceRequest& request) {
  try {
    if (!session_) session_ = client_.http_.OpenSession();
  } catch (const automation::AutomationError&) {
    return "ERR#001";
  }
  const HttpMethod method =
      client_.state_.sZelmorConnectionType == "1" ? HttpMethod::Post : HttpMethod::Get;
  return client_.Send(session_.get(), method, request.Url());
}

}  // namespace glimra::zelmor
