#include "utilities/file_compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "utilities/line_sort.h"
#include "tests/mqzelmorapi/core/object_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/isolated_call.h"

namespace glimra::testing {
namespace {

namespace fs = std::filesystem;

class CompareFilesTest : public ObjectTest {
 protected:
  CompareFilesTest() : o(NewObject()) { fs::create_directory(profile.path() / "t"); }
  std::string T(const std::string& name) const { return profile / ("t/" + name); }
  int Compare(const std::string& a, const std::string& b, std::int16_t sort) {
    return o->compare().CompareFiles(T(a), T(b), sort);
  }

  std::unique_ptr<zelmor::GlimraTest> o;
};

TEST_F(CompareFilesTest, SortingMakesOrderAndLastLineBreakIrrelevant) {
  struct Case {
    std::string a, b;
    int unsorted, sorted;
  };
  const std::vector<Case> cases = {
      {"x\ny\nz\n", "z\nx\ny\n", 0, 1},             // reordered
      {"x\r\ny\r\n", "x\r\ny", 0, 1},               // no final line break
      {"x\ny\n", "x\r\ny\r\n", 0, 1},               // LF against CRLF
      {"x\ry\r", "y\nx", 0, 1},                     // CR alone ends a line
      {"x\nx\ny\n", "x\ny\ny\n", 0, 0},             // same length, a line twice vs once
      {"x\nx\n", "x\n", 0, 0},
      {"", "", 1, 1},
      {"same\n", "same\n", 1, 1},
      {"a\n\nb\n", "a\nb\n", 0, 0},                 // an empty line is a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
    WriteFile(T("a.txt"), c.a);
    WriteFile(T("b.txt"), c.b);
    EXPECT_EQ(Compare("a.txt", "b.txt", 0), c.unsorted);
    EXPECT_EQ(Compare("a.txt", "b.txt", 1), c.sorted);
    EXPECT_EQ(ReadFile(T("a.txt")), c.a);  // originals untouched
    EXPECT_EQ(ReadFile(T("b.txt")), c.b);
  }
}

TEST_F(CompareFilesTest, SortedCopiesInOrdinalByteOrderWithCrlf) {
  WriteFile(T("a.txt"), "b\nB\na\n10\n9\n\xc3\xa9\nab\na");
  WriteFile(T("b.txt"), "");
  EXPECT_EQ(Compare("a.txt", "b.txt", 1), 0);
  EXPECT_EQ(ReadFile(T("a.txt_krv")), "10\r\n9\r\nB\r\na\r\na\r\nab\r\nb\r\n\xc3\xa9\r\n");
  EXPECT_EQ(ReadFile(T("b.txt_krv")), "");
  // The next sorting comparison replaces the copies.
  WriteFile(T("a.txt"), "z\n");
  WriteFile(T("b.txt"), "z");
  EXPECT_EQ(Compare("a.txt", "b.txt", 1), 1);
  EXPECT_EQ(ReadFile(T("a.txt_krv")), "z\r\n");
}

TEST_F(CompareFilesTest, MissingFirstFileBecomesTheBaseline) {
  WriteFile(T("out.txt"), "result\n");
  std::int16_t no = 0, sort = 1;
  EXPECT_EQ(o->compare().CompareFiles(T("expected/base.txt"), T("out.txt"), no), 1);
  EXPECT_EQ(ReadFile(T("expected/base.txt")), "result\n");
  EXPECT_EQ(o->compare().CompareFiles(T("sorted/base.txt"), T("out.txt"), sort), 1);
  EXPECT_TRUE(fs::exists(T("sorted/base.txt_krv")));

  // Errors: a missing second file (no baseline then), folders, a baseline
  // whose folder is two levels away.
  EXPECT_EQ(o->compare().CompareFiles(T("new.txt"), T("missing.txt"), no), -1);
  EXPECT_FALSE(fs::exists(T("new.txt")));
  EXPECT_EQ(o->compare().CompareFiles(T("out.txt"), T("missing.txt"), sort), -1);
  EXPECT_EQ(o->compare().CompareFiles(T("out.txt"), profile / "t", no), -1);
  EXPECT_EQ(o->compare().CompareFiles(T("x/y/base.txt"), T("out.txt"), no), -1);
}

// "a" is sorted into "a_krv": when that is the other compared file, or a
// second name of it, sorting would overwrite what is being compared.
TEST_F(CompareFilesTest, ASortedCopyNeverReplacesAComparedFile) {
  WriteFile(T("a"), "2\n1\n");
  WriteFile(T("other"), "1\n2\n");
  fs::create_symlink(T("other"), T("b_krv"));
  struct Case {
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {"a", "a_krv"},
      {"a_krv", "a"},
      {"a", "./a_krv"},
      {"b", "other"},  // b_krv leads to the second file
      {"other", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " vs " + c.second);
    WriteFile(T("a_krv"), "expected\n");
    WriteFile(T("b"), "2\n1\n");
    EXPECT_EQ(Compare(c.first, c.second, 1), -1);
    EXPECT_EQ(ReadFile(T("a_krv")), "expected\n");
    EXPECT_EQ(ReadFile(T("other")), "1\n2\n");
    EXPECT_EQ(ReadFile(T("a")), "2\n1\n");
  }
  // Without sorting nothing is written.
  EXPECT_EQ(Compare("a", "a_krv", 0), 0);
}

// Opening a FIFO waits for its other end; the comparisons run in a copy of
// the test that is ended if it waits. A FIFO is no file: -1, and no baseline
// is written into it.
TEST_F(CompareFilesTest, AFifoIsNoFile) {
  WriteFile(T("a.txt"), "a\n");
  ASSERT_EQ(::mkfifo(T("fifo").c_str(), 0600), 0);
  for (std::int16_t sort : {std::int16_t{0}, std::int16_t{1}}) {
    EXPECT_EQ(RunIsolated([&] { return Compare("a.txt", "fifo", sort); }).value_or(-99), -1) << sort;
    EXPECT_EQ(RunIsolated([&] { return Compare("fifo", "a.txt", sort); }).value_or(-99), -1) << sort;
  }
  EXPECT_TRUE(fs::is_fifo(T("fifo")));
  EXPECT_FALSE(fs::exists(T("fifo_krv")));
}

TEST_F(CompareFilesTest, LargeFilesDifferingInOneByte) {
  std::string big = BinaryBytes((5 << 20) + 123, 3);
  WriteFile(T("a.bin"), big);
  WriteFile(T("b.bin"), big);
  EXPECT_EQ(Compare("a.bin", "b.bin", 0), 1);
  for (std::size_t at : {std::size_t{0}, std::size_t{1} << 18, big.size() - 1}) {
    std::string other = big;
    other[at] = static_cast<char>(other[at] ^ 1);
    WriteFile(T("b.bin"), other);
    EXPECT_EQ(Compare("a.bin", "b.bin", 0), 0) << at;
  }
}

// The radix sort against a plain comparison sort, on lines that stress it:
// long shared prefixes, prefixes of each other, high bytes, empty lines,
// many equal lines, and buckets of every size.
TEST(SortLinesTest, AgreesWithAComparisonSort) {
  std::mt19937 rng(7);
  std::vector<std::string> storage;
  const std::string prefix(300, 'p');
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    switch (i % 5) {
      case 0: line = prefix + std::to_string(rng() % 1000); break;
      case 1: line = std::string(rng() % 6, 'a'); break;
      case 2: line = prefix; break;  // 4000 equal long lines
      default:
        for (auto n = rng() % 12; n > 0; --n) line += static_cast<char>(rng() % 256);
    }
    storage.push_back(line);
  }
  std::vector<std::string_view> lines(storage.begin(), storage.end());
  std::vector<std::string_view> want = lines;
  std::sort(want.begin(), want.end());
  zelmor::SortLines(lines);
  EXPECT_TRUE(lines == want);

  std::vector<std::string_view> few{"b", "B", "a", "10", "9"};
  zelmor::SortLines(few);
  EXPECT_EQ(few, (std::vector<std::string_view>{"10", "9", "B", "a", "b"}));
}

}  // namespace
}  // namespace glimra::testing
