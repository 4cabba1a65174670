// Start and stop of named transactions: the INI state they share across
// objects, the measured response, the reporting rule and the failure path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring/date_utc.h"
#include "tests/mqzelmorapi/monitoring/service_fixture.h"
#include "tests/support/xvfb.h"

namespace glimra::testing {
namespace {

// Path of the upload that a reported stop posts; Got(kSave) counts these uploads.
constexpr const char* kSave = "/wexa/urlsave/save.php";

// Each Start and Stop builds a fresh object. A stop can therefore find its start only through what
// the start left in the INI files and through the shared platform clock.
class TransactionTimerTest : public ServiceTest {
 protected:
  std::string Start(std::string name) { return NewObject()->monitoring().Start_Synthetic(name); }
  // The screenshot flag is passed through as Int16; 1 asks for a picture, as the screenshot tests
  // show.
  std::string Stop(std::string name, std::int16_t screenshot = 0) {
    auto o = NewObject();
    return o->monitoring().Stop_Synthetic(name, screenshot);
  }
  // Start, let `ms` pass on the tick, stop: the stop's result.
  std::string Timed(std::uint32_t ms, const std::string& name = "login") {
    Start(name);
    // Only the tick moves, so the measured response is exactly `ms`. For example, 500 gives
    // RESPONSE 0.5.
    platform.clock->tick += ms;
    return Stop(name);
  }
};

TEST_F(TransactionTimerTest, StartWritesTheTransactionSectionInItsOrder) {
  // 0x80000010 is 2147483664. Read as a signed 32-bit number it is 2147483664 − 4294967296 =
  // −2147483632, which is the STARTTIMER text checked below.
  platform.clock->tick = 0x80000010u;  // past 2^31 ms: stored as signed text
  // With now at 1765000000 s and a 3600 s offset, MQ_START holds the UTC time and UPDATED the
  // local time an hour later. SERIAL_ID is the same seconds count.
  platform.clock->now = std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));
  platform.clock->offset = 3600;
  // LOGDESC is filled from WEXA_VIDEO in the setting-wexa section.
  ASSERT_TRUE(Ini().Write(ConfigFile(), "setting-wexa", "WEXA_VIDEO", "video-7"));
  auto o = NewObject();
  // The name is trimmed and upper-cased to LOGIN. The section is that name, a dash and the
  // upper-cased COMPUTERNAME from the fixture, giving [LOGIN-MONITOR01].
  std::string name = " login ";
  EXPECT_EQ(o->monitoring().Start_Synthetic(name), "OK");
  EXPECT_EQ(o->state().sPerformanceCounterName, "LOGIN");
  EXPECT_EQ(o->state().sComputerName, "MONITOR01");

  const std::string text = ReadFile(ConfigFile());
  const auto at = text.find("[LOGIN-MONITOR01]");
  ASSERT_NE(at, std::string::npos) << text;
  // The search starts at the section header, so these lines must follow it, in this order, each
  // ending in CRLF.
  EXPECT_NE(text.find("STARTTIMER=-2147483632\r\n"
                      "MQ_START=2025-12-06 05:46:40\r\n"
                      "START_DATE=06/12/2025\r\n"
                      "COUNTERNAME=LOGIN\r\n"
                      "LOGDESC=video-7\r\n"
                      "UPDATED=2025-12-06 06:46:40\r\n"
                      "SERIAL_ID=1765000000\r\n",
                      at),
            std::string::npos)
      << text;
  // A start that succeeds leaves ikill at 0; the failing paths below set it to 1.
  EXPECT_EQ(Config("setting-wexa", "ikill"), "0");
}

