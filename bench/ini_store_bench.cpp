// INI store speed: a cached read of one key in a large file, and one key
// write (lock, re-read, temporary file, rename) in a settings-sized file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/posix/posix_ini_store.h"

namespace {

// A fresh folder under /tmp for one benchmark run, removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    char pattern[] = "/tmp/glimra-ini-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// `sections` sections "[section-N]" of `keys` keys "key-M=value-N-M".
bool MakeIniFile(const std::string& path, int sections, int keys) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "; settings\n";
  for (int s = 0; s < sections; ++s) {
    out << "[section-" << s << "]\n";
    for (int k = 0; k < keys; ++k) out << "key-" << k << "=value-" << s << "-" << k << "\n";
  }
  return static_cast<bool>(out);
}

void SetMtime(const std::string& path, std::time_t seconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void BM_IniReadCached(benchmark::State& state) {
  BenchDir dir;
  const std::string path = dir.File("large.ini");
  if (!dir.ok() || !MakeIniFile(path, 500, 6)) {
    state.SkipWithError("cannot create the test file");
    return;
  }
  // A file that has been there a while: one changed in the last two seconds
  // is checked against its bytes on every read.
  SetMtime(path, std::time(nullptr) - 3600);
  auto store = glimra::platform::NewPosixIniStore();
  if (store->Read(path, "section-250", "key-3") != "value-250-3") {
    state.SkipWithError("unexpected value");
    return;
  }
  for (auto _ : state) {
    std::string value = store->Read(path, "section-250", "key-3");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_IniReadCached);

// A read of a file changed in the last two seconds: the bytes are read and
// compared with the cached copy, whose index is reused. A future mtime keeps
// the file "recent" for the whole run.
void BM_IniReadRecentFile(benchmark::State& state) {
  BenchDir dir;
  const std::string path = dir.File("recent.ini");
  if (!dir.ok() || !MakeIniFile(path, 10, 8)) {
    state.SkipWithError("cannot create the test file");
    return;
  }
  SetMtime(path, std::time(nullptr) + 3600);
  auto store = glimra::platform::NewPosixIniStore();
  for (auto _ : state) {
    std::string value = store->Read(path, "section-5", "key-4");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_IniReadRecentFile);

void BM_IniWriteOneKey(benchmark::State& state) {
  BenchDir dir;
  const std::string path = dir.File("settings.ini");
  if (!dir.ok() || !MakeIniFile(path, 10, 8)) {
    state.SkipWithError("cannot create the test file");
    return;
  }
  auto store = glimra::platform::NewPosixIniStore();
  bool flip = false;
  for (auto _ : state) {
    if (!store->Write(path, "section-5", "key-4", flip ? "alpha" : "bravo")) {
      state.SkipWithError("write failed");
      break;
    }
    flip = !flip;
  }
}
BENCHMARK(BM_IniWriteOneKey);

}  // namespace
