/*
 * Checks what this user's glimra setup would run into and records each finding as an ok, warn or
 * fail check, in report order. Doctor runs a fixed sequence of checks. It first looks at the
 * glimra programs on PATH and the class registry files. It then loads the registered library and
 * asks it, through a callback, for the paths and settings it uses. Those facts feed the object,
 * settings, database, journal and service checks, and without them one warning stands in for all
 * five. Display, recorder and python checks always run, Print writes a table or JSON, and any fail
 * makes the exit code 1.
 */
#include "tools/glimra/doctor.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "automation/class_registry.h"
#include "automation/dispatch.h"
#include "platform/database.h"
#include "platform/journal.h"
#include "platform/posix/x11_library.h"
#include "tools/glimra/cli.h"

// Declared for posix_spawnp in Output, which passes the current environment on to the child.
extern char** environ;

namespace glimra::cli {
namespace {

namespace fs = std::filesystem;
using automation::AutomationError;

enum class Verdict { Ok, Warn, Fail };

const char* StatusName(Verdict s) {
  switch (s) {
    case Verdict::Ok: return "ok";
    case Verdict::Warn: return "warn";
    case Verdict::Fail: return "fail";
  }
  // Reached only for a value outside the three enumerators, which then counts as fail.
  return "fail";
}

struct Check {
  std::string name;
  Verdict status;
  std::string detail;
  std::string advice;  // what to do, when not ok
};

// Holds findings in the order they were added, which is the order Print writes them. Ok leaves the
// advice empty, and Print treats an empty advice as none: no "to fix" line, or null in JSON.
class Checks {
 public:
  void Ok(std::string name, std::string detail) { Add(std::move(name), Verdict::Ok, std::move(detail), {}); }
  void Warn(std::string name, std::string detail, std::string advice) {
    Add(std::move(name), Verdict::Warn, std::move(detail), std::move(advice));
  }
  void Fail(std::string name, std::string detail, std::string advice) {
    Add(std::move(name), Verdict::Fail, std::move(detail), std::move(advice));
  }
  void Add(std::string name, Verdict status, std::string detail, std::string advice) {
    all.push_back({std::move(name), status, std::move(detail), std::move(advice)});
  }
  std::vector<Check> all;
};

// stat follows links, so a link to an executable file counts. Directories, and files this user may
// not execute, do not.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Every executable `name` along PATH, in PATH order (an empty entry is the
// current folder, as the shell takes it).
std::vector<std::string> AllOnPath(const std::string& name) {
  // With PATH "/usr/bin::/bin" the candidates are /usr/bin/NAME, ./NAME and /bin/NAME. A folder
  // listed twice yields its candidate once, because equal strings are dropped. An unset PATH gives
  // an empty list.
  std::vector<std::string> found;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return found;
  std::string all = path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate) &&
        std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

// Any error, such as a missing file, gives back the path unchanged, so names that cannot be
// resolved can still be compared and printed.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

// "path" or "path (→ target)" when it is a link elsewhere.
std::string WithTarget(const std::string& path) {
  const std::string real = Canonical(path);
  // A /usr/local/bin/glimra that links to /opt/g/bin/glimra prints as "/usr/local/bin/glimra (→
  // /opt/g/bin/glimra)".
  return real == path ? path : path + " (→ " + real + ")";
}

void CheckPrograms(Checks& checks) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // The running program is always reported as ok, with a note instead of a path when
  // /proc/self/exe cannot be read.
  const std::string running = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
  checks.Ok("glimra", running.empty() ? "this program's path is unknown" : running);

  const std::vector<std::string> on_path = AllOnPath("glimra");
  if (on_path.empty()) {
    checks.Warn("glimra on PATH", "none: `glimra` is no command in this shell",
                "install the glimra package, or add the folder of " +
                    (running.empty() ? std::string("glimra") : running) + " to PATH");
    return;
  }
  // Installations, not names: links to one program are one.
  std::vector<std::string> distinct;
  // Keyed by resolved path. emplace fails for a second name of the same file, so `distinct` keeps
  // the first PATH name of each installation, in PATH order.
  std::map<std::string, std::string> first_name;
  for (const std::string& p : on_path) {
    const std::string real = Canonical(p);
    if (first_name.emplace(real, p).second) distinct.push_back(p);
  }
  if (distinct.size() == 1) {
    checks.Ok("glimra on PATH", WithTarget(on_path.front()));
    return;
  }
  // The shell runs the first distinct entry, so it shadows all later ones; the detail lists those
  // after it, separated by commas.
  std::string detail = "`glimra` runs " + WithTarget(distinct[0]) + ", which shadows";
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    detail += (i == 1 ? " " : ", ") + WithTarget(distinct[i]);
  }
  std::error_code ec;
  const std::string advice =
      fs::is_symlink(distinct[0], ec)
          ? "rm " + distinct[0] + " to run " + distinct[1] + " (the link is all it removes)"
          : "remove " + distinct[0] + ", or put " + fs::path(distinct[1]).parent_path().string() +
                " before " + fs::path(distinct[0]).parent_path().string() + " in PATH";
  checks.Warn("glimra on PATH", detail, advice);
}

