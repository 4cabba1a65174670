#include "mqzelmorapi/utilities/xsd_validate.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/isolated_call.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {
namespace {

using xml::SchemaError;
using xml::ValidationReport;
using xml::XsdValidator;
using Outcome = ValidationReport::Outcome;

constexpr const char* kSchema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:t" xmlns="urn:t" elementFormDefault="qualified">
  <xs:element name="r"><xs:complexType><xs:sequence>
    <xs:element name="a" type="xs:int" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

class XsdValidate : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    WriteFile(dir / name, content);
    return dir / name;
  }
  SchemaError::Kind SchemaFailure(const std::string& schema) {
    try {
      validator.Validate(Write("doc.xml", "<r xmlns='urn:t'><a>1</a></r>"), schema);
    } catch (const SchemaError& e) {
      EXPECT_FALSE(e.reason().empty());
      EXPECT_EQ(e.reason().find('\n'), std::string::npos);
      return e.kind();
    }
    ADD_FAILURE() << "schema accepted: " << schema;
    return SchemaError::Kind::kRefused;
  }

  TempDir dir;
  XsdValidator validator;
};

TEST_F(XsdValidate, ValidInvalidAndUnloadableDocuments) {
  const auto schema = Write("s.xsd", kSchema);
  EXPECT_EQ(validator.Validate(Write("ok.xml", "<r xmlns='urn:t'><a>1</a><a>2</a></r>"), schema).outcome,
            Outcome::kValid);
  // Internal entities are expanded before the value is checked.
  EXPECT_EQ(validator.Validate(Write("ent.xml", "<!DOCTYPE r [<!ENTITY e '7'>]><r xmlns='urn:t'><a>&e;</a></r>"),
                               schema).outcome,
            Outcome::kValid);

  const auto bad = Write("bad.xml", "<r xmlns='urn:t'>\n  <a>1</a>\n  <a>x</a>\n  <a>y</a>\n</r>\n");
  const auto report = validator.Validate(bad, schema);
  EXPECT_EQ(report.outcome, Outcome::kInvalid);
  // The first error only, on one line, with the line it stands on.
  EXPECT_NE(report.reason.find("'x'"), std::string::npos) << report.reason;
  EXPECT_EQ(report.reason.find('\n'), std::string::npos);
  EXPECT_EQ(report.source_text, "  <a>x</a>");
  EXPECT_GT(report.column, 0);
  EXPECT_EQ(report.url, bad);

  for (const auto& doc : {Write("broken.xml", "<r xmlns='urn:t'><a>1</a>"), dir / "missing.xml",
                          dir.path().string()}) {
    const auto r = validator.Validate(doc, schema);
    EXPECT_EQ(r.outcome, Outcome::kDocumentNotLoaded) << doc;
    EXPECT_FALSE(r.reason.empty());
  }
  // Not well-formed after an invalid part: the document did not load.
  EXPECT_EQ(validator.Validate(Write("late.xml", "<r xmlns='urn:t'><a>x</a><a>1</b></r>"), schema).outcome,
            Outcome::kDocumentNotLoaded);
}

TEST_F(XsdValidate, SourceTextOfAVeryLongLineIsAWindowAroundTheError) {
  std::string doc = "<r xmlns='urn:t'>";
  for (int i = 0; i < 5000; ++i) doc += "<a>1</a>";
  doc += "<a>oops</a></r>";
  const auto report = validator.Validate(Write("long.xml", doc), Write("s.xsd", kSchema));
  ASSERT_EQ(report.outcome, Outcome::kInvalid);
  EXPECT_LE(report.source_text.size(), 1024u);
  EXPECT_NE(report.source_text.find("oops"), std::string::npos);
}

TEST_F(XsdValidate, UnusableSchemas) {
  EXPECT_EQ(SchemaFailure(dir / "missing.xsd"), SchemaError::Kind::kNotLoaded);
  EXPECT_EQ(SchemaFailure(Write("broken.xsd", "<xs:schema")), SchemaError::Kind::kNotLoaded);
  EXPECT_EQ(SchemaFailure(Write("nons.xsd",
                                "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:element name='r'/></xs:schema>")),
            SchemaError::Kind::kNoTargetNamespace);
  EXPECT_EQ(SchemaFailure(Write("wrong.xsd",
                                "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                                "targetNamespace='urn:t'><xs:element name='r' type='xs:nothing'/>"
                                "</xs:schema>")),
            SchemaError::Kind::kRefused);
}

