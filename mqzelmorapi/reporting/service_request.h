// Requests to the reporting service, built in one place: base address, path,
// then "&KEY=value" pairs in the order the caller adds them. Every value is
// percent-encoded, so a comment holding "&", "+" or "#" reaches the service as
// given. The token's value never appears in a trace: the traced form shows it as "***".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/journal.h"

namespace glimra::zelmor {

// Every byte but the unreserved characters (letters, digits, "-", ".", "_",
// "~") as "%XX"; `keep` lists further characters that stay as they are.
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// What stands for a token wherever a request or its answer is shown or kept.
inline constexpr std::string_view kTokenMask = "***";

// `text` with every occurrence of `token`, as given and percent-encoded as it
// goes on the wire, replaced by kTokenMask (an empty token masks nothing).
std::string MaskToken(std::string_view text, std::string_view token);

class ServiceRequest {
 public:
  // `path` begins with "/" and ends with "?", e.g. "/wexa/urlsave/save.php?".
  ServiceRequest(std::string_view base_address, std::string_view path);

  ServiceRequest& Add(std::string_view key, std::string_view value);
  // The same for the token: sent as given, traced as "***", and journaled
  // only as the name of where it comes from (`source`: a setting's name, or
  // "argument" for a token the caller passed).
  ServiceRequest& AddToken(std::string_view key, std::string_view token,
                           std::string_view source);

  // Names the request's kind for the journal ("transaction", "comment", ...);
  // a request without a kind is not journaled.
  ServiceRequest& Journal(std::string_view kind) {
    journal_.kind = kind;
    return *this;
  }
  // The journal's description of the request: path, pairs (the token's
  // without value) and what the caller added to it.
  platform::JournalRequest& journaled() { return journal_; }
  const platform::JournalRequest& journaled() const { return journal_; }

  // Marks the request as one that must not be sent, and why.
  ServiceRequest& Refuse(std::string why) {
    refusal_ = std::move(why);
    return *this;
  }

  // What goes on the wire.
  const std::string& Url() const { return url_; }
  // What is written into traces and kept for inspection.
  const std::string& Traced() const { return traced_; }
  // Empty, or why the request is not sent.
  const std::string& Refusal() const { return refusal_; }
  // `text` (an answer of the service, which may echo what it got) with this
  // request's token masked as in Traced().
  std::string Masked(std::string_view text) const;

 private:
  std::string url_;
  std::string traced_;
  std::string refusal_;
  std::vector<std::string> tokens_;
  platform::JournalRequest journal_;
};

// True for one label of a host name: letters, digits and "-", 1 to 63 of
// them. The instance name is such a label; anything else ("@", ":", "/",
// ".") would move the request, token and all, to another host.
bool IsHostLabel(std::string_view text);

// Why `address` cannot serve as the service's base address, or empty when it
// can: it must be "http://" or "https://", a host (names of labels as above
// joined by ".", or an IPv6 literal in brackets), an optional port, and an
// optional path; no user information, query, fragment, blank, control
// character or backslash. The text names no part of `address`, which may
// hold a password.
std::string BaseAddressProblem(std::string_view address);

// The verdict code the service takes, from a script's result word trimmed
// and upper-cased: "2"/"PASS" → "2", "1"/"FAIL" → "1", "0"/"N/A" → "0",
// anything else (the empty text too) → "2".
std::string VerdictCode(std::string_view result);

// True for an answer of at least four characters whose first four are
// "TRUE" in any case: the service's word for an accepted record.
bool IsAccepted(std::string_view answer);

}  // namespace glimra::zelmor
