// Transaction timer, upload and encoder speed:
//   - Start_Synthetic + Stop_Synthetic of one transaction, no upload, no screenshot;
//   - the error of the measured response for a known 100 ms wait (distribution);
//   - one transaction upload to a receiver on 127.0.0.1;
//   - the start/stop pair with an upload, journal on and off, side by side;
//   - EncodeFileBase64 of 50 MB against `base64 -w0` on the same file, in turn.
// The 50 MB file is b64_in.bin of the benchmark data bench/data/make-data.sh
// writes (GLIMRA_BENCH_DATA, else bench-data/ of the build folder) when present,
// else the same kind of bytes made here.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "object/glimra_object.h"
#include "reporting/encode.h"
#include "tools/receiver/receiver.h"

namespace {

namespace fs = std::filesystem;
using glimra::zelmor::GlimraTest;
using Clock = std::chrono::steady_clock;

// A profile of its own for these benchmarks, removed at exit.
struct MonitorProfile {
  MonitorProfile() {
    std::string pattern = (fs::temp_directory_path() / "glimra-monbench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    setenv("USERPROFILE", root.c_str(), 1);
    GlimraTest first(glimra::platform::Platform::Posix());  // writes the defaults
  }
  ~MonitorProfile() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void Setting(const std::string& key, const std::string& value) {
    GlimraTest o(glimra::platform::Platform::Posix());
    std::string k = key, v = value;
    if (o.config().InitialiseAgent(k, v) != "OK") std::abort();  // no setting, no valid figure
  }
  std::string Config(const std::string& section, const std::string& key) {
    return glimra::platform::Platform::Posix().ini->Read((root / "zelmor/config.ini").string(), section, key);
  }
  fs::path root;
};

MonitorProfile& Profile() {
  static MonitorProfile profile;
  return profile;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StartStopPair(benchmark::State& state) {
  Profile().Setting("sUpdateZelmor", "0");
  GlimraTest object(glimra::platform::Platform::Posix());
  std::string name = "login";
  std::int16_t no_screenshot = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(object.monitoring().Start_Synthetic(name));
    benchmark::DoNotOptimize(object.monitoring().Stop_Synthetic(name, no_screenshot));
  }
  Profile().Setting("sUpdateZelmor", "1");
}
BENCHMARK(BM_StartStopPair)->Unit(benchmark::kMicrosecond);

// The measured response against the wait between the two calls, over 50
// transactions of a 100 ms wait: err_* compare it with the wait as this
// program's monotonic clock saw it (the timer's own error), nominal_* with
// the 100 ms asked for (which adds the sleep's overshoot on a busy machine).
void BM_ResponseErrorFor100msWait(benchmark::State& state) {
  Profile().Setting("sUpdateZelmor", "0");
  GlimraTest object(glimra::platform::Platform::Posix());
  std::string name = "timed";
  std::int16_t no_screenshot = 0;
  std::vector<double> errors, nominal;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      const auto before_start = Clock::now();
      if (object.monitoring().Start_Synthetic(name) != "OK") state.SkipWithError("start failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto before_stop = Clock::now();
      if (object.monitoring().Stop_Synthetic(name, no_screenshot) != "OK") {
        state.SkipWithError("stop failed");
      }
      const double response =
          std::stod(Profile().Config("TIMED-" + object.state().mAgentName, "RESPONSE")) * 1000.0;
      errors.push_back(response -
                       std::chrono::duration<double, std::milli>(before_stop - before_start).count());
      nominal.push_back(response - 100.0);
    }
  }
  std::sort(errors.begin(), errors.end());
  state.counters["nominal_median_ms"] = Median(nominal);
  state.counters["nominal_max_ms"] = *std::max_element(nominal.begin(), nominal.end());
  state.counters["err_min_ms"] = errors.front();
  state.counters["err_median_ms"] = Median(errors);
  state.counters["err_p95_ms"] = errors[errors.size() * 95 / 100];
  state.counters["err_max_ms"] = errors.back();
  state.counters["within_2ms"] =
      static_cast<double>(std::count_if(errors.begin(), errors.end(),
                                        [](double e) { return e >= -2.0 && e <= 2.0; })) /
      static_cast<double>(errors.size());
  Profile().Setting("sUpdateZelmor", "1");
}
BENCHMARK(BM_ResponseErrorFor100msWait)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UploadOneTransaction(benchmark::State& state) {
  glimra::receiver::Receiver receiver{glimra::receiver::ReceiverOptions{}};
  receiver.Start();
  Profile().Setting("sZelmorServiceURL", receiver.BaseUrl());
  GlimraTest object(glimra::platform::Platform::Posix());
  object.state().sZelmorConnectionType = state.range(0) ? "1" : "0";
  std::string name = "upload";
  std::int16_t no_screenshot = 0;
  if (object.monitoring().Start_Synthetic(name) != "OK" ||
      object.monitoring().Stop_Synthetic(name, no_screenshot) != "OK") {
    state.SkipWithError("the transaction did not start and stop");
  }
  for (auto _ : state) {
    object.state().dStop2 = "06/12/2025 05:46:42";
    benchmark::DoNotOptimize(object.reporting().UpdateZelmor(name));
  }
  if (object.state().sRunAgainError != "PASS") state.SkipWithError("the receiver refused the upload");
  state.SetLabel(state.range(0) ? "POST" : "GET");
  receiver.Stop();
}
BENCHMARK(BM_UploadOneTransaction)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// What the journal adds to a stop that uploads: the same pair with the journal
// on (a write before the request, its outcome after) and off, in turn, so
// that the machine's drift touches both alike. The medians of the rounds are
// the figures; "journal_added_ms" is their difference.
void BM_StartStopUploadJournal(benchmark::State& state) {
  glimra::receiver::Receiver receiver{glimra::receiver::ReceiverOptions{}};
  receiver.Start();
  Profile().Setting("sZelmorServiceURL", receiver.BaseUrl());
  std::string name = "journaled";
  std::int16_t no_screenshot = 0;
  std::vector<double> on, off;
  for (auto _ : state) {
    for (int round = 0; round < 200; ++round) {
      for (const bool journal : {true, false}) {
        Profile().Setting("sJournal", journal ? "1" : "0");
        GlimraTest object(glimra::platform::Platform::Posix());
        if (object.monitoring().Start_Synthetic(name) != "OK") state.SkipWithError("start failed");
        const auto begin = Clock::now();
        if (object.monitoring().Stop_Synthetic(name, no_screenshot) != "OK") {
          state.SkipWithError("stop failed");
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        (journal ? on : off).push_back(ms);
      }
    }
  }
  state.counters["stop_journal_on_ms"] = Median(on);
  state.counters["stop_journal_off_ms"] = Median(off);
  state.counters["journal_added_ms"] = Median(on) - Median(off);
  Profile().Setting("sJournal", "1");
  receiver.Stop();
}
BENCHMARK(BM_StartStopUploadJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string FiftyMegabytes() {
  const char* env = std::getenv("GLIMRA_BENCH_DATA");
  // bench/data/make-data.sh writes into bench-data/ of the build folder by default.
  std::error_code exe_error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", exe_error);
  fs::path shared = env ? fs::path(env) : exe.parent_path().parent_path() / "bench-data";
  std::error_code ec;
  if (fs::exists(shared / "b64_in.bin", ec)) return (shared / "b64_in.bin").string();
  fs::path made = Profile().root / "b64_in.bin";
  if (!fs::exists(made, ec)) {
    std::ofstream out(made, std::ios::binary);
    std::mt19937_64 random(404);
    std::vector<std::uint64_t> block(1 << 16);
    for (int i = 0; i < 100; ++i) {  // 100 × 512 KiB
      for (auto& w : block) w = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof block[0]));
    }
  }
  return made.string();
}

// Ours and the tool in turn on the same file; the counters give both medians and their ratio.
void BM_EncodeFileBase64VsTool(benchmark::State& state) {
  const std::string input = FiftyMegabytes();
  const std::string ours = (Profile().root / "ours.txt").string();
  const std::string theirs = (Profile().root / "tool.txt").string();
  const std::string command = "base64 -w0 '" + input + "' > '" + theirs + "'";
  const glimra::platform::Platform platform = glimra::platform::Platform::Posix();
  glimra::platform::Sleeper& sleeper = *platform.sleeper;
  std::vector<double> ours_ms, tool_ms;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    auto t0 = Clock::now();
    glimra::zelmor::EncodeFileBase64(*platform.file_system, input, ours, sleeper);
    auto t1 = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("base64 failed");
    auto t2 = Clock::now();
    ours_ms.push_back(ms(t1 - t0));
    tool_ms.push_back(ms(t2 - t1));
  }
  state.counters["ours_ms"] = Median(ours_ms);
  state.counters["base64_ms"] = Median(tool_ms);
  state.counters["ratio"] = Median(ours_ms) / Median(tool_ms);
  state.counters["MB"] = static_cast<double>(fs::file_size(input)) / 1e6;
}
BENCHMARK(BM_EncodeFileBase64VsTool)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
