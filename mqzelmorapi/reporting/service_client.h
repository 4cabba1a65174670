// The road of every request to the reporting service: its base address, the
// two transports and the choice between them. Answers come back as text and
// callers judge them; a transport failure is a text too ("ERR#001", or for
// GET the empty text when nothing could be opened), never an error, and is
// told apart from an answer of the service by `ServiceAnswer::answered`.
//
// Every request carries the token, so it goes only where it was meant to:
// to a checked base address, directly (the environment's proxy variables
// are not followed), through a proxy only when the setting "sZelmorProxy"
// names one and never in plain http through it, and within a deadline
// (setting "sHttpTimeout", seconds, default 120) on top of the transport's
// connect and stall time-outs. A request refused for any of these reasons is
// not sent; it fails as an unreachable service does, and development mode
// traces why in "setting-wexa-<agent>", key "sRequestRefused".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/agent_config.h"
#include "core/object_state.h"
#include "reporting/journal_sink.h"
#include "reporting/service_request.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace glimra::zelmor {

// Fixed domain of the service's hosts: "https://" + instance + this.
extern const std::string_view kServiceDomain;

// What a request brought back.
struct ServiceAnswer {
  // The service's answer; on a transport failure the transport's marker.
  std::string text;
  // False on a transport failure: the service said nothing.
  bool answered = false;
  // The HTTP status of an answer; 0 when there was none.
  long status = 0;
};

class ServiceClient {
 public:
  ServiceClient(ObjectState& state, AgentConfig& config, platform::HttpClient& http,
                const platform::Clock& clock, platform::JournalOpener& journals);

  // Every request with a journal kind is written there before it is sent.
  JournalSink& journal() { return journal_; }
  // The clock the journal's stamps come from, for whoever settles entries beside it.
  const platform::Clock& clock() const { return clock_; }

  // "sZelmorServiceURL" of the settings when not empty (an on-premise service
  // or a local receiver), else "https://" + `sZelmorInstance` + the service domain.
  std::string BaseAddress();
  // A request on the base address; refused when the address is not sound
  // (see BaseAddressProblem, and an instance that is no host label), or when
  // the base joined with `path` is not (a path that moves the host).
  ServiceRequest NewRequest(std::string_view path);

  // POST with an empty body: the answer whatever the status, "ERR#001" on failure.
  ServiceAnswer HttpPost(const ServiceRequest& request);
  // GET as "krv inet": the answer whatever the status, as much of it as
  // arrived when the transfer broke off, the empty text when nothing could be
  // opened (or the request was refused), "ERR#001" when the transport itself
  // failed or the answer passed the deadline or the 1 MiB limit.
  ServiceAnswer HttpGet(const ServiceRequest& request);
  // POST when `sZelmorConnectionType` is exactly "1", else GET; decided per request.
  ServiceAnswer SendRequest(const ServiceRequest& request);

  // A run of requests on one connection, as the picture pieces go. Each
  // request has a deadline of its own, "sHttpTimeout" as for any other: a
  // picture of many pieces on a slow link takes as long as its pieces need.
  class Run {
   public:
    explicit Run(ServiceClient& client);
    ServiceAnswer SendRequest(const ServiceRequest& request);

   private:
    ServiceClient& client_;
    std::unique_ptr<platform::HttpSession> session_;
  };

 private:
  // Journals the request, sends it, settles its entry.
  ServiceAnswer Send(platform::HttpSession* session, platform::HttpMethod method,
                     const ServiceRequest& request, std::chrono::milliseconds deadline);
  ServiceAnswer Transfer(platform::HttpSession* session, platform::HttpMethod method,
                         const ServiceRequest& request, std::chrono::milliseconds deadline);
  // The deadline of one request, from the setting "sHttpTimeout".
  std::chrono::milliseconds RequestDeadline();
  std::string Setting(std::string_view key);
  // "sZelmorServiceURL" without trailing "/".
  std::string ConfiguredAddress();
  void TraceRefusal(const std::string& why);

  ObjectState& state_;
  AgentConfig& config_;
  platform::HttpClient& http_;
  const platform::Clock& clock_;
  JournalSink journal_;
};

}  // namespace glimra::zelmor
