#include "platform/posix/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/posix/fd_io.h"

extern char** environ;

namespace glimra::platform {
namespace {

std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Up to `size` bytes of a small /proc file; empty when unreadable.
std::string ReadSmall(const std::string& path, std::size_t size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string out(size, '\0');
  ssize_t n = ::read(fd.get(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The running program's file name: the exe link; for processes of other
// users (link not readable) the first word of the command line; for kernel
// threads, which have neither, the command name. Nullopt for a process that
// has ended and awaits its parent (a zombie): it runs no program any more.
std::optional<std::string> ExecutableName(const std::string& dir) {
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0) {
    std::string_view link(buf, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
    return std::string(BaseName(link));
  }
  // "pid (comm) state ...": comm may hold spaces and parentheses, the last ')' ends it.
  const std::string stat = ReadSmall(dir + "/stat", 512);
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size() ||
      stat[close + 2] == 'Z') {
    return std::nullopt;
  }
  std::string cmdline = ReadSmall(dir + "/cmdline", 4096);
  std::string_view argv0(cmdline.c_str());
  if (!argv0.empty()) return std::string(BaseName(argv0));
  return stat.substr(open + 1, close - open - 1);
}

// The parent of `pid`, from "pid (comm) state ppid ..."; 0 when unknown.
int ParentOf(int pid) {
  const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat", 512);
  const auto close = stat.rfind(')');
  int parent = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) {
    return 0;
  }
  return parent;
}

// The calling process or one of its ancestors, up to the first process.
bool IsSelfOrAncestor(int pid) {
  int at = ::getpid();
  // The bound stops a loop should /proc be read amid a reparenting.
  for (int depth = 0; at > 0 && depth < 4096; ++depth) {
    if (at == pid) return true;
    at = ParentOf(at);
  }
  return false;
}

std::uint64_t ResidentBytes(const std::string& dir) {
  // statm's second field is the VmRSS figure, in pages.
  std::string statm = ReadSmall(dir + "/statm", 128);
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%llu %llu", &size, &resident) != 2) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string UserName(uid_t uid, std::unordered_map<uid_t, std::string>& cache) {
  auto it = cache.find(uid);
  if (it != cache.end()) return it->second;
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  std::string name = getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr
                         ? std::string(found->pw_name)
                         : std::to_string(uid);
  return cache.emplace(uid, name).first->second;
}

class ProcProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessInfo> List(Detail detail) const override {
    std::vector<ProcessInfo> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) RaiseErrno(errno, Operand::Folder, "/proc");
    std::unordered_map<uid_t, std::string> users;
    while (dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      std::optional<std::string> name = ExecutableName(dir);
      if (!name || name->empty()) continue;
      ProcessInfo info;
      info.pid = static_cast<int>(pid);
      info.name = std::move(*name);
      if (detail == Detail::Full) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) continue;  // ended meanwhile
        info.user = UserName(st.st_uid, users);
        info.working_set = ResidentBytes(dir);
      }
      out.push_back(std::move(info));
    }
    ::closedir(proc);
    return out;
  }

  bool Terminate(int pid) override {
    if (pid <= 0 || IsSelfOrAncestor(pid)) return false;
    return ::kill(pid, SIGKILL) == 0;
  }
};

class PosixLauncher final : public Launcher {
 public:
  void Start(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RaiseErrno(errno, Operand::File, path);
    if (!S_ISREG(st.st_mode)) RaiseErrno(EACCES, Operand::File, path);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Its own session, and none of the host's signal settings.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) RaiseErrno(rc, Operand::File, path);
    // Nobody waits for the program, so a thread of its own reaps it.
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

}  // namespace

std::shared_ptr<ProcessTable> NewProcProcessTable() { return std::make_shared<ProcProcessTable>(); }
std::shared_ptr<Launcher> NewPosixLauncher() { return std::make_shared<PosixLauncher>(); }

}  // namespace glimra::platform
