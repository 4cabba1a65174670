// The road of every request to the reporting service: its base address, the
// two transports and the choice between them. Answers come back as text and
// callers judge them; a transport failure is a text too ("ERR#001", or for
// GET the empty text when nothing could be opened), never an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mqzelmorapi/core/agent_config.h"
#include "mqzelmorapi/core/object_state.h"
#include "mqzelmorapi/reporting/service_request.h"
#include "platform/http_client.h"

namespace glimra::zelmor {

// Fixed domain of the service's hosts: "https://" + instance + this.
extern const std::string_view kServiceDomain;

class ServiceClient {
 public:
  ServiceClient(ObjectState& state, AgentConfig& config, platform::HttpClient& http);

  // "sZelmorServiceURL" of the settings when not empty (an on-premise service
  // or a local receiver), else "https://" + `sZelmorInstance` + the service domain.
  std::string BaseAddress();
  ServiceRequest NewRequest(std::string_view path) { return ServiceRequest(BaseAddress(), path); }

  // POST with an empty body: the answer whatever the status, "ERR#001" on failure.
  std::string HttpPost(std::string_view url);
  // GET as "krv inet": the answer whatever the status, as much of it as
  // arrived when the transfer broke off, the empty text when nothing could be
  // opened, "ERR#001" when the transport itself failed.
  std::string HttpGet(std::string_view url);
  // POST when `sZelmorConnectionType` is exactly "1", else GET; decided per request.
  std::string SendRequest(const ServiceRequest& request);

  // A run of requests on one connection, as the picture pieces go.
  class Run {
   public:
    explicit Run(ServiceClient& client) : client_(client) {}
    std::string SendRequest(const ServiceRequest& request);

   private:
    ServiceClient& client_;
    std::unique_ptr<platform::HttpSession> session_;
  };

 private:
  std::string Send(platform::HttpSession* session, platform::HttpMethod method,
                   std::string_view url);

  ObjectState& state_;
  AgentConfig& config_;
  platform::HttpClient& http_;
};

}  // namespace glimra::zelmor
