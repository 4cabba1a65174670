// What the guard's markup scanner lets libxml2 parse: the attribute cap seen
// through the comparer, with markup built to mislead a scanner of bytes.
#include "utilities/xml_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "utilities/xml_compare.h"

namespace glimra::testing {
namespace {

using xml::kMaxAttributes;

// ` a0="1" a1="1" …`, `n` of them, written with `equals` between name and value.
std::string Attributes(std::size_t n, const std::string& equals = "=") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += " a" + std::to_string(i) + equals + "'1'";
  return out;
}

// The same ASCII text as UTF-16LE with a byte-order mark.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(XmlGuard, StartTagsWithTooManyAttributesAreRefusedBeforeLibxml2ParsesThem) {
  const std::size_t cap = kMaxAttributes;
  const std::string over = "element <t> has more than " + std::to_string(cap) + " attributes";
  const std::string declared =
      "the document type declaration declares more than " + std::to_string(cap) + " attributes";
  struct Case {
    const char* what;
    std::string document;
    std::string error;  // empty: read whole
  } cases[] = {
      // A quoted value holding '>' and '=' neither ends the tag nor counts.
      {"the cap, one value holding > and =", "<r>\n<t v='x>y=z'" + Attributes(cap - 1) + "/></r>", ""},
      {"one more", "<r>\n<t v='x>y=z'" + Attributes(cap) + "/></r>", "first:2: " + over},
      {"'=' in a comment, CDATA and a processing instruction",
       "<r><!-- <t" + Attributes(cap + 1) + " --><![CDATA[<t" + Attributes(cap + 1) +
           "]]><?p <t" + Attributes(cap + 1) + "?></r>",
       ""},
      {"a quote in a comment of the DTD",
       "<!DOCTYPE r [<!-- it's --><!ENTITY e 'x'>]><r>&e;<t" + Attributes(cap + 1) + "/></r>",
       "first:1: " + over},
      {"defaults declared in the DTD",
       "<!DOCTYPE r [<!ATTLIST t" + [&] {
         std::string d;
         for (std::size_t i = 0; i <= cap; ++i) d += " a" + std::to_string(i) + " CDATA 'v'";
         return d;
       }() + ">]><r><t/></r>",
       "first:1: " + declared},
      {"an entity value with '=' as character references",
       "<!DOCTYPE r [<!ENTITY e \"<t" + Attributes(cap + 1, "&#61;") + "/>\">]><r>&e;</r>",
       "first:1: " + declared},
      {"UTF-16", Utf16("<r>\n<t" + Attributes(cap + 1) + "/></r>"), "first:2: " + over},
      {"an encoding whose markup is not ASCII",
       "<?xml version='1.0' encoding='UTF-7'?><r a+AD0-'1'/>",
       "first:1: encoding \"UTF-7\" is not accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      xml::CompareMemory(c.document, c.document, {});
      EXPECT_EQ(c.error, "");
    } catch (const xml::XmlError& e) {
      EXPECT_EQ(e.kind(), xml::XmlError::Kind::kNotWellFormed);
      EXPECT_NE(c.error, "") << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), c.error.empty() ? std::string::npos : 0u)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace glimra::testing
