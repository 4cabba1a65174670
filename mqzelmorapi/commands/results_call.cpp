// The results entry: what a test framework's plugin asks of the class
// library, one JSON request in, one JSON answer out. Results are written
// through the registration, the writer of the scripts' own results, so they
// land in the suite run its rules choose; pictures go where a captured
// screenshot of the same row would.
#include <filesystem>
#include <system_error>

#include "automation/error.h"
#include "capture/png_file.h"
#include "commands/command_line.h"

namespace glimra::zelmor::commands {

namespace {

using automation::AutomationError;
using nlohmann::json;

// SQLite's "database is locked" as the platform raises it.
constexpr int kLocked = 3218;

// A missing key, or a value that is not a JSON string (number, null, object), gives an empty
// string. Callers therefore treat "absent" and "not text" alike.
std::string Text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "locked" is true only for kLocked, so the plugin can tell a busy database, worth sending again,
// from any other refusal with the same number/description pair.
json Refusal(const AutomationError& e) {
  return {{"ok", false}, {"locked", e.number() == kLocked}, {"number", e.number()},
          {"description", e.description()}};
}

// A missing key, an empty text, or a value that is neither integer nor string (2.5, null) gives
// configuration 1. An integer is taken as it is. Text goes through Variant: "7" gives 7, while
// "abc" raises an invalid-procedure-call error naming the text.
std::int16_t Configuration(const json& context) {
  auto it = context.find("configuration");
  if (it == context.end()) return 1;
  if (it->is_number_integer()) return it->get<std::int16_t>();
  const std::string text = it->is_string() ? it->get<std::string>() : std::string();
  if (text.empty()) return 1;
  try {
    return automation::Variant(text).ToInt16();
  } catch (const AutomationError&) {
    throw AutomationError(automation::err::kInvalidProcedureCall,
                          "The configuration id is not a number: " + text);
  }
}

// One report per result object; build, suite, environment and configuration come from the run
// context shared by the whole batch. A missing "result" gives 0.
ResultReport ReportOf(const json& result, const json& context, const std::string& invocation) {
  ResultReport report;
  report.result = result.value("result", std::int16_t{0});
  report.script = Text(result, "script");
  report.log_text = Text(result, "log");
  report.build = Text(context, "build");
  report.suite = Text(context, "suite");
  report.environment = Text(context, "environment");
  report.configuration = Configuration(context);
  // log type 1 marks a result that brings a picture; without one it is 0.
  report.log_type = Text(result, "picture").empty() ? 0 : 1;
  // A case number that names no catalogued test case stays in the row, as
  // a script's error manager keeps it.
  report.keep_unresolved_number = true;
  ResultDetail detail;
  detail.outcome = Text(result, "outcome");
  if (auto it = result.find("duration"); it != result.end() && it->is_number()) {
    detail.duration = it->get<double>();
  }
  // Only an integer case fills both detail.case_number and report.test_case. Without one,
  // test_case keeps ResultReport's own default.
  if (auto it = result.find("case"); it != result.end() && it->is_number_integer()) {
    detail.case_number = it->get<std::int32_t>();
    report.test_case = *detail.case_number;
  }
  detail.message = Text(result, "message");
  detail.traceback = Text(result, "traceback");
  detail.invocation = invocation;
  report.detail = std::move(detail);
  return report;
}

// Connects to the results database named by the request, writes the batch in one write
// transaction, and only after the commit looks up the run and moves the pictures. A missing
// "results" key raises from at() and reaches ResultsCall's catch.
json Record(Context& context, const json& request) {
  context.ConnectResults(Text(request, "connection"));
  Registration& registration = context.object.registration();
  platform::DatabaseConnection& db = *context.object.state().mConnection;
  const json invocation = request.value("invocation", json::object());
  const json run_context = request.value("context", json::object());
  const std::string id = Text(invocation, "id");
  const json& results = request.at("results");

  // One commit for the batch; a row that fails ends it, and the rows before
  // it stand: the caller sends the rest again.
  std::int64_t written = 0;
  std::int32_t last_row = 0;
  std::vector<std::pair<std::string, std::int32_t>> pictures;
  std::optional<AutomationError> stopped;
  try {
    // The counters and picture list are cleared at the top of the body, so a repeated run of the
    // body starts from zero rather than adding to an earlier attempt's numbers.
    platform::InWriteTransaction(db, [&] {
    written = 0;
    last_row = 0;
    pictures.clear();
    stopped.reset();
    for (const json& result : results) {
      try {
        const WrittenResult row = registration.WriteResult(ReportOf(result, run_context, id));
        // A row counts only when the registration was connected and gave a positive row id;
        // anything else is turned into an error and stops the batch like any other.
        if (!row.connected || row.reg_id < 1) {
          throw AutomationError(automation::err::kAutomationError, "The result was not written");
        }
        ++written;
        last_row = row.reg_id;
        if (const std::string picture = Text(result, "picture"); !picture.empty()) {
          pictures.emplace_back(picture, row.reg_id);
        }
      } catch (const AutomationError& e) {
        // The error is kept for the answer either way. When the database asks for a retry it is
        // rethrown to the transaction; otherwise returning ends the loop, and the rows before it
        // commit.
        stopped = e;
        if (db.ShouldRetry()) throw;
        return;
      }
    }
    // The invocation is described only when at least one row was written, inside the same
    // transaction as those rows.
    if (written > 0) registration.DescribeInvocation(id, Text(invocation, "tool"),
                                                     Text(invocation, "host"),
                                                     Text(invocation, "detail"));
    });
  } catch (const AutomationError& e) {
    // Nothing of the batch was committed (the database was locked before it began).
    json answer = Refusal(e);
    answer["written"] = 0;
    return answer;
  }

  // A stopped batch still answers with the count written and the run, so the caller knows which
  // results to send again.
  json answer = stopped ? Refusal(*stopped) : json{{"ok", true}};
  answer["written"] = written;
  answer["database"] = context.object.state().sDSNDBCon;
  answer["details"] = registration.HasDetailTables();
  if (last_row > 0) {
    // The run is read from the last row written; with no row written the answer has no "run".
    const platform::DbResult run =
        db.Query("SELECT RUNREGID FROM SYS_REGLOG WHERE REGID = ?", {std::int64_t{last_row}});
    if (!run.empty()) answer["run"] = platform::AsInt(run[0][0]);
  }
  // Pictures take their row's name once the rows are committed.
  json lost = json::array();
  if (!pictures.empty()) {
    const std::string folder = context.ScreenshotFolder();
    platform::FileSystem& fs = *context.platform.file_system;
    for (const auto& [from, reg_id] : pictures) {
      try {
        // Row 42 gives "<folder>42.png", replacing any file there. The source is deleted only
        // after the copy succeeds. A failure only adds the picture to pictures_not_saved and
        // leaves "ok" as it was.
        fs.CopyFile(from, folder + std::to_string(reg_id) + ".png", true);
        fs.DeleteFile(from);
      } catch (const AutomationError& e) {
        lost.push_back(from + ": " + e.description());
      }
    }
  }
  if (!lost.empty()) answer["pictures_not_saved"] = lost;
  return answer;
}

json Finish(Context& context, const json& request) {
  context.ConnectResults(Text(request, "connection"));
  const json invocation = request.value("invocation", json::object());
  const std::string id = Text(invocation, "id");
  const std::string state = Text(request, "state");
  // The state must be exactly one of the two texts; an absent state gives the message ending in
  // "not ".
  if (state != "completed" && state != "interrupted") {
    throw AutomationError(automation::err::kInvalidProcedureCall,
                          "A run ends completed or interrupted, not " + state);
  }
  Registration& registration = context.object.registration();
  registration.FinishInvocation(id, state, Text(request, "detail"));
  registration.DescribeInvocation(id, Text(invocation, "tool"), Text(invocation, "host"),
                                  Text(invocation, "detail"));
  return {{"ok", true}, {"database", context.object.state().sDSNDBCon}};
}

json Described(const platform::Picture& picture) {
  return {{"ok", true}, {"blank", IsUniform(picture)}, {"width", picture.width},
          {"height", picture.height}};
}

json Capture(Context& context, const json& request) {
  const std::string path = Text(request, "path");
  if (path.empty()) {
    throw AutomationError(automation::err::kInvalidProcedureCall, "No path for the picture");
  }
  const platform::Picture picture = context.platform.screen->Capture(platform::CaptureArea::Screen);
  json answer = Described(picture);
  // A uniform picture is not written: the answer is ok with blank true, and no file appears at the
  // path.
  if (!answer["blank"].get<bool>()) WritePngFile(*context.platform.file_system, path, picture);
  return answer;
}

json ScreenshotFolder(Context& context) {
  const std::string folder = context.ScreenshotFolder();
  std::error_code error;
  // An existing folder is no error for create_directories; only a failure to make it raises.
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw AutomationError(automation::err::kPathFileAccessError,
                          "The screenshot folder cannot be made: " + folder + ": " +
                              error.message());
  }
  return {{"ok", true}, {"folder", folder}};
}

}  // namespace

