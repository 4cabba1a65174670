// GlimraTest: the one creatable class scripts use. It owns the object's state
// and one service per subsystem; the member table (member_table.cpp) binds each
// published member straight to the service method that implements it.
#pragma once

#include <cstdint>
#include <string>

#include "automation/dispatch.h"
#include "automation/variant.h"
#include "capture/processes.h"
#include "capture/recorders.h"
#include "capture/screenshot.h"
#include "core/agent_config.h"
#include "core/object_state.h"
#include "core/prog_id.h"
#include "utilities/system_info.h"
#include "monitoring/monitoring.h"
#include "registration/registration.h"
#include "utilities/file_compare.h"
#include "utilities/files.h"
#include "utilities/registry.h"
#include "checks/xml_checks.h"
#include "reporting/reporting.h"
#include "platform/platform.h"

namespace glimra::zelmor {

class GlimraTest final : public automation::Dispatchable {
 public:
  // Runs the start-up; raises when it fails, and then no object exists.
  explicit GlimraTest(platform::Platform platform);
  // The services hold references into the object.
  GlimraTest(const GlimraTest&) = delete;
  GlimraTest& operator=(const GlimraTest&) = delete;

  static const automation::ClassInfo& Members();
  const automation::ClassInfo& class_info() const override { return Members(); }

  // One accessor per service, for callers that use a service directly.
  ObjectState& state() { return state_; }
  AgentConfig& config() { return config_; }
  SystemInfo& system() { return system_; }
  Files& files() { return files_; }
  FileCompare& compare() { return compare_; }
  Registry& registry() { return registry_; }
  Screenshots& screenshots() { return screenshots_; }
  Processes& processes() { return processes_; }
  ScreenRecorders& recorders() { return recorders_; }
  Registration& registration() { return registration_; }
  XmlChecks& xml() { return xml_; }
  Reporting& reporting() { return reporting_; }
  Monitoring& monitoring() { return monitoring_; }

 private:
  platform::Platform platform_;
  ObjectState state_;
  AgentConfig config_;
  SystemInfo system_;
  Files files_;
  FileCompare compare_;
  Registry registry_;
  Screenshots screenshots_;
  Processes processes_;
  ScreenRecorders recorders_;
  Registration registration_;  // takes screenshots
  XmlChecks xml_;
  Reporting reporting_;
  Monitoring monitoring_;
};

}  // namespace glimra::zelmor
