// The pure INI text functions on their own: what a change is made of, and the
// UTF-16 conversions. Reading and writing rules are covered through the store.
#include "text/ini_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimra::text::ini {
namespace {

TEST(IniTextTest, ChangesAreSplicesOfTheOldText) {
  const std::string text = "[a]\nx=1\ny=2\n[b]\nz=3\n";
  const IniEntry entries[] = {{"y", "20"}, {"new", "n"}, {"x", "1"}};
  Splices s = SetValues(text, "A", entries);
  // Unchanged x costs nothing; y is replaced in place; new goes after the last entry.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(text.substr(s[0].from, s[0].to - s[0].from), "2");
  EXPECT_EQ(s[0].insert, "20");
  EXPECT_EQ(s[1].from, s[1].to);
  EXPECT_EQ(s[1].insert, "new=n\n");
  EXPECT_EQ(Apply(text, s), "[a]\nx=1\ny=20\nnew=n\n[b]\nz=3\n");

  const IniEntry same[] = {{"x", "1"}};
  EXPECT_TRUE(SetValues(text, "a", same).empty());
  EXPECT_TRUE(SetValues(text, "c", {}).empty());
  EXPECT_TRUE(RemoveKey(text, "a", "missing").empty());
}

TEST(IniTextTest, RemovingASectionTakesEveryBlockAndKeepsComments) {
  const std::string text = "[a]\nx=1\n;keep\ny=2\n[b]\nz=3\n[A]\nw=4\n";
  Splices s = RemoveSection(text, "a");
  EXPECT_EQ(s.size(), 3u);  // one run of lines before the comment, one after, one later block
  EXPECT_EQ(Apply(text, s), ";keep\n[b]\nz=3\n");
}

TEST(IniTextTest, ScanAndIndexAgree) {
  const std::string text = "\xEF\xBB\xBF[s]\r\nk = ' v '\r\n[t]\rk=2\r[s]\nk=3\nj=4";
  Index index(text);
  for (auto [section, key] : std::vector<std::pair<std::string, std::string>>{
           {"s", "k"}, {"S", "K"}, {"t", "k"}, {"s", "j"}, {"x", "k"}}) {
    SCOPED_TRACE(section + "." + key);
    EXPECT_EQ(Find(text, section, key), index.Find(section, key));
  }
  EXPECT_EQ(Find(text, "s", "k"), " v ");
  EXPECT_EQ(Find(text, "s", "j"), std::nullopt);  // a later block is invisible
}

TEST(IniTextTest, Utf16ConversionsReplaceWhatCannotBeConverted) {
  EXPECT_TRUE(IsUtf16Le("\xFF\xFE"));
  EXPECT_FALSE(IsUtf16Le("\xFE\xFF"));
  // "a", U+00E9, U+1F600 as a surrogate pair, an unpaired high surrogate, a lone last byte.
  const std::string utf16("\xFF\xFE" "a\0" "\xE9\0" "\x3D\xD8\x00\xDE" "\x00\xD8" "b\0" "c", 15);
  EXPECT_EQ(Utf16LeToUtf8(utf16), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf8ToUtf16Le("a\xC3\xA9\xF0\x9F\x98\x80"),
            std::string("\xFF\xFE" "a\0" "\xE9\0" "\x3D\xD8\x00\xDE", 10));
  // Invalid UTF-8 (a stray continuation byte, an overlong form) becomes U+FFFD.
  EXPECT_EQ(Utf8ToUtf16Le("\x80" "\xC0\xAF"), std::string("\xFF\xFE\xFD\xFF\xFD\xFF\xFD\xFF", 8));
}

}  // namespace
}  // namespace glimra::text::ini
