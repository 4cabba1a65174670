/*
 * Runs a function in a forked child and carries its int result back through a pipe. The child may
 * first get a time limit, lose root, and get a seccomp filter that kills it on file-changing
 * system calls. The parent reads the result, reaps the child, and answers nullopt for any failure
 * on the way.
 */
#include "tests/support/isolated_call.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <vector>

namespace glimra::testing {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no system call filter for this architecture"
#endif

constexpr uid_t kNobody = 65534;

// Acts only as root. Groups go before the group id, and the group id before the user id, because
// after setuid they can no longer be changed; the last setuid(0) must fail, which shows root
// cannot be regained.
bool DropToNobody() {
  if (::geteuid() != 0) return true;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
  return ::getuid() == kNobody && ::geteuid() == kNobody && ::setuid(0) != 0;
}

bool ForbidFileChanges() {
  const std::vector<long> forbidden = {
#ifdef SYS_unlink
      SYS_unlink,
#endif
#ifdef SYS_rmdir
      SYS_rmdir,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
#ifdef SYS_link
      SYS_link,
#endif
#ifdef SYS_chmod
      SYS_chmod,
#endif
#ifdef SYS_renameat
      SYS_renameat,
#endif
      SYS_unlinkat,  SYS_renameat2, SYS_linkat, SYS_fchmod, SYS_fchmodat,
      SYS_truncate,  SYS_ftruncate,
#ifdef SYS_fchmodat2
      SYS_fchmodat2,
#endif
  };
  // The architecture is checked first, since system call numbers differ between architectures;
  // each forbidden number then gets a compare that jumps over its kill when it does not match. For
  // n numbers the program has 2n + 5 instructions.
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (long nr : forbidden) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // A process without root may install a filter only once no-new-privileges is set.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

std::optional<int> RunIsolated(const std::function<int()>& call, const Isolation& isolation) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(isolation.seconds);
    // The alarm comes before the privilege drop and the filter, so their setup counts towards the
    // limit; seconds of 0 sets no limit.
    if (isolation.unprivileged && !DropToNobody()) ::_exit(1);
    if (isolation.read_only && !ForbidFileChanges()) ::_exit(1);
    int result = 0;
    try {
      result = call();
    } catch (...) {
      ::_exit(1);  // never back into the test runner
    }
    const bool sent = ::write(fds[1], &result, sizeof result) == sizeof result;
    ::_exit(sent ? 0 : 1);  // no destructors or atexit handlers of the test process
  }
  ::close(fds[1]);
  int result = 0;
  ssize_t got;
  do {
    // The parent's write end is already closed, so a child that dies without writing gives end of
    // file here instead of a hang.
    got = ::read(fds[0], &result, sizeof result);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof result || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

}  // namespace glimra::testing
