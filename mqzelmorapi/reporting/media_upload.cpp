#include <limits>
#include <optional>

#include "core/error_styles.h"
#include "core/setting_keys.h"
#include "core/transaction_state.h"
#include "reporting/encode.h"
#include "reporting/reporting.h"
#include "reporting/service_paths.h"
#include "text/text.h"

namespace glimra::zelmor {
namespace {

using automation::AutomationError;
using automation::Variant;

constexpr std::size_t kScreenshotPiece = 1500;
constexpr std::size_t kHistoryPiece = 1800;
constexpr std::uint32_t kPiecePauseMs = 200;
constexpr std::string_view kMediaPrefix = "data:image/png;base64,";

}  // namespace

template <class Make>
bool Reporting::SendPieces(const std::string& media, std::size_t piece_length, Make make) {
  ServiceClient::Run run(client_);
  std::size_t accepted = 0;
  std::int16_t number = 0;
  for (std::size_t start = 0; start < media.size(); start += piece_length) {
    // Each piece has a deadline of its own (the setting "sHttpTimeout").
    const std::string piece(text::TrimRightSpaces(std::string_view(media).substr(start, piece_length)));
    const ServiceAnswer answer = run.SendRequest(make(number, piece));
    // A piece the service did not answer in time leaves the picture unsent
    // whatever follows, and it goes again whole at a later call: the rest
    // would most likely wait out a deadline each, for nothing.
    if (!answer.answered) break;
    if (IsAccepted(answer.text)) ++accepted;
    platform_.sleeper->SleepMs(kPiecePauseMs);
    platform_.sleeper->Pump();
    // The piece count is a 16-bit number: a picture beyond it ends in an overflow.
    if (number == std::numeric_limits<std::int16_t>::max()) {
      throw AutomationError(automation::err::kOverflow);
    }
    ++number;
  }
  // Counted against the pieces the text makes, so a run that stopped early is no success.
  return accepted == (media.size() + piece_length - 1) / piece_length;
}

Variant Reporting::SplitString(std::string& smedia, std::int32_t& pid, std::string& agent) {
  // The published form answers nothing; SendScreen is the one that acts on it.
  (void)SendScreenshotPieces(smedia, pid, agent);
  return Variant();
}

ServiceRequest Reporting::ScreenshotPiece(std::int32_t pid, const std::string& agent,
                                          std::int16_t number, const std::string& piece) {
  ServiceRequest request = client_.NewRequest(std::string(service_path::kMedia) + "?");
  request.Add("PID", std::to_string(pid))
      .Add("AGENT", agent)
      .Add("SEQNUM", std::to_string(number))
      .Add("MEDIA", piece)
      .AddToken("TOKEN", state_.sZMONToken, keys::kZMONToken.name)
      .Journal(journal_kind::kMedia);
  request.journaled().agent = agent;
  request.journaled().serial = std::to_string(pid);
  return request;
}

bool Reporting::SendScreenshotPieces(const std::string& smedia, std::int32_t pid,
                                     const std::string& agent) {
  return SendPieces(smedia, kScreenshotPiece, [&](std::int16_t number, const std::string& piece) {
    return ScreenshotPiece(pid, agent, number, piece);
  });
}

void Reporting::HoldScreenshot(const std::string& serial, const std::string& transaction) {
  SkipOnError([&] {
    if (state_.mScreenshotFolder.empty()) config_.LoadScreenshotFolders();
    const std::string stem = state_.mScreenshotFolder + serial;
    if (!platform_.file_system->FileExists(stem + ".png")) return;
    EncodeFileBase64(*platform_.file_system, stem + ".png", stem + ".txt", *platform_.sleeper);
    const std::string media =
        std::string(kMediaPrefix) + ReadLastLine(*platform_.file_system, stem + ".txt");
    const std::int32_t pid = Variant(serial).ToInt32();
    std::int16_t number = 0;
    for (std::size_t start = 0; start < media.size(); start += kScreenshotPiece, ++number) {
      const std::string piece(text::TrimRightSpaces(std::string_view(media).substr(start, kScreenshotPiece)));
      ServiceRequest request = ScreenshotPiece(pid, state_.mAgentName, number, piece);
      // Named after its transaction, so that a resend holds it back as its comment.
      request.journaled().transaction = transaction;
      client_.journal().Hold(request.journaled());
      if (number == std::numeric_limits<std::int16_t>::max()) break;
    }
  });
}

Variant Reporting::SplitHistoryString(std::string& smedia, std::int32_t& pid, std::string& sid,
                                      std::int32_t& /*idnum: not used*/, std::string& stime) {
  // The published form answers nothing; ExportHistory is the one that acts on it.
  (void)SendHistoryPieces(smedia, pid, sid, stime);
  return Variant();
}

bool Reporting::SendHistoryPieces(const std::string& smedia, std::int32_t pid,
                                  const std::string& sid, const std::string& stime) {
  return SendPieces(smedia, kHistoryPiece, [&](std::int16_t number, const std::string& piece) {
    ServiceRequest request = client_.NewRequest(std::string(service_path::kMediaHistory) + "?");
    request.Add("PID", std::to_string(pid))
        .Add("AGENT", state_.mAgentName)
        .Add("IMGNUM", sid)
        .Add("SEQNUM", std::to_string(number))
        .Add("TIME", stime)
        .Add("MEDIA", piece)
        .AddToken("TOKEN", state_.sZMONToken, keys::kZMONToken.name)
        .Journal(journal_kind::kHistoryMedia);
    request.journaled().agent = state_.mAgentName;
    request.journaled().serial = std::to_string(pid);
    return request;
  });
}

Variant Reporting::SendScreen(std::int32_t& lcheckid) {
  if (state_.mUpdateZelmor != "1") return Variant();
  SkipOnError([&] {
    // The connection itself tells how the attempt went, just below.
    if (!state_.mConnection || !state_.mConnection->IsOpen()) {
      (void)registration_.ConnectResultsDatabase();
    }
  });
  // Without a connection, even after the attempt, there is nothing to upload.
  if (!state_.mConnection) return Variant();
  std::optional<platform::DbResult> rows;
  SkipOnError([&] {
    rows = state_.mConnection->Query("SELECT * FROM MQP_LOG WHERE ID = ?", {std::int64_t{lcheckid}});
  });
  if (!rows || rows->empty()) return Variant();
  const auto row = (*rows)[0];
  bool skip = true;
  SkipOnError([&] { skip = platform::IsNull(row["exported"]) || platform::AsInt(row["exported"]) == 10; });
  if (skip) return Variant();

  platform::DatabaseConnection& db = *state_.mConnection;
  std::string agent;
  const GuardedStep read_the_record[] = {
      // Take the record's verdict.
      {[&] { state_.sRunAgainError = platform::AsText(row["RESULT"]); }},
      // Type an untyped record.
      {[&] {
         if (platform::AsText(row["TYPE"]).empty()) {
           db.Execute("UPDATE MQP_LOG SET TYPE = 0 WHERE ID = ?", {std::int64_t{lcheckid}});
         }
       }},
      // Read the record's agent.
      {[&] { agent = platform::AsText(row["AGENT"]); }},
      // Find the screenshot folder.
      {[&] {
         if (state_.mScreenshotFolder.empty()) config_.LoadScreenshotFolders();
       }},
  };
  RunGuardedSteps(read_the_record);
  const std::string stem = state_.mScreenshotFolder + std::to_string(lcheckid);
  SkipOnError([&] { EncodeFileBase64(*platform_.file_system, stem + ".png", stem + ".txt", *platform_.sleeper); });

  const std::string& config_file = state_.slocalUserConfigfile;
  // The development-mode entries below are traces: one refused is lost.
  const std::string trace_section = config_.AgentTraceSection();
  if (platform_.file_system->FileExists(stem + ".txt")) {
    // Marked sent only once the service took every piece; otherwise the
    // record stays as it was, and the next SendScreen tries again.
    bool sent = false;
    SkipOnError([&] {
      sent = SendScreenshotPieces(std::string(kMediaPrefix) + ReadLastLine(*platform_.file_system, stem + ".txt"), lcheckid,
                                  agent);
    });
    if (!sent) return Variant();
    const GuardedStep mark_sent[] = {
        // Mark the record sent.
        {[&] {
           db.Execute("UPDATE MQP_LOG SET exported = 10 WHERE ID = ?", {std::int64_t{lcheckid}});
         }},
        // Trace the export.
        {[&] {
           if (DevMode(state_)) {
             (void)config_.Write(config_file,
                                 TransactionSection(state_, state_.sPerformanceCounterName),
                                 "sExported", "10");
           }
         }},
    };
    RunGuardedSteps(mark_sent);
  } else {
    const GuardedStep mark_missing[] = {
        // Trace the failed upload.
        {[&] {
           if (DevMode(state_)) {
             (void)config_.Write(config_file, trace_section, "SavePerfLog-Failed_Image_Upload",
                                 stem + ".txt");
           }
         }},
        // Mark the record's picture missing.
        {[&] {
           db.Execute("UPDATE MQP_LOG SET exported = 9 WHERE ID = ?", {std::int64_t{lcheckid}});
         }},
        // Trace the missing picture.
        {[&] {
           if (DevMode(state_)) {
             (void)config_.Write(config_file, trace_section, "ImageNotExported-Missing",
                                 std::to_string(lcheckid) + ".txt");
           }
         }},
    };
    RunGuardedSteps(mark_missing);
  }
  return Variant();
}

Variant Reporting::ExportHistory(std::string& sFile2, std::int32_t& pid, std::string& sid,
                                 std::int32_t& idnum, std::string& stime) {
  bool present = false;
  SkipOnError([&] { present = platform_.file_system->FileExists(sFile2); });
  if (!present) return Variant();
  // Until the service took every piece everything stays for a later attempt.
  bool sent = false;
  SkipOnError([&] {
    sent = SendHistoryPieces(std::string(kMediaPrefix) + ReadLastLine(*platform_.file_system, sFile2), pid, sid, stime);
  });
  if (!sent) return Variant();
  // Then the row is marked, on a connection some earlier operation opened
  // (none is opened here): without one, or when the update fails, it stays
  // unmarked and nothing else changes.
  SkipOnError([&] {
    if (state_.mConnection && state_.mConnection->IsOpen()) {
      state_.mConnection->Execute("UPDATE MQC_STORY_EXPORT SET EXPORTED = 1 WHERE ID = ?", {std::int64_t{idnum}});
    }
  });
  // And the file goes, marked or not: the service has the picture, and a
  // file kept would be sent again at every later call. A read-only file is
  // not forced.
  SkipOnError([&] { platform::DeleteFileUnforced(*platform_.file_system, sFile2); });
  return Variant();
}

}  // namespace glimra::zelmor
