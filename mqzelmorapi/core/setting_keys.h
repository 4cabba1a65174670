// The keys of section "setting" of the agent configuration file that the
// library reads: the one list of them. Code reads a key by its constant here
// (`keys::kHttpTimeout.name`), `InitialiseAgent` warns in a trace when a key
// it writes is none of these (a misspelt key is stored and never read), and
// the table of docs/configuration.md is generated from the rows (`glimra
// settings --json`, docs/gen_config.py). The texts are that table's cells, as
// Markdown.
#pragma once

#include <string_view>

namespace glimra::zelmor {

struct SettingKey {
  std::string_view name;
  // What holds when the key is absent, or what the first start writes.
  std::string_view default_text;
  // What reads the key.
  std::string_view read_by;
  // When a changed value reaches the objects.
  std::string_view takes_effect;
  // What the value does.
  std::string_view meaning;
};

namespace keys {

// Written at first start (WriteDefaults), loaded by every object's start-up.
inline constexpr SettingKey kDevMode{
    "sDevMode",
    "`1` (first start)",
    "every object's start-up",
    "next object (or the property `sDevMode` of one object)",
    "`1`: development traces in the INI files (`sStop`, `sURL`, `sRunAgainError`, "
    "`sURL-SavePerfLog`, `sQAURL`, …; tokens as `***`, values cut at 4 KiB). Anything but `1` "
    "counts as `0`"};
inline constexpr SettingKey kZelmorConnectionType{
    "sZelmorConnectionType",
    "`1` (first start)",
    "start-up; every report",
    "next object (or the property)",
    "`1`: POST requests; anything else: GET (empty counts as `1`)"};
inline constexpr SettingKey kZMONToken{
    "sZMONToken",
    "the build's `-DGLIMRA_DEFAULT_ZMON_TOKEN` (first start)",
    "start-up; transaction uploads, comments, pictures, `glimra resend`",
    "next object (or the property)",
    "the monitoring token"};
inline constexpr SettingKey kZRToken{
    "sZRToken",
    "empty (first start)",
    "start-up; `UpdateSendLog` without its `sAPIToken` argument, `glimra resend`",
    "next object (or the property)",
    "the test-log token: set it before using the test log"};
inline constexpr SettingKey kZelmorInstance{
    "sZelmorInstance",
    "the build's `-DGLIMRA_DEFAULT_INSTANCE`, `glimra` (first start)",
    "start-up; every report",
    "next object (or the property)",
    "the service's host is `https://<instance><domain>`; one host label (letters, digits, `-`)"};
inline constexpr SettingKey kMaxLogResponse{
    "sMaxLogResponse",
    "`120` (first start)",
    "`Stop_Synthetic`",
    "next `Stop_Synthetic`",
    "longest response in whole seconds still reported; `0`, empty or no number: nothing is "
    "reported"};
inline constexpr SettingKey kUpdateZelmor{
    "sUpdateZelmor",
    "`1` (first start)",
    "start-up; transaction and picture uploads",
    "next object",
    "`0`: no uploads (stops are still measured and journaled)"};
inline constexpr SettingKey kAgentName{
    "sAgentName",
    "empty (first start)",
    "start-up",
    "next object",
    "the agent's name in reports and section names, upper case, when longer than 2 characters; "
    "else `COMPUTERNAME`, else the host name"};
inline constexpr SettingKey kRegScreenShotsDirectory{
    "sRegScreenShotsDirectory",
    "`<profile>/zelmor/validations/` (first start)",
    "screenshots, recorders, XML checks, `glimra report`",
    "an object's first use of the folder; it keeps that folder",
    "the folder of screenshots, recordings and copies of compared files"};

// Optional: absent until a script or an administrator writes them.
inline constexpr SettingKey kSendAgentImage{
    "sSendAgentImage",
    "none",
    "start-up (property `sSendAgentImage`)",
    "next object (or the property)",
    "kept for scripts; nothing else reads it"};
inline constexpr SettingKey kZelmorServiceURL{
    "sZelmorServiceURL",
    "none (not written)",
    "every report",
    "next request",
    "when not empty: the whole base address instead of the instance, `http://` or `https://` "
    "host, optional port and path"};
inline constexpr SettingKey kZelmorProxy{
    "sZelmorProxy",
    "none: direct, whatever `http_proxy` says",
    "every report",
    "next request",
    "`host:port` or a URL; refused together with a plain `http://` service"};
inline constexpr SettingKey kHttpTimeout{
    "sHttpTimeout",
    "`120`",
    "every report",
    "next request",
    "seconds one request may take in total; each piece of a picture has its own; a connection "
    "must be made in 60 s and something must move every 30 s"};
inline constexpr SettingKey kDownloadTimeout{
    "sDownloadTimeout",
    "`600`",
    "`DownloadFile`",
    "next `DownloadFile`",
    "seconds a download may take in total, at most 36500 days' worth (more counts as that); "
    "`0`, empty or no number: `600`"};
inline constexpr SettingKey kDownloadMaxBytes{
    "sDownloadMaxBytes",
    "2 GiB",
    "`DownloadFile`",
    "next `DownloadFile`",
    "largest body stored"};
inline constexpr SettingKey kResultsDatabase{
    "sResultsDatabase",
    "`sqlite:<profile>/zelmor/results.db`",
    "`ErrorManager`, XML checks, `SavePerfLog … 1`, `check_threshold`, `glimra init-db`, "
    "`glimra report`, `glimra import-junit`",
    "an object's first use of the database; it keeps that connection",
    "connection string: `sqlite:PATH`, or `postgresql://…` / `postgresql:key=value …`"};
inline constexpr SettingKey kJournal{
    "sJournal",
    "on",
    "every report",
    "`0`: next object (one that has opened the journal keeps it); back on: next report",
    "`0`: no journal"};
inline constexpr SettingKey kJournalDays{
    "sJournalDays",
    "`30`",
    "every report",
    "next pruning (every 1024th journaled request)",
    "days a delivered journal entry is kept, 1 to 36500; more counts as 36500, `0`, empty or "
    "no number as `30`"};
}  // namespace keys

// In this order in docs/configuration.md and in the nearest-name hints.
inline constexpr SettingKey kAgentSettings[] = {
    keys::kDevMode,
    keys::kZelmorConnectionType,
    keys::kZMONToken,
    keys::kZRToken,
    keys::kZelmorInstance,
    keys::kMaxLogResponse,
    keys::kUpdateZelmor,
    keys::kAgentName,
    keys::kRegScreenShotsDirectory,
    keys::kSendAgentImage,
    keys::kZelmorServiceURL,
    keys::kZelmorProxy,
    keys::kHttpTimeout,
    keys::kDownloadTimeout,
    keys::kDownloadMaxBytes,
    keys::kResultsDatabase,
    keys::kJournal,
    keys::kJournalDays,
};

// Keys of section "setting" that are read from the test-context file, not
// from the agent configuration file: written by InitialiseAgent, they do nothing.
inline constexpr std::string_view kTestContextSettings[] = {"sScreenShotActiveScreen",
                                                            "sNewIterationByTestCase"};

}  // namespace glimra::zelmor
