// Capture and save as the registration and monitoring code use them: a real
// private X server, real files, virtual pauses.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/ini_store.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/helpers.h"
#include "tests/support/xvfb.h"

namespace glimra::testing {
namespace {

struct PngSize {
  unsigned width = 0, height = 0;
  bool operator==(const PngSize&) const = default;
};

// Size of a complete, decodable PNG; zero when the file is no such thing.
PngSize ReadPngSize(const std::string& path) {
  // libpng's simplified API is used. Begin reads only the header, and finish decodes every row, so
  // a truncated or damaged file gives the zero size.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format is set before PNG_IMAGE_SIZE, which sizes the buffer for RGB pixels at the header's
  // width and height.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return {image.width, image.height};
}

class ScreenshotTest : public ObjectTest {
 protected:
  // Reads a key from glimra.ini in the profile, where the object writes its context and trace
  // entries.
  std::string Context(const std::string& section, const std::string& key) {
    return platform.Make().ini->Read(Zelmor("glimra.ini"), section, key);
  }
  void SetMode(const std::string& mode) {
    ASSERT_TRUE(platform.Make().ini->Write(Zelmor("glimra.ini"), "setting",
                                           "sScreenShotActiveScreen", mode));
  }
  std::string Shots() const { return profile / "shots"; }

  // A private 400 by 300 X server. A full-screen save must therefore measure exactly 400 by 300.
  Xvfb xvfb{400, 300};
};

TEST_F(ScreenshotTest, ModeZeroSavesTheScreenOtherModesTheActiveWindow) {
  // A 120 by 90 window made active through the window manager hint, so an active-window save
  // measures 120 by 90.
  TestWindow window(20, 30, 120, 90, 0x808080, TestWindow::Focus::ByNetActive);
  std::filesystem::create_directory(Shots());
  struct Case {
    std::optional<std::string> mode;
    PngSize size;
  };
  // Only the exact text "0" selects the whole screen. "1", an empty value, "00" and a missing key
  // all save the active window.
  const Case cases[] = {{"0", {400, 300}}, {"1", {120, 90}}, {"", {120, 90}},
                        {"00", {120, 90}}, {std::nullopt, {120, 90}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or("(missing)"));
    auto o = NewObject();
    if (c.mode) {
      // The mode is written after the object was built, so the capture has to read it from the
      // file at call time.
      SetMode(*c.mode);
    } else {
      ASSERT_TRUE(platform.Make().ini->DeleteKey(Zelmor("glimra.ini"), "setting",
                                                 "sScreenShotActiveScreen"));
    }
    ASSERT_EQ(o->screenshots().CaptureScreenToClipboard(), 1);
    EXPECT_EQ(Context("KRV-RUNTIME-alice", "CopyDeskTopToClipboard"), "PASSED");
    std::string dir = Shots(), name = std::to_string(++n);
    ASSERT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 1);
    // The folder argument comes back with a trailing slash added, and the file name is built on
    // that slash.
    EXPECT_EQ(dir, Shots() + "/");
    EXPECT_EQ(o->state().sTempFilePath2Email, Shots() + "/" + name + ".png");
    EXPECT_EQ(ReadPngSize(Shots() + "/" + name + ".png"), c.size);
  }
  // Only pictures remain: no temporary file is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Shots()), {}), 5);
}

TEST_F(ScreenshotTest, SaveTakesThePictureWithItsFourPauses) {
  std::filesystem::create_directory(Shots());
  // The user name selects the "KRV-RUNTIME-bob" section that the traces go to.
  platform.environment->vars["USERNAME"] = "bob";
  auto o = NewObject();
  o->state().sDevMode = "0";
  SetMode("0");
  ASSERT_EQ(o->screenshots().CaptureScreenToClipboard(), 1);
  // The capture's own pauses are cleared, so only the four pauses of the save are compared.
  platform.sleeper->pauses.clear();
  std::string dir = Shots() + "/", name = "1234";
  ASSERT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 1);
  EXPECT_EQ(dir, Shots() + "/");
  EXPECT_EQ(platform.sleeper->pauses, (std::vector<std::uint32_t>{200, 300, 200, 200}));
  // Development mode off: the save leaves no trace, the capture did.
  EXPECT_EQ(Context("Created Screen", "PNG"), "");
  EXPECT_EQ(Context("KRV-RUNTIME-bob", "SaveToGIF"), "");
  EXPECT_EQ(Context("KRV-RUNTIME-bob", "CopyDeskTopToClipboard"), "PASSED");

