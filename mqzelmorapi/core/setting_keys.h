// The keys of section "setting" of the agent configuration file that the
// library reads, with what reads each. `InitialiseAgent` writes any key, and
// warns in a trace when the key is none of these: a misspelt key is stored
// and never read.
#pragma once

#include <string_view>

namespace glimra::zelmor {

struct SettingKey {
  std::string_view name;
  std::string_view read_by;
};

inline constexpr SettingKey kAgentSettings[] = {
    // Written at first start, loaded by every object's start-up.
    {"sDevMode", "start-up (development-mode traces)"},
    {"sZelmorConnectionType", "start-up"},
    {"sZMONToken", "start-up (monitoring reports)"},
    {"sZRToken", "start-up (test-log reports)"},
    {"sZelmorInstance", "start-up (the service's instance)"},
    {"sMaxLogResponse", "Stop_Synthetic"},
    {"sUpdateZelmor", "start-up (reports on or off)"},
    {"sAgentName", "start-up"},
    {"sRegScreenShotsDirectory", "start-up (screenshot folder)"},
    // Optional: absent until a script or an administrator writes them.
    {"sSendAgentImage", "start-up"},
    {"sZelmorServiceURL", "reports (the service's address)"},
    {"sZelmorProxy", "reports (proxy)"},
    {"sHttpTimeout", "reports (seconds per request)"},
    {"sDownloadTimeout", "DownloadFile"},
    {"sDownloadMaxBytes", "DownloadFile"},
    {"sResultsDatabase", "the results database's connection"},
    {"sJournal", "the journal (0: off)"},
    {"sJournalDays", "the journal (days kept)"},
};

// Keys of section "setting" that are read from the test-context file, not
// from the agent configuration file: written by InitialiseAgent, they do nothing.
inline constexpr std::string_view kTestContextSettings[] = {"sScreenShotActiveScreen",
                                                            "sNewIterationByTestCase"};

}  // namespace glimra::zelmor
