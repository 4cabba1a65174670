// The reporting service client's public operations: the transaction upload,
// the test-log upload and the picture uploads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "core/agent_config.h"
#include "core/object_state.h"
#include "core/transaction.h"
#include "registration/registration.h"
#include "reporting/service_client.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class Reporting {
 public:
  Reporting(ObjectState& state, AgentConfig& config, const platform::Platform& platform,
            Registration& registration);

  ServiceClient& client() { return client_; }

  // Sends the stopped transaction the object's properties describe; keeps or
  // clears its identifier by the answer. Never raises; returns empty.
  automation::Variant UpdateZelmor(std::string& lcheckid);
  // The upload itself, for the transaction given: sends it (when uploads are
  // on), clears dStop2, sets sRunAgainError to the verdict and keeps or
  // clears the transaction's entries by the answer. Never raises.
  void UploadTransaction(const Transaction& transaction);
  // Writes the stopped transaction's measured response to the journal when
  // it is not uploaded, so that its history is complete. Never raises.
  void JournalMeasurement(const Transaction& transaction);

  // One test-log entry. The answer when accepted, "OK" for another answer of
  // four or more characters, "ERR#001" for a shorter one, "0" on an error.
  [[nodiscard]] std::string UpdateSendLog(std::string& sPACKAGE, std::string& sCASE,
                                          std::string& sRELEASE, std::string& sENVIRONMENT,
                                          std::string& sResult, std::string& sComment,
                                          std::string& sRequirement, std::string& sBuild,
                                          std::string& sAppend, std::string& sAPIToken,
                                          std::string& sAPIDirectory, std::string& sAgentNameAPI);

  // Picture text cut into pieces, one request each; errors reach the caller.
  automation::Variant SplitString(std::string& smedia, std::int32_t& pid, std::string& agent);
  automation::Variant SplitHistoryString(std::string& smedia, std::int32_t& pid, std::string& sid,
                                         std::int32_t& idnum, std::string& stime);

  // Uploads the screenshot of one transaction record of the results database
  // and marks the record 10 (sent, every piece accepted) or 9 (picture
  // missing). Never raises.
  automation::Variant SendScreen(std::int32_t& lcheckid);
  // Journals the pieces of the screenshot of a transaction whose upload is
  // still owed, for resend after it; sends nothing. Never raises.
  void HoldScreenshot(const std::string& serial, const std::string& transaction);
  // Uploads one encoded history picture; once every piece was accepted marks
  // it exported, and once marked deletes its file (not when read-only).
  // Never raises.
  automation::Variant ExportHistory(std::string& sFile2, std::int32_t& pid, std::string& sid,
                                    std::int32_t& idnum, std::string& stime);

 private:
  // The stopped transaction as the object's properties describe it.
  Transaction TransactionOfProperties() const;
  // The journal's view of a transaction; `response` as sent, for a
  // transaction that carries no measured one.
  void DescribeTransaction(platform::JournalRequest& entry, const Transaction& t,
                           const std::string& response) const;
  // Sends `media` in pieces of `piece_length`, each request built by `make`;
  // true when the service accepted every piece.
  template <class Make>
  [[nodiscard]] bool SendPieces(const std::string& media, std::size_t piece_length, Make make);
  // The requests of SplitString and SplitHistoryString; true when every piece was accepted.
  ServiceRequest ScreenshotPiece(std::int32_t pid, const std::string& agent, std::int16_t number,
                                 const std::string& piece);
  [[nodiscard]] bool SendScreenshotPieces(const std::string& smedia, std::int32_t pid,
                                          const std::string& agent);
  [[nodiscard]] bool SendHistoryPieces(const std::string& smedia, std::int32_t pid,
                                       const std::string& sid, const std::string& stime);

  ObjectState& state_;
  AgentConfig& config_;
  const platform::Platform& platform_;
  Registration& registration_;
  ServiceClient client_;
};

}  // namespace glimra::zelmor