TEST_F(TransactionTimerTest, AStopInAnotherObjectMeasuresAndReportsTheTransaction) {
  Start(" login ");
  // 1234 ticks give RESPONSE 1.234. Only the wall clock's two extra seconds move MQ_STOP, so the
  // stop time comes from `now`, not from the tick.
  platform.clock->tick += 1234;
  platform.clock->now += std::chrono::seconds(2);
  auto o = NewObject();
  // The name differs from " login " in case and blanks, yet it finds the start. The upload's
  // COUNTERNAME keeps this spelling, "Login".
  std::string name = "Login";
  std::int16_t screenshot = 0;
  EXPECT_EQ(o->monitoring().Stop_Synthetic(name, screenshot), "OK");
  EXPECT_EQ(Config("LOGIN-MONITOR01", "RESPONSE"), "1.234");
  EXPECT_EQ(Config("LOGIN-MONITOR01", "sStop"), "OK");
  // The identifier comes back from the SERIAL_ID the start stored in its section.
  EXPECT_EQ(o->state().sSERIAL_ID, "1765000000");
  EXPECT_EQ(o->state().sRunAgainError, "PASS");
  // Once sent, dStop2 is emptied. With sUpdateZelmor off it stays filled, as a later test shows.
  EXPECT_EQ(o->state().dStop2, "");  // the upload consumed it

  auto got = Got(kSave);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");  // the default connection type
  // Keys keeps the received order, so the fields must arrive in exactly this sequence.
  EXPECT_EQ(Keys(got[0]),
            (std::vector<std::string>{"PID", "RESPONSE", "AGENT", "MQ_STOP", "LOGDESC",
                                      "COUNTERNAME", "TYPE", "RESULT", "THRESHOLD", "USERPROFILE",
                                      "VIDEO", "CPU", "MEM", "PROCESS", "TOKEN"}));
  EXPECT_EQ(Value(got[0], "PID"), "1765000000");
  EXPECT_EQ(Value(got[0], "RESPONSE"), "1.234");
  EXPECT_EQ(Value(got[0], "AGENT"), "MONITOR01");
  EXPECT_EQ(Value(got[0], "MQ_STOP"), "06/12/2025 05:46:42");  // UTC, space kept
  EXPECT_EQ(Value(got[0], "COUNTERNAME"), "Login");
  EXPECT_EQ(Value(got[0], "USERPROFILE"), "ALICE");
  // The upload carries sZMONToken, not sZRToken.
  EXPECT_EQ(Value(got[0], "TOKEN"), "zmon-S3CRET");
  // Besides the transaction section, the stop records the last counter in wexa.ini and the
  // response in the config file, both under the computer's own section.
  EXPECT_EQ(Wexa("MONITOR01", "COUNTER"), "Login");
  EXPECT_EQ(Config("MONITOR01", "RESPONSE"), "1.234");
}

TEST_F(TransactionTimerTest, AStopOfANameNeverStartedFailsAndSendsNothing) {
  Start(" login ");
  // " login" differs from the started " login " only in its blanks, yet it finds no start, just
  // like a name never used.
  for (std::string never : {" login", "logout"}) {
    SCOPED_TRACE(never);
    // ikill is reset before each stop, so the check below shows that this stop set it.
    ASSERT_TRUE(Ini().Write(ConfigFile(), "setting-wexa", "ikill", "0"));
    EXPECT_EQ(Stop(never), "Type mismatch");
    EXPECT_EQ(Config("setting-wexa", "ikill"), "1");
    // A failed stop writes START_SYNTH with an empty value.
    EXPECT_TRUE(ReadFile(ConfigFile()).find("START_SYNTH=\r\n") != std::string::npos);
  }
  // Neither failed stop uploaded anything.
  EXPECT_TRUE(receiver.Requests().empty());
}

// The real store on a disk that has filled up: reads go on, every change
// fails as the POSIX store's does then (false, errno ENOSPC).
class FullDiskIniStore final : public platform::IniStore {
 public:
  std::string Read(std::string_view f, std::string_view s, std::string_view k) override {
    // Reads reach the real POSIX store, so the profile and settings laid out by the fixture stay
    // visible.
    return real_->Read(f, s, k);
  }
  bool Write(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return Full();
  }
  bool WriteKeys(std::string_view, std::string_view, std::span<const platform::IniEntry>) override {
    return Full();
  }
  bool DeleteKey(std::string_view, std::string_view, std::string_view) override { return Full(); }
  bool DeleteSection(std::string_view, std::string_view) override { return Full(); }

 private:
  static bool Full() {
    // The answer checked below carries the system text for ENOSPC, so errno is set at the moment
    // each change fails.
    errno = ENOSPC;
    return false;
  }
  std::shared_ptr<platform::IniStore> real_ = platform::Platform::Posix().ini;
};

