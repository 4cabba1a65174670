#include "utilities/files.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error_styles.h"
#include "core/answer_texts.h"
#include "core/text.h"
#include "text/lines.h"
#include "text/text.h"
#include "platform/path_text.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;

namespace {

constexpr std::int16_t kError = -1;

std::int16_t ToMinusOne(const AutomationError&) { return kError; }

using text::AsciiUpper;

// Two names of one path, as far as the text tells: "a", "./a" and "d//a/" are one.
bool OneName(std::string_view a, std::string_view b) {
  return platform::LexicallyNormal(a) == platform::LexicallyNormal(b);
}

// Substring search with ASCII letters of either case equal.
class NoCaseFinder {
 public:
  explicit NoCaseFinder(std::string needle)
      : needle_(std::move(needle)), searcher_(needle_.begin(), needle_.end(), Hash{}, Equal{}) {}
  // The searcher points into needle_.
  NoCaseFinder(const NoCaseFinder&) = delete;
  NoCaseFinder& operator=(const NoCaseFinder&) = delete;
  std::size_t Find(std::string_view text, std::size_t from = 0) const {
    auto hit = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher_);
    return hit == text.end() && !needle_.empty() ? std::string_view::npos
                                                 : static_cast<std::size_t>(hit - text.begin());
  }

 private:
  struct Hash {
    std::size_t operator()(char c) const { return static_cast<unsigned char>(AsciiUpper(c)); }
  };
  struct Equal {
    bool operator()(char a, char b) const { return AsciiUpper(a) == AsciiUpper(b); }
  };
  std::string needle_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator, Hash, Equal> searcher_;
};

// The line rules of SearchFileString, as scripts have always had them. In
// the exact mode S counts only as a word at the start of a line or between
// spaces, and a line equal to S is found only by the whole-line comparison.
class LineRule {
 public:
  LineRule(std::string s, bool case_sensitive, bool exact)
      : s_(std::move(s)),
        s_space_(s_ + " "),
        space_s_space_(" " + s_space_),
        case_sensitive_(case_sensitive),
        exact_(exact),
        nocase_s_(s_),
        nocase_s_space_(s_space_),
        nocase_space_s_space_(space_s_space_) {}

  bool Matches(std::string_view line) const {
    if (case_sensitive_ ? line == s_ : text::EqualsNoCase(line, s_)) return true;
    if (!exact_) return line.find(s_) != std::string_view::npos;
    if (line.size() <= s_.size()) return false;
    const std::size_t p = line.find(s_space_);  // with case mattering in both modes
    if (case_sensitive_) {
      if (p == 0) return true;
      return p != std::string_view::npos && line.find(space_s_space_) != std::string_view::npos;
    }
    if (p != std::string_view::npos && p > 0) {
      return nocase_space_s_space_.Find(line) != std::string_view::npos;
    }
    return nocase_s_space_.Find(line) != std::string_view::npos;
  }

  // Every matching line holds S (ignoring case when the mode does): where S
  // occurs is where a matching line can be.
  std::size_t FindCandidate(std::string_view text, std::size_t from) const {
    if (!case_sensitive_) return nocase_s_.Find(text, from);
    const void* hit = ::memmem(text.data() + from, text.size() - from, s_.data(), s_.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
               : std::string_view::npos;
  }

  bool NeedleEmpty() const { return s_.empty(); }
  // Lines never hold a line break, so such an S matches nothing.
  bool Impossible() const { return text::HasLineBreak(s_); }

 private:
  std::string s_, s_space_, space_s_space_;
  bool case_sensitive_, exact_;
  NoCaseFinder nocase_s_, nocase_s_space_, nocase_space_s_space_;
};

// True when a line of `text` (whole lines only) matches.
bool AnyLineMatches(std::string_view text, const LineRule& rule) {
  if (rule.NeedleEmpty()) {
    text::LineSplitter lines(text);
    for (std::string_view line; lines.Next(line);) {
      if (rule.Matches(line)) return true;
    }
    return false;
  }
  text::LineBreaks breaks(text);
  std::size_t from = 0;
  for (;;) {
    const std::size_t hit = rule.FindCandidate(text, from);
    if (hit == std::string_view::npos) return false;
    std::size_t start = from;
    for (char c : {'\r', '\n'}) {
      if (const void* b = ::memrchr(text.data() + from, c, hit - from)) {
        start = std::max(start, static_cast<std::size_t>(static_cast<const char*>(b) - text.data()) + 1);
      }
    }
    const std::size_t end = breaks.NextBreak(hit);
    if (rule.Matches(text.substr(start, end - start))) return true;
    from = end;
  }
}

// End of the whole lines in buf[0, size) when more text may follow: after
// the last line break, unless that break is a CR at the very end, which may
// be the first half of a CRLF.
std::size_t WholeLinesEnd(const char* buf, std::size_t size) {
  std::size_t limit = size;
  for (;;) {
    std::size_t last = 0;
    bool found = false;
    for (char c : {'\r', '\n'}) {
      if (const void* b = ::memrchr(buf, c, limit)) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(b) - buf);
        if (!found || at > last) last = at;
        found = true;
      }
    }
    if (!found) return 0;
    if (last == size - 1 && buf[last] == '\r') {
      limit = last;
      continue;
    }
    return last + 1;
  }
}

