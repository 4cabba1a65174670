#include "registration/registration.h"

#include <algorithm>

#include "core/answer_texts.h"
#include "core/setting_keys.h"
#include "core/text.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;
using platform::DbField;

namespace {

// The extension of a path's file name, as scripts' GetExtensionName gives it.
std::string ExtensionName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Whether a status column holds the number 2. Text is compared as a script
// compares it with a number: converted when it reads as one; text that is no
// number (and NULL) is simply not 2, never an error.
bool IsTwo(const platform::DbValue& status) {
  if (platform::IsNull(status)) return false;
  if (const auto* text = std::get_if<std::string>(&status)) {
    try {
      return Variant(*text).ToDouble() == 2;
    } catch (const AutomationError&) {
      return false;
    }
  }
  if (const auto* real = std::get_if<double>(&status)) return *real == 2;
  return platform::AsInt(status) == 2;
}

}  // namespace

Registration::Registration(ObjectState& state, const platform::Platform& platform,
                           AgentConfig& config, Files& files, Screenshots& screenshots)
    : state_(state),
      platform_(platform),
      config_(config),
      files_(files),
      screenshots_(screenshots) {}

std::string Registration::ResultWord(std::int32_t result_code) {
  if (result_code == 1) return "PASS";
  if (result_code == 0) return "FAIL";
  return "N/A";
}

platform::DbTimestamp Registration::NowLocal() const {
  auto now = platform_.clock->Now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch() +
              std::chrono::seconds(platform_.clock->UtcOffsetSeconds(now));
  return platform::DbTimestamp(secs);
}

platform::DbDate Registration::Today() const {
  return platform::DbDate(std::chrono::floor<std::chrono::days>(NowLocal()));
}

std::string Registration::UserName() const {
  return Upper(Trim(platform_.environment->UserName()));
}

platform::DatabaseConnection& Registration::Db() {
  if (!state_.mConnection) {
    throw AutomationError(91, "Object variable or With block variable not set: no results "
                              "database connection");
  }
  return *state_.mConnection;
}

bool Registration::ConnectionIsOpen() {
  // After a failed attempt the connection counts as closed; before any attempt there is none.
  if (!state_.mConnection && state_.mDbKind != 0) return false;
  return Db().IsOpen();
}

bool Registration::ConnectOnFirstUse() {
  return !state_.sDSNDBCon.empty() || ConnectResultsDatabase() == "OK";
}

std::string Registration::ConnectResultsDatabase() {
  return TrapErrors(
      [&]() -> std::string {
        const std::string connection = platform::ResultsConnectionString(
            platform_.ini->Read(state_.slocalUserConfigfile, "setting",
                                keys::kResultsDatabase.name),
            state_.mProfileFolder);
        state_.sDSNDBCon = platform::ShownConnectionString(connection);
        state_.mDbKind = 1;
        state_.mConnection.reset();
        detail_probed_ = nullptr;  // a new connection may land where the old one lay
        state_.mConnection = platform_.database->Open(connection);
        return "OK";
      },
      [&](const AutomationError& e) -> std::string {
        if (state_.sDevMode == "1") {
          RecordRunTimeError("Glimra_dbconnect", state_.sDSNDBCon + " : " + e.description());
        }
        return e.description();
      });
}

void Registration::RecordRunTimeError(std::string_view key, std::string_view text) {
  // sGlimraIniPath starts as the profile folder, where no record can go: a
  // record that is to be found goes to the running test's context file then,
  // the file sGlimraIniPath names once an XSD check has run.
  std::string file = state_.sGlimraIniPath;
  if (file.empty() || platform_.file_system->FolderExists(file)) file = state_.mTestContextFile;
  // One line of at most kMaxRecordLength bytes, cut at a character's start.
  std::string value = text::BreaksAsSpaces(text);
  if (value.size() > kMaxRecordLength) {
    std::size_t end = kMaxRecordLength - kCutMark.size();
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    value += kCutMark;
  }
  const std::string now = platform::FormatLocalDateTime(*platform_.clock, platform_.clock->Now());
  const platform::IniEntry entries[] = {{"LastUpdated", now}, {key, value}};
  SkipOnError([&] {
    if (!platform_.ini->WriteKeys(file, "RunTimeError", entries) &&
        file != state_.mTestContextFile) {
      // The last place a record can go: one refused there too is lost.
      (void)platform_.ini->WriteKeys(state_.mTestContextFile, "RunTimeError", entries);
    }
  });
}

std::int32_t Registration::AddLogRow(const LogRow& row) {
  std::vector<DbField> fields{
      {"LOGDATE", Today()},
      {"LOGTIME", NowLocal()},
      {"COMPNAME", state_.sComputerName},
      {"SCRIPTNAME", Trim(row.script_name)},
      {"LOG", Trim(row.log_text)},
      {"USERNAME", row.user},
      {"RESULT", row.result_word},
      {"APPBUILD", Upper(Trim(row.build))},
      {"ENV", Upper(Trim(row.environment))},
      {"RUNNUM", Trim(row.suite)},
      {"TESTCASE", row.test_case},
      {"ACTIVE", 1},
      {"RUNREGID", row.run_id},
      {"CONFIGID", row.config_id},
      {"ATTID", 0},
      {"LOGTYPE", row.log_type},
  };
  if (!row.extension.empty()) fields.push_back({"EXT", row.extension});
  return static_cast<std::int32_t>(Db().Insert("SYS_REGLOG", fields));
}

