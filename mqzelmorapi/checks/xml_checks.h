// The two XML checks scripts call: equivalence of two documents and validity
// against a schema. Each registers its outcome as a test result, with both
// files attached, and returns 1 (pass), 0 (fail) or -1 (error).
#pragma once

#include <cstdint>
#include <string>

#include "automation/variant.h"
#include "core/agent_config.h"
#include "core/object_state.h"
#include "registration/registration.h"
#include "utilities/files.h"
#include "utilities/xsd_validate.h"

namespace glimra::zelmor {

class XmlChecks {
 public:
  XmlChecks(ObjectState& state, AgentConfig& config, Registration& registration, Files& files);

  // Compares with the comparer's options on only when they equal 1. A missing
  // `file1` compares as different and then becomes a copy of `file2`. In
  // development mode the place of the first difference is traced in the
  // test-context file, section "KRV-RUNTIME-<user>", key "GlimraXMLCompare-Difference".
  [[nodiscard]] std::int16_t GlimraXMLCompare(
      automation::Variant& file1, automation::Variant& file2, automation::Variant& sScriptName,
      automation::Variant& iTestConfig, automation::Variant& lTestCaseID,
      automation::Variant& iIgnoreChildOrder, automation::Variant& iIgnorePrefixes);
  // Sets sGlimraIniPath to the test-context file, for good.
  [[nodiscard]] std::int16_t GlimraXSDValidate(automation::Variant& strXMLPath,
                                               automation::Variant& strXSDPath,
                                               automation::Variant& sScriptName,
                                               automation::Variant& iTestConfig,
                                               automation::Variant& lTestCaseID);

 private:
  struct Context {
    std::string build = "BUILD";
    std::string suite = "SUITE";
    std::string environment = "ENVIRONMENT";
  };
  Context ReadContext(const std::string& file);
  // Registers the check's outcome with both files attached.
  void Register(std::int16_t result, const char* script, std::string log, const Context& context,
                std::int32_t test_case, std::string first, std::string second);

  ObjectState& state_;
  AgentConfig& config_;
  Registration& registration_;
  Files& files_;
  xml::XsdValidator validator_;  // keeps compiled schemas for the object's life

  // Working fields of the last validation, kept as the object's.
  std::string mValBuild;
  std::string mValSuite;
  std::string mValEnvironment;
  std::int16_t mValConfigId = 1;
  std::int32_t mValTestCaseId = 0;
  std::string mValScriptName;
  std::string mValSection;
};

}  // namespace glimra::zelmor
