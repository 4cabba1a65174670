/*
 * Builds the reporting service's requests and carries them over HTTP. NewRequest joins a path to
 * the base address and marks the request refused when the base or the joined address breaks the
 * address rules. SendRequest, HttpPost, HttpGet and Run::SendRequest all go through Send, which
 * writes a journal entry before the transfer and settles it with the answer afterwards. Transfer
 * turns every failure into a ServiceAnswer with `answered` false instead of an error: a refusal, a
 * proxy on plain http, a failed transport outcome or a missing transfer library. A Run opens one
 * session on its first request and reuses it.
 */
#include "reporting/service_client.h"

#include <algorithm>

#include "automation/error.h"
#include "build_defaults.h"
#include "core/answer_texts.h"
#include "core/setting_keys.h"
#include "core/text.h"
#include "core/transaction_state.h"

namespace glimra::zelmor {
namespace {

using platform::HttpMethod;
using platform::HttpResponse;
using std::chrono::milliseconds;

constexpr std::string_view kGetUserAgent = "krv inet";
// Far beyond any sensible deadline, and still no overflow in milliseconds.
constexpr std::int64_t kLongestDeadlineSeconds = 1'000'000'000;

// What a transport gives back when the service said nothing.
ServiceAnswer TransportFailure(HttpMethod method, HttpResponse::Outcome outcome) {
  // A POST failure always gives the failed marker. A GET gives the empty text only when nothing
  // was opened: GET NotOpened gives "", GET Abandoned gives the marker.
  const bool opened = outcome != HttpResponse::Outcome::NotOpened;
  return {method == HttpMethod::Post || opened ? answer_text::kFailed : "", false};
}

}  // namespace

const std::string_view kServiceDomain = GLIMRA_SERVICE_DOMAIN;

namespace {

std::string InstanceAddress(std::string_view instance) {
  return "https://" + std::string(instance) + std::string(kServiceDomain);
}

}  // namespace

ServiceClient::ServiceClient(ObjectState& state, AgentConfig& config, platform::HttpClient& http,
                             const platform::Clock& clock, platform::JournalOpener& journals)
    : state_(state), config_(config), http_(http), clock_(clock),
      journal_(state, config, clock, journals) {}

std::string ServiceClient::Setting(std::string_view key) {
  // Surrounding blanks in the setting are ignored.
  return Trim(config_.Read(state_.slocalUserConfigfile, "setting", key));
}

std::string ServiceClient::ConfiguredAddress() {
  std::string configured = Setting(keys::kZelmorServiceURL.name);
  while (EndsWith(configured, "/")) configured.pop_back();
  return configured;
}

std::string ServiceClient::BaseAddress() {
  std::string configured = ConfiguredAddress();
  return configured.empty() ? InstanceAddress(state_.sZelmorInstance) : configured;
}

ServiceRequest ServiceClient::NewRequest(std::string_view path) {
  const std::string configured = ConfiguredAddress();
  ServiceRequest request(configured.empty() ? InstanceAddress(state_.sZelmorInstance) : configured,
                         path);
  // A configured address is checked as given. Without one, the instance must be a single host
  // label so that it cannot add parts to the host.
  if (!configured.empty()) {
    std::string problem = BaseAddressProblem(configured);
    if (!problem.empty()) {
      request.Refuse("sZelmorServiceURL is no usable address: " + problem);
      return request;
    }
  } else if (!IsHostLabel(state_.sZelmorInstance)) {
    request.Refuse(
        "sZelmorInstance is no host label (letters, digits and \"-\", 1 to 63 of them)");
    return request;
  }
  // A sound base is not enough: the path joined to it must not move the
  // request, token and all, to another host or port ("@host:port/..."). The
  // address up to the query is held to the rules of a base address.
  const std::string_view url = request.Url();
  // A path such as "@other:8080/x" would put user information into the authority, which
  // BaseAddressProblem rejects. Without a '?', the whole address is checked.
  const std::string problem = BaseAddressProblem(url.substr(0, url.find('?')));
  if (!problem.empty()) request.Refuse("the request's path leaves the service's address: " + problem);
  return request;
}

milliseconds ServiceClient::RequestDeadline() {
  const std::int64_t fallback =
      std::chrono::duration_cast<std::chrono::seconds>(platform::kDefaultRequestDeadline).count();
  const std::int64_t seconds =
      std::min(PositiveOr(Setting(keys::kHttpTimeout.name), fallback), kLongestDeadlineSeconds);
  return milliseconds(seconds * 1000);
}

void ServiceClient::TraceRefusal(const std::string& why) {
  // Refusals are traced only in development mode.
  if (!DevMode(state_)) return;
  config_.WriteTrace(state_.slocalUserConfigfile, config_.AgentTraceSection(), "sRequestRefused", why);
}

ServiceAnswer ServiceClient::Send(platform::HttpSession* session, HttpMethod method,
                                  const ServiceRequest& request, milliseconds deadline) {
  // The entry is written before the transfer, and After settles that same entry with the answer.
  const std::int64_t entry = journal_.Before(request.journaled());
  ServiceAnswer answer = Transfer(session, method, request, deadline);
  journal_.After(entry, request, answer);
  return answer;
}

ServiceAnswer ServiceClient::Transfer(platform::HttpSession* session, HttpMethod method,
                                      const ServiceRequest& request, milliseconds deadline) {
  std::string refusal = request.Refusal();
  const std::string proxy = Setting(keys::kZelmorProxy.name);
  if (refusal.empty() && !proxy.empty() && Upper(request.Url().substr(0, 7)) == "HTTP://") {
    refusal = "sZelmorProxy is set and the service address is plain http: the token "
              "does not pass a proxy in clear";
  }
  if (!refusal.empty()) {
    TraceRefusal(refusal);
    return TransportFailure(method, HttpResponse::Outcome::NotOpened);
  }
  try {
    platform::HttpRequestOptions options;
    // A POST goes without a user agent here, and a GET with kGetUserAgent.
    options.user_agent = method == HttpMethod::Post ? std::string_view() : kGetUserAgent;
    options.deadline = deadline;
    options.proxy = proxy;
    // Inside a Run, the run's session carries the request.
    HttpResponse r = session != nullptr ? session->Send(method, request.Url(), options)
                                        : http_.Send(method, request.Url(), options);
    switch (r.outcome) {
      case HttpResponse::Outcome::Answered:
        // Only an answered request carries a status.
        return {std::move(r.body), true, r.status};
      case HttpResponse::Outcome::Failed:
        // A GET keeps what it read before the break; a POST has failed outright.
        if (method == HttpMethod::Get) return {std::move(r.body), true};
        return TransportFailure(method, r.outcome);
      case HttpResponse::Outcome::NotOpened:
      case HttpResponse::Outcome::Abandoned:
        return TransportFailure(method, r.outcome);
    }
  } catch (const automation::AutomationError&) {
    // The transfer library is missing: the transport failed.
  }
  // Reached when the transfer library raised.
  return TransportFailure(method, HttpResponse::Outcome::Failed);
}

ServiceAnswer ServiceClient::HttpPost(const ServiceRequest& request) {
  return Send(nullptr, HttpMethod::Post, request, RequestDeadline());
}

ServiceAnswer ServiceClient::HttpGet(const ServiceRequest& request) {
  return Send(nullptr, HttpMethod::Get, request, RequestDeadline());
}

ServiceAnswer ServiceClient::SendRequest(const ServiceRequest& request) {
  // Only exactly "1" chooses POST; any other value chooses GET.
  return state_.sZelmorConnectionType == "1" ? HttpPost(request) : HttpGet(request);
}

ServiceClient::Run::Run(ServiceClient& client) : client_(client) {}

ServiceAnswer ServiceClient::Run::SendRequest(const ServiceRequest& request) {
  const HttpMethod method =
      client_.state_.sZelmorConnectionType == "1" ? HttpMethod::Post : HttpMethod::Get;
  try {
    // The session opens on the first request and is reused afterwards. If it cannot open, the
    // failure returns before Send, so no journal entry is written.
    if (!session_) session_ = client_.http_.OpenSession();
  } catch (const automation::AutomationError&) {
    return TransportFailure(method, HttpResponse::Outcome::Failed);
  }
  return client_.Send(session_.get(), method, request, client_.RequestDeadline());
}

}  // namespace glimra::zelmor