// Reads the file in large chunks and stops at the first matching line.
bool FileHasMatchingLine(platform::InputFile& in, const LineRule& rule) {
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buf(kChunk);
  std::size_t have = 0;
  for (;;) {
    bool eof = false;
    while (have < buf.size()) {
      std::size_t got = in.Read(buf.data() + have, buf.size() - have);
      if (got == 0) {
        eof = true;
        break;
      }
      have += got;
    }
    const std::size_t whole = eof ? have : WholeLinesEnd(buf.data(), have);
    if (AnyLineMatches(std::string_view(buf.data(), whole), rule)) return true;
    if (eof) return false;
    std::memmove(buf.data(), buf.data() + whole, have - whole);
    have -= whole;
    if (have == buf.size()) buf.resize(buf.size() * 2);  // one line longer than the buffer
  }
}

}  // namespace

Files::Files(ObjectState& state, const platform::Platform& platform)
    : state_(state), platform_(platform) {}

std::int16_t Files::WaitForFile(std::string sDirectory, std::string sFileToFind,
                                std::int16_t iNumberOfTests, std::int16_t& iWaitInSeconds) {
  return TrapErrors(
      [&]() -> std::int16_t {
        if (iWaitInSeconds < 1 || iNumberOfTests < 1) return kError;
        const std::string full = sDirectory + (EndsWith(sDirectory, "/") ? "" : "/") + sFileToFind;
        if (fs().FileExists(full)) return 1;
        // Up to 32767 s: the milliseconds need 32 bits.
        const std::uint32_t ms = static_cast<std::uint32_t>(iWaitInSeconds) * 1000u;
        for (int i = 0; i < iNumberOfTests; ++i) {
          platform_.sleeper->SleepMs(ms);
          platform_.sleeper->Pump();
          if (fs().FileExists(full)) return 1;
        }
        return 0;
      },
      ToMinusOne);
}

std::int16_t Files::DeleteFile(Variant& sfile) {
  return TrapErrors(
      [&]() -> std::int16_t {
        const std::string path = ArgText(sfile);
        if (path.empty() || !fs().FileExists(path)) return 0;
        fs().DeleteFile(path);
        return 1;
      },
      ToMinusOne);
}

std::int16_t Files::MoveFile(Variant& sFileSrc, Variant& sFileDst) {
  return Move(sFileSrc, sFileDst, false);
}

std::int16_t Files::CopyFile(Variant& sFileSrc, Variant& sFileDst) {
  return TrapErrors(
      [&]() -> std::int16_t {
        const std::string src = ArgText(sFileSrc), dst = ArgText(sFileDst);
        if (dst.empty()) return -3;
        if (src.empty()) return -4;
        // Names are case-sensitive here; "a", "./a" and a second name of one
        // file (a link) are the same file.
        if (OneName(Trim(src), Trim(dst)) || OneFile(src, dst)) return -5;
        if (!fs().FileExists(src)) return 0;
        fs().CopyFile(src, dst, true);
        return fs().FileExists(dst) ? 1 : -6;
      },
      ToMinusOne);
}

std::int16_t Files::RenameFile(Variant& sFileSrc, Variant& sFileDst) {
  return Move(sFileSrc, sFileDst, true);
}

