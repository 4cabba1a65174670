// The error manager: a script's error handler reports a failure (or a forced
// pass) with the running test's context, optionally with a screenshot.
#include <algorithm>

#include "core/answer_texts.h"
#include "core/text.h"
#include "registration/registration.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;
using automation::VarType;

namespace {

constexpr std::uint32_t kRetryPauseMs = 5000;
constexpr int kRetries = 2;

bool IsEmptyText(const Variant& v) {
  return v.type() == VarType::Empty || (v.type() == VarType::String && v.ToString().empty());
}

// `text` converted as a script would, or `fallback` when it is no such number.
template <class Int>
Int ConvertedOr(const std::string& text, Int fallback) {
  try {
    if constexpr (sizeof(Int) == 2) {
      return Variant(text).ToInt16();
    } else {
      return Variant(text).ToInt32();
    }
  } catch (const AutomationError&) {
    return fallback;
  }
}

}  // namespace

std::string Registration::TestContext(const std::string& section, std::string_view key) {
  return config_.Read(state_.mTestContextFile, section, key);
}

std::int16_t Registration::ErrorManager(Variant& ErrNumber, Variant& ErrDescription,
                                        Variant& CaptureScreen, Variant& ForceLog,
                                        Variant& lTestCaseID) {
  return TrapErrors(
      [&]() -> std::int16_t {
        const double number = ErrNumber.ToDouble();
        std::string test_case = lTestCaseID.ToString();
        if (test_case.empty()) test_case = "0";
        const bool force = !IsEmptyText(ForceLog) && ForceLog.ToInt16() >= 1;
        const std::int16_t screenshot = CaptureScreen.ToInt16() > 0 ? 1 : 0;
        // A failure fills gaps in the context with defaults; a forced pass takes it as it is.
        const std::string section = config_.TestContextSection();
        auto context = [&](std::string_view key, const char* fallback) {
          std::string value = TestContext(section, key);
          return value.empty() && number != 0 ? std::string(fallback) : value;
        };
        if (number == 0 && !force) return 0;
        const std::string log_text = Variant(number).ToString() + " - " + ErrDescription.ToString();
        std::string build = context("sBuild", "BUILD");
        std::string suite = context("sSuite", "SUITE");
        std::string config_id = context("sConfigID", "1");
        std::string environment = context("sEnvironmentName", "ENVIRONMENT");
        std::string script = context("sScriptName", "SCRIPT");
        const std::string status = RegisterManagedResult(number != 0 ? 0 : 1, screenshot, test_case,
                                                         log_text, script, build, environment,
                                                         suite, config_id);
        // The result says only that the report was made; where it did not
        // reach the database, the record says so and keeps its text.
        if (status != "OK") RecordRunTimeError("Glimra_errormanager", status + " : " + log_text);
        return number != 0 ? 1 : 0;
      },
      [](const AutomationError&) -> std::int16_t { return -1; });
}

std::string Registration::RegisterManagedResult(std::int16_t result_code, std::int16_t screenshot,
                                                const std::string& test_case_text,
                                                const std::string& log_text,
                                                const std::string& script_name,
                                                const std::string& build_arg,
                                                const std::string& environment_arg,
                                                const std::string& suite_arg,
                                                const std::string& config_arg) {
  platform::Sleeper& sleeper = *platform_.sleeper;
  if (screenshot < 0 || screenshot > 1) screenshot = 0;
  // An empty argument is taken from the test context, even when that is empty too.
  std::string section;
  auto or_context = [&](const std::string& arg, std::string_view key) {
    if (!arg.empty()) return arg;
    if (section.empty()) section = config_.TestContextSection();
    return TestContext(section, key);
  };
  const std::string build = or_context(build_arg, "sBuild");
  const std::string suite = or_context(suite_arg, "sSuite");
  const std::string environment = or_context(environment_arg, "sEnvironmentName");
  const auto config_id = ConvertedOr<std::int16_t>(or_context(config_arg, "sConfigID"), 1);
  const std::int32_t test_case =
      test_case_text.empty() ? 0 : ConvertedOr<std::int32_t>(test_case_text, 0);
  const std::string script = script_name.empty() ? "SCRIPT" : script_name;

  if (!ConnectOnFirstUse()) return answer_text::kNoDatabase;

  // The screen is captured once, before anything is written.
  bool captured = false;
  if (screenshot == 1) {
    captured = screenshots_.CaptureEvidence() == 1;
  }

  // The picture is saved aside first and takes its row's name only once the
  // report's rows are committed, all in one transaction: a report killed at
  // any moment leaves all of itself or nothing (at most a picture aside,
  // which a later save sweeps away).
  std::string aside;
  if (screenshot == 1 && captured) {
    sleeper.Pump();
    std::string folder = state_.mScreenshotFolder;
    aside = screenshots_.SaveClipboardPictureAside(folder);
  }

  ResultReport report;
  report.result = result_code;
  report.log_type = screenshot;
  report.test_case = test_case;
  report.log_text = log_text;
  report.script = script;
  report.build = build;
  report.environment = environment;
  report.suite = suite;
  report.configuration = config_id;
  report.keep_unresolved_number = true;
  std::string status;
  std::int32_t reg_id = 0;
  for (int retries = 0;; ++retries) {
    bool written = TrapErrors(
        [&] {
          const WrittenResult rows = WriteResult(report);
          if (!rows.connected) status = answer_text::kFailed;
          reg_id = rows.reg_id;
          return true;
        },
        [](const AutomationError&) { return false; });
    if (written) break;
    if (retries == kRetries) {
      if (!aside.empty()) SkipOnError([&] { platform_.file_system->DeleteFile(aside); });
      return answer_text::kNotWritten;
    }
    sleeper.SleepMs(kRetryPauseMs);
    sleeper.Pump();
  }

  if (screenshot == 1 && captured) {
    sleeper.Pump();
    std::string folder = state_.mScreenshotFolder;
    if (aside.empty() || screenshots_.PlacePictureAside(aside, folder, std::to_string(reg_id)) == 0) {
      status = answer_text::kPictureNotSaved;
    }
  }
  return status.empty() ? "OK" : status;
}

}  // namespace glimra::zelmor
