// Lines of text as every layer reads them: a line ends at CRLF, at CR or at a
// lone LF (so Linux text files have lines too); the ending is not part of the
// line, and a last line without an ending still counts. Text is bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace glimra::text {

// Finds line ends in one buffer. It remembers the next CR and the next LF it
// has seen, so walking a whole buffer costs two memchr passes, not one per line.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text)
      : text_(text), cr_(Find('\r', 0)), lf_(Find('\n', 0)) {}

  // Position of the first CR or LF at or after `from`; size() when none.
  std::size_t NextBreak(std::size_t from) {
    if (cr_ < from) cr_ = Find('\r', from);
    if (lf_ < from) lf_ = Find('\n', from);
    return cr_ < lf_ ? cr_ : lf_;
  }

  // Where the line after the break at `at` begins.
  std::size_t AfterBreak(std::size_t at) const {
    return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n' ? at + 2 : at + 1;
  }

 private:
  std::size_t Find(char c, std::size_t from) const {
    const void* hit = from < text_.size()
                          ? std::memchr(text_.data() + from, c, text_.size() - from)
                          : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data())
               : text_.size();
  }

  std::string_view text_;
  std::size_t cr_;
  std::size_t lf_;
};

// Walks the lines of a complete text.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text), breaks_(text) {}

  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = breaks_.NextBreak(pos_);
    line = text_.substr(pos_, end - pos_);
    pos_ = end < text_.size() ? breaks_.AfterBreak(end) : end;
    return true;
  }

 private:
  std::string_view text_;
  LineBreaks breaks_;
  std::size_t pos_ = 0;
};

}  // namespace glimra::text
