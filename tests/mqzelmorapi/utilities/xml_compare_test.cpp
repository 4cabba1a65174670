/*
 * Checks xml::CompareMemory and xml::CompareFiles. Each pair in a table of documents carries its
 * expected answer under all four settings of ignore_child_order and ignore_prefixes, and is
 * compared in both directions. Further tests pin the wording of the first difference, the errors
 * raised for input that is not well-formed or that expands too far, and the file-level behaviour
 * through XmlFilesTest's file system. Across the table, a result is equivalent exactly when its
 * difference text is empty.
 */
#include "utilities/xml_compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include <string>

#include "tests/mqzelmorapi/utilities/xml_fixture.h"

namespace glimra::testing {
namespace {

using xml::CompareFiles;
using xml::CompareMemory;
using xml::CompareOptions;
using xml::XmlError;

// Expected answer for each of the four option settings.
struct Expect {
  bool ordered;                   // child order kept, prefixes kept
  bool unordered;                 // child order ignored, prefixes kept
  bool ordered_no_prefix;         // child order kept, prefixes ignored
  bool unordered_no_prefix;       // both ignored
};
// The fields follow the loop index in AnswersForEachOptionSetting. For example, kIfPrefixesIgnored
// is false for i = 0 and 1 and true for i = 2 and 3.
constexpr Expect kAlways{true, true, true, true};
constexpr Expect kNever{false, false, false, false};
constexpr Expect kIfOrderIgnored{false, true, false, true};
constexpr Expect kIfPrefixesIgnored{false, false, true, true};

// A named document pair with its expected answers. The name also becomes the gtest parameter name.
struct Case {
  const char* name;
  const char* first;
  const char* second;
  Expect expect;
};

// The rows show that ignoring order treats children as a multiset in which elements and text
// values are both members and duplicates count. Prolog content, comments, processing instructions,
// CDATA boundaries and whitespace-only text do not matter. Namespace URIs and text are compared as
// exact strings.
const Case kCases[] = {
    // Child order.
    {"sibling order", "<r><a/><b>t</b></r>", "<r><b>t</b><a/></r>", kIfOrderIgnored},
    {"nested sibling order", "<r><x><a/><b/></x><y/></r>", "<r><y/><x><b/><a/></x></r>",
     kIfOrderIgnored},
    {"text values are multiset members", "<p>a<b/>c</p>", "<p>c<b/>a</p>", kIfOrderIgnored},
    {"duplicate siblings count", "<r><a/><a/><b/></r>", "<r><a/><b/><b/></r>", kNever},
    {"duplicate text values count", "<r>a<x/>a</r>", "<r>a<x/></r>", kNever},
    {"extra empty element", "<r><a/></r>", "<r><a/><b/></r>", kNever},
    {"extra empty element in empty root", "<r/>", "<r><e/></r>", kNever},
    {"moved into another parent", "<r><x><a/></x><y/></r>", "<r><x/><y><a/></y></r>", kNever},
    // Names and namespaces.
    {"prefix differs", "<p:r xmlns:p='u'><p:a/></p:r>", "<q:r xmlns:q='u'><q:a/></q:r>",
     kIfPrefixesIgnored},
    {"default namespace against a prefix", "<r xmlns='u'/>", "<p:r xmlns:p='u'/>",
     kIfPrefixesIgnored},
    {"namespace URI differs", "<p:r xmlns:p='u1'/>", "<p:r xmlns:p='u2'/>", kNever},
    {"no namespace against a namespace", "<r/>", "<r xmlns='u'/>", kNever},
    {"local name differs", "<r><a/></r>", "<r><b/></r>", kNever},
    {"unused declaration", "<r xmlns:x='unused'><a/></r>", "<r><a xmlns:y='other'/></r>", kAlways},
    {"declaration placed elsewhere", "<r xmlns:p='u'><p:a/></r>", "<r><p:a xmlns:p='u'/></r>",
     kAlways},
    {"relative namespace URI", "<r xmlns='rel/x'/>", "<r xmlns='rel/x'/>", kAlways},
    {"namespace URIs compare as strings", "<r xmlns='rel/x'/>", "<r xmlns='./rel/x'/>", kNever},
    // Attributes.
    {"attribute order", "<r a='1' b='2'/>", "<r b='2' a='1'/>", kAlways},
    {"attribute value changed", "<r a='1'/>", "<r a='2'/>", kNever},
    {"attribute missing", "<r a='1'/>", "<r/>", kNever},
    {"attribute prefix", "<r xmlns:p='u' p:a='1'/>", "<r xmlns:q='u' q:a='1'/>",
     kIfPrefixesIgnored},
    {"namespaced attribute against a plain one", "<r xmlns:p='u' p:a='1'/>", "<r a='1'/>", kNever},
    {"default namespace does not reach attributes", "<r xmlns='u' a='1'/>",
     "<p:r xmlns:p='u' p:a='1'/>", kNever},
    {"qualified name in a value is text", "<r xmlns:p='u' xmlns:q='u' t='p:Foo'/>",
     "<r xmlns:p='u' xmlns:q='u' t='q:Foo'/>", kNever},
    {"attribute value normalisation", "<r a='x\ny'/>", "<r a='x y'/>", kAlways},
    {"character reference keeps a line break", "<r a='x&#10;y'/>", "<r a='x y'/>", kNever},
    {"attribute character references", "<r a='&lt;&#38;'/>", "<r a='&#60;&amp;'/>", kAlways},
    // Prolog.
    {"XML declaration", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r/>", "<r/>",
     kAlways},
    {"DOCTYPE", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", "<r/>", kAlways},
    {"encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>", "<r>\xC3\xA9</r>",
     kAlways},
    {"comments and PIs outside the root", "<!--a--><?p x?><r/><!--b-->", "<r/>", kAlways},
    // Text.
    {"comment splits text", "<x>foo<!--c-->bar</x>", "<x>foobar</x>", kAlways},
    {"CDATA merges with text", "<x>foo<![CDATA[bar]]></x>", "<x>foobar</x>", kAlways},
    {"processing instruction splits text", "<x>foo<?pi x?>bar</x>", "<x>foobar</x>", kAlways},
    {"whitespace-only text", "<x>\n</x>", "<x/>", kAlways},
    {"empty CDATA", "<x><![CDATA[]]></x>", "<x/>", kAlways},
    {"whitespace CDATA", "<x><![CDATA[ \t]]></x>", "<x></x>", kAlways},
    {"whitespace around a comment", "<x> <!--c-->\n</x>", "<x/>", kAlways},
    {"indentation", "<r>\n  <a>t</a>\n  <b/>\n</r>", "<r><a>t</a><b/></r>", kAlways},
    {"carriage return reference is whitespace", "<x>&#13;</x>", "<x/>", kAlways},
    {"no-break space is text", "<x>\xC2\xA0</x>", "<x/>", kNever},
    {"text is untrimmed", "<x> a</x>", "<x>a</x>", kNever},
    {"merged text keeps its space", "<x>a<!--c--> </x>", "<x>a </x>", kAlways},
    {"merged text against trimmed", "<x>a<!--c--> </x>", "<x>a</x>", kNever},
    {"changed text", "<x>abc</x>", "<x>abd</x>", kNever},
    {"character references", "<x>&amp;&#38;&#x26;</x>", "<x>&amp;&amp;&amp;</x>", kAlways},
    {"no Unicode normalisation", "<x>e\xCC\x81</x>", "<x>\xC3\xA9</x>", kNever},
    {"text split by an element is two values", "<x>ab<y/></x>", "<x>a<y/>b</x>", kNever},
    // Entities.
    {"internal entity", "<!DOCTYPE r [<!ENTITY e 'bar'>]><r>foo&e;</r>", "<r>foobar</r>", kAlways},
    {"internal entity with markup", "<!DOCTYPE r [<!ENTITY e '<b>x</b>'>]><r>a&e;c</r>",
     "<r>a<b>x</b>c</r>", kAlways},
    {"nested internal entities", "<!DOCTYPE r [<!ENTITY a 'x'><!ENTITY b '&a;-&a;'>]><r>&b;</r>",
     "<r>x-x</r>", kAlways},
    {"entity in an attribute", "<!DOCTYPE r [<!ENTITY e 'v'>]><r a='x&e;'/>", "<r a='xv'/>",
     kAlways},
    {"entity first in an attribute, then in content",
     "<!DOCTYPE r [<!ENTITY e 'v'>]><r a='&e;'>&e;<s>&e;</s></r>", "<r a='v'>v<s>v</s></r>",
     kAlways},
    {"whitespace-only entity", "<!DOCTYPE r [<!ENTITY s ' '>]><r>&s;<a/></r>", "<r><a/></r>",
     kAlways},
    {"undeclared entity with an external subset stays a reference",
     "<!DOCTYPE r SYSTEM 'none.dtd'><r>&u;</r>", "<!DOCTYPE r SYSTEM 'other.dtd'><r>&u;</r>",
     kAlways},
    {"a reference is not its name as text", "<!DOCTYPE r SYSTEM 'none.dtd'><r>&u;</r>",
     "<r>&amp;u;</r>", kNever},
};

class CompareCases : public ::testing::TestWithParam<Case> {};

TEST_P(CompareCases, AnswersForEachOptionSetting) {
  const Case& c = GetParam();
  const bool expected[] = {c.expect.ordered, c.expect.unordered, c.expect.ordered_no_prefix,
                           c.expect.unordered_no_prefix};
  // Bit 0 of i sets ignore_child_order and bit 1 sets ignore_prefixes. So i = 2 keeps order but
  // ignores prefixes, matching the third entry of expected.
  for (int i = 0; i < 4; ++i) {
    CompareOptions o;
    o.ignore_child_order = (i & 1) != 0;
    o.ignore_prefixes = (i & 2) != 0;
    SCOPED_TRACE("ignore_child_order=" + std::to_string(o.ignore_child_order) +
                 " ignore_prefixes=" + std::to_string(o.ignore_prefixes));
    const auto forward = CompareMemory(c.first, c.second, o);
    EXPECT_EQ(forward.equivalent, expected[i]) << forward.difference;
    // A non-equivalent result must name a difference, and an equivalent one must name none.
    EXPECT_EQ(forward.difference.empty(), forward.equivalent);
    // Equivalence must not depend on argument order, so each pair is also compared reversed.
    EXPECT_EQ(CompareMemory(c.second, c.first, o).equivalent, expected[i]) << "reversed";
  }
}

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'. For example, "sibling order" becomes "sibling_order". Case names must therefore
// stay distinct after this mapping.
INSTANTIATE_TEST_SUITE_P(Rules, CompareCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             // The cast to unsigned char keeps std::isalnum defined for bytes
                             // above 127.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// One pair that must differ, the order setting to use, and the exact first difference expected.
struct Location {
  const char* first;
  const char* second;
  bool ignore_order;
  const char* difference;
};

// Differences are given as paths. Each step uses the name as written with its prefix, [n] counts
// same-named siblings from 1, and @name and text() mark attributes and text. When order is
// ignored, the rec with id 1 is still matched to its counterpart in the second document. The
// difference is then reported inside it at the first document's position, rec[1].
TEST(XmlCompareLocation, NamesTheFirstDifference) {
  const Location cases[] = {
      {"<r/>", "<s/>", true, "/r: root element differs from /s"},
      {"<r><a x='1'/></r>", "<r><a x='2'/></r>", true, "/r/a/@x: attribute value differs"},
      {"<r><a x='1'/></r>", "<r><a/></r>", false, "/r/a/@x: attribute only in the first document"},
      {"<r><a/><b>t</b></r>", "<r><a/><b>u</b></r>", false, "/r/b/text(): text differs"},
      {"<r><a/></r>", "<r><a/><b/></r>", true, "/r/b: element only in the second document"},
      {"<r><a/><a/><b/></r>", "<r><a/><b/><b/></r>", true,
       "/r/a[2]: element only in the first document"},
      {"<r><a/><b/></r>", "<r><b/><a/></r>", false, "/r/a: the second document has b here"},
      {"<c><rec id='1'><v>1</v></rec><rec id='2'><v>2</v></rec></c>",
       "<c><rec id='2'><v>2</v></rec><rec id='1'><v>9</v></rec></c>", true,
       "/c/rec[1]/v/text(): text differs"},
      {"<p:c xmlns:p='u'><p:i n='1'>a</p:i><p:i n='2'>b<p:k/></p:i></p:c>",
       "<p:c xmlns:p='u'><p:i n='2'>b</p:i><p:i n='1'>a</p:i></p:c>", true,
       "/p:c/p:i[2]/p:k: element only in the first document"},
  };
  // Every case differs, so the result must never be equivalent and must carry exactly the expected
  // text.
  for (const Location& c : cases) {
    CompareOptions o;
    o.ignore_child_order = c.ignore_order;
    const auto r = CompareMemory(c.first, c.second, o);
    EXPECT_FALSE(r.equivalent) << c.first;
    EXPECT_EQ(r.difference, c.difference) << c.first << " / " << c.second;
  }
}

TEST(XmlCompareErrors, DocumentsThatAreNotWellFormedRaise) {
  // Each bad document goes first, against a well-formed "<r/>". The list covers empty input,
  // unclosed or mismatched tags, repeated attributes (also when two prefixes map to one URI), an
  // unbound prefix, an undeclared entity and two roots.
  const char* bad[] = {
      "",
      "<r>",
      "<r></s>",
      "<r a='1' a='2'/>",
      "<p:r/>",                                       // unbound prefix
      "<r xmlns:p='u' xmlns:q='u' p:a='1' q:a='2'/>",  // one attribute twice
      "<r>&undeclared;</r>",
      "<r/><r/>",
  };
  for (const char* doc : bad) {
    try {
      CompareMemory(doc, "<r/>", {});
      ADD_FAILURE() << "no error for " << doc;
    } catch (const XmlError& e) {
      EXPECT_EQ(e.kind(), XmlError::Kind::kNotWellFormed) << doc;
      // Each error must be of kind kNotWellFormed and carry a non-empty message.
      EXPECT_NE(std::string(e.what()), "") << doc;
    }
  }
}

TEST(XmlCompareErrors, EntityBombsAreRefusedQuickly) {
  // Ten levels, each entity referencing the previous one ten times. So l10 expands to 10^10 copies
  // of "ha", which is 2×10^10 characters.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 'ha'>";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  // The same bomb once in content and once in an attribute.
  const std::string in_content = laughs + "]><r>&l10;</r>";
  const std::string in_attribute = laughs + "]><r a='&l10;'/>";
  // One big entity referenced many times: quadratic rather than exponential.
  std::string quadratic = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'x') + "'>]><r>";
  for (int i = 0; i < 20000; ++i) quadratic += "&big;";
  quadratic += "</r>";
  // Each document must raise kNotWellFormed instead of being expanded.
  for (const std::string& bomb : {in_content, in_attribute, quadratic}) {
    try {
      CompareMemory(bomb, "<r/>", {});
      ADD_FAILURE() << "bomb accepted";
    } catch (const XmlError& e) {
      EXPECT_EQ(e.kind(), XmlError::Kind::kNotWellFormed);
    }
  }
}

using XmlCompareFiles = XmlFilesTest;

// A missing first file is not an error. It gives a non-equivalent result whose difference says the
// file does not exist.
TEST_F(XmlCompareFiles, AMissingFirstFileIsNotEquivalent) {
  const auto second = Write("b.xml", "<r/>");
  const auto r = CompareFiles(*fs, dir / "missing.xml", second, {});
  EXPECT_FALSE(r.equivalent);
  EXPECT_NE(r.difference.find("does not exist"), std::string::npos);
}

TEST_F(XmlCompareFiles, UnusableFilesRaise) {
  const auto good = Write("good.xml", "<r/>");
  const auto bad = Write("bad.xml", "<r>");
  // Returns the raised kind as an int, or -1 when the comparison raised nothing.
  auto kind_of = [&](const std::string& a, const std::string& b) {
    try {
      CompareFiles(*fs, a, b, {});
    } catch (const XmlError& e) {
      return static_cast<int>(e.kind());
    }
    return -1;
  };
  EXPECT_EQ(kind_of(good, dir / "missing.xml"), static_cast<int>(XmlError::Kind::kNotFound));
  // A folder given as the first file is kUnreadable, not kNotFound.
  EXPECT_EQ(kind_of(dir.path().string(), good), static_cast<int>(XmlError::Kind::kUnreadable));
  EXPECT_EQ(kind_of(bad, good), static_cast<int>(XmlError::Kind::kNotWellFormed));
  EXPECT_EQ(kind_of(good, bad), static_cast<int>(XmlError::Kind::kNotWellFormed));
  // A missing first file still has its baseline checked.
  EXPECT_EQ(kind_of(dir / "missing.xml", bad), static_cast<int>(XmlError::Kind::kNotWellFormed));
}

TEST_F(XmlCompareFiles, ExternalEntitiesAndDtdsAreNeverRead) {
  Write("secret.txt", "SECRET");
  // A reader of a FIFO without a writer blocks for ever: finishing proves nothing opened it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The secret.txt entity must stay unexpanded. The document then differs from the inlined text,
  // and the difference never shows the file's content.
  const auto xxe = Write("xxe.xml",
                         "<!DOCTYPE r [<!ENTITY e SYSTEM 'secret.txt'>]><r>&e;</r>");
  // Same entity name, but its system id is the FIFO. Any attempt to read it would block the test.
  const auto same_ref = Write("ref.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM 'pipe'>]><r>&e;</r>");
  const auto inlined = Write("inlined.xml", "<r>SECRET</r>");
  // Both the external subset and the parameter entity point at the FIFO. Equivalence with a plain
  // <r/> shows that neither is read nor needed.
  const auto dtd = Write("dtd.xml",
                         "<!DOCTYPE r SYSTEM 'pipe' [<!ENTITY % p SYSTEM 'pipe'> %p;]><r/>");
  // Both the ordered and the unordered comparison paths must leave external files unread.
  for (bool ignore_order : {false, true}) {
    CompareOptions o;
    o.ignore_child_order = ignore_order;
    const auto r = CompareFiles(*fs, xxe, inlined, o);
    EXPECT_FALSE(r.equivalent);
    EXPECT_EQ(r.difference.find("SECRET"), std::string::npos) << r.difference;
    // The reference compares by the entity's name.
    EXPECT_TRUE(CompareFiles(*fs, xxe, same_ref, o).equivalent);
    EXPECT_TRUE(CompareFiles(*fs, dtd, Write("plain.xml", "<r/>"), o).equivalent);
  }
}

TEST_F(XmlCompareFiles, LargeShuffledDocumentsAreEquivalentWhenOrderIsIgnored) {
  std::string a = "<c>";
  std::string b = "<c>";
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    a += "<rec id='" + std::to_string(i) + "'><v>" + std::to_string(i * 7) + "</v><w/></rec>";
    // With gcd(613, 2000) = 1, this maps i onto a permutation of 0..1999. For example 0, 1, 2, 3,
    // 4 give 0, 613, 1226, 1839, 452.
    const int j = (i * 613) % n;  // 613 is prime to 2000: a permutation
    // Each rec in b also lists w before v. So the ordered comparison fails at the very first rec,
    // whose id is 0 in both files.
    b += "<rec id='" + std::to_string(j) + "'><w/><v>" + std::to_string(j * 7) + "</v></rec>";
  }
  a += "</c>";
  b += "</c>";
  const auto fa = Write("a.xml", a);
  const auto fb = Write("b.xml", b);
  CompareOptions o;
  o.ignore_child_order = true;
  EXPECT_TRUE(CompareFiles(*fs, fa, fb, o).equivalent);
  // Default options keep child order.
  EXPECT_FALSE(CompareFiles(*fs, fa, fb, {}).equivalent);
}

}  // namespace
}  // namespace glimra::testing