// `library` is empty when the file names no library for kProgId; `unreadable` is filled by the
// lookup with an error text when the file could not be read.
struct Registration {
  std::string file;
  std::string kind;  // "user", "system", "GLIMRA_CLASS_REGISTRY"
  std::optional<std::string> library;
  std::string unreadable;
};

// The registry files as the runtime searches them, each with what it says.
std::vector<Registration> Registrations() {
  std::vector<Registration> all;
  const char* env = std::getenv("GLIMRA_CLASS_REGISTRY");
  const std::string system = automation::ClassRegistry::SystemPath();
  for (const std::string& file : automation::ClassRegistry::SearchPath()) {
    Registration r;
    r.file = file;
    // While GLIMRA_CLASS_REGISTRY is set and non-empty, every searched file is labelled with that
    // variable. Otherwise a file counts as system exactly when it equals SystemPath.
    r.kind = env && *env ? "GLIMRA_CLASS_REGISTRY" : file == system ? "system" : "user";
    r.library = automation::ClassRegistry(file).Lookup(kProgId, &r.unreadable);
    all.push_back(std::move(r));
  }
  if (env && *env) {
    // Not searched while the variable is set, but what removing it would give.
    Registration r;
    r.file = system;
    r.kind = "system";
    r.library = automation::ClassRegistry(system).Lookup(kProgId, &r.unreadable);
    // The system entry is kept only when it names a library, so CheckRegistry can offer it as the
    // installed alternative.
    if (r.library) all.push_back(std::move(r));
  }
  return all;
}

std::string Described(const Registration& r) {
  if (r.kind == "GLIMRA_CLASS_REGISTRY") return r.file + " (named by GLIMRA_CLASS_REGISTRY)";
  return r.file + " (the " + r.kind + " registry)";
}

// The registration a lookup takes, after checking every file; nullptr when
// none gives a library that exists.
const Registration* CheckRegistry(Checks& checks, const std::vector<Registration>& all) {
  const Registration* used = nullptr;
  const Registration* installed = nullptr;  // the system's, when a user's comes first
  // `used` is the first registration in search order that names a library. Unreadable files are
  // flagged only while nothing has been taken yet, so a broken file behind the used one is not
  // reported.
  for (const Registration& r : all) {
    if (!r.unreadable.empty() && used == nullptr) {
      checks.Fail("class registry", r.unreadable,
                  "make " + r.file + " a readable file (or remove it)");
    }
    if (!r.library) continue;
    if (used == nullptr) {
      used = &r;
    } else if (r.kind == "system" && installed == nullptr) {
      installed = &r;
    }
  }
  if (used == nullptr) {
    std::string files;
    // Lists every file looked at, separated by commas, so the user sees where the registration was
    // expected.
    for (const Registration& r : all) files += (files.empty() ? "" : ", ") + r.file;
    checks.Fail("class registry", std::string(kProgId) + " is registered in none of " + files,
                "run `glimra register` to register the library of this glimra");
    return nullptr;
  }
  const std::string entry = std::string(kProgId) + " → " + *used->library + ", from " + Described(*used);
  std::error_code ec;
  // An entry whose library file is gone is a fail. Returning nullptr keeps Doctor from trying to
  // load that library.
  const bool exists = fs::exists(*used->library, ec);
  // Entries labelled GLIMRA_CLASS_REGISTRY count as user entries here too.
  const bool user = used->kind != "system";
  if (!exists) {
    std::string advice;
    // A user entry with a system entry behind it is advised to unregister; a lone user entry to
    // re-register from the installation; a system entry to reinstall.
    if (user && installed != nullptr) {
      advice = "run `glimra register --unregister` to use the installed library " + *installed->library;
    } else if (user) {
      advice = "run `glimra register --unregister`, then `glimra register` from the installation to use";
    } else {
      advice = "reinstall the glimra package, or run `glimra register --system` from the installation to use";
    }
    checks.Fail("class registry", entry + ": that library does not exist", advice);
    return nullptr;
  }
  // Both sides are resolved with Canonical, so a user entry that points at the same file as the
  // system entry is not reported as hiding it.
  if (user && installed != nullptr && Canonical(*installed->library) != Canonical(*used->library)) {
    checks.Warn("class registry",
                entry + "; it hides the system's " + *installed->library + " (" + installed->file + ")",
                "run `glimra register --unregister` to use the installed library");
  } else {
    checks.Ok("class registry", entry);
  }
  return used;
}

