// Screen evidence as picture files: capture the screen (or the active
// window) into the object's picture slot, then save the slot as a PNG. The
// slot belongs to this object rather than to the desktop session, so two
// objects capturing at once never overwrite each other's picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/agent_config.h"
#include "core/object_state.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Screenshots {
 public:
  Screenshots(ObjectState& state, const platform::Platform& platform, AgentConfig& config);

  // Captures into the picture slot: the whole screen when the test context's
  // "sScreenShotActiveScreen" is exactly "0", else the active window. 1 done,
  // 0 failed (the trace then holds "FAILED-" and the error text). Never raises.
  [[nodiscard]] std::int16_t CaptureScreenToClipboard();

  // The evidence of a stop or a failure: the screenshot folders loaded when
  // not yet, then the capture above, with messages pumped before and the
  // screen given half a second after it. As CaptureScreenToClipboard.
  [[nodiscard]] std::int16_t CaptureEvidence();

  // Writes the slot's picture to `sDirectory` + `sName` + ".png" and empties
  // the slot. Appends the separator to the caller's `sDirectory` when missing
  // and sets sTempFilePath2Email first. 1 when the file exists afterwards,
  // else 0. Never raises.
  [[nodiscard]] std::int16_t SaveClipboardPicture(std::string& sDirectory, std::string& sName);

  // The same save, to a file in `sDirectory` that is not yet a picture of
  // any name: for a caller that names the picture only once what it belongs
  // to is stored. Removes such files that killed callers left there over a
  // minute ago. The file's path, or "" when no picture was saved. Never raises.
  [[nodiscard]] std::string SaveClipboardPictureAside(std::string& sDirectory);
  // Gives a picture saved aside its name `sDirectory` + `sName` + ".png"
  // (replacing a picture of that name) and sets sTempFilePath2Email to it.
  // 1 done, else 0 and the file saved aside is removed. Never raises.
  [[nodiscard]] std::int16_t PlacePictureAside(const std::string& aside, std::string& sDirectory,
                                               const std::string& sName);

 private:
  // The save's steps; `aside` null saves to `sDirectory` + `sName` + ".png",
  // else to a file kept aside whose path it receives.
  [[nodiscard]] std::int16_t Save(std::string& sDirectory, const std::string& sName,
                                  std::string* aside);
  void Trace(std::string_view section, std::string_view key, std::string_view value);

  ObjectState& state_;
  const platform::Platform& platform_;
  AgentConfig& config_;
  std::optional<platform::Picture> picture_;  // the "clipboard"
};

}  // namespace glimra::zelmor
