// The libraries only some members need are opened when first needed: a call
// that needs none of them starts without them, and one that needs a library
// that cannot be loaded gets error 48, not a crash. Real glimra processes; the
// loader's own report (LD_DEBUG=files) says what each one opened. A broken
// install is played in a private mount namespace, where the installed files
// themselves are covered, so glimra finds its libraries as it always does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/glimra_cli_fixture.h"

namespace glimra::testing {
namespace {

namespace fs = std::filesystem;

// The SONAMEs the class library opens on first use, as CMake found them.
const std::vector<std::string> kOnDemand = {
    GLIMRA_LIBXML2_SONAME, GLIMRA_SQLITE_SONAME, GLIMRA_X11_SONAME,
    GLIMRA_XEXT_SONAME,    GLIMRA_PNG_SONAME,    GLIMRA_CRYPTO_SONAME,
    GLIMRA_CURL_SONAME,    GLIMRA_LIBPQ_SONAME,
};

class LazyLibrariesTest : public GlimraCliTest {
 protected:
  LazyLibrariesTest() {
    WriteFile(home / "a.xml", "<r><x>1</x><y/></r>");
    WriteFile(home / "b.xml", "<r><y/><x>1</x></r>");
    WriteFile(home / "s.ini", "[one]\r\nk=v1\r\n[two]\r\nk=v2\r\n");
  }

  // The libraries the process running `args` opened, by the name it asked for.
  std::set<std::string> Opened(const std::vector<std::string>& args, Outcome* outcome) {
    env_["LD_DEBUG"] = "files";
    Outcome r = Glimra(args);
    env_.erase("LD_DEBUG");
    std::set<std::string> names;
    std::string own;  // the child's own error lines, without the loader's
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (!IsLoaderLine(line)) {
        own += line + "\n";
        continue;
      }
      const auto at = line.find("file=");
      const auto end = line.find(" [", at);
      if (at != std::string::npos && end != std::string::npos) {
        names.insert(fs::path(line.substr(at + 5, end - at - 5)).filename().string());
      }
    }
    r.err = own;
    *outcome = r;
    return names;
  }

  // LD_DEBUG's lines begin with the process number and a colon.
  static bool IsLoaderLine(const std::string& line) {
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] == ' ') ++digits;
    const std::size_t start = digits;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    return digits > start && digits < line.size() && line[digits] == ':';
  }

  // The file the dynamic loader opens for `soname`, by the name it opens it.
  static std::string InstalledPath(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return "";
    link_map* map = nullptr;
    std::string path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) path = map->l_name;
    dlclose(handle);
    return path;
  }

  // Glimra's next runs see `file` in place of each installed library of
  // `sonames` (bind mounts in a mount namespace of their own); none: as it is.
  void CoverInstalled(const std::string& file, const std::vector<std::string>& sonames) {
    launcher_.clear();
    if (sonames.empty()) return;
    std::string script = "set -e";
    for (const std::string& soname : sonames) {
      const std::string path = InstalledPath(soname);
      ASSERT_FALSE(path.empty()) << soname << " is not installed";
      script += " && /usr/bin/mount --bind '" + file + "' '" + fs::canonical(path).string() + "'";
    }
    launcher_ = {"/usr/bin/unshare",
                 "--map-root-user",
                 "--mount",
                 "/bin/sh",
                 "-c",
                 script + " && exec \"$@\"",
                 "sh"};
  }
};

