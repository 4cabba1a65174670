#include "commands/command_line.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <streambuf>

#include "core/setting_keys.h"
#include "platform/file_system.h"

namespace glimra::zelmor::commands {
namespace {

// True for text a spreadsheet reads as a plain number ("-1.5", "+2e3").
bool PlainNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

// An ostream onto a file being replaced.
class AppendBuffer final : public std::streambuf {
 public:
  explicit AppendBuffer(platform::OutputFile& file) : file_(file) { setp(buffer_, buffer_ + sizeof buffer_); }
 protected:
  int_type overflow(int_type c) override {
    sync();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    file_.Append(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  platform::OutputFile& file_;
  char buffer_[64 * 1024];
};

}  // namespace

// Parses a command's arguments: nothing when the command goes on, else its
// exit code (0 after --help, 2 for a usage error, said on stderr).
std::optional<int> Parse(CLI::App& app, const Args& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  return std::nullopt;
}

// A duration back from now. One that reaches before 1970 (or beyond what the
// clock can count) is an error of its own, not a wrapped-around moment.
Span ParseDuration(const std::string& text, system_clock::time_point now) {
  if (text.size() < 2) return {};
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 7 * 86400; break;
    default: return {};
  }
  std::int64_t n = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size() - 1;
  if (*first < '0' || *first > '9') return {};
  auto [end, ec] = std::from_chars(first, last, n);
  if (end != last) return {};
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      now.time_since_epoch()).count();
  if (ec != std::errc() || n > since_epoch / unit) {
    return {std::nullopt, text + " reaches back before 1970"};
  }
  return {std::chrono::seconds(n * unit), {}};
}

// The message of a duration option that was not taken.
std::string DurationError(const Span& parsed, const std::string& command,
                          const std::string& option, bool dates) {
  if (!parsed.error.empty()) return "glimra " + command + ": " + option + " " + parsed.error + "\n";
  return "glimra " + command + ": " + option + " takes a duration (30m, 12h, 7d)" +
         (dates ? " or a date (YYYY-MM-DD)" : "") + "\n";
}

// A duration back from now, or a local date "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]";
// nullopt with the reason in `error`.
std::optional<system_clock::time_point> ParseSince(const std::string& text,
                                                   system_clock::time_point now, Span& error) {
  error = ParseDuration(text, now);
  if (error.span) return now - *error.span;
  if (!error.error.empty()) return std::nullopt;
  std::tm tm{};
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d"}) {
    tm = {};
    const char* end = strptime(text.c_str(), format, &tm);
    if (end != nullptr && *end == '\0') {
      tm.tm_isdst = -1;
      return system_clock::from_time_t(std::mktime(&tm));
    }
  }
  return std::nullopt;
}

std::string LocalText(system_clock::time_point when) {
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Seconds as history prints them: three decimals, in full however large;
// the non-finite ones of an older journal as a word.
std::string Seconds(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
  const int size = std::snprintf(nullptr, 0, "%.3f", value);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.3f", value);
  text.pop_back();
  return text;
}

// The same for JSON, which has no infinity.
nlohmann::json SecondsJson(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(Seconds(value));
}

// A span of time as people read it: "3d 4h", "2h 5m", "4m 10s", "12s".
std::string SpanText(system_clock::duration span) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (s < 1) return "<1s";
  const std::int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  s %= 60;
  if (d > 0) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (m > 0) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// One CSV field. A field a spreadsheet would take for a formula (a leading
// =, +, -, @, tab or CR) gets a leading quote, unless it is a plain number.
std::string Csv(const std::string& field) {
  std::string text = field;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !PlainNumber(text)) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<platform::Journal> Context::Open(bool for_reading) {
  if (::access(sink().File().c_str(), F_OK) != 0) return nullptr;
  return for_reading ? platform::Journal::OpenForReading(sink().File())
                     : platform::Journal::Open(sink().File());
}

std::string Context::ResultsConnection(const std::string& given) {
  if (!given.empty()) return given;
  ObjectState& state = object.state();
  return platform::ResultsConnectionString(
      platform.ini->Read(state.slocalUserConfigfile, "setting", keys::kResultsDatabase.name),
      state.mProfileFolder);
}

void Context::ConnectResults(const std::string& given) {
  ObjectState& state = object.state();
  const std::string connection = ResultsConnection(given);
  state.mConnection = platform.database->Open(connection);
  state.sDSNDBCon = platform::ShownConnectionString(connection);
  state.mDbKind = 1;
}

std::string Context::ScreenshotFolder() {
  object.config().LoadScreenshotFolders();
  return object.state().mScreenshotFolder;
}

void Context::ReplaceWhole(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  platform::ReplaceOptions options;
  options.mode = 0666;
  options.under_umask = true;  // as a new file of the user's
  platform.file_system->ReplaceFile(path, options, [&](platform::OutputFile& file) {
    AppendBuffer buffer(file);
    std::ostream out(&buffer);
    write(out);
    out.flush();
  });
}

}  // namespace glimra::zelmor::commands
