/*
 * Tests for the registry utility, whose calls all work on one store file, the one Store() names,
 * and keep its contents across calls. The fixture's helpers wrap root, type and name text into
 * Variants and send each call through one object. The tests cover creating keys on first write,
 * value types and their text encodings, how roots and paths are cleaned, limits on key paths, and
 * how calls behave on a hand-written or damaged store, which they write and read directly.
 */
#include "utilities/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/mqzelmorapi/core/object_fixture.h"

namespace glimra::testing {
namespace {

using automation::Variant;

class RegistryTest : public ObjectTest {
 protected:
  // Each test gets a fresh object from NewObject.
  RegistryTest() : o(NewObject()) {}

  // The path is taken by value on purpose: GetRegKeyValue rewrites its path argument in place (see
  // the check after the call on `path` below), so a copy keeps the caller's text as it was.
  std::int32_t Set(Variant value, const std::string& type, std::string path,
                   const std::string& root = "HKEY_CURRENT_USER", std::string name = "") {
    Variant t(type), r(root);
    return o->registry().SetRegKeyValue(value, t, path, r, name);
  }
  // An empty name reads the key's default value, as the Set and Get of "d" below show.
  std::string Get(std::string path, const std::string& root = "HKEY_CURRENT_USER",
                  const std::string& name = "") {
    Variant r(root), n(name);
    return o->registry().GetRegKeyValue(path, r, n);
  }
  std::int32_t Check(std::string path, const std::string& root = "HKEY_CURRENT_USER",
                     std::string name = "") {
    Variant r(root);
    return o->registry().CheckRegKeyExists(path, r, name);
  }
  // Tests read this file to check how values were encoded, and write it to plant contents that no
  // Set could produce.
  std::string Store() const { return Zelmor("registry.reg"); }

