// The shared text rules, case by case: each variant keeps the blanks, breaks
// and digits its callers rely on.
#include "text/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/lines.h"

namespace glimra::testing {
namespace {

using namespace std::string_view_literals;

// One row of the table: the rule's name for the failure message, the rule wrapped to return
// std::string, and the expected output for the input.
struct TextCase {
  const char* rule;
  std::function<std::string(std::string_view)> apply;
  std::string_view in;
  std::string_view out;
};

TEST(TextRules, TrimsAndOneLineTexts) {
  // Turns a rule's result into a std::string so that it fits TextCase::apply; the outer lambda
  // takes the rule itself, so each row gets its own wrapper.
  auto s = [](auto f) { return [f](std::string_view v) { return std::string(f(v)); }; };
  // Inputs and outputs written with sv keep their embedded NUL, which a plain literal would cut
  // off at the first \0, turning "a\0b" into "a".
  const std::vector<TextCase> cases = {
      {"TrimSpaces", s(text::TrimSpaces), "  a b  ", "a b"},
      {"TrimSpaces", s(text::TrimSpaces), "\t a \t", "\t a \t"},  // tabs stay
      {"TrimSpaces", s(text::TrimSpaces), "   ", ""},
      {"TrimSpaces", s(text::TrimSpaces), "", ""},
      {"TrimRightSpaces", s(text::TrimRightSpaces), "  a  ", "  a"},
      {"TrimRightSpaces", s(text::TrimRightSpaces), "a \t", "a \t"},
      {"TrimRightSpaces", s(text::TrimRightSpaces), "  ", ""},
      {"TrimBlanks", s(text::TrimBlanks), " \ta b\t ", "a b"},
      {"TrimBlanks", s(text::TrimBlanks), "\r a \n", "\r a \n"},  // line breaks stay
      {"TrimBlanks", s(text::TrimBlanks), "\t\t", ""},
      {"LinesJoined", text::LinesJoined, "a\nb\r\n\r\n", "a b"},
      {"LinesJoined", text::LinesJoined, "a\r\nb", "a\r b"},  // a CR inside stays
      {"LinesJoined", text::LinesJoined, "\n", ""},
      {"BreaksAsSpaces", text::BreaksAsSpaces, "a\r\nb\0c\n"sv, "a  b c "},
      {"BreaksAsSpaces", text::BreaksAsSpaces, "a\tb", "a\tb"},
      {"BlanksCollapsed", text::BlanksCollapsed, " a \r\n\t b \n", "a b"},
      {"BlanksCollapsed", text::BlanksCollapsed, "a\0b"sv, "a\0b"sv},
      {"BlanksCollapsed", text::BlanksCollapsed, " \n ", ""},
  };
  for (const auto& c : cases) {
    // On a mismatch the message names the rule and the input, since several rows share one rule.
    EXPECT_EQ(c.apply(c.in), std::string(c.out)) << c.rule << " of \"" << c.in << "\"";
  }
}

TEST(TextRules, LineBreakAndNulChecks) {
  struct Case {
    std::string_view in;
    bool line_break;
    // True for everything HasLineBreak finds and also for NUL, so "a\0b" is false, true; a tab
    // counts as neither.
    bool line_break_or_nul;
  };
  const Case cases[] = {
      {"plain", false, false},   {"", false, false},          {"a\rb", true, true},
      {"a\nb", true, true},      {"a\0b"sv, false, true},     {"\0"sv, false, true},
      {"tab\tonly", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::HasLineBreak(c.in), c.line_break) << c.in;
    EXPECT_EQ(text::HasLineBreakOrNul(c.in), c.line_break_or_nul) << c.in;
  }
}

TEST(TextRules, HexDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Indexes 0 to 15 are '0'..'9' and 'a'..'f', worth their own index; 'A' at index 16 is worth
    // 16 - 6 = 10, and 'F' at 21 is worth 15.
    EXPECT_EQ(text::HexValue(digits[i]), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
  }
  // These sit just outside the digit and letter ranges ('/' before '0', ':' after '9', '@' before
  // 'A', '`' before 'a'), plus NUL and a byte above 127.
  for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0', '\xff'}) EXPECT_EQ(text::HexValue(c), -1) << int(c);
  // Round trip: each value 0 to 15, written as a digit in either case, reads back as itself.
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(text::HexValue(text::HexDigitUpper(v)), static_cast<int>(v));
    EXPECT_EQ(text::HexValue(text::HexDigitLower(v)), static_cast<int>(v));
  }
  // 0xAB >> 4 is 0xA, which is written as 'A'.
  EXPECT_EQ(text::HexDigitUpper(0xAB >> 4), 'A');
  EXPECT_EQ(text::HexDigitLower(0xAB), 'b');  // only the low four bits count
}

TEST(TextRules, LinesEndAtCrLfCrOrLf) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> lines;
  };
  // CRLF, a lone CR and a lone LF each end one line; a final break starts no empty line, so "a\n"
  // gives one line, "a\n\n" gives two, and "" gives none.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR is two breaks
      {"a\r", {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> got;
    text::LineSplitter split(c.in);
    // Next fills line with each line in turn and returns false after the last one, which ends the
    // loop.
    for (std::string_view line; split.Next(line);) got.push_back(line);
    EXPECT_EQ(got, c.lines) << "\"" << c.in << "\"";
  }
}

}  // namespace
}  // namespace glimra::testing