std::string ResultsCall(const platform::Platform& platform, std::string_view request_text) {
  json answer;
  try {
    const json request = json::parse(request_text);
    const std::string op = Text(request, "op");
    // A Context is made for each call, so nothing carries over from one request to the next.
    Context context(platform);
    if (op == "record") {
      answer = Record(context, request);
    } else if (op == "finish") {
      answer = Finish(context, request);
    } else if (op == "capture") {
      answer = Capture(context, request);
    } else if (op == "picture") {
      answer = Described(ReadPngFile(*context.platform.file_system, Text(request, "path")));
    } else if (op == "screenshot_folder") {
      answer = ScreenshotFolder(context);
    } else {
      // This answer has no "locked" key, unlike the ones built by Refusal.
      answer = {{"ok", false}, {"number", automation::err::kInvalidProcedureCall},
                {"description", "No results operation " + op}};
    }
  } catch (const AutomationError& e) {
    answer = Refusal(e);
  } catch (const std::exception& e) {
    answer = {{"ok", false}, {"number", automation::err::kInvalidProcedureCall},
              {"description", e.what()}};
  }
  // Compact output without escaping non-ASCII. Invalid UTF-8 in any text is replaced rather than
  // making dump throw, so an answer always comes back.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace glimra::zelmor::commands