  // The slot was emptied: a second save has nothing to paste and reports 0,
  // since no picture file is written.
  o->state().sDevMode = "1";
  name = "5678";
  EXPECT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 0);
  EXPECT_FALSE(std::filesystem::exists(Shots() + "/5678.png"));
  // The e-mail path is set before the paste fails, so it names a file that was never written.
  EXPECT_EQ(o->state().sTempFilePath2Email, Shots() + "/5678.png");
  EXPECT_EQ(Context("Paste Screen", "SaveClipBoard"), "False");
  EXPECT_EQ(Context("KRV-RUNTIME-bob", "PasteFromClipboard-"), "False");
  EXPECT_EQ(Context("Created Screen", "PNG"), "False");
  EXPECT_EQ(Context("KRV-RUNTIME-bob", "SaveToGIF"), "False");
}

TEST_F(ScreenshotTest, DevelopmentModeTracesSuccessAndFailure) {
  auto o = NewObject();
  o->state().sDevMode = "1";
  SetMode("0");
  std::filesystem::create_directory(Shots());
  ASSERT_EQ(o->screenshots().CaptureScreenToClipboard(), 1);
  std::string dir = Shots(), name = "ok";
  ASSERT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 1);
  EXPECT_EQ(Context("Paste Screen", "SaveClipBoard"), "True");
  EXPECT_EQ(Context("KRV-RUNTIME-alice", "PasteFromClipboard-"), "True");
  EXPECT_EQ(Context("Created Screen", "PNG"), "True");
  EXPECT_EQ(Context("KRV-RUNTIME-alice", "SaveToGIF"), "True");

  // A folder that does not exist: the write raises, the trace names the file.
  ASSERT_EQ(o->screenshots().CaptureScreenToClipboard(), 1);
  // There is no trailing slash here. The save appends one to dir, so the expectation below reads
  // dir after the call.
  dir = profile / "missing";
  name = "1234";
  EXPECT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 0);
  EXPECT_EQ(o->state().sTempFilePath2Email, dir + "1234.png");
  std::string trace = Context("KRV-RUNTIME-alice", "SaveToGIF");
  // The trace starts with "FAILED- [<name>]" and the error text, carries a timestamp, and closes
  // with ']'.
  EXPECT_EQ(trace.rfind("FAILED- [1234.png]Path not found: ", 0), 0u) << trace;
  EXPECT_NE(trace.find(" - Timestamp = [2025-"), std::string::npos) << trace;
  EXPECT_EQ(trace.back(), ']');
}

// A disk that fills up while a file is being replaced.
class FullDisk final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // The caller's writer runs first, then ENOSPC is raised inside the replace, as a disk would fail
  // after the data was written.
  void ReplaceFile(std::string_view path, const platform::ReplaceOptions& options,
                   const std::function<void(platform::OutputFile&)>& write) override {
    ForwardingFileSystem::ReplaceFile(path, options, [&](platform::OutputFile& out) {
      write(out);
      platform::RaiseErrno(ENOSPC, platform::Operand::File, path);
    });
  }
};

TEST_F(ScreenshotTest, AFailedReplaceFailsTheSaveAndKeepsTheEarlierPicture) {
  std::filesystem::create_directory(Shots());
  WriteFile(Shots() + "/shot.png", "the earlier picture");
  platform::Platform p = platform.Make();
  // Only the file system is wrapped, and the rest of the platform stays real.
  p.file_system = std::make_shared<FullDisk>(p.file_system);
  zelmor::GlimraTest o(p);
  o.state().sDevMode = "1";
  SetMode("0");
  ASSERT_EQ(o.screenshots().CaptureScreenToClipboard(), 1);
  std::string dir = Shots(), name = "shot";
  EXPECT_EQ(o.screenshots().SaveClipboardPicture(dir, name), 0);
  const std::string trace = Context("KRV-RUNTIME-alice", "SaveToGIF");
  EXPECT_EQ(trace.rfind("FAILED- [shot.png]", 0), 0u) << trace;
  // The failed replace must leave the earlier file in place, and no temporary file beside it.
  EXPECT_EQ(ReadFile(Shots() + "/shot.png"), "the earlier picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Shots()), {}), 1);
}

TEST_F(ScreenshotTest, WithoutADisplayTheCaptureFailsAndSaysWhy) {
  auto o = NewObject();
  SetMode("0");
  // DISPLAY is unset only for this scope, so the connection to the X server fails and the trace
  // gives the reason.
  ScopedEnv unset("DISPLAY", std::nullopt);
  EXPECT_EQ(o->screenshots().CaptureScreenToClipboard(), 0);
  EXPECT_EQ(Context("KRV-RUNTIME-alice", "CopyDeskTopToClipboard"),
            "FAILED-No display: DISPLAY is not set");
  std::string dir = Shots(), name = "x";
  std::filesystem::create_directory(Shots());
  // The capture failed, so there is nothing to save, and the save answers 0 as well.
  EXPECT_EQ(o->screenshots().SaveClipboardPicture(dir, name), 0);
}

}  // namespace
}  // namespace glimra::testing
