/*
 * Tests xml::XsdValidator::Validate. It reads a document and a schema through a given
 * platform::FileSystem and returns a ValidationReport with an outcome, reason, source line, column
 * and url. When the schema itself is unusable it throws SchemaError of kind kNotLoaded or kRefused
 * instead. Outcomes are checked against the xmllint found on PATH. Unusable schemas must name
 * their cause on one line, and external entities, network imports and FIFOs must stay unopened.
 * The last test uses the BrokenReads file system to show that injected open and read failures
 * reach both CompareFiles and Validate.
 */
#include "utilities/xsd_validate.h"

#include "utilities/xml_compare.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>
#include <cerrno>
#include <memory>
#include <string>

#include "automation/error.h"
#include "platform/errors.h"
#include "tests/support/child_process.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/http_server.h"
#include "tests/support/isolated_call.h"
#include "tests/mqzelmorapi/utilities/xml_fixture.h"

namespace glimra::testing {
namespace {

using xml::SchemaError;
using xml::ValidationReport;
using xml::XsdValidator;
using Outcome = ValidationReport::Outcome;

// The shared schema: root r in urn:t holding one or more xs:int elements a.
constexpr const char* kSchema = kXmlSchema;

class XsdValidate : public XmlFilesTest {
 protected:
  // Validates a fixed document that fits kSchema, so any throw comes from the schema, and returns
  // the SchemaError kind. The reason must be non-empty and on one line. If the schema is accepted,
  // the failure is recorded and kRefused is returned.
  SchemaError::Kind SchemaFailure(const std::string& schema) {
    try {
      validator.Validate(*fs, Write("doc.xml", "<r xmlns='urn:t'><a>1</a></r>"), schema);
    } catch (const SchemaError& e) {
      EXPECT_FALSE(e.reason().empty());
      EXPECT_EQ(e.reason().find('\n'), std::string::npos);
      return e.kind();
    }
    ADD_FAILURE() << "schema accepted: " << schema;
    return SchemaError::Kind::kRefused;
  }

