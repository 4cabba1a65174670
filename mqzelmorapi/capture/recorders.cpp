/*
 * Starts and stops the two recorder programs by killing any running copy by program name, writing
 * control keys into the "setting-wexa" section of the user's configuration file, and launching a
 * program. Each start records in mVideoFile the recording file it asked for and sets ikill to 0.
 * Each stop sets ikill to 1 and leaves the process running. Every start and stop except
 * StartScreenCapture runs under TrapErrors, and its error handler kills the video recorder quietly
 * before returning its code.
 */
#include "capture/recorders.h"

#include <cstdio>

#include "core/error_styles.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;
using automation::Variant;

constexpr std::string_view kRecorderSection = "setting-wexa";
constexpr const char* kScreenRecorder = "krvscreen.exe";
constexpr const char* kVideoRecorder = "krvwexavc.exe";

bool IsNumeric(const Variant& v) {
  try {
    v.ToDouble();
    return true;
  } catch (const AutomationError&) {
    return false;
  }
}

}  // namespace

ScreenRecorders::ScreenRecorders(ObjectState& state, const platform::Platform& platform,
                                 AgentConfig& config, Processes& processes)
    : state_(state), platform_(platform), config_(config), processes_(processes) {}

// The write's status is dropped, so a refused write never changes a start's or stop's return code.
void ScreenRecorders::WriteControls(std::initializer_list<platform::IniEntry> entries) {
  // A recorder reads these when it starts or polls: it sees all of them or none.
  (void)config_.WriteKeys(state_.slocalUserConfigfile, kRecorderSection, entries);
}

void ScreenRecorders::Kill(const char* program) {
  std::string name = program;
  processes_.KillProcess(name);
}

// Every error handler below calls this; the kill runs inside SkipOnError, so the handler still
// reaches its return code.
void ScreenRecorders::KillVideoRecorderQuietly() {
  SkipOnError([&] {
    platform_.sleeper->Pump();
    Kill(kVideoRecorder);
  });
}

Variant ScreenRecorders::StartScreenCapture() {
  // A missing program file makes this a no-op that returns an empty Variant, the same value a
  // successful start returns.
  if (!platform_.file_system->FileExists(state_.slocalkrvscreen)) return {};
  platform_.sleeper->Pump();
  Kill(kScreenRecorder);
  platform_.sleeper->Pump();
  // Stops leave ikill at 1; resetting it after the old copy is killed and before the launch keeps
  // the new recorder from reading the previous stop request.
  WriteControls({{"ikill", "0"}});
  // The program whose file was checked is the one started.
  platform_.launcher->Start(state_.slocalkrvscreen);
  return {};
}

std::int16_t ScreenRecorders::StartKRVVideoCapture(std::int32_t& lrec, Variant& sMaxRecTimeMS) {
  platform::Sleeper& sleeper = *platform_.sleeper;
  return TrapErrors(
      [&]() -> std::int16_t {
        sleeper.Pump();
        if (state_.mScreenshotFolder.empty()) config_.LoadScreenshotFolders();
        // The record number is appended directly to the folder text, so lrec 42 names
        // "<folder>42.wmv".
        mVideoFile = state_.mScreenshotFolder + std::to_string(lrec) + ".wmv";
        // A limit that does not convert to a number is replaced by "600" before ToInt32 reads it.
        if (!IsNumeric(sMaxRecTimeMS)) sMaxRecTimeMS = Variant("600");
        const std::int32_t limit = sMaxRecTimeMS.ToInt32();
        sleeper.Pump();
        // The check is on the video recorder's program, as the callers expect.
        if (!platform_.file_system->FileExists(state_.slocalvideoexe)) return 0;
        sleeper.Pump();
        Kill(kScreenRecorder);
        sleeper.Pump();
        WriteControls({{"TCVCPath", "?"},
                       {"TCRECVCPath", mVideoFile},
                       {"TCMaxRecordTime", std::to_string(limit)},
                       {"ikill", "0"}});
        platform_.launcher->Start(state_.slocalkrvscreen);
        return 1;
      },
      [&](const AutomationError&) -> std::int16_t {
        KillVideoRecorderQuietly();
        return -1;
      });
}

