/*
 * Tests ClassRegistry, which keeps class names and library paths in the [classes] section of an
 * INI file, and CreateObject, which looks a name up along the search path, loads the library and
 * makes the object. Each test gets a fresh temporary folder whose classes.ini is also named by
 * GLIMRA_CLASS_REGISTRY for the test's lifetime, so CreateObject and the static path functions
 * search only that file. The tests cover case-blind lookup, rewriting that keeps hand edits, how
 * paths come from the environment, unreadable registries, and errors raised inside loaded
 * libraries.
 */
#include "automation/class_registry.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automation/error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/helpers.h"

namespace glimra::automation {
namespace {

using glimra::testing::ScopedEnv;
using glimra::testing::Raised;

using glimra::testing::ReadFile;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

// The build's library folder: GLIMRA_LIB_DIR under CTest, else lib/ beside bin/.
std::string LibDir() {
  // An empty GLIMRA_LIB_DIR is treated as unset.
  if (const char* dir = std::getenv("GLIMRA_LIB_DIR"); dir && *dir) return dir;
  // The first parent_path drops the executable's name and the second drops bin, so
  // /build/bin/some_test gives /build/lib.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib")
      .string();
}

// The library whose classes the tests really load and call.
std::string SampleLibrary() { return LibDir() + "/libglimra_sample_class.so"; }

// Members are built in declaration order: the folder, then the file path in it, then the variable
// naming it, then the registry. Reordering them would use a member before it is built. They are
// destroyed in reverse, so the variable is restored before the folder goes.
class ClassRegistryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_ = dir_ / "classes.ini";
  ScopedEnv registry_env_{"GLIMRA_CLASS_REGISTRY", file_};
  // The file does not exist yet; tests that need content write it or call Register.
  ClassRegistry registry_{file_};
};

TEST_F(ClassRegistryTest, RegisterLookupUnregisterRoundTrip) {
  // A missing file reads as an empty registry, not as an error.
  EXPECT_EQ(registry_.Lookup("Sample.Thing"), std::nullopt);  // no file yet
  EXPECT_FALSE(registry_.Unregister("Sample.Thing"));

  registry_.Register("Sample.Thing", "/opt/x/libthing.so");
  for (const char* id : {"Sample.Thing", "sample.thing", "SAMPLE.THING"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(registry_.Lookup(id), "/opt/x/libthing.so");
  }
  EXPECT_EQ(registry_.Lookup("Sample.Thin"), std::nullopt);
  EXPECT_EQ(registry_.Lookup("Sample.Thing2"), std::nullopt);

  EXPECT_TRUE(registry_.Unregister("SAMPLE.thing"));
  EXPECT_EQ(registry_.Lookup("Sample.Thing"), std::nullopt);
  EXPECT_FALSE(registry_.Unregister("Sample.Thing"));
}

TEST_F(ClassRegistryTest, RegisterReplacesOneEntryAndKeepsTheOthers) {
  registry_.Register("A.One", "/lib/one.so");
  registry_.Register("B.Two", "/lib/two.so");
  registry_.Register("C.Three", "/lib/three.so");
  // A name differing only in case replaces the first entry rather than adding a second one.
  registry_.Register("a.ONE", "/lib/one-v2.so");

  EXPECT_EQ(registry_.Lookup("A.One"), "/lib/one-v2.so");
  EXPECT_EQ(registry_.Lookup("B.Two"), "/lib/two.so");
  EXPECT_EQ(registry_.Lookup("C.Three"), "/lib/three.so");
  std::string text = ReadFile(file_);
  // "one-v2.so" does not contain "one.so", so any match would be the old value left behind.
  EXPECT_EQ(text.find("one.so"), std::string::npos) << text;

  EXPECT_TRUE(registry_.Unregister("B.Two"));
  EXPECT_EQ(registry_.Lookup("A.One"), "/lib/one-v2.so");
  EXPECT_EQ(registry_.Lookup("B.Two"), std::nullopt);
  EXPECT_EQ(registry_.Lookup("C.Three"), "/lib/three.so");
  // Nothing but the registry itself is left in its folder (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The file has CRLF line ends, a comment, and the same name in another section. A value is split
// off at the first '=' only, and the section header "[Classes]" matches despite its case.
TEST_F(ClassRegistryTest, LookupReadsOnlyTheClassesSection) {
  WriteFile(file_,
            "; hand-edited\r\n"
            "[other]\r\n"
            "Sample.Thing=/wrong/other.so\r\n"
            "[Classes]\r\n"
            "Sample.Thing=/right/thing.so\r\n"
            "Sample.Path=/with=equals/lib.so\r\n");
  EXPECT_EQ(registry_.Lookup("sample.thing"), "/right/thing.so");
  EXPECT_EQ(registry_.Lookup("Sample.Path"), "/with=equals/lib.so");
}

// A UTF-8 byte order mark, LF line ends, and blanks around the key and value, all of which
// Register and Unregister must keep.
TEST_F(ClassRegistryTest, HandEditedFilesAreReadAndKept) {
  const std::string text =
      "\xEF\xBB\xBF; hand-edited\n"
      "[other]\n"
      "keep=me\n"
      "[classes]\n"
      "Sample.Spaced  =  /spaced/lib.so  \n"
      "; a note\n";
  WriteFile(file_, text);
  EXPECT_EQ(registry_.Lookup("Sample.Spaced"), "/spaced/lib.so");
  registry_.Register("Sample.New", "/new.so");
  // The last 9 characters are "; a note\n", so the new entry goes after the last entry of
  // [classes] and before the trailing comment. Unregister then gives back the file byte for byte.
  EXPECT_EQ(ReadFile(file_), text.substr(0, text.size() - 9) + "Sample.New=/new.so\n; a note\n");
  EXPECT_TRUE(registry_.Unregister("Sample.New"));
  EXPECT_EQ(ReadFile(file_), text);
}

// The link is relative, so the target is resolved from the link's folder. Register must write into
// real.ini and leave the link in place.
TEST_F(ClassRegistryTest, WritesThroughASymlinkAndANewFileTakesTheUmask) {
  std::string real = dir_ / "real.ini";
  std::filesystem::create_symlink("real.ini", file_);
  mode_t saved = ::umask(022);
  registry_.Register("Sample.Thing", "/lib/thing.so");
  ::umask(saved);
  EXPECT_TRUE(std::filesystem::is_symlink(file_));
  // A new file gets a "[classes]" header and CRLF line ends.
  EXPECT_EQ(ReadFile(real), "[classes]\r\nSample.Thing=/lib/thing.so\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Under umask 022 the new file is 0644, so the umask is applied to its mode.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Opening a FIFO for reading blocks until a writer appears. Here Lookup treats it as no registry,
// and Register raises a file access error instead of waiting.
TEST_F(ClassRegistryTest, AFifoInPlaceOfTheFileDoesNotHang) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(registry_.Lookup("Sample.Thing"), std::nullopt);
  auto e = Raised([&] { registry_.Register("Sample.Thing", "/lib/thing.so"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kPathFileAccessError);
}

TEST_F(ClassRegistryTest, NotRegisteredNamesTheFilesSearched) {
  auto e = Raised([] { CreateObject("Sample.Nowhere"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kCannotCreateObject);
  // The message lists the files searched, which here is only the fixture's file.
  EXPECT_NE(e->description().find("Sample.Nowhere is not registered in " + file_),
            std::string::npos)
      << e->description();
}

TEST_F(ClassRegistryTest, RegisterCreatesTheFolderOfTheFile) {
  // Neither a nor b exists; Register creates both folders.
  ClassRegistry nested(dir_ / "a/b/classes.ini");
  nested.Register("Sample.Thing", "/lib/thing.so");
  EXPECT_EQ(nested.Lookup("Sample.Thing"), "/lib/thing.so");
}

TEST_F(ClassRegistryTest, EnvironmentVariableNamesTheOnlyFile) {
  // With the variable set, it is both the file written and the whole search path.
  EXPECT_EQ(ClassRegistry::WritablePath(), file_);
  EXPECT_EQ(ClassRegistry::SearchPath(), std::vector<std::string>{file_});

  // Once it is unset, XDG_CONFIG_HOME/glimra/classes.ini is written and searched first.
  ScopedEnv unset("GLIMRA_CLASS_REGISTRY", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_ / "cfg");
  EXPECT_EQ(ClassRegistry::WritablePath(), dir_ / "cfg/glimra/classes.ini");
  ASSERT_FALSE(ClassRegistry::SearchPath().empty());
  EXPECT_EQ(ClassRegistry::SearchPath().front(), dir_ / "cfg/glimra/classes.ini");
}

TEST_F(ClassRegistryTest, EmptyVariablesCountAsUnsetAndHomeFallsBackToThePasswordDatabase) {
  ScopedEnv no_registry("GLIMRA_CLASS_REGISTRY", "");  // empty: unset too
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string user_file = std::string(pw->pw_dir) + "/.config/glimra/classes.ini";
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string file;
  };
  // When XDG_CONFIG_HOME is empty or unset, HOME/.config is used. When HOME is empty or unset too,
  // the home folder comes from the password entry of the effective user.
  const std::vector<Case> cases = {
      {"", "", user_file},
      {std::nullopt, std::nullopt, user_file},
      {"", std::nullopt, user_file},
      {std::nullopt, "", user_file},
      {"", dir_ / "home", dir_ / "home/.config/glimra/classes.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("XDG_CONFIG_HOME " + c.xdg.value_or("unset") + ", HOME " +
                 c.home.value_or("unset"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ClassRegistry::WritablePath(), c.file);
    ASSERT_FALSE(ClassRegistry::SearchPath().empty());
    EXPECT_EQ(ClassRegistry::SearchPath().front(), c.file);
  }
}

// The automation error `call` raises ("<number> <description>"), met in a
// child process that runs as user nobody when this one is root: root reads a
// file whatever its mode bits say.
std::string RaisedAsNobody(const std::function<void()>& call) {
  int fds[2];
  // This string and "child failed" never match a real expected text, so the caller's EXPECT_EQ
  // fails.
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const passwd* nobody = ::getpwnam("nobody");
    // 65534 is used when the password database has no entry for nobody.
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    // Groups are dropped first, then the group id, then the user id, because after setuid the
    // process may no longer change its groups. If any step fails the child exits 2 rather than run
    // the call as root. A non-root process runs the call as itself.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(2);
    }
    auto e = Raised(call);
    const std::string text = e ? std::to_string(e->number()) + " " + e->description() : "nothing";
    // A short write exits 3, so a truncated text is never compared.
    ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed privilege drop, a short write, or a crash all come back as this one string.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST_F(ClassRegistryTest, AnUnreadableRegistrySaysSoAndWhy) {
  registry_.Register("Sample.Thing", SampleLibrary());
  ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
  // Only the file's mode bits stop nobody; the folder itself can be entered.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);  // nobody may reach the file
  const std::string why = "cannot read the class registry " + file_ + ": Permission denied";
  // A registry that cannot be read is reported apart from a name that is not registered, with the
  // system's reason.
  EXPECT_EQ(RaisedAsNobody([] { CreateObject("Sample.Thing"); }),
            "429 " + ErrorDescription(err::kCannotCreateObject) +
                ": Sample.Thing cannot be looked up: " + why);
  // Register reads the file before rewriting it, so it fails with the same reason under number 75.
  EXPECT_EQ(RaisedAsNobody([&] { registry_.Register("Sample.Other", "/lib/other.so"); }),
            "75 " + why);

  // A folder in the file's place cannot be read either.
  std::filesystem::remove(file_);
  std::filesystem::create_directory(file_);
  // A folder fails even for root, so this part needs no child process.
  auto e = Raised([] { CreateObject("Sample.Thing"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kCannotCreateObject);
  EXPECT_NE(e->description().find("cannot read the class registry " + file_ + ": Is a directory"),
            std::string::npos)
      << e->description();
}

TEST_F(ClassRegistryTest, CreateObjectRaises429WhenTheClassCannotBeMade) {
  // This check keeps the last case from passing only because the sample library is absent.
  ASSERT_TRUE(std::filesystem::exists(SampleLibrary())) << SampleLibrary();
  WriteFile(dir_ / "not-a-library.so", "just text\n");
  registry_.Register("Sample.Elsewhere", dir_ / "missing/libnothing.so");
  registry_.Register("Sample.Text", dir_ / "not-a-library.so");
  registry_.Register("Sample.NoFactory", LibDir() + "/libglimra_automation.so");
  registry_.Register("Sample.Unknown", SampleLibrary());  // the library makes no such class

  // The five cases are an unregistered name, a missing file, a file that is not a library, a
  // library with no factory, and a class the library does not make. Each one raises the same
  // number.
  for (const char* id : {"Sample.Unregistered", "Sample.Elsewhere", "Sample.Text",
                         "Sample.NoFactory", "Sample.Unknown"}) {
    SCOPED_TRACE(id);
    auto e = Raised([&] { CreateObject(id); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), err::kCannotCreateObject);
  }
}

TEST_F(ClassRegistryTest, CreateObjectLoadsTheLibraryAndMakesTheClass) {
  registry_.Register("Sample.Thing", SampleLibrary());
  // The name is looked up in any case, while prog_id reports the class's own spelling.
  std::unique_ptr<Dispatchable> thing = CreateObject("sample.THING");
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->class_info().prog_id(), "Sample.Thing");

  std::vector<Variant> args{std::int32_t{2}, "40"};
  // The string "40" is converted, so 2 + 40 comes back as an Int32 42.
  EXPECT_EQ(Invoke(*thing, "add", CallKind::MethodOrGet, args), Variant(std::int32_t{42}));

  // A second object comes from the already loaded library.
  std::unique_ptr<Dispatchable> other = CreateObject("Sample.Thing");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other.get(), thing.get());
}

// An installed tree's registry names its library relative to itself, so the
// tree can move: relative entries are taken from the registry file's folder.
TEST_F(ClassRegistryTest, RelativeEntriesAreTakenFromTheRegistryFolder) {
  std::filesystem::create_directories(dir_ / "etc/glimra");
  std::filesystem::create_directories(dir_ / "lib/glimra");
  std::filesystem::copy_file(SampleLibrary(), dir_ / "lib/glimra/libsample.so");
  // Relative paths resolve against etc/glimra, so ../../lib/glimra lands at dir_/lib/glimra.
  ClassRegistry system(dir_ / "etc/glimra/classes.ini");
  WriteFile(system.file(), "[classes]\nSample.Thing=../../lib/glimra/libsample.so\n"
                           "Sample.Absolute=/opt/x/libthing.so\n");
  // Lookup returns the resolved path; an absolute entry comes back unchanged.
  EXPECT_EQ(system.Lookup("Sample.Thing"), dir_ / "lib/glimra/libsample.so");
  EXPECT_EQ(system.Lookup("Sample.Absolute"), "/opt/x/libthing.so");

  ScopedEnv registry("GLIMRA_CLASS_REGISTRY", system.file());
  std::unique_ptr<Dispatchable> thing = CreateObject("Sample.Thing");
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->class_info().prog_id(), "Sample.Thing");
}

// The system registry is the one of the tree the runtime lies in (the build
// tree has the installed shape), searched after the user's own file.
TEST_F(ClassRegistryTest, TheSystemRegistryIsFoundFromTheRuntimeAndComesLast) {
  ScopedEnv unset("GLIMRA_CLASS_REGISTRY", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", dir_ / "cfg");
  const std::filesystem::path runtime_dir = std::filesystem::canonical(LibDir());
  const std::string system = ClassRegistry::SystemPath();
  EXPECT_TRUE(system.ends_with("/glimra/classes.ini")) << system;
  // A build-defined path is used as it is when absolute; otherwise it is joined to the canonical
  // library folder. The result is normalized and classes.ini is appended.
  EXPECT_EQ(system, (std::filesystem::path(GLIMRA_TEST_REGISTRY_FROM_LIBDIR).is_absolute()
                         ? std::filesystem::path(GLIMRA_TEST_REGISTRY_FROM_LIBDIR)
                         : runtime_dir / GLIMRA_TEST_REGISTRY_FROM_LIBDIR)
                            .lexically_normal() /
                        "classes.ini");
  // Exactly two files are searched: the user's file first, then the system file.
  EXPECT_EQ(ClassRegistry::SearchPath(),
            (std::vector<std::string>{dir_ / "cfg/glimra/classes.ini", system}));
}

TEST_F(ClassRegistryTest, ErrorsRaisedInsideTheLibraryAreCaughtByType) {
  registry_.Register("Sample.Thing", SampleLibrary());
  registry_.Register("Sample.Broken", SampleLibrary());
  std::unique_ptr<Dispatchable> thing = CreateObject("Sample.Thing");
  ASSERT_NE(thing, nullptr);

  // Straight from the library's code, with no dispatch edge in between.
  const MemberInfo* raise = thing->class_info().Find("Raise", CallKind::MethodOrGet);
  ASSERT_NE(raise, nullptr);
  std::vector<Variant> direct{std::int32_t{1234}, "thing failed"};
  // Raised yields the error only when it is caught as the host's AutomationError type, so a type
  // duplicated in the library would fail this check.
  auto e = Raised([&] { raise->invoke(*thing, std::span<Variant>(direct)); });
  ASSERT_TRUE(e) << "the library's AutomationError is not the host's type";
  EXPECT_EQ(e->number(), 1234);
  EXPECT_EQ(e->description(), "thing failed");

  // Through dispatch the number survives too (a foreign exception would become 440).
  std::vector<Variant> args{std::int32_t{1234}, "thing failed"};
  e = Raised([&] { Invoke(*thing, "Raise", CallKind::MethodOrGet, args); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 1234);

  // A start-up failure reaches the creator with its own number.
  e = Raised([&] { CreateObject("Sample.Broken"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kInvalidProcedureCall);
  EXPECT_EQ(e->description(), "Sample.Broken cannot start");

  // Foreign exceptions at start-up get the same treatment as in a call.
  registry_.Register("Sample.Greedy", SampleLibrary());
  registry_.Register("Sample.Odd", SampleLibrary());
  // The failures at start-up are mapped to an out-of-memory error and to a general automation
  // error that keeps the exception's own text.
  EXPECT_EQ(glimra::testing::ErrorOf([] { CreateObject("Sample.Greedy"); }), err::kOutOfMemory);
  e = Raised([&] { CreateObject("Sample.Odd"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), err::kAutomationError);
  EXPECT_EQ(e->description(), "odd start-up");
}

}  // namespace
}  // namespace glimra::automation