  // One validator per test, reused across its calls, so ASchemaIsCompiledAgainWhenItsFileChanges
  // can see a change take effect on the same validator.
  XsdValidator validator;
};

TEST_F(XsdValidate, ValidInvalidAndUnloadableDocuments) {
  const auto schema = Write("s.xsd", kSchema);
  EXPECT_EQ(validator.Validate(*fs, Write("ok.xml", "<r xmlns='urn:t'><a>1</a><a>2</a></r>"), schema).outcome,
            Outcome::kValid);
  // Internal entities are expanded before the value is checked.
  EXPECT_EQ(validator.Validate(*fs, Write("ent.xml", "<!DOCTYPE r [<!ENTITY e '7'>]><r xmlns='urn:t'><a>&e;</a></r>"),
                               schema).outcome,
            Outcome::kValid);

  const auto bad = Write("bad.xml", "<r xmlns='urn:t'>\n  <a>1</a>\n  <a>x</a>\n  <a>y</a>\n</r>\n");
  const auto report = validator.Validate(*fs, bad, schema);
  EXPECT_EQ(report.outcome, Outcome::kInvalid);
  // The first error only, on one line, with the line it stands on.
  EXPECT_NE(report.reason.find("'x'"), std::string::npos) << report.reason;
  EXPECT_EQ(report.reason.find('\n'), std::string::npos);
  EXPECT_EQ(report.source_text, "  <a>x</a>");
  EXPECT_GT(report.column, 0);
  EXPECT_EQ(report.url, bad);

  // A document that is not well-formed, a missing file and a folder all give kDocumentNotLoaded
  // with a reason, not an exception.
  for (const auto& doc : {Write("broken.xml", "<r xmlns='urn:t'><a>1</a>"), dir / "missing.xml",
                          dir.path().string()}) {
    const auto r = validator.Validate(*fs, doc, schema);
    EXPECT_EQ(r.outcome, Outcome::kDocumentNotLoaded) << doc;
    EXPECT_FALSE(r.reason.empty());
  }
  // Not well-formed after an invalid part: the document did not load.
  EXPECT_EQ(validator.Validate(*fs, Write("late.xml", "<r xmlns='urn:t'><a>x</a><a>1</b></r>"), schema).outcome,
            Outcome::kDocumentNotLoaded);
}

// xmllint from the PATH: the reference the outcomes are held against.
std::string Xmllint() {
  // Searches PATH entries in order for an executable named xmllint, falling back to /usr/bin and
  // /bin when PATH is unset. It returns an empty string when nothing is found.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "xmllint";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::string();
}

// What `xmllint --noout --nonet --schema` says of a pair, in the validator's
// words: its exit 0 is valid, 3 and 4 invalid, 1 a document that did not
// load, 5 a schema that did not compile (given here as -1).
int XmllintVerdict(const std::string& xmllint, const std::string& schema,
                   const std::string& document, const std::string& scratch) {
  // --nonet keeps xmllint off the network as well. Its output goes to files in scratch so it stays
  // out of the test log.
  ChildProcess child({xmllint, "--noout", "--nonet", "--schema", schema, document}, {},
                     scratch + "/xmllint.out", scratch + "/xmllint.err");
  switch (child.Wait()) {
    case 0: return static_cast<int>(Outcome::kValid);
    case 3:
    case 4: return static_cast<int>(Outcome::kInvalid);
    case 1: return static_cast<int>(Outcome::kDocumentNotLoaded);
    case 5: return -1;
    // Any other exit code gives -2.
    default: return -2;
  }
}

// A schema without a targetNamespace declares elements in no namespace; such a
// schema is the commonest kind outside large standards. Each pair is held
// against xmllint, which is the behaviour users compare with.
TEST_F(XsdValidate, OutcomesAgreeWithXmllintWithAndWithoutATargetNamespace) {
  // The test fails, rather than being skipped, when xmllint is absent.
  const std::string xmllint = Xmllint();
  ASSERT_FALSE(xmllint.empty()) << "xmllint not on the PATH (Debian package libxml2-utils)";
  const std::string no_namespace =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
      "<xs:element name='r'><xs:complexType><xs:sequence>"
      "<xs:element name='a' type='xs:int' maxOccurs='unbounded'/>"
      "</xs:sequence><xs:attribute name='v' type='xs:boolean'/></xs:complexType></xs:element>"
      "</xs:schema>";
  // Includes a no-namespace part: it takes on the includer's namespace (chameleon).
  Write("part.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:simpleType name='small'><xs:restriction base='xs:int'><xs:maxInclusive value='9'/>"
        "</xs:restriction></xs:simpleType></xs:schema>");
  // part.xsd has no target namespace, so its type small (xs:int up to 9) takes on urn:t through
  // the include. So 9 is valid and 10 is invalid.
  const std::string chameleon =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' "
      "xmlns='urn:t' elementFormDefault='qualified'><xs:include schemaLocation='part.xsd'/>"
      "<xs:element name='r'><xs:complexType><xs:sequence>"
      "<xs:element name='a' type='small' maxOccurs='unbounded'/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  // Imports a no-namespace schema into a namespaced one.
  Write("plain.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:element name='x' type='xs:int'/></xs:schema>");
  // Without elementFormDefault, the imported x has no namespace and must appear unqualified under
  // t:r. So <x> is valid and <t:x> is invalid.
  const std::string importing_plain =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t'>"
      "<xs:import schemaLocation='plain.xsd'/>"
      "<xs:element name='r'><xs:complexType><xs:sequence><xs:element ref='x'/>"
      "</xs:sequence></xs:complexType></xs:element></xs:schema>";
  struct Case {
    const char* name;
    std::string schema;
    const char* document;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"no namespace, valid", no_namespace, "<r v='true'><a>1</a><a>2</a></r>", Outcome::kValid},
      {"no namespace, bad value", no_namespace, "<r><a>x</a></r>", Outcome::kInvalid},
      {"no namespace, bad attribute", no_namespace, "<r v='maybe'><a>1</a></r>", Outcome::kInvalid},
      {"no namespace, unknown child", no_namespace, "<r><a>1</a><b/></r>", Outcome::kInvalid},
      {"no namespace, namespaced document", no_namespace, "<r xmlns='urn:t'><a>1</a></r>",
       Outcome::kInvalid},
      {"no namespace, namespaced child", no_namespace, "<r><a xmlns='urn:t'>1</a></r>",
       Outcome::kInvalid},
      {"no namespace, broken document", no_namespace, "<r><a>1</a>", Outcome::kDocumentNotLoaded},
      {"namespace, valid", kSchema, "<r xmlns='urn:t'><a>1</a></r>", Outcome::kValid},
      {"namespace, bad value", kSchema, "<r xmlns='urn:t'><a>x</a></r>", Outcome::kInvalid},
      {"namespace, document without one", kSchema, "<r><a>1</a></r>", Outcome::kInvalid},
      {"namespace, another one", kSchema, "<r xmlns='urn:u'><a>1</a></r>", Outcome::kInvalid},
      {"chameleon include, valid", chameleon, "<r xmlns='urn:t'><a>9</a></r>", Outcome::kValid},
      {"chameleon include, too big", chameleon, "<r xmlns='urn:t'><a>10</a></r>", Outcome::kInvalid},
      {"plain import, valid", importing_plain, "<t:r xmlns:t='urn:t'><x>4</x></t:r>",
       Outcome::kValid},
      {"plain import, namespaced child", importing_plain,
       "<t:r xmlns:t='urn:t'><t:x>4</t:x></t:r>", Outcome::kInvalid},
  };
  // n gives each case its own schema and document files. The relative schemaLocation values find
  // part.xsd and plain.xsd in the same folder.
  int n = 0;
  for (const auto& c : cases) {
    const std::string schema = Write("case" + std::to_string(n) + ".xsd", c.schema);
    const std::string doc = Write("case" + std::to_string(n) + ".xml", c.document);
    ++n;
    const auto report = validator.Validate(*fs, doc, schema);
    EXPECT_EQ(report.outcome, c.expected) << c.name << ": " << report.reason;
    // The validator must agree with xmllint as well as with the expected outcome. A schema xmllint
    // could not compile gives -1.
    EXPECT_EQ(static_cast<int>(report.outcome), XmllintVerdict(xmllint, schema, doc, dir.path()))
        << c.name << ": " << report.reason;
    if (report.outcome == Outcome::kInvalid) {
      EXPECT_FALSE(report.reason.empty()) << c.name;
    }
  }
}

// A schema that cannot be used says why: the file and its error, the parser's
// words, or the compiler's first error with where it stands, after the
// import it had to skip.
TEST_F(XsdValidate, AnUnusableSchemaNamesItsCause) {
  // Returns the SchemaError reason, or the word "accepted" when the schema was used.
  auto reason_of = [&](const std::string& schema) {
    try {
      validator.Validate(*fs, Write("doc.xml", "<r/>"), schema);
    } catch (const SchemaError& e) {
      return e.reason();
    }
    return std::string("accepted");
  };
  const std::string missing = dir / "missing.xsd";
  // A schema that cannot be opened gives its path followed by the system message for the errno.
  EXPECT_EQ(reason_of(missing), missing + ": " + std::strerror(ENOENT));
  const std::string broken_reason =
      reason_of(Write("broken.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                    "<xs:element name='r'></xs:schema>"));
  EXPECT_NE(broken_reason.find("mismatch"), std::string::npos) << broken_reason;
  const auto wrong = Write("wrong.xsd",
                           "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
                           "<xs:element name='r' type='xs:nothing'/></xs:schema>");
  const std::string wrong_reason = reason_of(wrong);
  EXPECT_TRUE(wrong_reason.starts_with(wrong + ":2: ")) << wrong_reason;
  EXPECT_NE(wrong_reason.find("nothing' does not resolve"), std::string::npos) << wrong_reason;
  // Builds a schema in urn:t that imports urn:m from location and references m:x. It therefore
  // compiles only if the import loads.
  auto importing = [&](const std::string& name, const std::string& location) {
    return Write(name,
                 "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
                 "targetNamespace='urn:t' xmlns:m='urn:m'>"
                 "<xs:import namespace='urn:m' schemaLocation='" + location + "'/>"
                 "<xs:element name='r'><xs:complexType><xs:sequence>"
                 "<xs:element ref='m:x'/></xs:sequence></xs:complexType></xs:element>"
                 "</xs:schema>");
  };
  // An import from the network is refused, and the reason says which.
  const auto from_network = importing("net.xsd", "http://127.0.0.1:9/m.xsd");
  const std::string network_reason = reason_of(from_network);
  EXPECT_TRUE(network_reason.starts_with(from_network + ":1: ")) << network_reason;
  EXPECT_NE(network_reason.find("'http://127.0.0.1:9/m.xsd'"), std::string::npos) << network_reason;
  // A local import that is not there is skipped; that comes first, as it is
  // why the name does not resolve.
  const auto missing_import = importing("gone.xsd", "nothere.xsd");
  // The skipped-import warning must precede "Then: ", with the unresolved m:x error after it.
  const std::string skipped_reason = reason_of(missing_import);
  EXPECT_TRUE(skipped_reason.starts_with(missing_import + ":1: ")) << skipped_reason;
  EXPECT_NE(skipped_reason.find("nothere.xsd'. Skipping the import"), std::string::npos) << skipped_reason;
  EXPECT_LT(skipped_reason.find("Skipping the import"), skipped_reason.find("Then: ")) << skipped_reason;
  EXPECT_NE(skipped_reason.find("does not resolve"), std::string::npos) << skipped_reason;
  // An import that is not well-formed: its own error comes first, with its place.
  const std::string part = Write("part.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n<oops></xs:schema>");
  const std::string broken_import_reason = reason_of(importing("uses-part.xsd", "part.xsd"));
  EXPECT_TRUE(broken_import_reason.starts_with(part + ":2: ")) << broken_import_reason;
  EXPECT_LT(broken_import_reason.find("mismatch"), broken_import_reason.find("Then: "))
      << broken_import_reason;
  EXPECT_NE(broken_import_reason.find("Failed to parse the XML resource"), std::string::npos)
      << broken_import_reason;
}

TEST_F(XsdValidate, SourceTextOfAVeryLongLineIsAWindowAroundTheError) {
  std::string doc = "<r xmlns='urn:t'>";
  // 5000 valid elements of 8 characters each put about 40000 characters on one line before the
  // error. The reported source text must stay within 1024 characters and still contain the bad
  // value.
  for (int i = 0; i < 5000; ++i) doc += "<a>1</a>";
  doc += "<a>oops</a></r>";
  const auto report = validator.Validate(*fs, Write("long.xml", doc), Write("s.xsd", kSchema));
  ASSERT_EQ(report.outcome, Outcome::kInvalid);
  EXPECT_LE(report.source_text.size(), 1024u);
  EXPECT_NE(report.source_text.find("oops"), std::string::npos);
}

TEST_F(XsdValidate, UnusableSchemas) {
  // A missing or truncated file is kNotLoaded. A schema that parses but names an unknown type is
  // kRefused.
  EXPECT_EQ(SchemaFailure(dir / "missing.xsd"), SchemaError::Kind::kNotLoaded);
  EXPECT_EQ(SchemaFailure(Write("broken.xsd", "<xs:schema")), SchemaError::Kind::kNotLoaded);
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
    // Replaces the 8 characters of "LOCATION" with the given schemaLocation.
    s.replace(s.find("LOCATION"), 8, location);
    return s;
  };
  const auto doc = Write("doc.xml", "<t:r xmlns:t='urn:t' xmlns:m='urn:m'><m:x>5</m:x></t:r>");
  EXPECT_EQ(validator.Validate(*fs, doc, Write("local.xsd", with("meta.xsd"))).outcome, Outcome::kValid);

  HttpServer http;
  std::atomic<int> requests{0};
  // Any path is answered with a usable schema and counted. A refusal therefore cannot come from a
  // failed fetch.
  http.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:m'>"
                    "<xs:element name='x'/></xs:schema>",
                    "application/xml");
  });
  http.Start();
  EXPECT_EQ(SchemaFailure(Write("net.xsd", with(http.Url("/meta.xsd")))), SchemaError::Kind::kRefused);
  // No request may reach the server: the network import is refused before connecting.
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(XsdValidate, ExternalEntitiesAreNeverRead) {
  // Opening a FIFO without a writer blocks: finishing proves nothing opened it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto schema = Write("s.xsd", kSchema);
  // The entity names the FIFO, which must stay unread. The document must not come out valid.
  const auto report = validator.Validate(*fs, 
      Write("xxe.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM 'pipe'>]><r xmlns='urn:t'><a>&e;</a></r>"), schema);
  EXPECT_NE(report.outcome, Outcome::kValid);
  // A DOCTYPE whose external subset is the FIFO is ignored entirely, so the document validates.
  EXPECT_EQ(validator.Validate(*fs, Write("dtd.xml", "<!DOCTYPE r SYSTEM 'pipe'><r xmlns='urn:t'><a>1</a></r>"),
                               schema).outcome,
            Outcome::kValid);
  // Nor in a schema, or one it imports.
  Write("evil.xsd",
        "<!DOCTYPE xs:schema [<!ENTITY e SYSTEM 'pipe'>]>"
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:m'>"
        "<xs:element name='x' fixed='&e;'/></xs:schema>");
  // An external entity in the schema itself is kNotLoaded. When the same schema is imported, m:x
  // stays unknown and the importer is kRefused.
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
  // RunIsolated runs the call in a copy of the test. A run ended for waiting comes back empty and
  // becomes -1.
  auto failure = [&](const std::string& schema) {
    return RunIsolated([&] { return static_cast<int>(SchemaFailure(schema)); }).value_or(-1);
  };
  EXPECT_EQ(failure(pipe), static_cast<int>(SchemaError::Kind::kNotLoaded));
  EXPECT_EQ(failure(importing), static_cast<int>(SchemaError::Kind::kRefused));  // m:x unknown
  EXPECT_EQ(RunIsolated([&] {
              // A FIFO given as the document must give kDocumentNotLoaded without blocking.
              return static_cast<int>(validator.Validate(*fs, pipe, Write("s.xsd", kSchema)).outcome);
            }).value_or(-1),
            static_cast<int>(Outcome::kDocumentNotLoaded));
}

