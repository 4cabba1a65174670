// The reporting service's paths: the one place they are spelled, for the
// client that calls them and for the receiver that stands in for the service.
#pragma once

#include <string_view>

namespace glimra::zelmor::service_path {

inline constexpr std::string_view kSave = "/wexa/urlsave/save.php";
inline constexpr std::string_view kComment = "/wexa/urlsave/saveComment.php";
inline constexpr std::string_view kMedia = "/wexa/urlsave/saveMedia.php";
inline constexpr std::string_view kMediaHistory = "/wexa/urlsave/saveMediaHistory.php";
// The test log lives below a folder the caller names ("wexa" by default).
inline constexpr std::string_view kTestLog = "add_testlog.php";

// True for a path the service answers.
inline bool IsServicePath(std::string_view path) {
  if (path == kSave || path == kComment || path == kMedia || path == kMediaHistory) return true;
  // "/<folder>/add_testlog.php" with one folder level.
  if (path.size() <= kTestLog.size() + 2 || path.front() != '/') return false;
  if (!path.ends_with(kTestLog)) return false;
  const std::string_view folder = path.substr(1, path.size() - kTestLog.size() - 1);
  return folder.size() >= 2 && folder.back() == '/' && folder.find('/') == folder.size() - 1;
}

}  // namespace glimra::zelmor::service_path
