// One stopped transaction, as the timer hands it to the upload: the values
// the upload needs, passed as a value rather than left in the object's
// properties for the next service to pick up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace glimra::zelmor {

struct Transaction {
  std::string name;             // the counter name, as the script gave it
  std::string agent;            // the agent the service files it under (AGENT)
  std::string agent_section;    // the agent's section of the INI files
  std::string section;          // name + "-" + agent section: where its entries live
  std::string serial;           // SERIAL_ID its start wrote (PID of the upload)
  std::string stop;             // UTC date and time of the stop (MQ_STOP)
  std::uint32_t stop_tick = 0;  // tick count at the stop
  // Seconds measured by the stop; absent when the upload was asked for by
  // name. The upload sends the RESPONSE the transaction's entries hold,
  // which any process may have written.
  std::optional<double> response;
};

}  // namespace glimra::zelmor