// A start that stored nothing is no start: it says why instead of "OK", and
// the stop that follows finds no start, as for a name never started.
TEST_F(TransactionTimerTest, AStartThatCannotBeStoredAnswersTheWriteError) {
  // Only the INI store differs from the fixture's platform, and the object is built directly on
  // that platform.
  platform::Platform full = platform.Make();
  full.ini = std::make_shared<FullDiskIniStore>();
  std::string name = "login";
  const std::string answer = zelmor::GlimraTest(full).monitoring().Start_Synthetic(name);
  // The answer is the reason, the file path, then the system's errno text in parentheses.
  EXPECT_EQ(answer, "Disk full: " + ConfigFile() + " (No space left on device)");
  // Nothing was stored, so the stop below answers as it does for a name never started.
  EXPECT_EQ(Config("LOGIN-MONITOR01", "STARTTIMER"), "");
  EXPECT_EQ(Stop(name), "Type mismatch");

  // The real store with a read-only file: the same, with that reason.
  ASSERT_EQ(::chmod(ConfigFile().c_str(), 0444), 0);
  EXPECT_EQ(Start(name), "Permission denied: " + ConfigFile() + " (Permission denied)");
  // Write access is restored before the checks that follow, because the next start must be able to
  // store its section.
  ASSERT_EQ(::chmod(ConfigFile().c_str(), 0600), 0);
  EXPECT_EQ(Config("LOGIN-MONITOR01", "STARTTIMER"), "");
  EXPECT_EQ(Start(name), "OK");
  EXPECT_NE(Config("LOGIN-MONITOR01", "STARTTIMER"), "");
  // None of the failed starts or the failed stop produced an upload.
  EXPECT_TRUE(receiver.Requests().empty());
}

// The real store, but a development trace entry raises as a store can (a
// section it will not take, a file it cannot lock).
class TraceRefusingIniStore final : public platform::IniStore {
 public:
  std::string Read(std::string_view f, std::string_view s, std::string_view k) override {
    return real_->Read(f, s, k);
  }
  bool Write(std::string_view f, std::string_view s, std::string_view k, std::string_view v) override {
    // Only the trace keys sStop and sURL are refused, by raising an AutomationError instead of
    // returning false. Every other write reaches the real store.
    if (k == "sStop" || k == "sURL") {
      throw automation::AutomationError(automation::err::kPermissionDenied, "trace refused");
    }
    return real_->Write(f, s, k, v);
  }
  bool WriteKeys(std::string_view f, std::string_view s, std::span<const platform::IniEntry> e) override {
    return real_->WriteKeys(f, s, e);
  }
  bool DeleteKey(std::string_view f, std::string_view s, std::string_view k) override {
    return real_->DeleteKey(f, s, k);
  }
  bool DeleteSection(std::string_view f, std::string_view s) override { return real_->DeleteSection(f, s); }

 private:
  std::shared_ptr<platform::IniStore> real_ = platform::Platform::Posix().ini;
};

// A trace never changes an outcome: the upload goes out and the stop says OK.
TEST_F(TransactionTimerTest, ATraceThatCannotBeWrittenLeavesTheStopsAnswerAsItIs) {
  platform::Platform refusing = platform.Make();
  refusing.ini = std::make_shared<TraceRefusingIniStore>();
  std::string name = "login";
  // The start writes neither refused key, so it succeeds.
  ASSERT_EQ(zelmor::GlimraTest(refusing).monitoring().Start_Synthetic(name), "OK");
  platform.clock->tick += 500;
  zelmor::GlimraTest stopping(refusing);
  // Outside development mode the refused keys are never written, and the stop's OK would show
  // nothing.
  ASSERT_EQ(stopping.state().sDevMode, "1") << "traces are written in development mode only";
  std::int16_t no_screenshot = 0;
  EXPECT_EQ(stopping.monitoring().Stop_Synthetic(name, no_screenshot), "OK");
  // The single request must be the upload itself, sent even though writing the trace raised.
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_EQ(receiver.Requests()[0].path, kSave);
}

