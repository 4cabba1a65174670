/*
 * Runs the two XML checks scripts call, comparing two documents or validating one against a
 * schema, and registers each outcome as a test result with log type 2, extension "XML" and both
 * files attached. Inputs are converted from Variants inside TrapErrors, and XML library exceptions
 * are passed to RaiseRunTimeError, so one run-time error handler per check registers a failed row
 * and returns -1. The locals and fields that row needs are declared outside the trapped body, so
 * it keeps whatever context and paths were already read.
 */
#include "checks/xml_checks.h"

#include "core/error_styles.h"
#include "utilities/xml_compare.h"
#include "platform/errors.h"

namespace glimra::zelmor {

using automation::AutomationError;
using automation::Variant;

namespace {

constexpr const char* kCrLf = "\r\n";

// An option is on only when its value equals 1; an omitted one keeps its default (on).
bool IsOne(const Variant& v) {
  // An omitted option is on; otherwise a numeric 1 is on, while 2, 0.5 or a value that does not
  // convert is off.
  if (v.IsMissing()) return true;
  try {
    return v.ToDouble() == 1.0;
  } catch (const AutomationError&) {
    return false;  // text that is no number is not 1
  }
}

// Used only by the validation's error handler, where a path that fails to convert is registered as
// empty text.
std::string TextOf(const Variant& v) {
  try {
    return v.ToString();
  } catch (const AutomationError&) {
    return std::string();
  }
}

// The one place where the XML library's failures become run-time errors.
[[noreturn]] void RaiseRunTimeError(const xml::XmlError& e) {
  // Failures other than a document that is not well formed carry an OS error and the file's path,
  // so they go through RaiseErrno with the file as operand; a not-well-formed document becomes
  // kAutomationError with the library's message.
  if (e.kind() != xml::XmlError::Kind::kNotWellFormed) {
    platform::RaiseErrno(e.os_error(), platform::Operand::File, e.path());
  }
  throw AutomationError(automation::err::kAutomationError, e.what());
}

[[noreturn]] void RaiseRunTimeError(const xml::SchemaError& e) {
  throw AutomationError(automation::err::kAutomationError, e.what());
}

}  // namespace

XmlChecks::XmlChecks(ObjectState& state, AgentConfig& config, Registration& registration,
                     Files& files)
    : state_(state), config_(config), registration_(registration), files_(files) {}

XmlChecks::Context XmlChecks::ReadContext(const std::string& file) {
  const std::string section = config_.TestContextSection();
  Context c;
  c.build = config_.Read(file, section, "sBuild");
  c.suite = config_.Read(file, section, "sSuite");
  c.environment = config_.Read(file, section, "sEnvironmentName");
  return c;
}

void XmlChecks::Register(std::int16_t result, const char* script, std::string log,
                         const Context& context, std::int32_t test_case, std::string first,
                         std::string second) {
  ResultReport report;
  report.result = result;
  report.log_type = 2;
  report.test_case = test_case;
  report.log_text = std::move(log);
  report.script = script;
  report.build = context.build;
  report.environment = context.environment;
  report.suite = context.suite;
  report.extension = "XML";
  report.first_file = std::move(first);
  report.second_file = std::move(second);
  // Its status does not change the check's result.
  (void)registration_.RegisterTestResult(report);
}

std::int16_t XmlChecks::GlimraXMLCompare(Variant& file1, Variant& file2, Variant& sScriptName,
                                         Variant& /*iTestConfig*/, Variant& lTestCaseID,
                                         Variant& iIgnoreChildOrder, Variant& iIgnorePrefixes) {
  // These are declared outside the trapped body so the error handler registers whatever was
  // gathered before the failure: if lTestCaseID does not convert, the row still has both paths and
  // the context, with test case 0.
  Context context;
  std::int32_t test_case = 0;
  std::string first;
  std::string second;
  return TrapErrors(
      [&]() -> std::int16_t {
        // The paths are taken first, so the error row can name them whenever a later step fails.
        first = file1.ToString();
        second = file2.ToString();
        xml::CompareOptions options;
        options.ignore_prefixes = IsOne(iIgnorePrefixes);
        options.ignore_child_order = IsOne(iIgnoreChildOrder);
        context = ReadContext(state_.mTestContextFile);
        test_case = lTestCaseID.ToInt32();
        (void)sScriptName.ToString();

        xml::CompareResult compared;
        try {
          // Only XmlError is translated here; other exceptions from the comparer are left to
          // TrapErrors.
          compared = xml::CompareFiles(files_.fs(), first, second, options);
        } catch (const xml::XmlError& e) {
          RaiseRunTimeError(e);
        }
        const std::int16_t result = compared.equivalent ? 1 : 0;

        // A missing baseline becomes a copy of the second file, for the next run.
        if (files_.VerifyFileExists(first) == 0) {
          // The folder is everything up to and including the last slash, so "base/a.xml" ensures
          // "base/"; a bare file name ensures no folder.
          const auto slash = first.rfind('/');
          if (slash != std::string::npos) {
            std::int16_t create = 1;
            (void)files_.VerifyFolderExists(first.substr(0, slash + 1), create);
          }
          // A baseline that could not be made shows at the next run, which finds none.
          (void)files_.GenerateFileCopy(second, first);
        }

        if (state_.sDevMode == "1") {
          // Where the documents first differ; the log keeps its three lines,
          // which readers of it take apart. Empty when they are equivalent.
          SkipOnError([&] {
            // A trace, kept whole; lost when refused.
            (void)config_.Write(state_.mTestContextFile, config_.RuntimeSection(),
                                "GlimraXMLCompare-Difference", compared.difference);
          });
        }
        // The log is three lines joined by CRLF: "Compared: <first>", " To >> " and the second
        // path.
        std::string log = "Compared: " + first + kCrLf + " To >> " + kCrLf + second;
        Register(result, "GlimraXMLCompare", std::move(log), context, test_case, first, second);
        return result;
      },
      [&](const AutomationError& e) -> std::int16_t {
        // An error registers result 0, with the error number and description after the file names,
        // while the check itself returns -1.
        Register(0, "GlimraXMLCompare",
                 "RUNTIME ERROR WHEN COMPARING->> " + first + kCrLf + " To >> " + kCrLf + second +
                     kCrLf + std::to_string(e.number()) + kCrLf + e.description(),
                 context, test_case, first, second);
        return -1;
      });
}

std::int16_t XmlChecks::GlimraXSDValidate(Variant& strXMLPath, Variant& strXSDPath,
                                          Variant& sScriptName, Variant& /*iTestConfig*/,
                                          Variant& lTestCaseID) {
  // Each call resets the working fields to placeholders first, so an early error registers
  // "BUILD", "SUITE", "ENVIRONMENT" and test case 0 instead of the previous validation's values.
  mValBuild = "BUILD";
  mValSuite = "SUITE";
  mValEnvironment = "ENVIRONMENT";
  mValConfigId = 1;
  mValTestCaseId = 0;
  mValScriptName = "SCRIPT";
  mValSection.clear();
  // This is set before the trap, so even a failed validation leaves sGlimraIniPath pointing at the
  // test-context file.
  state_.sGlimraIniPath = state_.mTestContextFile;

  std::string xml_path;
  std::string xsd_path;
  std::string problem;
  // The lambda reads the fields when it is called, so the error row carries every value assigned
  // before the failure.
  auto context = [&] { return Context{mValBuild, mValSuite, mValEnvironment}; };
  return TrapErrors(
      [&]() -> std::int16_t {
        mValSection = config_.TestContextSection();
        const Context read = ReadContext(state_.sGlimraIniPath);
        mValBuild = read.build;
        mValSuite = read.suite;
        mValEnvironment = read.environment;
        mValTestCaseId = lTestCaseID.ToInt32();
        mValScriptName = sScriptName.ToString();
        xsd_path = strXSDPath.ToString();
        xml_path = strXMLPath.ToString();

        bool valid = true;
        xml::ValidationReport report;
        try {
          report = validator_.Validate(files_.fs(), xml_path, xsd_path);
        } catch (const xml::SchemaError& e) {
          // A schema that did not load or compile is refused when it is added;
          // the row names why.
          problem = "Glimra Load XSD failed: " + e.reason();
          RaiseRunTimeError(e);
        }
        // A document that does not load or does not validate is not raised; it is registered as a
        // failure with result 0 and returns 0.
        switch (report.outcome) {
          case xml::ValidationReport::Outcome::kValid:
            break;
          case xml::ValidationReport::Outcome::kDocumentNotLoaded:
            problem = "Glimra Load XML failed: - " + report.reason;
            valid = false;
            break;
          case xml::ValidationReport::Outcome::kInvalid:
            // The reason, column, source text and url are joined by "-", for example
            // "<reason>-12-<source>-<url>".
            problem = "Glimra XSD Validation Error = " + report.reason + "-" +
                      std::to_string(report.column) + "-" + report.source_text + "-" + report.url;
            valid = false;
            break;
        }

        std::string log = "Validated XML: " + xml_path + kCrLf + " To XSD >> " + kCrLf + xsd_path;
        if (!valid) log += std::string(kCrLf) + "Error = " + problem;
        Register(valid ? 1 : 0, "GlimraXSDValidate", std::move(log), context(), mValTestCaseId,
                 xml_path, xsd_path);
        return valid ? 1 : 0;
      },
      [&](const AutomationError& e) -> std::int16_t {
        // An error before the paths were taken still names the files.
        if (xml_path.empty()) xml_path = TextOf(strXMLPath);
        if (xsd_path.empty()) xsd_path = TextOf(strXSDPath);
        // The log ends with the error number and problem, not the error's description; problem is
        // empty when the error came before any outcome was known.
        Register(0, "GlimraXSDValidate",
                 "RUNTIME ERROR WHEN VALIDATING XML/XSD->> " + xml_path + kCrLf + " To >> " +
                     kCrLf + xsd_path + kCrLf + std::to_string(e.number()) + kCrLf + problem,
                 context(), mValTestCaseId, xml_path, xsd_path);
        return -1;
      });
}

}  // namespace glimra::zelmor
