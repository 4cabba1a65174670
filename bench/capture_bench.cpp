// Screen evidence speed: capture plus PNG encode of a 1920x1080 screen
// (without the fixed pauses around it) against ffmpeg taking the same shot,
// the libpng settings compared by time and size; and FindProcess over a
// process list of 500 more processes, against pgrep.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/png_file.h"
#include "capture/processes.h"
#include "platform/platform.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using glimra::platform::CaptureArea;

constexpr int kWidth = 1920, kHeight = 1080;

int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// A desktop-like screen: a gradient wallpaper and three windows full of
// word-shaped dark runs on white, as screenshots of applications are.
std::vector<std::uint32_t> DesktopPixels() {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      auto r = static_cast<std::uint32_t>(20 + x * 200 / kWidth);
      auto g = static_cast<std::uint32_t>(40 + y * 180 / kHeight);
      auto b = static_cast<std::uint32_t>(90 + (x + y) * 120 / (kWidth + kHeight));
      px[static_cast<std::size_t>(y) * kWidth + x] = (r << 16) | (g << 8) | b;
    }
  }
  struct Box {
    int x, y, w, h;
  };
  unsigned seed = 7;
  for (Box b : {Box{80, 60, 1100, 760}, Box{700, 300, 1000, 650}, Box{0, 1040, 1920, 40}}) {
    for (int y = b.y; y < b.y + b.h; ++y) {
      for (int x = b.x; x < b.x + b.w; ++x) px[static_cast<std::size_t>(y) * kWidth + x] = 0xffffff;
    }
    for (int line = b.y + 40; line + 12 < b.y + b.h; line += 22) {
      for (int x = b.x + 16; x < b.x + b.w - 80;) {
        seed = seed * 1103515245u + 12345u;
        int word = 12 + static_cast<int>((seed >> 16) % 60);
        for (int y = line; y < line + 11; ++y) {
          for (int i = 0; i < word; ++i) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 20) % 3 == 0) px[static_cast<std::size_t>(y) * kWidth + x + i] = 0x202020;
          }
        }
        x += word + 8;
      }
    }
  }
  return px;
}

// The private server and the picture on it, for the whole run.
struct Desktop {
  Desktop() : xvfb(kWidth, kHeight) {
    display = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(display);
    pixels = DesktopPixels();
    XImage* image = XCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    Pixmap pixmap = XCreatePixmap(display, root, kWidth, kHeight, 24);
    XPutImage(display, pixmap, DefaultGC(display, 0), image, 0, 0, 0, 0, kWidth, kHeight);
    image->data = nullptr;
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, False);
  }
  ~Desktop() { XCloseDisplay(display); }

  glimra::testing::Xvfb xvfb;
  Display* display = nullptr;
  std::vector<std::uint32_t> pixels;
};

Desktop& TheScreen() {
  static Desktop desktop;
  return desktop;
}

// CPU seconds the X server has used so far: on a busy machine, client plus
// server CPU per capture is what a capture costs on an idle one.
double ServerCpuSeconds() {
  std::ifstream in("/proc/" + std::to_string(TheScreen().xvfb.pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void CountServerCpu(benchmark::State& state, double before) {
  state.counters["server_cpu_ms"] =
      (ServerCpuSeconds() - before) * 1000.0 / static_cast<double>(state.iterations());
}

fs::path Scratch() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "glimra-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  return dir;
}

void BM_CaptureOnly(benchmark::State& state) {
  TheScreen();
  auto capturer = glimra::platform::Platform::Posix().screen;
  const double before = ServerCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(capturer->Capture(CaptureArea::Screen));
  CountServerCpu(state, before);
}
BENCHMARK(BM_CaptureOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save path as the library runs it: capture, encode with the chosen
// settings, write beside and rename.
void BM_CaptureAndSavePng(benchmark::State& state) {
  TheScreen();
  auto capturer = glimra::platform::Platform::Posix().screen;
  auto file_system = glimra::platform::Platform::Posix().file_system;
  const std::string file = (Scratch() / "shot.png").string();
  const double before = ServerCpuSeconds();
  for (auto _ : state) {
    glimra::zelmor::WritePngFile(*file_system, file, capturer->Capture(CaptureArea::Screen));
  }
  CountServerCpu(state, before);
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_CaptureAndSavePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same shot taken by ffmpeg, process start included, as a script would.
void BM_FfmpegShot(benchmark::State& state) {
  const std::string display = TheScreen().xvfb.display();
  const std::string file = (Scratch() / "ffmpeg-shot.png").string();
  for (auto _ : state) {
    if (Run({"ffmpeg", "-y", "-loglevel", "error", "-f", "x11grab", "-video_size",
             std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", display, "-frames:v",
             "1", file}) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_FfmpegShot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoder settings: zlib level x row filters, time and size of one picture.
void BM_EncodeSettings(benchmark::State& state) {
  TheScreen();
  const auto picture = glimra::platform::Platform::Posix().screen->Capture(CaptureArea::Screen);
  const glimra::zelmor::PngOptions options{static_cast<int>(state.range(0)),
                                           static_cast<int>(state.range(1))};
  std::size_t size = 0;
  for (auto _ : state) size = glimra::zelmor::EncodePng(picture, options).size();
  state.counters["png_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeSettings)
    ->ArgNames({"level", "filters"})
    ->ArgsProduct({{1, 3, 6},
                   {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH,
                    PNG_ALL_FILTERS}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 500 extra processes for the whole run, ended at exit.
struct Crowd {
  Crowd() {
    for (int i = 0; i < 500; ++i) {
      char sleep[] = "sleep", seconds[] = "600";
      char* argv[] = {sleep, seconds, nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
  }
  ~Crowd() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

void StartCrowd() { static Crowd crowd; }

void BM_FindProcess(benchmark::State& state) {
  StartCrowd();
  glimra::platform::Platform platform = glimra::platform::Platform::Posix();
  glimra::zelmor::Processes processes(platform);
  std::string absent = "no-such-program.exe";  // the whole list is walked
  for (auto _ : state) benchmark::DoNotOptimize(processes.FindProcess(absent));
  state.counters["processes"] = static_cast<double>(
      platform.processes->List(glimra::platform::ProcessTable::Detail::Name).size());
}
BENCHMARK(BM_FindProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PgrepSameQuestion(benchmark::State& state) {
  StartCrowd();
  for (auto _ : state) Run({"pgrep", "-c", "no-such-program.exe$"});
}
BENCHMARK(BM_PgrepSameQuestion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