TEST_F(XsdValidate, ASchemaIsCompiledAgainWhenItsFileChanges) {
  const auto schema = Write("s.xsd", kSchema);
  const auto doc = Write("doc.xml", "<r xmlns='urn:t'><a>x</a></r>");
  EXPECT_EQ(validator.Validate(*fs, doc, schema).outcome, Outcome::kInvalid);
  std::string loose = kSchema;
  // Loosening a from xs:int to xs:string makes "x" valid, so the second outcome shows whether the
  // new schema was used.
  loose.replace(loose.find("xs:int"), 6, "xs:string");
  Write("s.xsd", loose);
  // The access time is left unchanged and the modification time is set to a fixed value. This
  // guarantees it differs from the first write even if both writes fell in the same clock tick.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, schema.c_str(), later, 0), 0);
  EXPECT_EQ(validator.Validate(*fs, doc, schema).outcome, Outcome::kValid);
}


// A file system whose reads of some files fail with an I/O error after the
// first bytes, and whose opening of another is refused.
class BrokenReads final : public ForwardingFileSystem {
 public:
  // unreadable lists exact paths whose reads fail after the first bytes. unopenable is the one
  // path whose opening is refused with EACCES.
  BrokenReads(std::shared_ptr<platform::FileSystem> target, std::vector<std::string> unreadable,
              std::string unopenable)
      : ForwardingFileSystem(std::move(target)),
        unreadable_(std::move(unreadable)),
        unopenable_(std::move(unopenable)) {}