TEST_F(XsdValidate, ImportsLocalSchemasButNeverTheNetwork) {
  Write("meta.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:m'>"
        "<xs:element name='x' type='xs:int'/></xs:schema>");
  const std::string importing =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' "
      "xmlns:m='urn:m'><xs:import namespace='urn:m' schemaLocation='LOCATION'/>"
      "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='m:x'/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  auto with = [&](const std::string& location) {
    std::string s = importing;
    s.replace(s.find("LOCATION"), 8, location);
    return s;
  };
  const auto doc = Write("doc.xml", "<t:r xmlns:t='urn:t' xmlns:m='urn:m'><m:x>5</m:x></t:r>");
  EXPECT_EQ(validator.Validate(doc, Write("local.xsd", with("meta.xsd"))).outcome, Outcome::kValid);

  HttpServer http;
  std::atomic<int> requests{0};
  http.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:m'>"
                    "<xs:element name='x'/></xs:schema>",
                    "application/xml");
  });
  http.Start();
  EXPECT_EQ(SchemaFailure(Write("net.xsd", with(http.Url("/meta.xsd")))), SchemaError::Kind::kRefused);
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(XsdValidate, ExternalEntitiesAreNeverRead) {
  // Opening a FIFO without a writer blocks: finishing proves nothing opened it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto schema = Write("s.xsd", kSchema);
  const auto report = validator.Validate(
      Write("xxe.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM 'pipe'>]><r xmlns='urn:t'><a>&e;</a></r>"), schema);
  EXPECT_NE(report.outcome, Outcome::kValid);
  EXPECT_EQ(validator.Validate(Write("dtd.xml", "<!DOCTYPE r SYSTEM 'pipe'><r xmlns='urn:t'><a>1</a></r>"),
                               schema).outcome,
            Outcome::kValid);
  // Nor in a schema, or one it imports.
  Write("evil.xsd",
        "<!DOCTYPE xs:schema [<!ENTITY e SYSTEM 'pipe'>]>"
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:m'>"
        "<xs:element name='x' fixed='&e;'/></xs:schema>");
  EXPECT_EQ(SchemaFailure(dir / "evil.xsd"), SchemaError::Kind::kNotLoaded);
  EXPECT_EQ(SchemaFailure(Write("imp.xsd",
                                "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                                "targetNamespace='urn:t' xmlns:m='urn:m'>"
                                "<xs:import namespace='urn:m' schemaLocation='evil.xsd'/>"
                                "<xs:element name='r'><xs:complexType><xs:sequence>"
                                "<xs:element ref='m:x'/></xs:sequence></xs:complexType></xs:element>"
                                "</xs:schema>")),
            SchemaError::Kind::kRefused);
}

// Opening a FIFO waits for its other end: a schema that imports one, or a
// FIFO as the schema or the document, is refused in a copy of the test that
// is ended if it waits.
TEST_F(XsdValidate, AFifoIsNoDocumentNorSchema) {
  const std::string pipe = dir / "pipe.xsd";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto doc = Write("doc.xml", "<r xmlns='urn:t'><a>1</a></r>");
  const auto importing = Write("imp.xsd",
                               "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                               "targetNamespace='urn:t' xmlns:m='urn:m'>"
                               "<xs:import namespace='urn:m' schemaLocation='pipe.xsd'/>"
                               "<xs:element name='r'><xs:complexType><xs:sequence>"
                               "<xs:element ref='m:x'/></xs:sequence></xs:complexType></xs:element>"
                               "</xs:schema>");
  auto failure = [&](const std::string& schema) {
    return RunIsolated([&] { return static_cast<int>(SchemaFailure(schema)); }).value_or(-1);
  };
  EXPECT_EQ(failure(pipe), static_cast<int>(SchemaError::Kind::kNotLoaded));
  EXPECT_EQ(failure(importing), static_cast<int>(SchemaError::Kind::kRefused));  // m:x unknown
  EXPECT_EQ(RunIsolated([&] {
              return static_cast<int>(validator.Validate(pipe, Write("s.xsd", kSchema)).outcome);
            }).value_or(-1),
            static_cast<int>(Outcome::kDocumentNotLoaded));
}

TEST_F(XsdValidate, ASchemaIsCompiledAgainWhenItsFileChanges) {
  const auto schema = Write("s.xsd", kSchema);
  const auto doc = Write("doc.xml", "<r xmlns='urn:t'><a>x</a></r>");
  EXPECT_EQ(validator.Validate(doc, schema).outcome, Outcome::kInvalid);
  std::string loose = kSchema;
  loose.replace(loose.find("xs:int"), 6, "xs:string");
  Write("s.xsd", loose);
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, schema.c_str(), later, 0), 0);
  EXPECT_EQ(validator.Validate(doc, schema).outcome, Outcome::kValid);
}

}  // namespace
}  // namespace glimra::testing