using Facts = std::map<std::string, std::string>;

// The callback handed to the library's facts function. `context` is the Facts map passed along
// with it, and a repeated name overwrites the earlier value.
void CollectFact(void* context, const char* name, const char* value) {
  (*static_cast<Facts*>(context))[name] = value;
}

// Loads the library and asks it for the files it uses; nullopt when it cannot say.
std::optional<Facts> CheckLibrary(Checks& checks, const std::string& library) {
  try {
    // Looking up the factory symbol loads the library. Its success is what the ok check states,
    // and its AutomationError text becomes the fail detail.
    automation::ClassLibrarySymbol(kProgId, GLIMRA_FACTORY_SYMBOL);
    checks.Ok("class library", library + " loads");
  } catch (const AutomationError& e) {
    checks.Fail("class library", e.description(),
                "reinstall the library's package, or register one that loads with `glimra register LIBRARY`");
    return std::nullopt;
  }
  zelmor::LibraryFactsFn facts_of = nullptr;
  try {
    facts_of = reinterpret_cast<zelmor::LibraryFactsFn>(
        automation::ClassLibrarySymbol(kProgId, zelmor::kLibraryFactsSymbol));
  } catch (const AutomationError&) {
    checks.Warn("class library", library + " is older than this glimra and cannot name its files",
                "register the library of this glimra's own installation: `glimra register`");
    return std::nullopt;
  }
  Facts facts;
  // A nonzero return is reported as a profile failure. facts["error"] gives an empty detail if the
  // library reported no "error" fact.
  if (facts_of(&CollectFact, &facts) != 0) {
    checks.Fail("profile", facts["error"], "set HOME (or USERPROFILE) to the user's home folder");
    return std::nullopt;
  }
  // Every name listed here is required, so the later checks can call facts.at() on them without it
  // throwing.
  for (const char* name : {"settings_file", "results_database", "journal_file", "journal_enabled",
                           "service_address", "service_refusal", "screen_recorder", "video_recorder"}) {
    if (!facts.contains(name)) {
      checks.Warn("class library", library + " does not name its " + name + " (another version than this glimra)",
                  "register the library of this glimra's own installation: `glimra register`");
      return std::nullopt;
    }
  }
  return facts;
}

void CheckObject(Checks& checks, const Facts& facts) {
  const std::string& settings = facts.at("settings_file");
  std::error_code ec;
  if (!fs::exists(settings, ec)) {
    // Its start-up would write the profile: doctor changes nothing.
    checks.Ok("object", "not created: " + fs::path(settings).parent_path().string() +
                            " is not there yet, and the first object lays it out");
    return;
  }
  try {
    // The returned object is dropped at once; only whether creation throws is checked.
    automation::CreateObject(kProgId);
    checks.Ok("object", "created and released");
  } catch (const AutomationError& e) {
    checks.Fail("object", "error " + std::to_string(e.number()) + ": " + e.description(),
                "correct what the error names in " + settings);
  }
}

void CheckSettings(Checks& checks, const Facts& facts) {
  const std::string& file = facts.at("settings_file");
  std::error_code ec;
  // A missing settings file is fine. One that is present must be a regular file that this user may
  // both read and write.
  if (!fs::exists(file, ec)) {
    checks.Ok("settings", file + " (not there yet: the first object writes the defaults)");
  } else if (!fs::is_regular_file(file, ec) || ::access(file.c_str(), R_OK | W_OK) != 0) {
    checks.Fail("settings", file + " cannot be read and written",
                "make " + file + " a regular file its user may read and write (chmod u+rw)");
  } else {
    checks.Ok("settings", file);
  }
}