WrittenResult Registration::WriteResult(const ResultReport& report) {
  state_.sComputerName = state_.mAgentName;
  const std::string user = UserName();
  const std::string word = ResultWord(report.result);
  const std::string script = Trim(report.script);
  WrittenResult written;
  std::int32_t run_id = 0;
  // What follows the row, committed with it: a report killed at any moment
  // leaves all of its rows or none. Its steps report nothing: a failing one
  // is passed over and the row stands.
  auto complete_report = [&] {
    (void)InTransaction([&] {
      AddExecutedTestScript(run_id, script, 1);
      if (report.test_case >= 1) {
        std::string test_type = kFunctionalTesting;
        std::int32_t key = FindOrCreateTestCase(
            report.test_case, script, Trim(report.log_text), report.build, report.suite, run_id,
            written.reg_id, word, state_.sComputerName, report.configuration, test_type);
        if (key < 1 && report.keep_unresolved_number) key = report.test_case;
        LinkLogToTestCase(key, written.reg_id);
      }
    });
  };
  if (!ConnectionIsOpen()) {
    complete_report();
    return written;
  }
  written.connected = true;
  const bool with_detail = report.detail.has_value() && HasDetailTables();
  if (Db().engine() == "postgresql" && WriteResultInBatches(report, written)) return written;
  CommitTogether([&] {
    EnsureBuild(report.build);
    run_id = std::max(0, FindOrCreateSuiteRun(report.build, report.suite, 1, report.configuration,
                                              report.result, report.test_case));
    written.reg_id = AddLogRow({report.script, report.log_text, user, word, report.build,
                                report.environment, report.suite, report.test_case, run_id,
                                report.configuration, report.log_type, report.extension});
    if (with_detail) WriteDetail(written.reg_id, run_id, *report.detail);
    complete_report();
  });
  return written;
}

std::string Registration::RegisterTestResult(const ResultReport& report) {
  return TrapErrors(
      [&]() -> std::string {
        state_.sComputerName = state_.mAgentName;
        if (!ConnectOnFirstUse()) return answer_text::kNoDatabase;
        const WrittenResult written = WriteResult(report);

        if (state_.mBendFilesFolder.empty()) config_.LoadScreenshotFolders();
        if (report.log_type == 2) {
          // The compared files go beside the log, named after its row.
          const std::string stem = state_.mBendFilesFolder + std::to_string(written.reg_id);
          std::string first = report.first_file;
          std::string second = report.second_file;
          std::string baseline = stem + "_B.log";
          std::string actual = stem + "_V.log";
          // A copy that failed leaves the row without its file; the status
          // speaks of the row.
          (void)files_.GenerateFileCopy(first, baseline);
          (void)files_.GenerateFileCopy(second, actual);
        }
        return written.connected ? "OK" : answer_text::kFailed;
      },
      [](const AutomationError& e) -> std::string { return e.description(); });
}

std::string Registration::RegisterTestResult(std::int16_t& result_code, std::string& script_name,
                                             std::string& log_text, std::string& build,
                                             std::string& environment, std::string& suite,
                                             std::int16_t& config_id, std::int32_t& test_case,
                                             std::string& first_file, std::string& second_file,
                                             std::int16_t& log_type, Variant& extension) {
  ResultReport report;
  report.result = result_code;
  report.log_type = log_type;
  report.test_case = test_case;
  report.log_text = log_text;
  report.script = script_name;
  report.build = build;
  report.environment = environment;
  report.suite = suite;
  report.configuration = config_id;
  report.first_file = first_file;
  report.second_file = second_file;
  bool derived = false;
  try {
    report.extension = extension.ToString();
  } catch (const AutomationError& e) {
    return e.description();
  }
  if (!first_file.empty() && report.extension.empty()) {
    report.extension = Upper(ExtensionName(first_file));
    derived = true;
  }
  std::string status = RegisterTestResult(report);
  // Given back as the row took it, once there was a connection to write it to.
  if (derived && state_.mConnection && state_.mConnection->IsOpen()) {
    extension = Variant(report.extension);
  }
  return status;
}

void Registration::LinkLogToTestCase(std::int32_t key, std::int32_t reg_id) {
  SkipOnError([&] {
    Db().Execute("UPDATE SYS_REGLOG SET TESTCASE = ? WHERE REGID = ?", {key, reg_id});
  });
}

std::int16_t Registration::CheckThreshold(std::int32_t& lpid, std::string& sfile) {
  platform::DbResult rows(std::vector<std::string>{});
  try {
    rows = Db().Query("SELECT STATUS, RESULT FROM MQP_LOG WHERE ID = ?", {lpid});
  } catch (const std::exception&) {
    // Without an answer the record's file is kept; the caller reads a failure.
    return 1;
  }
  if (rows.empty()) {
    // A read-only file is not forced; a missing one is no error.
    SkipOnError([&] {
      if (platform_.file_system->FileExists(sfile)) {
        platform::DeleteFileUnforced(*platform_.file_system, sfile);
      }
    });
    return 0;
  }
  if (!IsTwo(rows[0]["STATUS"])) return 2;
  return Upper(Trim(platform::AsText(rows[0]["RESULT"]))) == "FAIL" ? 1 : 0;
}

}  // namespace glimra::zelmor