TEST_F(LazyLibrariesTest, CallsThatNeedNoneOpenNoneAndOthersOpenWhatTheyNeed) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::set<std::string> needed;  // of kOnDemand
  };
  const std::vector<Case> cases = {
      {{"call", "sDevMode"}, "1\n", {}},
      {{"--version"}, "", {}},
      {{"call", "ReadIni", "two", "k", home / "s.ini"}, "v2\n", {}},
      {{"call", "GetUserName"}, "ALICE\n", {}},
      // Compares (libxml2, hashes of the children) and registers the result (SQLite).
      {{"call", "GlimraXMLCompare", home / "a.xml", home / "b.xml", "s", "0", "0"},
       "1\n",
       {GLIMRA_LIBXML2_SONAME, GLIMRA_CRYPTO_SONAME, GLIMRA_SQLITE_SONAME}},
  };
  // A results database, as agents have: creating an object does not open it.
  ASSERT_EQ(Glimra({"init-db"}).exit_code, 0);
  for (const Case& c : cases) {
    Outcome r;
    const std::set<std::string> opened = Opened(c.args, &r);
    EXPECT_EQ(r.exit_code, 0) << c.args[1] << ": " << r.err.substr(0, 2000);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[1];
    }
    // The report is there at all: every process opens the runtime.
    EXPECT_TRUE(opened.count("libglimra_automation.so.1")) << c.args[1];
    for (const std::string& soname : kOnDemand) {
      EXPECT_EQ(opened.count(soname), c.needed.count(soname)) << c.args[1] << " and " << soname;
    }
  }
}

TEST_F(LazyLibrariesTest, ALibraryThatCannotBeLoadedIsError48WhenNeededAndNothingBefore) {
  // The installed file replaced by one that is no library at all, or by a
  // library that has none of the functions: the loader refuses the first,
  // dlsym the second.
  WriteFile(home / "empty", "");
  const std::string junit = home / "run.xml";
  WriteFile(junit, "<testsuite name=\"s\" tests=\"1\"><testcase name=\"t\"/></testsuite>");
  const std::string all = "all";

  struct Case {
    std::string soname;  // the one broken, or all of kOnDemand
    bool hollow;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exact
    std::string err;  // contained; "@" stands for the installed file's path
  };
  const std::vector<Case> cases = {
      {all, false, {"call", "sDevMode"}, 0, "1\n", ""},
      {all, true, {"call", "sDevMode"}, 0, "1\n", ""},
      {all, false, {"call", "ReadIni", "one", "k", home / "s.ini"}, 0, "v1\n", ""},
      // The results database is SQLite: the report cannot be made without it.
      {GLIMRA_SQLITE_SONAME, false, {"report", "--out", home / "r.html"}, 1, "",
       "glimra report: error 48: Error in loading DLL: @: file too short\n"},
      {GLIMRA_SQLITE_SONAME, true, {"report", "--out", home / "r.html"}, 1, "",
       "glimra report: error 48: Error in loading DLL: SQLite lacks sqlite3_bind_blob "},
      // The JUnit reader is libxml2; the import says so per file.
      {GLIMRA_LIBXML2_SONAME, false, {"import-junit", junit, "--build", "1"}, 1, "",
       "Error in loading DLL: @: file too short"},
      {GLIMRA_LIBXML2_SONAME, true, {"import-junit", junit, "--build", "1"}, 1, "",
       "Error in loading DLL: libxml2 lacks __xmlIOErr "},
      // The XML checks trap their errors into the result, as any other failure.
      {GLIMRA_LIBXML2_SONAME, false,
       {"call", "GlimraXMLCompare", home / "a.xml", home / "b.xml", "s", "0", "0"}, 0, "-1\n", ""},
      {GLIMRA_CRYPTO_SONAME, true,
       {"call", "GlimraXMLCompare", home / "a.xml", home / "b.xml", "s", "0", "0"}, 0, "-1\n", ""},
  };
  ASSERT_EQ(Glimra({"init-db"}).exit_code, 0);  // the results database, with every library
  for (const Case& c : cases) {
    const std::vector<std::string> sonames =
        c.soname == all ? kOnDemand : std::vector<std::string>{c.soname};
    CoverInstalled(c.hollow ? GLIMRA_HOLLOW_LIBRARY : home / "empty", sonames);
    Outcome r = Glimra(c.args);
    CoverInstalled("", {});
    const std::string label = c.args[1] + " with " + (c.hollow ? "hollow " : "empty ") + c.soname;
    EXPECT_EQ(r.exit_code, c.exit_code) << label << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    std::string err = c.err;
    if (const auto at = err.find('@'); at != std::string::npos) {
      err.replace(at, 1, InstalledPath(c.soname));
    }
    EXPECT_NE(r.err.find(err), std::string::npos) << label << ": " << r.err;
  }
}

}  // namespace
}  // namespace glimra::testing