void CheckResultsDatabase(Checks& checks, const Facts& facts) {
  const std::string& connection = facts.at("results_database");
  // `shown` is what every message prints in place of the raw connection string.
  const std::string shown = platform::ShownConnectionString(connection);
  // For sqlite, the file part after the scheme is tested first. A missing file then gives a
  // warning that points to init-db instead of a failed open. Other schemes go straight to Open.
  if (connection.starts_with(platform::kSqliteScheme)) {
    const std::string file = connection.substr(platform::kSqliteScheme.size());
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      checks.Warn("results database", shown + " does not exist (test registration members fail)",
                  "run `glimra init-db` to create it, or set sResultsDatabase in " +
                      facts.at("settings_file"));
      return;
    }
  }
  try {
    platform::NewDatabaseConnector()->Open(connection, platform::OpenMode::Existing);
    checks.Ok("results database", shown + " opens");
  } catch (const AutomationError& e) {
    std::string why = e.description();
    // Errors may quote what they were given; the password stays hidden.
    for (std::size_t at; (at = why.find(connection)) != std::string::npos;) why.replace(at, connection.size(), shown);
    checks.Fail("results database", shown + ": " + why,
                "correct sResultsDatabase in " + facts.at("settings_file") +
                    " or start the database server, then `glimra init-db` if it has no tables");
  }
}

void CheckJournal(Checks& checks, const Facts& facts) {
  const std::string& file = facts.at("journal_file");
  // Only the value "0" turns the journal off. A missing journal file is ok, because one is written
  // with the first report.
  if (facts.at("journal_enabled") == "0") {
    checks.Ok("journal", "off (sJournal=0)");
    return;
  }
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    checks.Ok("journal", file + " (none yet: nothing was reported)");
    return;
  }
  if (::access(file.c_str(), R_OK | W_OK) != 0) {
    checks.Fail("journal", file + " cannot be read and written",
                "make " + file + " readable and writable by its user (chmod u+rw)");
    return;
  }
  try {
    // Opens the journal for reading and takes Waiting's count for an empty argument. Any nonzero
    // count is a warning that points to resend.
    const std::int64_t waiting = platform::Journal::OpenForReading(file)->Waiting("");
    if (waiting == 0) {
      checks.Ok("journal", file + ", nothing waits to be sent");
    } else {
      checks.Warn("journal", file + ", " + std::to_string(waiting) + " report(s) wait to be sent",
                  "run `glimra resend` to send them (or `glimra resend --drop` to give them up)");
    }
  } catch (const AutomationError& e) {
    checks.Fail("journal", file + ": " + e.description(),
                "move " + file + " aside: the next report starts a new journal");
  }
}

// The address without a password in it.
std::string ShownAddress(std::string address) {
  const std::size_t scheme = address.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = address.find('@', start);
  const std::size_t slash = address.find('/', start);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::size_t colon = address.find(':', start);
    if (colon != std::string::npos && colon < at) address.replace(colon + 1, at - colon - 1, "***");
  }
  return address;
}

void CheckService(Checks& checks, const Facts& facts) {
  const std::string address = ShownAddress(facts.at("service_address"));
  const std::string& refusal = facts.at("service_refusal");
  // The service is not contacted; only the refusal text the library reports decides between fail
  // and ok.
  if (!refusal.empty()) {
    checks.Fail("service", address + ": reports are refused: " + refusal,
                "set sZelmorServiceURL in " + facts.at("settings_file") +
                    " to the service's https address (or correct sZelmorInstance)");
  } else {
    checks.Ok("service", address + " (not contacted)");
  }
}

void CheckDisplay(Checks& checks) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    checks.Warn("display", "DISPLAY is not set: screenshots and recordings need an X display",
                "run in an X session, or start one: `Xvfb :99 & export DISPLAY=:99`");
    return;
  }
  try {
    // XOpenDisplay(nullptr) uses DISPLAY, and a null result means no server answered. An
    // AutomationError from these X11 calls is reported as libX11 missing.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      checks.Warn("display", std::string("no X server answers on DISPLAY=") + display,
                  "start the X server, or set DISPLAY to one that runs");
      return;
    }
    XCloseDisplay(d);
    checks.Ok("display", std::string("DISPLAY=") + display + " answers");
  } catch (const AutomationError&) {
    checks.Warn("display", "libX11 is not installed: screenshots cannot be taken",
                "apt-get install libx11-6");
  }
}

