/*
 * Tests how creating a GlimraTest on a profile folder configures the agent. The first start writes
 * nine default settings into config.ini under owner-only modes, and later starts only read them,
 * normalising switches, names and tokens as they load. Other tests drive the INI helpers reached
 * through config(): ReadIni, WriteIni, InitialiseAgent and InitialiseTest, along with trace-text
 * cutting and the screenshot folder lookup. Two wrappers are injected through the Platform: one
 * records the configuration file after every INI change, and one creates a folder right after
 * reporting it missing. With them the tests check that the defaults are written in one step and
 * that a raced folder creation does not fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "automation/error.h"
#include "core/setting_keys.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_ini_store.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/helpers.h"
#include "tests/mqzelmorapi/core/object_fixture.h"

namespace glimra::testing {
namespace {

using automation::AutomationError;
using automation::Variant;
using glimra::testing::Raised;

// Non-empty, non-comment lines of an INI file, line ends removed.
std::vector<std::string> Lines(const std::string& file) {
  // Splits on both \n and \r, so a CRLF file gives the same lines; the empty piece between \r and
  // \n is dropped by the empty check.
  std::vector<std::string> lines;
  std::string text = ReadFile(file), line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line end after it.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

class AgentConfigTest : public ObjectTest {};

TEST_F(AgentConfigTest, FirstStartWritesTheNineDefaultsAndLoadsThem) {
  auto o = NewObject();
  // The whole file in order: the section header, then nine keys. The screenshot default is built
  // from the profile path, and the token comes from the build-time setting.
  const std::vector<std::string> expected = {
      "[setting]",
      "sDevMode=1",
      "sZelmorConnectionType=1",
      std::string("sZMONToken=") + GLIMRA_DEFAULT_ZMON_TOKEN,  // the build setting
      "sZRToken=",
      "sZelmorInstance=glimra",
      "sMaxLogResponse=120",
      "sUpdateZelmor=1",
      "sAgentName=",
      "sRegScreenShotsDirectory=" + profile.path().string() + "/zelmor/validations/",
  };
  EXPECT_EQ(Lines(ConfigFile()), expected);
  // The validations folder named by that default is created by the first start.
  EXPECT_TRUE(std::filesystem::is_directory(Zelmor("validations")));

  const zelmor::ObjectState& s = o->state();
  EXPECT_EQ(s.sDevMode, "1");
  EXPECT_EQ(s.sZelmorConnectionType, "1");
  // sSendAgentImage is not among the written defaults, yet it loads as "0".
  EXPECT_EQ(s.sSendAgentImage, "0");
  EXPECT_EQ(s.mUpdateZelmor, "1");
  EXPECT_EQ(s.sZMONToken, GLIMRA_DEFAULT_ZMON_TOKEN);
  // sAgentName is written empty, so the name falls back to the fixture's COMPUTERNAME "pc7"
  // upper-cased; the user name is upper-cased the same way.
  EXPECT_EQ(s.mAgentName, "PC7");
  EXPECT_EQ(s.sAgentWEXAUserName, "ALICE");
  EXPECT_EQ(s.slocalUserConfigfile, ConfigFile());
  EXPECT_EQ(s.wexafile, Zelmor("wexa.ini"));
  EXPECT_EQ(s.sGlimraIniPath, profile.path().string());
  // The database kind, screenshot folder and DSN are not set at creation; the folder needs
  // LoadScreenshotFolders, which the last test calls.
  EXPECT_EQ(s.mDbKind, 0);
  EXPECT_TRUE(s.mScreenshotFolder.empty());
  EXPECT_TRUE(s.sDSNDBCon.empty());

  // The settings file holds a token: only its owner may read it.
  struct stat st {};
  ASSERT_EQ(stat(ConfigFile().c_str(), &st), 0);
  // Only the permission bits are compared, and they must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second start leaves the file byte for byte. After both the file and the folder are deleted, a
// third start writes the ten lines again but does not recreate the validations folder.
TEST_F(AgentConfigTest, LaterStartsOnlyReadAndADeletedFileIsWrittenAgain) {
  NewObject();
  std::string first = ReadFile(ConfigFile());
  NewObject();
  EXPECT_EQ(ReadFile(ConfigFile()), first);

  std::filesystem::remove(ConfigFile());
  std::filesystem::remove(Zelmor("validations"));
  NewObject();
  EXPECT_EQ(Lines(ConfigFile()).size(), 10u);
  EXPECT_FALSE(std::filesystem::exists(Zelmor("validations")));
}


// Returns 07777 when stat fails; none of the expected modes is 07777, so a missing path fails the
// comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Nobody else may put a journal.db or a config.ini of their own into the
// profile's folders: they are the owner's alone whatever the umask, one
// that lets everything through (000) and one that would take the owner's
// own write bit (0277) alike.
TEST_F(AgentConfigTest, TheProfileFoldersAreTheOwnersAloneWhateverTheUmask) {
  // Three masks: 000, which clears nothing; 0277, which would clear the owner's write bit; and the
  // common 022.
  for (mode_t mask : {mode_t{000}, mode_t{0277}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    // Each round starts without the zelmor folder, so both folders are created fresh under that
    // mask.
    std::filesystem::remove_all(profile / "zelmor");
    {
      // The inner scope restores the umask before the checks run.
      ScopedUmask umask(mask);
      NewObject();
    }
    EXPECT_EQ(ModeOf(profile / "zelmor"), 0700u);
    EXPECT_EQ(ModeOf(Zelmor("validations")), 0700u);
    EXPECT_EQ(Lines(ConfigFile()).size(), 10u);
  }
}

// A folder that already exists with 0750 keeps that mode even under umask 000; only folders the
// start creates get 0700.
TEST_F(AgentConfigTest, AProfileFolderThatExistsKeepsItsMode) {
  const std::string folder = profile / "zelmor";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  ScopedUmask umask(000);
  NewObject();
  EXPECT_EQ(ModeOf(folder), 0750u);
  EXPECT_EQ(Lines(ConfigFile()).size(), 10u);
}

TEST_F(AgentConfigTest, StartUpFailsWhenTheProfileFolderIsMissing) {
  // A profile path that does not exist must make construction throw error 76.
  platform.environment->vars["USERPROFILE"] = profile / "no/such/profile";
  try {
    NewObject();
    FAIL() << "creation must fail";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 76);
  }
}

TEST_F(AgentConfigTest, NoProfileFolderFailsWith76) {
  // With USERPROFILE removed entirely, the error is also 76 and its description says why.
  platform.environment->vars.erase("USERPROFILE");
  auto e = Raised([&] { NewObject(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 76);
  EXPECT_NE(e->description().find("no profile folder"), std::string::npos) << e->description();
}

// The real store, which after each change records how many settings the
// configuration file holds: a start killed at any point leaves what was seen.
class RecordingIniStore final : public platform::IniStore {
 public:
  // Wraps the real POSIX store and names the file whose content is sampled after every change.
  RecordingIniStore(std::string watched) : watched_(std::move(watched)) {}
  std::string Read(std::string_view f, std::string_view s, std::string_view k) override {
    return real_->Read(f, s, k);
  }
  bool Write(std::string_view f, std::string_view s, std::string_view k,
             std::string_view v) override {
    return Record(real_->Write(f, s, k, v));
  }
  bool WriteKeys(std::string_view f, std::string_view s,
                 std::span<const platform::IniEntry> e) override {
    return Record(real_->WriteKeys(f, s, e));
  }
  bool DeleteKey(std::string_view f, std::string_view s, std::string_view k) override {
    return Record(real_->DeleteKey(f, s, k));
  }
  bool DeleteSection(std::string_view f, std::string_view s) override {
    return Record(real_->DeleteSection(f, s));
  }
  std::vector<long> key_counts;

 private:
  // Counts '=' in the watched file after each change, one per key line, and returns the wrapped
  // result unchanged; a missing file counts as 0.
  bool Record(bool done) {
    std::string text = std::filesystem::exists(watched_) ? ReadFile(watched_) : "";
    key_counts.push_back(std::count(text.begin(), text.end(), '='));
    return done;
  }
  std::string watched_;
  std::unique_ptr<platform::IniStore> real_ = platform::NewPosixIniStore();
};

// A single entry of 9 means the first start made exactly one change and the file held all nine
// keys after it, with no moment holding only some of them.
TEST_F(AgentConfigTest, FirstStartWritesAllDefaultsOrNone) {
  auto store = std::make_shared<RecordingIniStore>(ConfigFile());
  platform::Platform p = platform.Make();
  p.ini = store;
  zelmor::GlimraTest object(p);
  EXPECT_EQ(store->key_counts, std::vector<long>{9});
}

// Another first start creates the folders between our check and our mkdir.
class RacedFileSystem final : public ForwardingFileSystem {
 public:
  // Forwards to the real POSIX file system except for FolderExists.
  RacedFileSystem() : ForwardingFileSystem(platform::NewPosixFileSystem()) {}
  bool FolderExists(std::string_view p) const override {
    bool there = ForwardingFileSystem::FolderExists(p);
    // A missing folder is created right after it is reported missing, so the object's own create
    // finds it already there.
    if (!there) std::filesystem::create_directory(std::string(p));
    return there;
  }
};

// The start must still succeed with defaults loaded and the file written.
TEST_F(AgentConfigTest, AFolderAnotherStartJustCreatedIsNoFailure) {
  platform::Platform p = platform.Make();
  p.file_system = std::make_shared<RacedFileSystem>();
  zelmor::GlimraTest object(p);
  EXPECT_EQ(object.state().sDevMode, "1");
  EXPECT_EQ(Lines(ConfigFile()).size(), 10u);
}

// One case: the key, what config.ini holds for it, and the value expected after loading.
struct StoredSetting {
  const char* key;
  std::optional<std::string> stored;  // nullopt: key absent
  const char* loaded;
};

TEST_F(AgentConfigTest, StoredSwitchesAreNormalisedAtLoad) {
  // Following the table, sDevMode loads "1" only for a trimmed "1". sZelmorConnectionType loads
  // "1" when empty or absent and "0" for "2" or a quoted " 1", which is not trimmed.
  // sSendAgentImage loads "1" for "no". sUpdateZelmor loads "0" only for "0".
  const StoredSetting cases[] = {
      {"sDevMode", "yes", "0"},
      {"sDevMode", " 1 ", "1"},  // trimmed before the comparison
      {"sDevMode", "", "0"},
      {"sDevMode", std::nullopt, "0"},
      {"sZelmorConnectionType", "2", "0"},
      {"sZelmorConnectionType", "\" 1\"", "0"},  // not trimmed
      {"sZelmorConnectionType", "", "1"},
      {"sZelmorConnectionType", std::nullopt, "1"},
      {"sSendAgentImage", "no", "1"},
      {"sSendAgentImage", "0", "0"},
      {"sSendAgentImage", "", "0"},
      {"sUpdateZelmor", "false", "1"},
      {"sUpdateZelmor", "0", "0"},
      {"sUpdateZelmor", std::nullopt, "1"},
  };
  auto store = platform::NewPosixIniStore();
  // This first object writes the defaults that the loop then edits one key at a time.
  NewObject();
  for (const StoredSetting& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored.value_or("<absent>"));
    if (c.stored) {
      ASSERT_TRUE(store->Write(ConfigFile(), "setting", c.key, *c.stored));
    } else {
      ASSERT_TRUE(store->DeleteKey(ConfigFile(), "setting", c.key));
    }
    // A new object per case, because settings are read when the object is created.
    auto o = NewObject();
    const zelmor::ObjectState& s = o->state();
    std::string key = c.key;
    // Picks the field that received the key; sUpdateZelmor loads into mUpdateZelmor.
    const std::string& got = key == "sDevMode"                ? s.sDevMode
                             : key == "sZelmorConnectionType" ? s.sZelmorConnectionType
                             : key == "sSendAgentImage"       ? s.sSendAgentImage
                                                              : s.mUpdateZelmor;
    EXPECT_EQ(got, c.loaded);
  }
}

TEST_F(AgentConfigTest, AgentNameNeedsThreeCharactersCountedUntrimmed) {
  // "AB" is too short, so the computer name PC7 is used. The quoted " ab" reaches three characters
  // only with its space, then loads trimmed as "AB". Surrounding spaces around monitor01 are
  // trimmed and the name upper-cased.
  const std::pair<std::string, std::string> cases[] = {
      {"AB", "PC7"}, {"abc", "ABC"}, {"\" ab\"", "AB"}, {"  monitor01 ", "MONITOR01"}};
  auto store = platform::NewPosixIniStore();
  NewObject();
  for (const auto& [stored, agent] : cases) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(store->Write(ConfigFile(), "setting", "sAgentName", stored));
    EXPECT_EQ(NewObject()->state().mAgentName, agent);
  }
}

// Quoted values with spaces load trimmed for both tokens and the instance, while WEXA_VIDEO from
// the setting-wexa section keeps its spaces.
TEST_F(AgentConfigTest, TokensAreTrimmedAndTheVideoSettingKeptAsStored) {
  auto store = platform::NewPosixIniStore();
  NewObject();
  ASSERT_TRUE(store->Write(ConfigFile(), "setting", "sZRToken", "\"  qa-token \""));
  ASSERT_TRUE(store->Write(ConfigFile(), "setting", "sZelmorInstance", "\" acme \""));
  ASSERT_TRUE(store->Write(ConfigFile(), "setting-wexa", "WEXA_VIDEO", "\" 1 \""));
  auto o = NewObject();
  EXPECT_EQ(o->state().sZRToken, "qa-token");
  EXPECT_EQ(o->state().sZelmorInstance, "acme");
  EXPECT_EQ(o->state().sLocalWEXAVideo, " 1 ");
}

TEST_F(AgentConfigTest, ReadIniCutsAt254AndTrapsNothing) {
  auto o = NewObject();
  std::string file = profile / "long.ini";
  WriteFile(file, "[s]\nk=" + std::string(300, 'x') + "\n");
  // The key is asked as "K" while the file holds "k", so the lookup must ignore case.
  Variant s("s"), k("K"), f(file);
  // 300 stored characters come back as the first 254.
  EXPECT_EQ(o->config().ReadIni(s, k, f), std::string(254, 'x'));

  Variant missing("nokey"), null = Variant::Null();
  // A key that is not present gives an empty string rather than an error.
  EXPECT_EQ(o->config().ReadIni(s, missing, f), "");
  try {
    o->config().ReadIni(s, null, f);
    FAIL() << "a Null argument must reach the caller";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 94);
  }
}

// Text of up to kMaxTraceLength (4096) bytes is kept whole. Longer text is cut and ends in
// kCutMark, with the cut placed so that text and mark together fill kMax bytes.
TEST(TraceTextTest, KeepsShortValuesAndCutsLongOnesVisibly) {
  using zelmor::AgentConfig;
  constexpr std::size_t kMax = AgentConfig::kMaxTraceLength;
  const std::string mark(AgentConfig::kCutMark);
  EXPECT_EQ(kMax, 4096u);
  EXPECT_EQ(AgentConfig::TraceText(""), "");
  EXPECT_EQ(AgentConfig::TraceText(std::string(kMax, 'a')), std::string(kMax, 'a'));
  EXPECT_EQ(AgentConfig::TraceText(std::string(kMax + 1, 'a')),
            std::string(kMax - mark.size(), 'a') + mark);
  // Cut before a character, never through it: "€" is three bytes.
  const std::string head(kMax - mark.size() - 1, 'a');
  // The three-byte character would straddle byte kMax - mark.size(), so the cut moves back before
  // it, and the result is one byte shorter than kMax.
  EXPECT_EQ(AgentConfig::TraceText(head + "\xE2\x82\xAC" + std::string(100, 'b')), head + mark);
}

// WriteIni answers 1 when written, 0 when refused and -1 for a Null argument.
TEST_F(AgentConfigTest, WriteIniReportsDoneRefusedAndTrapped) {
  auto o = NewObject();
  std::string file = profile / "w.ini";
  Variant s("s"), k("k"), v("v"), f(file);
  EXPECT_EQ(o->config().WriteIni(s, k, v, f), 1);
  std::string before = ReadFile(file);

  // A line break in the value, the section or the key is refused, so no extra line can enter the
  // file.
  for (const char* bad : {"a\nb", "a\rb"}) {
    Variant evil(bad);
    EXPECT_EQ(o->config().WriteIni(s, k, evil, f), 0) << "value";
    EXPECT_EQ(o->config().WriteIni(evil, k, v, f), 0) << "section";
    EXPECT_EQ(o->config().WriteIni(s, evil, v, f), 0) << "key";
  }
  Variant with_nul(std::string("a\0b", 3));
  EXPECT_EQ(o->config().WriteIni(s, k, with_nul, f), 0);
  // None of the refused writes changed the file.
  EXPECT_EQ(ReadFile(file), before);

  Variant folder(profile.path().string()), null = Variant::Null();
  EXPECT_EQ(o->config().WriteIni(s, k, v, folder), 0);  // the initial sGlimraIniPath is a folder
  EXPECT_EQ(o->config().WriteIni(s, k, null, f), -1);
}

// InitialiseAgent writes config.ini but leaves the calling object's state alone, so only objects
// created afterwards load the new value.
TEST_F(AgentConfigTest, InitialiseAgentStoresForLaterObjectsOnly) {
  auto first = NewObject();
  std::string key = "sDevMode", value = "0";
  EXPECT_EQ(first->config().InitialiseAgent(key, value), "OK");
  EXPECT_EQ(first->state().sDevMode, "1");
  // An assignment to the state is not persisted, so the next object loads the empty token from the
  // file.
  first->state().sZRToken = "assigned only";

  auto second = NewObject();
  EXPECT_EQ(second->state().sDevMode, "0");
  EXPECT_EQ(second->state().sZRToken, "");

  std::string evil = "x\n[setting]\nsDevMode=1";
  EXPECT_EQ(first->config().InitialiseAgent(key, evil), "OK");  // refused, still "OK"
  // The next object still loads "0", so the injected section never reached the file.
  EXPECT_EQ(NewObject()->state().sDevMode, "0");
}

// A key the library does not read is stored and answered as any other; the
// run-time trace of the test-context file says why it will do nothing.
TEST_F(AgentConfigTest, InitialiseAgentWarnsInTheTraceOfAKeyNothingReads) {
  auto o = NewObject();
  const std::vector<std::string> defaults = Lines(ConfigFile());
  auto store = platform::NewPosixIniStore();
  const std::string trace_file = Zelmor("glimra.ini");
  // Reads the warning key from the runtime section of the test-context file glimra.ini, where
  // InitialiseAgent records it.
  auto warning = [&] { return store->Read(trace_file, o->config().RuntimeSection(), "InitialiseAgent-Warning"); };
  struct Case {
    std::string key;
    std::string warning;  // empty: none
  };
  // Known keys in any case give no warning. A near miss adds a suggestion, and a key read from the
  // test-context file says the write has no effect.
  const std::vector<Case> cases = {
      {"sDevMode", ""},
      {"SDEVMODE", ""},  // INI keys are found in any ASCII case
      {"sResultsDatabase", ""},
      {"sJournalDays", ""},
      {"sZelmorInstanse", "sZelmorInstanse is not a setting the library reads (did you mean sZelmorInstance?)"},
      {"myOwnKey", "myOwnKey is not a setting the library reads"},
      {"sScreenShotActiveScreen",
       "sScreenShotActiveScreen is read from the test-context file (" + trace_file +
           "), not from the agent configuration file: this write changes nothing"},
  };
  for (const Case& c : cases) {
    std::string key = c.key, value = "v-" + c.key;
    EXPECT_EQ(o->config().InitialiseAgent(key, value), "OK") << c.key;
    // The value is stored even for keys that get a warning.
    EXPECT_EQ(store->Read(ConfigFile(), "setting", c.key), value) << c.key;
    EXPECT_EQ(warning(), c.warning) << c.key;
  }
  // A refused write of an unknown key: still "OK", still the warning.
  std::string key = "sOther", evil = "x\n[setting]\nsDevMode=1";
  EXPECT_EQ(o->config().InitialiseAgent(key, evil), "OK");
  EXPECT_EQ(warning(), "sOther is not a setting the library reads");
  // Every default written at first start is a known key.
  for (const std::string& line : defaults) {
    if (line.front() == '[') continue;
    std::string k = line.substr(0, line.find('=')), v = "1";
    (void)store->Write(trace_file, o->config().RuntimeSection(), "InitialiseAgent-Warning", "");
    // The warning was cleared just before this call, so an empty read shows this call wrote none.
    EXPECT_EQ(o->config().InitialiseAgent(k, v), "OK");
    EXPECT_EQ(warning(), "") << k;
  }
}

// docs/configuration.md is generated from the setting table: a key it marks
// "(first start)" must be one the first start writes, and no other.
TEST_F(AgentConfigTest, TheSettingTableMarksTheKeysTheFirstStartWrites) {
  // A key in kAgentSettings must carry the "(first start)" mark exactly when config.ini holds a
  // line for it, and no name may appear twice ignoring ASCII case.
  auto o = NewObject();
  const std::vector<std::string> written = Lines(ConfigFile());
  std::vector<std::string> seen;
  for (const zelmor::SettingKey& key : zelmor::kAgentSettings) {
    const std::string name(key.name);
    const bool marked = key.default_text.ends_with("(first start)");
    const bool is_written = std::any_of(written.begin(), written.end(), [&](const std::string& l) {
      return l.starts_with(name + "=");
    });
    EXPECT_EQ(is_written, marked) << name;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), lower), 0) << name << " twice";
    seen.push_back(lower);
  }
}

TEST_F(AgentConfigTest, InitialiseTestWritesTheContextSectionInOrder) {
  auto o = NewObject();
  Variant build("1.2"), suite("nightly"), script("login"), env("staging"), config(std::int16_t{7});
  // The int16 configuration is written as "7".
  EXPECT_EQ(o->config().InitialiseTest(build, suite, script, env, config), "OK");
  // The section is named after the lower-case computer and user joined by a hyphen. The timestamp
  // is fixed because the fixture steers the clock.
  const std::vector<std::string> expected = {
      "[pc7-alice]",          "sLastUpdated=2025-12-06 05:46:40",
      "sBuild=1.2",           "sSuite=nightly",
      "sScriptName=login",    "sEnvironmentName=staging",
      "sConfigID=7",
  };
  EXPECT_EQ(Lines(Zelmor("glimra.ini")), expected);

  // A value that is no text stops it; what was written before stays.
  Variant null = Variant::Null(), other("2.0");
  // The Null script stops the call with ERR#001 after build and suite were already written.
  EXPECT_EQ(o->config().InitialiseTest(other, suite, null, env, config), "ERR#001");
  Variant sec("pc7-alice"), key("sBuild"), file(Zelmor("glimra.ini"));
  // sBuild reads back as the new "2.0", so the writes before the failure stay in place.
  EXPECT_EQ(o->config().ReadIni(sec, key, file), "2.0");
}

// An explicit setting serves both folders with a slash appended. An empty setting falls back to
// folders ending in validation/ScreenShots/ and validation/BendFiles/.
TEST_F(AgentConfigTest, ScreenshotFoldersComeFromTheSettingOrTheFallbacks) {
  auto store = platform::NewPosixIniStore();
  NewObject();
  ASSERT_TRUE(store->Write(ConfigFile(), "setting", "sRegScreenShotsDirectory", "/data/shots"));
  auto o = NewObject();
  o->config().LoadScreenshotFolders();
  EXPECT_EQ(o->state().mScreenshotFolder, "/data/shots/");
  EXPECT_EQ(o->state().mBendFilesFolder, "/data/shots/");

  ASSERT_TRUE(store->Write(ConfigFile(), "setting", "sRegScreenShotsDirectory", ""));
  auto fallback = NewObject();
  fallback->config().LoadScreenshotFolders();
  EXPECT_TRUE(fallback->state().mScreenshotFolder.ends_with("/validation/ScreenShots/"));
  EXPECT_TRUE(fallback->state().mBendFilesFolder.ends_with("/validation/BendFiles/"));
}

}  // namespace
}  // namespace glimra::testing