std::int16_t ScreenRecorders::StartWEXAVideoCapture() {
  platform::Sleeper& sleeper = *platform_.sleeper;
  platform::FileSystem& fs = *platform_.file_system;
  auto ensure_folder = [&](const std::string& folder) {
    if (!fs.FolderExists(folder)) fs.CreateFolder(folder);
  };
  return TrapErrors(
      [&]() -> std::int16_t {
        sleeper.Pump();
        if (state_.mScreenshotFolder.empty()) config_.LoadScreenshotFolders();
        ensure_folder(state_.mScreenshotFolder);

        // The day is DDMMYYYY and the time HHMMSS, with tm_mon shifted from 0-based and tm_year
        // from years since 1900, so the file is named "<day>_<time>.wmv".
        const std::tm now = platform::LocalTime(*platform_.clock, platform_.clock->Now());
        char day[40], time[40];
        std::snprintf(day, sizeof day, "%02d%02d%04d", now.tm_mday, now.tm_mon + 1,
                      now.tm_year + 1900);
        std::snprintf(time, sizeof time, "%02d%02d%02d", now.tm_hour, now.tm_min, now.tm_sec);
        const std::string file = std::string(day) + "_" + time + ".wmv";
        // This is written before the program check, so WEXA_VIDEO names the file even when the
        // method then returns 0; StopWEXAVideoCapture clears it.
        WriteControls({{"WEXA_VIDEO", file}});

        // The folders story/<agent>/<day> are ensured one level at a time, each after its parent.
        std::string folder = state_.mScreenshotFolder + "story/";
        ensure_folder(folder);
        folder += state_.mAgentName;
        ensure_folder(folder);
        folder += std::string("/") + day;
        ensure_folder(folder);
        mVideoFile = folder + "/" + file;

        sleeper.Pump();
        if (!fs.FileExists(state_.slocalvideoexe)) return 0;
        sleeper.Pump();
        Kill(kScreenRecorder);
        // Both recorders are ended here, unlike the KRV start, which ends only the screen
        // recorder.
        Kill(kVideoRecorder);
        sleeper.Pump();
        WriteControls({{"TCVCPath", "?"},
                       {"TCRECVCPath", mVideoFile},
                       {"TCMaxRecordTime", "0"},
                       {"ikill", "0"}});
        platform_.launcher->Start(state_.slocalvideoexe);
        return 1;
      },
      [&](const AutomationError&) -> std::int16_t {
        KillVideoRecorderQuietly();
        return -1;
      });
}

std::int16_t ScreenRecorders::StopKRVVideoCapture(Variant& lTestCaseID) {
  return TrapErrors(
      [&]() -> std::int16_t {
        lTestCaseID.ToInt32();  // only checked: a value that is no number is an error
        platform_.sleeper->Pump();
        WriteControls({{"ikill", "1"}});
        platform_.sleeper->Pump();
        return 0;
      },
      [&](const AutomationError&) -> std::int16_t {
        KillVideoRecorderQuietly();
        return 0;
      });
}

std::int16_t ScreenRecorders::StopWEXAVideoCapture() {
  return TrapErrors(
      [&]() -> std::int16_t {
        platform_.sleeper->Pump();
        // Clearing WEXA_VIDEO together with the stop request undoes what StartWEXAVideoCapture
        // wrote.
        WriteControls({{"WEXA_VIDEO", ""}, {"ikill", "1"}});
        platform_.sleeper->Pump();
        return 1;
      },
      [&](const AutomationError&) -> std::int16_t {
        KillVideoRecorderQuietly();
        return 0;
      });
}

}  // namespace glimra::zelmor