void CheckRecorders(Checks& checks, const Facts* facts) {
  if (facts != nullptr) {
    // Both recorder paths come from the library's facts, so they are checked only when facts
    // exist. The check name is each path's file name.
    for (const char* fact : {"screen_recorder", "video_recorder"}) {
      const std::string& path = facts->at(fact);
      const std::string name = fs::path(path).filename().string();
      if (IsExecutableFile(path)) {
        checks.Ok(name, path);
      } else {
        checks.Warn(name, path + " is missing (recording members fail)",
                    "reinstall the glimra package (in a checkout: build the target " +
                        fs::path(path).stem().string() + ")");
      }
    }
  }
  // ffmpeg is checked in every case, and the first executable found on PATH is reported.
  const std::vector<std::string> ffmpeg = AllOnPath("ffmpeg");
  if (ffmpeg.empty()) {
    checks.Warn("ffmpeg", "not on PATH: the recorders cannot record",
                "apt-get install ffmpeg");
  } else {
    checks.Ok("ffmpeg", ffmpeg.front());
  }
}

// What `argv` writes on stdout, and whether it exited 0; stderr is dropped.
std::optional<std::string> Output(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the child keeps only the copy of the write
  // end that the dup2 gives it as its stdout.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  if (spawned == 0) {
    char buf[4096];
    // Reads to end of file and retries on EINTR. Any other read error ends the loop with the text
    // read so far.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  // A failed spawn returns only after both pipe ends are closed.
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // Retries waitpid on EINTR. A child killed by a signal, or one that exits nonzero, gives nullopt
  // just as a failed spawn does.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void CheckPython(Checks& checks) {
  const std::vector<std::string> python = AllOnPath("python3");
  if (python.empty()) {
    checks.Warn("python module", "python3 is not on PATH", "apt-get install python3");
    return;
  }
  // -B: the import writes no byte code anywhere.
  const auto where = Output({python.front(), "-B", "-c",
                             "import glimra, sys; sys.stdout.write(glimra.__file__ or '')"});
  // A failed import makes python exit nonzero, which Output turns into nullopt. A module whose
  // __file__ is None prints an empty path and still counts as ok.
  if (!where) {
    checks.Warn("python module", python.front() + " cannot import glimra",
                "apt-get install python3-glimra (in a checkout: export PYTHONPATH=build/python)");
  } else {
    checks.Ok("python module", "glimra from " + *where);
  }
}

void Print(const Checks& checks, bool json, std::ostream& out) {
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Check& c : checks.all) {
      // In JSON every check has an "advice" key, which is null for checks without advice. The dump
      // indents by one space and replaces invalid UTF-8.
      nlohmann::ordered_json j{{"check", c.name}, {"status", StatusName(c.status)}, {"detail", c.detail}};
      j["advice"] = c.advice.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.advice);
      list.push_back(std::move(j));
    }
    out << nlohmann::ordered_json{{"checks", list}}.dump(1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace)
        << "\n";
    return;
  }
  for (const Check& c : checks.all) {
    std::string status = StatusName(c.status);
    // The status is padded to five columns ("ok" becomes "ok   "), and "name:" to at least 18
    // characters. A longer name is not cut; it only pushes the detail to the right.
    status.resize(5, ' ');
    std::string name = c.name + ":";
    if (name.size() < 18) name.resize(18, ' ');
    out << status << name << " " << c.detail << "\n";
    // The advice goes on its own line, indented under the status column.
    if (!c.advice.empty()) out << "     to fix: " << c.advice << "\n";
  }
}

}  // namespace

int Doctor(bool json, std::ostream& out) {
  Checks checks;
  CheckPrograms(checks);
  std::optional<Facts> facts;
  const std::vector<Registration> registrations = Registrations();
  // Only a registration whose library file exists reaches CheckLibrary. Otherwise facts stay empty
  // and the five library-dependent checks are replaced by one warning.
  if (const Registration* used = CheckRegistry(checks, registrations)) {
    facts = CheckLibrary(checks, *used->library);
  }
  if (facts) {
    CheckObject(checks, *facts);
    CheckSettings(checks, *facts);
    CheckResultsDatabase(checks, *facts);
    CheckJournal(checks, *facts);
    CheckService(checks, *facts);
  } else {
    checks.Warn("library checks", "settings, results database, journal and service not checked",
                "make the class library load (see above), then run `glimra doctor` again");
  }
  CheckDisplay(checks);
  // Without facts the recorder check gets nullptr and checks only ffmpeg.
  CheckRecorders(checks, facts ? &*facts : nullptr);
  CheckPython(checks);
  Print(checks, json, out);
  // Only a fail sets the exit code to 1; warnings alone still give 0.
  for (const Check& c : checks.all) {
    if (c.status == Verdict::Fail) return 1;
  }
  return 0;
}

}  // namespace glimra::cli