TEST_F(TransactionTimerTest, TheResponseIsTheTickDifferenceModulo2To32) {
  struct Case {
    std::uint32_t start, elapsed;
    const char* response;
  };
  // Responses are seconds with trailing zeros dropped: 2000 ms gives "2" and 0 gives "0".
  // 0x7FFFFF00 plus 0x200 crosses the signed 32-bit limit. 0xFFFFFF00 plus 0x200 wraps to 0x100,
  // and 0x100 − 0xFFFFFF00 modulo 2^32 is 0x200, that is 512 ms, giving "0.512".
  const Case cases[] = {{1000, 0, "0"},          {1000, 500, "0.5"},
                        {1000, 2000, "2"},       {0x7FFFFF00u, 0x200, "0.512"},
                        {0xFFFFFF00u, 0x200, "0.512"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    platform.clock->tick = c.start;
    EXPECT_EQ(Timed(c.elapsed), "OK");
    EXPECT_EQ(Config("LOGIN-MONITOR01", "RESPONSE"), c.response);
  }
}

TEST_F(TransactionTimerTest, MaxLogResponseDecidesWhatIsReported) {
  struct Case {
    const char* max;
    std::uint32_t elapsed;
    bool reported;
  };
  // The limit is in seconds, and a response equal to it is still reported (120000 ms against
  // "120"). Zero, empty, non-numeric and negative limits report nothing. "120.5" refuses 120.001 s
  // while "121.5" admits 121.001 s, so a fractional limit is rounded to a whole second, neither
  // truncated nor used as given.
  const Case cases[] = {{"120", 120000, true}, {"120", 120001, false}, {"0", 10, false},
                        {"", 10, false},       {"abc", 10, false},     {"120.5", 120001, false},
                        {"121.5", 121001, true}, {"-1", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.max) + " / " + std::to_string(c.elapsed));
    // Cleared so that each case counts only its own upload.
    receiver.ClearRequests();
    Setting("sMaxLogResponse", c.max);
    EXPECT_EQ(Timed(c.elapsed), "OK");
    EXPECT_EQ(Got(kSave).size(), c.reported ? 1u : 0u);
    // An unreported stop still answers OK but marks sStop "OK-But Not Logged".
    EXPECT_EQ(Config("LOGIN-MONITOR01", "sStop"), c.reported ? "OK" : "OK-But Not Logged");
  }
  // Too large for a 32-bit number: the stop fails after writing the response.
  receiver.ClearRequests();
  // 3000000000 exceeds 2^31 − 1. The answer is Overflow, RESPONSE is already written as 0.005,
  // ikill is set and nothing is sent.
  Setting("sMaxLogResponse", "3000000000");
  EXPECT_EQ(Timed(5), "Overflow");
  EXPECT_EQ(Config("LOGIN-MONITOR01", "RESPONSE"), "0.005");
  EXPECT_EQ(Config("setting-wexa", "ikill"), "1");
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(TransactionTimerTest, UpdateZelmorOffSendsNothingAndKeepsTheStopTime) {
  Setting("sUpdateZelmor", "0");
  Start("login");
  platform.clock->tick += 10;
  auto o = NewObject();
  std::string name = "login";
  std::int16_t screenshot = 0;
  EXPECT_EQ(o->monitoring().Stop_Synthetic(name, screenshot), "OK");
  // The stop time is kept in day-first UTC form, since nothing consumed it.
  EXPECT_EQ(o->state().dStop2, "06/12/2025 05:46:40");  // UTC of the steered clock, kept for a later upload
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(TransactionTimerTest, AScreenshotIsSavedUnderTheIdentifier) {
  // A 320×200 virtual display gives the screenshot something to capture.
  Xvfb xvfb(320, 200);
  Setting("sRegScreenShotsDirectory", profile / "shots");
  std::filesystem::create_directory(profile / "shots");
  // Cleared so that the search below sees only the pauses of this start and stop, one of which
  // must be 500 ms.
  platform.sleeper->pauses.clear();
  Start("login");
  platform.clock->tick += 50;
  auto o = NewObject();
  std::string name = "login";
  std::int16_t screenshot = 1;
  EXPECT_EQ(o->monitoring().Stop_Synthetic(name, screenshot), "OK");
  // The picture is named after the SERIAL_ID, 1765000000, and its path is kept in
  // sTempFilePath2Email.
  EXPECT_TRUE(std::filesystem::exists(profile / "shots/1765000000.png"));
  EXPECT_EQ(o->state().sTempFilePath2Email, profile / "shots/1765000000.png");
  EXPECT_NE(std::find(platform.sleeper->pauses.begin(), platform.sleeper->pauses.end(), 500u),
            platform.sleeper->pauses.end());
  EXPECT_EQ(Got(kSave).size(), 1u);

  // A picture that cannot be written: ERR#002, the recorder told to stop, nothing sent.
  receiver.ClearRequests();
  // The folder is never created, so saving fails: the stop answers ERR#002, writes it as sStop,
  // sets ikill and sends nothing.
  Setting("sRegScreenShotsDirectory", profile / "missing/folder");
  Start("login");
  platform.clock->tick += 50;
  EXPECT_EQ(Stop("login", 1), "ERR#002");
  EXPECT_EQ(Config("setting-wexa", "ikill"), "1");
  EXPECT_EQ(Config("LOGIN-MONITOR01", "sStop"), "ERR#002");
  EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(TransactionTimerTest, WithoutADisplayTheStopGoesOnWithoutAPicture) {
  // With DISPLAY unset no picture is taken, yet the stop answers OK and uploads; the folder stays
  // empty.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  Setting("sRegScreenShotsDirectory", profile / "shots");
  std::filesystem::create_directory(profile / "shots");
  Start("login");
  platform.clock->tick += 50;
  EXPECT_EQ(Stop("login", 1), "OK");
  EXPECT_TRUE(std::filesystem::is_empty(profile / "shots"));
  EXPECT_EQ(Got(kSave).size(), 1u);
}

TEST_F(TransactionTimerTest, UpdateStartReadsTheIdentifierFromTheAgentTransactionFile) {
  // The section is written with the lower-case name exactly as UpdateStart will be asked for it.
  ASSERT_TRUE(Ini().Write(Zelmor("wexa.ini"), "login-MONITOR01", "SERIAL_ID", "42"));
  auto o = NewObject();
  std::string name = "login";
  EXPECT_EQ(o->monitoring().UpdateStart(name), "1");
  EXPECT_EQ(o->state().sSERIAL_ID, "42");
  std::string other = "absent";
  // The answer is "1" whether or not the section exists. An absent one empties sSERIAL_ID,
  // replacing the earlier 42.
  EXPECT_EQ(o->monitoring().UpdateStart(other), "1");
  EXPECT_EQ(o->state().sSERIAL_ID, "");
}

TEST(DateUtcTest, UnixTimeStamps) {
  SteeredClock clock;
  struct Case {
    double days;
    const char* stamp;
  };
  // Days count from the day whose number 25569 is the Unix epoch, and one second is 1/86400. For
  // −1.25 the whole part goes one day back from the zero date and the fraction 0.25 then goes six
  // hours forward. A zero date means the clock's current time.
  const Case cases[] = {
      {25569.0 + 10.0 / 86400, "10"},          // 1970-01-01 00:00:10
      {25569.0 - 1.0 / 86400, "-1"},           // 1969-12-31 23:59:59
      {25569.0 + 10.6 / 86400, "10"},          // fractions of a second dropped
      {-1.25, "-2209226400"},                  // 1899-12-29 06:00:00
      {0.0, "1765000000"},                     // the zero date: now, from the clock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(zelmor::GetUnixTimeStamp(clock, c.days), c.stamp);
  }
}

TEST(DateUtcTest, LocalTimeLessTheOffsetInEffectNow) {
  SteeredClock clock;
  clock.offset = -5 * 3600;
  using zelmor::LocalSeconds;
  const LocalSeconds local(std::chrono::seconds(1765000000));
  // Local time minus the offset in effect now: 1765000000 − (−18000) = 1765018000.
  EXPECT_EQ(zelmor::DateToUTC(clock, local).time_since_epoch(), std::chrono::seconds(1765018000));
  // Without an argument the result is the clock's current UTC time.
  EXPECT_EQ(zelmor::DateToUTC(clock).time_since_epoch(), std::chrono::seconds(1765000000));
  EXPECT_EQ(zelmor::GetUTCOffsetSeconds(clock), -18000);
  EXPECT_EQ(zelmor::FormatDayFirstDateTime(zelmor::UtcSeconds(std::chrono::seconds(1765000000))),
            "06/12/2025 05:46:40");
}

}  // namespace
}  // namespace glimra::testing
