// GlimraXMLCompare and GlimraXSDValidate end to end: calls by name on a real
// object, files in its profile folder, rows read back from its results database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "automation/error.h"
#include "results/junit.h"
#include "platform/posix/posix_file_system.h"
#include "tests/mqzelmorapi/registration/results_fixture.h"
#include "tests/mqzelmorapi/utilities/xml_fixture.h"
#include "tests/support/isolated_call.h"

namespace glimra::testing {
namespace {

using automation::Variant;

// The shared schema expects r in urn:t with an element a whose value the schema restricts, so "1"
// passes and "x" fails.
constexpr const char* kSchema = kXmlSchema;

class XmlChecksTest : public ResultsTest {
 protected:
  // Each test starts from a database-backed object with a context already initialised. The build
  // and environment come back in upper case in the log rows, for example "B 7.1".
  void SetUp() override {
    object = NewObjectWithDatabase();
    Variant build = "b 7.1", suite = "nightly", script = "s.vbs", env = "staging", config = "1";
    ASSERT_EQ(object->config().InitialiseTest(build, suite, script, env, config), "OK");
  }

  std::string Write(const std::string& name, const std::string& content) {
    return WriteDocument(profile.path(), name, content);
  }

  // Calls by name, so omitted optionals take the member table's defaults.
  int Call(const char* method, std::vector<Variant> args) {
    return automation::Invoke(*object, method, automation::CallKind::MethodOrGet, args).ToInt16();
  }
  // The options follow the test case as the sixth and seventh arguments. Leaving them out tests
  // the defaults.
  int Compare(const std::string& a, const std::string& b, std::vector<Variant> options = {},
              Variant test_case = 0) {
    std::vector<Variant> args{a, b, "script", 3, test_case};
    args.insert(args.end(), options.begin(), options.end());
    return Call("GlimraXMLCompare", args);
  }
  int Validate(const std::string& xml, const std::string& xsd, Variant test_case = 0) {
    return Call("GlimraXSDValidate", {xml, xsd, "script", 3, test_case});
  }

  // The row with the highest REGID is the newest registration. With no rows, an empty map is
  // returned, so lookups give empty strings.
  std::map<std::string, std::string> LastLog() {
    auto rows = Rows("SELECT * FROM SYS_REGLOG ORDER BY REGID DESC");
    return rows.empty() ? std::map<std::string, std::string>{} : AsMap(rows, 0);
  }