  // Refuses the unopenable path and returns any failed forward as it came. Files in unreadable_
  // are wrapped in FailingFile; all others are passed through unchanged.
  std::unique_ptr<platform::InputFile> TryOpenForReading(std::string_view path,
                                                         int& error) const override {
    if (path == unopenable_) {
      error = EACCES;
      return nullptr;
    }
    auto file = ForwardingFileSystem::TryOpenForReading(path, error);
    // Paths are matched as exact strings, so the caller must pass them in the same form Write
    // returned.
    if (file == nullptr || std::find(unreadable_.begin(), unreadable_.end(), path) == unreadable_.end()) {
      return file;
    }
    return std::make_unique<FailingFile>(std::move(file), std::string(path));
  }

 private:
  // Reports the real size, so a reader expects more data after its first short read and reads
  // again.
  class FailingFile final : public platform::InputFile {
   public:
    FailingFile(std::unique_ptr<platform::InputFile> file, std::string path)
        : file_(std::move(file)), path_(std::move(path)) {}
    std::uint64_t Size() const override { return file_->Size(); }
    std::size_t Read(char* buffer, std::size_t n) override {
      // The post-increment lets only the first call through. It returns at most 8 bytes, and every
      // later call raises EIO for the path.
      if (reads_++ > 0) platform::RaiseErrno(EIO, platform::Operand::File, path_);
      return file_->Read(buffer, std::min<std::size_t>(n, 8));
    }

