/*
 * Captures the screen or the active window into the object's own picture slot and saves that slot
 * as a PNG, either under a given name or aside for a later PlacePictureAside. A capture replaces
 * the slot, and a save takes the picture out with std::exchange, so each capture can be saved only
 * once. The capture, the save and the placing each run under TrapErrors and return 1 or 0.
 * Progress is traced into the test-context file; the save's steps are traced only in development
 * mode.
 */
#include "capture/screenshot.h"

#include <utility>

#include "capture/png_file.h"
#include "core/error_styles.h"
#include "core/text.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;

// Time the screen is given after a capture of evidence, before work goes on.
constexpr std::uint32_t kEvidencePauseMs = 500;

// The trace values are the words "True" and "False".
const char* BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace

Screenshots::Screenshots(ObjectState& state, const platform::Platform& platform,
                         AgentConfig& config)
    : state_(state), platform_(platform), config_(config) {}

void Screenshots::Trace(std::string_view section, std::string_view key, std::string_view value) {
  (void)config_.Write(state_.mTestContextFile, section, key, value);  // a trace: lost when refused
}

std::int16_t Screenshots::CaptureEvidence() {
  platform::Sleeper& sleeper = *platform_.sleeper;
  if (state_.mScreenshotFolder.empty()) config_.LoadScreenshotFolders();
  sleeper.Pump();
  const std::int16_t captured = CaptureScreenToClipboard();
  sleeper.SleepMs(kEvidencePauseMs);
  sleeper.Pump();
  return captured;
}

std::int16_t Screenshots::CaptureScreenToClipboard() {
  return TrapErrors(
      [&]() -> std::int16_t {
        // Emptying the slot first means a failed capture leaves no older picture behind for the
        // next save to write.
        picture_.reset();
        platform_.sleeper->Pump();
        // Only the exact text "0" selects the whole screen; any other text gives the active
        // window.
        const bool whole_screen =
            config_.Read(state_.mTestContextFile, "setting", "sScreenShotActiveScreen") == "0";
        picture_ = platform_.screen->Capture(whole_screen ? platform::CaptureArea::Screen
                                                          : platform::CaptureArea::ActiveWindow);
        platform_.sleeper->Pump();
        Trace(config_.RuntimeSection(), "CopyDeskTopToClipboard", "PASSED");
        return 1;
      },
      [&](const AutomationError& e) -> std::int16_t {
        // The failure trace is itself wrapped in SkipOnError, so a refused write still lets the
        // handler return 0.
        SkipOnError([&] {
          Trace(config_.RuntimeSection(), "CopyDeskTopToClipboard", "FAILED-" + e.description());
        });
        return 0;
      });
}

std::int16_t Screenshots::SaveClipboardPicture(std::string& sDirectory, std::string& sName) {
  return Save(sDirectory, sName, nullptr);
}

std::string Screenshots::SaveClipboardPictureAside(std::string& sDirectory) {
  std::string aside;
  // "(aside)" appears only in a development-mode failure trace, since a save aside never uses the
  // name in its path; any result other than 1 yields "".
  return Save(sDirectory, "(aside)", &aside) == 1 ? aside : std::string();
}

std::int16_t Screenshots::PlacePictureAside(const std::string& aside, std::string& sDirectory,
                                            const std::string& sName) {
  return TrapErrors(
      [&]() -> std::int16_t {
        // The separator is added to the caller's own string, which keeps it afterwards.
        if (!EndsWith(sDirectory, "/")) sDirectory += "/";
        const std::string path = sDirectory + sName + ".png";
        // This is set before the move, so it holds the intended path even when placing then fails.
        state_.sTempFilePath2Email = path;
        PlacePngAside(*platform_.file_system, aside, path);
        return platform_.file_system->FileExists(path) ? 1 : 0;
      },
      [&](const AutomationError&) -> std::int16_t {
        SkipOnError([&] { platform_.file_system->DeleteFile(aside); });
        return 0;
      });
}

std::int16_t Screenshots::Save(std::string& sDirectory, const std::string& sName,
                               std::string* aside) {
  // Development mode is read once, before the steps, so all traces of one save follow the same
  // setting.
  const bool dev = state_.sDevMode == "1";
  platform::Sleeper& sleeper = *platform_.sleeper;
  return TrapErrors(
      [&]() -> std::int16_t {
        if (!EndsWith(sDirectory, "/")) sDirectory += "/";
        std::string path;
        if (aside == nullptr) {
          path = sDirectory + sName + ".png";
          state_.sTempFilePath2Email = path;
        } else {
          // Sweeping happens only for saves aside; path stays empty until WritePngAside returns
          // the file it chose.
          SweepStaleAside(*platform_.file_system, sDirectory);
        }
        // Together the two waits give 500 ms before the slot is taken.
        sleeper.SleepMs(200);
        sleeper.SleepMs(300);
        sleeper.Pump();

        // Paste: the slot's picture is taken, as the clipboard's was by the control.
        std::optional<platform::Picture> pasted = std::exchange(picture_, std::nullopt);
        // After the exchange the slot is empty whether or not the write below succeeds, so a
        // second save without a new capture finds nothing to paste.
        const bool paste_ok = pasted.has_value();
        if (dev) Trace("Paste Screen", "SaveClipBoard", BoolText(paste_ok));
        sleeper.Pump();
        if (dev) Trace(config_.RuntimeSection(), "PasteFromClipboard-", BoolText(paste_ok));
        sleeper.Pump();
        sleeper.SleepMs(200);

        bool saved = false;
        if (paste_ok) {
          if (aside == nullptr) {
            WritePngFile(*platform_.file_system, path, *pasted);
          } else {
            // The chosen path is both handed to the caller through aside and kept for the
            // existence check below.
            path = *aside = WritePngAside(*platform_.file_system, sDirectory, *pasted);
          }
          saved = true;
        }
        if (dev) Trace("Created Screen", "PNG", BoolText(saved));
        sleeper.SleepMs(200);
        sleeper.Pump();
        if (dev) Trace(config_.RuntimeSection(), "SaveToGIF", BoolText(saved));
        sleeper.Pump();
        // A save that left no picture is no success, whatever the steps said.
        return !path.empty() && platform_.file_system->FileExists(path) ? 1 : 0;
      },
      [&](const AutomationError& e) -> std::int16_t {
        // Outside development mode a failed save leaves no trace; in it, the trace carries the
        // name, the error text and the local time.
        if (dev) {
          SkipOnError([&] {
            Trace(config_.RuntimeSection(), "SaveToGIF",
                  "FAILED- [" + sName + ".png]" + e.description() + " - Timestamp = [" +
                      platform::FormatLocalDateTime(*platform_.clock, platform_.clock->Now()) +
                      "]");
          });
        }
        return 0;
      });
}

}  // namespace glimra::zelmor