  std::unique_ptr<zelmor::GlimraTest> object;
};

// The first option forgives a different order of elements, and the second forgives a different
// prefix for the same namespace URI.
TEST_F(XmlChecksTest, OptionsAreOnOnlyWhenTheyEqualOne) {
  const auto a = Write("a.xml", "<p:r xmlns:p='u'><p:x/><p:y/></p:r>");
  const auto shuffled = Write("b.xml", "<p:r xmlns:p='u'><p:y/><p:x/></p:r>");
  const auto prefixed = Write("c.xml", "<q:r xmlns:q='u'><q:x/><q:y/></q:r>");
  EXPECT_EQ(Compare(a, shuffled), 1);  // both options omitted: on
  EXPECT_EQ(Compare(a, prefixed), 1);
  // The integers 0 and 2, the boolean true and the text "x" all leave the option off, because they
  // are not equal to 1.
  for (Variant off : {Variant(0), Variant(2), Variant(true), Variant("x")}) {
    EXPECT_EQ(Compare(a, shuffled, {off, 1}), 0) << off.ToString();
    EXPECT_EQ(Compare(a, prefixed, {1, off}), 0) << off.ToString();
  }
  // The text "1" and the double 1.0 both equal 1, so they turn the options on.
  EXPECT_EQ(Compare(a, shuffled, {"1", 0}), 1);
  EXPECT_EQ(Compare(a, prefixed, {0, 1.0}), 1);
}

TEST_F(XmlChecksTest, EachCallRegistersOneRow) {
  const auto a = Write("a.xml", "<r><x>1</x></r>");
  const auto b = Write("b.xml", "<r><x>2</x></r>");
  EXPECT_EQ(Compare(a, a, {}, 12), 1);
  auto log = LastLog();
  EXPECT_EQ(Count("SYS_REGLOG"), 1);
  // Three parts joined by CRLF: "Compared: ", the first path, " To >> ", the second path.
  EXPECT_EQ(log["LOG"], "Compared: " + a + "\r\n To >> \r\n" + a);
  EXPECT_EQ(log["SCRIPTNAME"], "GlimraXMLCompare");
  EXPECT_EQ(log["RESULT"], "PASS");
  EXPECT_EQ(log["EXT"], "XML");
  EXPECT_EQ(log["LOGTYPE"], "2");
  EXPECT_EQ(log["CONFIGID"], "1");
  // The build and environment come back upper-cased, while the suite name in RUNNUM keeps its
  // case.
  EXPECT_EQ(log["APPBUILD"], "B 7.1");
  EXPECT_EQ(log["RUNNUM"], "nightly");
  EXPECT_EQ(log["ENV"], "STAGING");
  // Both files attached beside the log.
  const std::string attachments = object->state().mBendFilesFolder + log["REGID"];
  EXPECT_EQ(ReadFile(attachments + "_B.log"), "<r><x>1</x></r>");
  EXPECT_EQ(ReadFile(attachments + "_V.log"), "<r><x>1</x></r>");

  // Different documents: the same three lines, which readers of the log take apart.
  EXPECT_EQ(Compare(a, b), 0);
  log = LastLog();
  EXPECT_EQ(Count("SYS_REGLOG"), 2);
  EXPECT_EQ(log["RESULT"], "FAIL");
  EXPECT_EQ(log["LOG"], "Compared: " + a + "\r\n To >> \r\n" + b);
  EXPECT_EQ(ReadFile(object->state().mBendFilesFolder + log["REGID"] + "_V.log"), "<r><x>2</x></r>");
}

TEST_F(XmlChecksTest, InDevelopmentModeThePlaceOfTheDifferenceIsTraced) {
  const auto a = Write("a.xml", "<r><x>1</x></r>");
  const auto b = Write("b.xml", "<r><x>2</x></r>");
  auto traced = [&] {
    return object->config().Read(object->state().mTestContextFile, "KRV-RUNTIME-alice",
                                 "GlimraXMLCompare-Difference");
  };
  object->state().sDevMode = "0";
  EXPECT_EQ(Compare(a, b), 0);
  EXPECT_EQ(traced(), "");  // only in development mode
  object->state().sDevMode = "1";
  EXPECT_EQ(Compare(a, b), 0);
  // The difference is traced as a path into the document, followed by what differs.
  EXPECT_EQ(traced(), "/r/x/text(): text differs");
  EXPECT_EQ(LastLog()["LOG"], "Compared: " + a + "\r\n To >> \r\n" + b);
  EXPECT_EQ(Compare(a, a), 1);
  // A passing compare empties the trace key, so a stale difference cannot stay behind.
  EXPECT_EQ(traced(), "");
}

// Opening a FIFO waits for its other end; each call runs in a copy of the
// test that is ended if it waits. A FIFO is no document.
TEST_F(XmlChecksTest, AFifoIsNoDocument) {
  const auto good = Write("good.xml", "<r xmlns='urn:t'><a>1</a></r>");
  const auto xsd = Write("s.xsd", kSchema);
  const std::string fifo = profile / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each call runs in an isolated copy. -99 means that no result came back, for example when the
  // copy was ended while waiting on the FIFO.
  auto isolated = [](const std::function<int()>& call) { return RunIsolated(call).value_or(-99); };
  EXPECT_EQ(isolated([&] { return Compare(good, fifo); }), -1);
  EXPECT_EQ(isolated([&] { return Compare(fifo, good); }), -1);
  // The row written inside the isolated copy is in the database, so the test reads it here.
  EXPECT_EQ(LastLog()["LOG"].rfind("RUNTIME ERROR WHEN COMPARING->> " + fifo + "\r\n", 0), 0u);
  // A FIFO as the document makes validation answer 0, a load failure. A FIFO as the schema answers
  // -1.
  EXPECT_EQ(isolated([&] { return Validate(fifo, xsd); }), 0);  // a document that does not load
  EXPECT_EQ(isolated([&] { return Validate(good, fifo); }), -1);
  // The FIFO exists as the first file, so it is neither copied over nor replaced.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(XmlChecksTest, AMissingFirstFileBecomesACopyOfTheSecond) {
  const auto actual = Write("out/actual.xml", "<r><x/></r>");
  const std::string baseline = profile / "baselines/expected.xml";
  // The baselines folder did not exist. The compare creates it, writes the second file there as
  // the first, and registers a FAIL.
  EXPECT_EQ(Compare(baseline, actual), 0);
  EXPECT_EQ(ReadFile(baseline), "<r><x/></r>");
  EXPECT_EQ(LastLog()["RESULT"], "FAIL");
  EXPECT_EQ(LastLog()["LOG"], "Compared: " + baseline + "\r\n To >> \r\n" + actual);
  // With the copy in place, the same compare now passes.
  EXPECT_EQ(Compare(baseline, actual), 1);
}

TEST_F(XmlChecksTest, ErrorsRegisterTheirTextAndGiveMinusOne) {
  const auto good = Write("good.xml", "<r/>");
  const auto bad = Write("bad.xml", "<r>");
  EXPECT_EQ(Compare(bad, good), -1);
  auto log = LastLog();
  EXPECT_EQ(log["RESULT"], "FAIL");
  // An error row starts with the paths, then the error number 440, then the parser's message,
  // which gives file and line.
  const std::string head = "RUNTIME ERROR WHEN COMPARING->> " + bad + "\r\n To >> \r\n" + good + "\r\n440\r\n";
  EXPECT_EQ(log["LOG"].substr(0, head.size()), head) << log["LOG"];
  EXPECT_NE(log["LOG"].find(bad + ":1: "), std::string::npos) << log["LOG"];
  // A missing second file has no baseline to give.
  EXPECT_EQ(Compare(good, profile / "none.xml"), -1);
  EXPECT_NE(LastLog()["LOG"].find("\r\n53\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(profile / "none.xml"));

  // A test case that is no number: the context read is kept, the case is 0.
  EXPECT_EQ(Compare(good, good, {}, "abc"), -1);
  log = LastLog();
  EXPECT_EQ(log["APPBUILD"], "B 7.1");
  EXPECT_EQ(log["TESTCASE"], "0");
  EXPECT_NE(log["LOG"].find("\r\n13\r\n"), std::string::npos);
  EXPECT_EQ(Count("SYS_REGLOG"), 3);
}

TEST_F(XmlChecksTest, ValidationOutcomes) {
  const auto xsd = Write("s.xsd", kSchema);
  const auto ok = Write("ok.xml", "<r xmlns='urn:t'><a>1</a></r>");
  // After the call, the path is back at the test context file, whatever it held before.
  object->state().sGlimraIniPath = "elsewhere";
  EXPECT_EQ(Validate(ok, xsd), 1);
  auto log = LastLog();
  EXPECT_EQ(log["RESULT"], "PASS");
  EXPECT_EQ(log["SCRIPTNAME"], "GlimraXSDValidate");
  EXPECT_EQ(log["EXT"], "XML");
  EXPECT_EQ(log["APPBUILD"], "B 7.1");
  EXPECT_EQ(log["LOG"], "Validated XML: " + ok + "\r\n To XSD >> \r\n" + xsd);
  EXPECT_EQ(object->state().sGlimraIniPath, object->state().mTestContextFile);

  const auto bad = Write("bad.xml", "<r xmlns='urn:t'>\n<a>x</a>\n</r>");
  EXPECT_EQ(Validate(bad, xsd), 0);
  log = LastLog();
  EXPECT_EQ(log["RESULT"], "FAIL");
  const std::string expected_head = "Validated XML: " + bad + "\r\n To XSD >> \r\n" + xsd +
                                    "\r\nError = Glimra XSD Validation Error = Element '{urn:t}a': 'x' is not a valid value";
  EXPECT_EQ(log["LOG"].substr(0, expected_head.size()), expected_head) << log["LOG"];
  // A validation failure ends with the offending element's text between dashes, followed by the
  // document path.
  EXPECT_TRUE(log["LOG"].ends_with("-<a>x</a>-" + bad)) << log["LOG"];

  // A document that does not parse is a FAIL answering 0, unlike a schema that does not load.
  EXPECT_EQ(Validate(Write("broken.xml", "<r xmlns='urn:t'>"), xsd), 0);
  EXPECT_NE(LastLog()["LOG"].find("\r\nError = Glimra Load XML failed: - "), std::string::npos);
}

// A schema without a targetNamespace validates documents whose elements have
// no namespace, as other validators do.
TEST_F(XmlChecksTest, ASchemaWithoutATargetNamespaceValidates) {
  const auto no_ns = Write("nons.xsd",
                           "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                           "<xs:element name='r'><xs:complexType><xs:sequence>"
                           "<xs:element name='a' type='xs:int'/></xs:sequence></xs:complexType>"
                           "</xs:element></xs:schema>");
  const auto ok = Write("ok.xml", "<r><a>1</a></r>");
  EXPECT_EQ(Validate(ok, no_ns), 1);
  EXPECT_EQ(LastLog()["LOG"], "Validated XML: " + ok + "\r\n To XSD >> \r\n" + no_ns);
  const auto bad = Write("bad.xml", "<r><a>x</a></r>");
  EXPECT_EQ(Validate(bad, no_ns), 0);
  EXPECT_NE(LastLog()["LOG"].find("\r\nError = Glimra XSD Validation Error = Element 'a': 'x'"),
            std::string::npos)
      << LastLog()["LOG"];
  // A namespaced document does not match the schema's elements in no namespace.
  EXPECT_EQ(Validate(Write("ns.xml", "<r xmlns='urn:t'><a>1</a></r>"), no_ns), 0);
  EXPECT_EQ(LastLog()["RESULT"], "FAIL");
}

TEST_F(XmlChecksTest, UnusableSchemasGiveMinusOneWithTheirCause) {
  const auto doc = Write("doc.xml", "<r/>");
  const auto missing = (profile.path() / "missing.xsd").string();
  // A missing schema is an error row: 440, then the load message with the system's reason.
  EXPECT_EQ(Validate(doc, missing), -1);
  auto log = LastLog();
  EXPECT_EQ(log["RESULT"], "FAIL");
  EXPECT_EQ(log["LOG"], "RUNTIME ERROR WHEN VALIDATING XML/XSD->> " + doc + "\r\n To >> \r\n" +
                            missing + "\r\n440\r\nGlimra Load XSD failed: " + missing +
                            ": No such file or directory");
  const auto refused = Write("refused.xsd",
                             "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                             "<xs:element name='r' type='xs:nothing'/></xs:schema>");
  EXPECT_EQ(Validate(doc, refused), -1);
  EXPECT_NE(LastLog()["LOG"].find("\r\n440\r\nGlimra Load XSD failed: " + refused + ":1: "),
            std::string::npos)
      << LastLog()["LOG"];

  const auto broken = Write("broken.xsd", "<xs:schema");
  EXPECT_EQ(Validate(doc, broken), -1);
  EXPECT_NE(LastLog()["LOG"].find("\r\n440\r\nGlimra Load XSD failed: "), std::string::npos);

  // An error before the paths were taken: the context read stays, the case is 0.
  EXPECT_EQ(Validate(doc, broken, "abc"), -1);
  log = LastLog();
  EXPECT_EQ(log["TESTCASE"], "0");
  EXPECT_EQ(log["APPBUILD"], "B 7.1");
  EXPECT_EQ(log["LOG"], "RUNTIME ERROR WHEN VALIDATING XML/XSD->> " + doc + "\r\n To >> \r\n" +
                            broken + "\r\n13\r\n");
  EXPECT_EQ(object->state().sGlimraIniPath, object->state().mTestContextFile);
  EXPECT_EQ(Count("SYS_REGLOG"), 4);
}

// Every way a document enters libxml2 keeps to the attribute cap and reports a
// start tag over it as each reports a document that does not load.
TEST_F(XmlChecksTest, AStartTagWithTooManyAttributesIsRefusedByEveryReader) {
  // ImportJUnit writes through this connection, so it is opened before the readers run.
  ASSERT_EQ(object->registration().ConnectResultsDatabase(), "OK");
  const auto fs = platform::NewPosixFileSystem();
  // Any attribute anywhere, so that what is read whole also validates.
  const auto xsd = Write("any.xsd",
                         "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                         "<xs:element name='testsuite'><xs:complexType><xs:sequence>"
                         "<xs:element name='testcase' maxOccurs='unbounded'><xs:complexType>"
                         "<xs:anyAttribute processContents='skip'/></xs:complexType></xs:element>"
                         "</xs:sequence><xs:anyAttribute processContents='skip'/></xs:complexType>"
                         "</xs:element></xs:schema>");
  // `n` attributes on line 3, the second a value holding '>' and '='.
  auto junit = [&](std::size_t n) {
    std::string doc = "<?xml version=\"1.0\"?>\n<testsuite name=\"s\">\n<testcase name=\"t\" v=\"x>y=z\"";
    for (std::size_t i = 2; i < n; ++i) doc += " a" + std::to_string(i) + "=\"1\"";
    return Write("junit.xml", doc + "/>\n</testsuite>\n");
  };
  // kCap is the largest count that must still be read whole. One more attribute must be refused.
  constexpr std::size_t kCap = 10000;  // as the README promises
  const std::string over = "element <testcase> has more than 10000 attributes";
  // what names the reader in the trace, read returns its error text, and error is the part that
  // text must contain.
  struct Reader {
    const char* what;
    // The error text for `file`, or empty when it was read whole.
    std::function<std::string(const std::string& file)> read;
    std::string error;
  } readers[] = {
      {"GlimraXMLCompare",
       [&](const std::string& file) {
         // A file compared with itself passes whenever it loads, so any other answer comes from
         // the refused start tag.
         const int result = Compare(file, file);
         if (result == 1) return std::string();
         EXPECT_EQ(result, -1);
         return LastLog()["LOG"];
       },
       "\r\n440\r\n" + profile.path().string() + "/junit.xml:3: " + over},
      {"GlimraXSDValidate",
       [&](const std::string& file) {
         const int result = Validate(file, xsd);
         if (result == 1) return std::string();
         // Validation reports a document that does not load as 0, not as -1.
         EXPECT_EQ(result, 0);
         return LastLog()["LOG"];
       },
       "\r\nError = Glimra Load XML failed: - " + over},
      {"JUnit import",
       [&](const std::string& file) {
         try {
           zelmor::JUnitImport options;
           options.build = "B1";
           const auto n = zelmor::ImportJUnit(*fs, file, options, object->registration(),
                                              *object->state().mConnection);
           EXPECT_EQ(n.cases, 1);
           return std::string();
         } catch (const automation::AutomationError& e) {
           // The import raises error 5 with the parser's message as its description, and it
           // registers the one test case when the file reads whole.
           EXPECT_EQ(e.number(), 5);
           return e.description();
         }
       },
       profile.path().string() + "/junit.xml:3: " + over},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    // junit rewrites the same file on each call, so each reader reads the count just written.
    EXPECT_EQ(r.read(junit(kCap)), "");
    const std::string error = r.read(junit(kCap + 1));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace glimra::testing
