// A profile folder of its own for each test, and objects created on it with
// the real POSIX platform (virtual pauses, steered clock, chosen identity).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "object/glimra_object.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_dir.h"

namespace glimra::testing {

class ObjectTest : public ::testing::Test {
 protected:
  ObjectTest() {
    platform.environment->vars = {{"USERPROFILE", profile.path().string()},
                                  {"COMPUTERNAME", "pc7"},
                                  {"USERNAME", "alice"}};
  }

  std::unique_ptr<zelmor::GlimraTest> NewObject() {
    return std::make_unique<zelmor::GlimraTest>(platform.Make());
  }

  std::string Zelmor(const std::string& name) const { return profile / ("zelmor/" + name); }
  std::string ConfigFile() const { return Zelmor("config.ini"); }

  TempDir profile;
  TestPlatform platform;
};

}  // namespace glimra::testing
