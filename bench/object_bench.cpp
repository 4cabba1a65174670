// Creation of GlimraTest objects on an existing configuration, directly and
// by ProgID through the runtime, and one late-bound call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/class_registry.h"
#include "automation/dispatch.h"
#include "object/glimra_object.h"

namespace {

namespace fs = std::filesystem;
using glimra::automation::Variant;

// A profile with a written configuration and a class registry naming the
// library beside this program, shared by every benchmark of the run.
struct Profile {
  Profile() {
    std::string pattern = (fs::temp_directory_path() / "glimra-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    setenv("USERPROFILE", root.c_str(), 1);
    setenv("GLIMRA_CLASS_REGISTRY", (root / "classes.ini").c_str(), 1);
    fs::path lib = fs::canonical("/proc/self/exe").parent_path() / "../lib/glimra/libMQZelmorAPI.so";
    std::error_code ec;
    if (fs::exists(lib, ec)) {
      glimra::automation::ClassRegistry(root / "classes.ini")
          .Register(glimra::zelmor::kProgId, fs::canonical(lib).string());
    }
    glimra::zelmor::GlimraTest first(glimra::platform::Platform::Posix());  // writes the defaults
    // A configuration written moments ago is re-checked byte for byte on each
    // read; agents start on one written long before, which is what is measured.
    fs::path config = root / "zelmor/config.ini";
    fs::last_write_time(config, fs::last_write_time(config) - std::chrono::hours(1));
  }
  ~Profile() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

Profile& SharedProfile() {
  static Profile profile;
  return profile;
}

void BM_CreateObject(benchmark::State& state) {
  SharedProfile();
  for (auto _ : state) {
    glimra::zelmor::GlimraTest object(glimra::platform::Platform::Posix());
    benchmark::DoNotOptimize(&object);
  }
}
BENCHMARK(BM_CreateObject);

void BM_CreateObjectByProgId(benchmark::State& state) {
  SharedProfile();
  try {
    glimra::automation::CreateObject(glimra::zelmor::kProgId);
  } catch (const std::exception& e) {
    state.SkipWithError("the library is not beside this program");
    return;
  }
  for (auto _ : state) {
    auto object = glimra::automation::CreateObject(glimra::zelmor::kProgId);
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_CreateObjectByProgId);

void BM_InvokeReadIni(benchmark::State& state) {
  Profile& profile = SharedProfile();
  glimra::zelmor::GlimraTest object(glimra::platform::Platform::Posix());
  std::string config = (profile.root / "zelmor/config.ini").string();
  for (auto _ : state) {
    std::vector<Variant> args{Variant("setting"), Variant("sDevMode"), Variant(config)};
    benchmark::DoNotOptimize(
        Invoke(object, "ReadIni", glimra::automation::CallKind::MethodOrGet, args));
  }
}
BENCHMARK(BM_InvokeReadIni);

}  // namespace
