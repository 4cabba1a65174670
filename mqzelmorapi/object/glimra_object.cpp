/*
 * Builds GlimraTest's services in member-declaration order. Each service gets references to the
 * state, the platform and the services declared before it. The configuration start-up runs last.
 */
#include "object/glimra_object.h"

#include <utility>

namespace glimra::zelmor {

GlimraTest::GlimraTest(platform::Platform platform)
    : platform_(std::move(platform)), config_(state_, platform_), system_(state_, platform_),
      files_(state_, platform_),
      compare_(platform_, files_),
      registry_(state_, platform_),
      screenshots_(state_, platform_, config_),
      processes_(platform_),
      recorders_(state_, platform_, config_, processes_),
      registration_(state_, platform_, config_, files_, screenshots_),
      xml_(state_, config_, registration_, files_),
      reporting_(state_, config_, platform_, registration_),
      monitoring_(state_, config_, platform_, reporting_, screenshots_) {
  // The start-up runs only once every service exists. If it raises, the constructor fails with it.
  config_.StartUp();
}

}  // namespace glimra::zelmor