   private:
    std::unique_ptr<platform::InputFile> file_;
    std::string path_;
    int reads_ = 0;
  };

  std::vector<std::string> unreadable_;
  std::string unopenable_;
};

// The library reads every file through the file system it is given: a read
// that fails there is that failure (compare: raised as it came; validate: the
// document or schema did not load, for its reason), and a refused open is the
// file's error with its errno.
TEST_F(XmlFilesTest, FailuresOfTheFileSystemReachCompareAndValidate) {
  const auto good = Write("good.xml", "<r xmlns='urn:t'><a>1</a></r>");
  const auto schema = Write("s.xsd", kSchema);
  // broken.xml is itself valid against kSchema. Its failures come only from BrokenReads.
  const auto broken = Write("broken.xml", "<r xmlns='urn:t'><a>1</a><a>2</a></r>");
  const auto broken_schema = Write("broken.xsd", kSchema);
  const auto locked = Write("locked.xml", "<r/>");
  // Builds the exact description RaiseErrno gives for EIO on a path, to compare with what reached
  // the caller.
  auto io_error = [](const std::string& path) {
    try {
      platform::RaiseErrno(EIO, platform::Operand::File, path);
    } catch (const automation::AutomationError& e) {
      return e.description();
    }
    return std::string();
  };
  // Forwards to the fixture's real file system; only the named paths are altered.
  BrokenReads broken_fs(fs, {broken, broken_schema}, locked);

  // The read error must reach the caller unchanged as AutomationError number 75, whichever side
  // holds the broken file.
  for (const auto& [first, second] : {std::pair{good, broken}, std::pair{broken, good}}) {
    try {
      xml::CompareFiles(broken_fs, first, second, {});
      ADD_FAILURE() << "no error for " << first << " / " << second;
    } catch (const automation::AutomationError& e) {
      EXPECT_EQ(e.number(), 75);
      EXPECT_EQ(e.description(), io_error(broken));
    }
  }
  // A refused open is an XmlError of kind kUnreadable that keeps the errno and the path.
  try {
    xml::CompareFiles(broken_fs, good, locked, {});
    ADD_FAILURE() << "no error for " << locked;
  } catch (const xml::XmlError& e) {
    EXPECT_EQ(e.kind(), xml::XmlError::Kind::kUnreadable);
    EXPECT_EQ(e.os_error(), EACCES);
    EXPECT_EQ(e.path(), locked);
  }
  // The same files read straight are fine.
  EXPECT_TRUE(xml::CompareFiles(*fs, broken, broken, {}).equivalent);

  XsdValidator validator;
  // Through the real file system the document is valid, so the later outcomes come from
  // BrokenReads alone.
  ASSERT_EQ(validator.Validate(*fs, broken, schema).outcome, Outcome::kValid);
  auto report = validator.Validate(broken_fs, broken, schema);
  EXPECT_EQ(report.outcome, Outcome::kDocumentNotLoaded);
  EXPECT_EQ(report.reason, io_error(broken));
  report = validator.Validate(broken_fs, locked, schema);
  EXPECT_EQ(report.outcome, Outcome::kDocumentNotLoaded);
  // A refused open gives the path followed by the system message for EACCES.
  EXPECT_EQ(report.reason, locked + ": " + std::strerror(EACCES));
  try {
    // A schema whose read fails is kNotLoaded, and its reason is the EIO description.
    validator.Validate(broken_fs, good, broken_schema);
    ADD_FAILURE() << "schema accepted";
  } catch (const SchemaError& e) {
    EXPECT_EQ(e.kind(), SchemaError::Kind::kNotLoaded);
    EXPECT_EQ(e.reason(), io_error(broken_schema));
  }
}

}  // namespace
}  // namespace glimra::testing