  std::unique_ptr<zelmor::GlimraTest> o;
};

TEST_F(RegistryTest, MissingKeyIsCreatedThenWritten) {
  // Writing to a missing key returns 30063 rather than 1, yet the key and its parents are created,
  // so repeating the same Set returns 1.
  EXPECT_EQ(Set("v", "STRING", "Software\\X", "HKEY_CURRENT_USER", "Name"), 30063);
  EXPECT_EQ(Check("Software\\X"), 0);  // the key exists, its default value does not
  EXPECT_EQ(Check("Software"), 0);     // levels above are created too
  EXPECT_EQ(Get("Software\\X", "HKEY_CURRENT_USER", "Name"), "");
  EXPECT_EQ(Set("v", "STRING", "Software\\X", "HKEY_CURRENT_USER", "Name"), 1);
  EXPECT_EQ(Get("software\\x", "HKEY_CURRENT_USER", "NAME"), "v");  // names ignore case
  EXPECT_EQ(Check("Software\\X", "HKEY_CURRENT_USER", "name"), 1);
  EXPECT_EQ(Set("d", "STRING", "Software\\X"), 1);  // the default value
  EXPECT_EQ(Get("Software\\X"), "d");
  EXPECT_EQ(Check("Software\\X"), 1);

  // The store must be left readable and writable by its owner only: mode 0600.
  struct stat st {};
  ASSERT_EQ(::stat(Store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, TypesAndEncodings) {
  std::string key = "Software\\T";
  Variant r("HKEY_CURRENT_USER");
  EXPECT_EQ(o->registry().CreateRegKey(key, r), 1);
  struct Case {
    Variant value;
    std::string type;
    std::int32_t result;
    std::string read;
  };
  const std::vector<Case> cases = {
      {Variant(std::int16_t{7}), "DWORD", 1, "7"},
      {Variant("7"), "dword", 1, "7"},
      {Variant("AB"), "BINARY", 1, "AB"},
      {Variant(-5.0), "DWORD", 1, "-5"},
      {Variant(4294967295.0), "DWORD", -1, ""},  // does not fit: overflow trapped
      {Variant("2147483647"), "DWORD", 1, "2147483647"},
      {Variant("x"), "DWORD", -1, ""},  // no number
      {Variant(std::string("ab\0cd", 5)), "STRING", 1, "ab"},
      {Variant("two\r\nlines \"quoted\" \\ back"), "STRING", 1, "two\r\nlines \"quoted\" \\ back"},
      {Variant(true), "4", 1, "True"},
  };
  // Each case writes to its own name, v0, v1 and so on, so one case cannot hide another's result;
  // a refused Set (-1) leaves nothing to read, hence "".
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "v" + std::to_string(n++);
    SCOPED_TRACE(name + " " + c.type);
    EXPECT_EQ(Set(c.value, c.type, key, "HKEY_CURRENT_USER", name), c.result);
    EXPECT_EQ(Get(key, "HKEY_CURRENT_USER", name), c.read);
  }
  // "dword" in lower case wrote a string; "DWORD" an integer.
  std::string text = ReadFile(Store());
  EXPECT_NE(text.find("\"v0\"=dword:00000007\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"v1\"=\"7\"\r\n"), std::string::npos) << text;
  // -5.0 is stored in two's complement as fffffffb (4294967291) and still reads back as "-5".
  EXPECT_NE(text.find("\"v3\"=dword:fffffffb\r\n"), std::string::npos) << text;
}

// The root is taken from the second argument, while a leading backslash and a root prefix are cut
// from the path in place.
TEST_F(RegistryTest, RootsAndPathCleaning) {
  // The root comes from sKeyName only, trimmed and upper-cased.
  EXPECT_EQ(Set("cu", "STRING", "Software\\X", "HKEY_CURRENT_USER"), 30063);
  EXPECT_EQ(Set("cu", "STRING", "Software\\X", "HKEY_CURRENT_USER"), 1);
  std::string path = "\\HKEY_CURRENT_USER\\Software\\X";
  Variant root(" hkey_current_user"), value("");
  EXPECT_EQ(o->registry().GetRegKeyValue(path, root, value), "cu");
  EXPECT_EQ(path, "Software\\X");
  // A prefix keeps its text unless its case matches; an unknown root is HKEY_LOCAL_MACHINE.
  EXPECT_EQ(Get("hkey_current_user\\Software\\X"), "");
  // The prefix is cut, but the root stays HKEY_CURRENT_USER from the default argument, which is
  // where "cu" lives.
  EXPECT_EQ(Get("HKEY_LOCAL_MACHINE\\Software\\X"), "cu");  // prefix cut, root from sKeyName
  // HKEY_CURRENT_CONFIG is not a known root here, so the value goes under HKEY_LOCAL_MACHINE,
  // which is why the next Get there reads "lm".
  EXPECT_EQ(Set("lm", "STRING", "Software\\X", "HKEY_CURRENT_CONFIG"), 30063);
  EXPECT_EQ(Set("lm", "STRING", "Software\\X", "HKEY_CURRENT_CONFIG"), 1);
  EXPECT_EQ(Get("Software\\X", "HKEY_LOCAL_MACHINE"), "lm");
  EXPECT_EQ(Get("Software\\X", "HKEY_USERS"), "");
  // CreateRegKey with only the path acts on HKEY_LOCAL_MACHINE.
  std::string only = "Software\\Only";
  Variant missing = Variant::Missing();
  EXPECT_EQ(o->registry().CreateRegKey(only, missing), 1);
  EXPECT_EQ(Set("x", "STRING", "Software\\Only", "HKEY_LOCAL_MACHINE"), 1);
  // Names the store cannot hold are refused with the invalid-parameter status.
  EXPECT_EQ(Set("x", "STRING", "A\\\\B"), 30061 + 87);
  std::string bad = "A\nB";
  Variant cu("HKEY_CURRENT_USER");
  EXPECT_EQ(o->registry().CreateRegKey(bad, cu), 30061 + 87);
  // A newline in a value name gives 0, not the invalid-parameter status that a bad key path gives.
  EXPECT_EQ(Set("x", "STRING", "Software\\X", "HKEY_CURRENT_USER", "a\nb"), 0);
}

TEST_F(RegistryTest, KeyPathsBeyondTheRegistryLimitsAreInvalidParameters) {
  struct Case {
    std::size_t levels;
    std::size_t length;  // of each level's name
    bool ok;
  };
  // Limits traced: 512 levels of one character pass and 513 fail; a single name of 255 characters
  // passes and one of 256 fails.
  const std::vector<Case> cases = {
      {512, 1, true}, {513, 1, false}, {1, 255, true}, {1, 256, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.length));
    std::string path;
    // Builds names such as "kk\kk\kk" with no leading separator, so only the level count and the
    // name length change between cases.
    for (std::size_t i = 0; i < c.levels; ++i) path.append(i ? "\\" : "").append(c.length, 'k');
    std::string created = path;
    Variant cu("HKEY_CURRENT_USER");
    // Refused as a key the store cannot open: its status 87 on top of 30061.
    EXPECT_EQ(o->registry().CreateRegKey(created, cu), c.ok ? 1 : 30061 + 87);
    EXPECT_EQ(Set("v", "STRING", path, "HKEY_CURRENT_USER", "n"), c.ok ? 1 : 30061 + 87);
    EXPECT_EQ(Check(path, "HKEY_CURRENT_USER", "n"), c.ok ? 1 : 0);
    EXPECT_EQ(Get(path, "HKEY_CURRENT_USER", "n"), c.ok ? "v" : "");
  }
}

TEST_F(RegistryTest, HandWrittenStoreOtherTypesAndDamage) {
  WriteFile(Store(),
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\H]\r\n"
            "\"S\"=\"text\"\r\n\"E\"=hex(2):25,00\r\n\"B\"=hex:de,ad\r\n"
            "\"D\"=dword:ffffffff\r\n\"Z\"=hex(1):61,00,62,00\r\n\"W\"=hex(4):01,\\\r\n  02,00,00\r\n");
  // Only the plain string "S" counts for Check; "E" and "B" are present in the store but give 0.
  EXPECT_EQ(Check("Software\\H", "HKEY_CURRENT_USER", "S"), 1);
  EXPECT_EQ(Check("Software\\H", "HKEY_CURRENT_USER", "E"), 0);
  EXPECT_EQ(Check("Software\\H", "HKEY_CURRENT_USER", "B"), 0);
  EXPECT_EQ(Get("Software\\H", "HKEY_CURRENT_USER", "B"), "");
  EXPECT_EQ(Get("Software\\H", "HKEY_CURRENT_USER", "D"), "-1");
  EXPECT_EQ(Get("Software\\H", "HKEY_CURRENT_USER", "Z"), "a");
  // The entry for "W" goes on past a backslash line break; its bytes 01,02,00,00 read
  // little-endian give 1 + 2 × 256 = 513.
  EXPECT_EQ(Get("Software\\H", "HKEY_CURRENT_USER", "W"), "513");

  // A damaged store is an error for every call and is never written over.
  for (const std::string& broken :
       {std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\H]\r\n\"S\"=\"te")}) {
    // The store is cut off inside a quoted string: every call then fails (Get gives ""), and the
    // check below confirms the bytes were never rewritten.
    WriteFile(Store(), broken);
    EXPECT_EQ(Set("v", "STRING", "Software\\H", "HKEY_CURRENT_USER", "S"), -1);
    EXPECT_EQ(Set("v", "STRING", "Software\\New"), -1);
    std::string key = "Software\\New";
    Variant cu("HKEY_CURRENT_USER");
    EXPECT_EQ(o->registry().CreateRegKey(key, cu), -1);
    EXPECT_EQ(Check("Software\\H", "HKEY_CURRENT_USER", "S"), -1);
    EXPECT_EQ(Get("Software\\H", "HKEY_CURRENT_USER", "S"), "");
    EXPECT_EQ(ReadFile(Store()), broken);
  }
}

}  // namespace
}  // namespace glimra::testing