std::int16_t Files::Move(const Variant& from, const Variant& to, bool replace) {
  return TrapErrors(
      [&]() -> std::int16_t {
        const std::string src = ArgText(from), dst = ArgText(to);
        if (src.empty() || dst.empty() || !fs().FileExists(src)) return 0;
        // One file under two names. A rename would delete the destination
        // first, which is the source: -5, and nothing happens. A move never
        // goes over an existing file, so this is its refusal as for any other
        // (-1); nothing happens either.
        if (OneFile(src, dst)) return replace ? -5 : kError;
        if (replace && fs().FileExists(dst)) {
          if (fs().IsReadOnly(dst)) throw AutomationError(automation::err::kPermissionDenied);
          fs().DeleteFile(dst);
        }
        fs().MoveFile(src, dst);
        return fs().FileExists(dst) ? 1 : -2;
      },
      ToMinusOne);
}

std::int16_t Files::DeleteAllFiles(Variant& sFolderSpec) {
  return TrapErrors(
      [&]() -> std::int16_t {
        const std::string folder = platform::LexicallyNormal(ArgText(sFolderSpec));
        if (folder.empty() || !fs().FolderExists(folder)) return 0;
        // The files of the root stay, however it is spelled or reached.
        if (folder == "/" || fs().SameFile(folder, "/")) return kError;
        const std::string prefix = EndsWith(folder, "/") ? folder : folder + "/";
        bool failed = false;
        for (const std::string& name : fs().ListFiles(folder)) {
          // One file that cannot go does not keep the others.
          try {
            fs().DeleteFile(prefix + name);
          } catch (const std::exception&) {
            failed = true;
          }
        }
        return failed ? kError : std::int16_t{1};
      },
      ToMinusOne);
}

bool Files::KillFolder(std::string FullPath) {
  return TrapErrors(
      [&] {
        // Decided on the path as its text names it: "dir//" and "dir/." are
        // "dir", and "link/." is the link, not the folder it leads to.
        const std::string folder = platform::LexicallyNormal(FullPath);
        if (!fs().FolderExists(folder)) return false;
        // Like rm: never the root, the working folder or a folder above it.
        if (fs().IsProtectedFolder(folder)) return false;
        bool failed = false;
        try {
          fs().DeleteFolder(folder);
        } catch (const std::exception&) {
          failed = true;
        }
        return !failed && !fs().FolderExists(folder);
      },
      [](const AutomationError&) { return false; });
}

std::int16_t Files::SearchFileString(std::string sFile1, std::string sStrSearchItem,
                                     std::int16_t iCaseSens, std::int16_t iExactStringMatch) {
  return TrapErrors(
      [&]() -> std::int16_t {
        auto in = fs().OpenForReading(sFile1);
        const LineRule rule(std::move(sStrSearchItem), iCaseSens == 1, iExactStringMatch == 1);
        if (rule.Impossible()) return 0;
        return FileHasMatchingLine(*in, rule) ? 1 : 0;
      },
      ToMinusOne);
}

std::int16_t Files::VerifyFolderExists(std::string sSrcFolder,
                                       std::int16_t& iCreateMissingFolder) {
  return TrapErrors(
      [&]() -> std::int16_t {
        if (fs().FolderExists(sSrcFolder)) return 1;
        if (iCreateMissingFolder == 0) return 0;
        fs().CreateFolder(sSrcFolder);
        return fs().FolderExists(sSrcFolder) ? 2 : 0;
      },
      ToMinusOne);
}

std::int16_t Files::VerifyFileExists(std::string& sSrcFile) {
  return TrapErrors([&]() -> std::int16_t { return fs().FileExists(sSrcFile) ? 1 : 0; },
                    ToMinusOne);
}

std::int16_t Files::GenerateFileCopy(std::string& sSrcFile, std::string& sDesFile) {
  return TrapErrors(
      [&]() -> std::int16_t {
        fs().CopyFile(sSrcFile, sDesFile, true);
        return fs().FileExists(sDesFile) ? 1 : 0;
      },
      ToMinusOne);
}

bool Files::OneFile(std::string_view a, std::string_view b) const {
  return OneName(a, b) || fs().SameFile(a, b);
}

std::string Files::NameFromFullPath(std::string& sFullPath) {
  return TrapErrors(
      [&]() -> std::string {
        const std::size_t slash = sFullPath.rfind('/');
        if (slash == std::string::npos) return {};  // a bare name is no full path
        return sFullPath.substr(slash + 1);
      },
      [](const AutomationError&) { return std::string(answer_text::kFailed); });
}

}  // namespace glimra::zelmor
