#include "mqzelmorapi/registration/registration.h"

#include "mqzelmorapi/core/error_styles.h"

namespace glimra::zelmor {

using automation::AutomationError;

Registration::Registration(ObjectState& state, const platform::Platform& platform,
                           AgentConfig& config)
    : state_(state), platform_(platform), config_(config) {}

std::string Registration::ConnectResultsDatabase() {
  return TrapErrors(
      [&]() -> std::string {
        const std::string connection = platform::ResultsConnectionString(
            platform_.ini->Read(state_.slocalUserConfigfile, "setting", "sResultsDatabase"),
            state_.mProfileFolder);
        state_.sDSNDBCon = platform::ShownConnectionString(connection);
        state_.mDbKind = 1;
        state_.mConnection.reset();
        state_.mConnection = platform_.database->Open(connection);
        return "OK";
      },
      [&](const AutomationError& e) -> std::string {
        if (state_.sDevMode == "1") {
          const std::string& file = state_.sGlimraIniPath;
          SkipOnError([&] {
            config_.Write(file, "RunTimeError", "LastUpdated",
                          platform::FormatLocalDateTime(*platform_.clock, platform_.clock->Now()));
          });
          SkipOnError([&] {
            config_.Write(file, "RunTimeError", "Glimra_dbconnect",
                          state_.sDSNDBCon + " : " + e.description());
          });
        }
        return e.description();
      });
}

}  // namespace glimra::zelmor
