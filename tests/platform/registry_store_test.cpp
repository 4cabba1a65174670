#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/error.h"
#include "platform/posix/posix_registry_store.h"
#include "platform/reg_file.h"
#include "tests/support/helpers.h"
#include "tests/support/temp_dir.h"

namespace glimra::platform {
namespace {

using glimra::testing::ReadFile;
using glimra::testing::Raised;
using glimra::testing::TempDir;
using glimra::testing::WriteFile;

RegistryValue Sz(const std::string& text) { return {kRegSz, text + std::string(1, '\0')}; }

TEST(RegFileTest, WritesRegeditFourAndReadsItBack) {
  RegDocument doc;
  RegDocument::Key& key = doc.Create(RegistryRoot::CurrentUser, "Software\\App");
  RegDocument::SetValue(key, "", Sz("default"));
  RegDocument::SetValue(key, "Path", Sz("C:\\Data\\in \"quotes\""));
  RegDocument::SetValue(key, "Count", {kRegDword, std::string("\x0a\0\0\0", 4)});
  RegDocument::SetValue(key, "Multi", Sz("a\r\nb"));
  RegDocument::SetValue(key, "count", {kRegDword, std::string("\x0b\0\0\0", 4)});  // same name
  doc.Create(RegistryRoot::LocalMachine, "Empty\\Key");
  const std::string text = doc.Format();
  EXPECT_EQ(text,
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\App]\r\n"
            "@=\"default\"\r\n"
            "\"Path\"=\"C:\\\\Data\\\\in \\\"quotes\\\"\"\r\n"
            "\"Count\"=dword:0000000b\r\n"
            "\"Multi\"=hex(1):61,0d,0a,62,00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Empty]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Empty\\Key]\r\n\r\n");
  RegDocument back = RegDocument::Parse(text, "test");
  EXPECT_EQ(back.Format(), text);
  RegDocument::Key* app = back.Find(RegistryRoot::CurrentUser, "SOFTWARE\\app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(RegDocument::FindValue(*app, "path")->data, Sz("C:\\Data\\in \"quotes\"").data);
  EXPECT_EQ(RegDocument::FindValue(*app, "MULTI")->data, Sz("a\r\nb").data);
  EXPECT_NE(back.Find(RegistryRoot::LocalMachine, "empty\\key"), nullptr);
}

TEST(RegFileTest, DamagedTextIsAnErrorNamingTheLine) {
  struct Case {
    std::string text;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"", "line 0"},
      {"Windows Registry Editor Version 5.00\r\n", "line 1"},
      {"REGEDIT4\r\n\r\n\"v\"=\"x\"\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"unterminated\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_CONFIG\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[-HKEY_CURRENT_USER\\A]\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=-\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:123456789\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=dword:\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:de,ad,\\\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:1ff\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"x\" trailing\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\nstray text\r\n", "line 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Raised([&] { RegDocument::Parse(c.text, "store.reg"); });
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->description().find("store.reg"), std::string::npos) << e->description();
    EXPECT_NE(e->description().find(c.where), std::string::npos) << e->description();
  }
  // Comments, blank lines, LF line ends, a byte order mark and spaces are fine.
  RegDocument ok = RegDocument::Parse(
      "\xEF\xBB\xBFREGEDIT4\n; note\n\n[hkey_current_user\\A]\n  \"v\" = dword:1  \n", "s");
  ASSERT_NE(ok.Find(RegistryRoot::CurrentUser, "a"), nullptr);
}

TEST(PosixRegistryStoreTest, KeysValuesAndADamagedFileLeftAlone) {
  TempDir dir;
  const std::string file = dir / "registry.reg";
  auto store = NewPosixRegistryStore();
  RegistryValue v;
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, "A"), kRegNotFound);
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, ""), kRegSuccess);
  EXPECT_EQ(store->SetValue(file, RegistryRoot::CurrentUser, "A", "n", Sz("x")), kRegNotFound);
  EXPECT_EQ(store->CreateKey(file, RegistryRoot::CurrentUser, "A\\B"), kRegSuccess);
  EXPECT_EQ(store->OpenKey(file, RegistryRoot::CurrentUser, "a"), kRegSuccess);
  EXPECT_EQ(store->SetValue(file, RegistryRoot::CurrentUser, "A\\B", "n", Sz("x")), kRegSuccess);
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::CurrentUser, "a\\b", "N", v), kRegSuccess);
  EXPECT_EQ(v.data, Sz("x").data);
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::CurrentUser, "A\\B", "", v), kRegNotFound);
  EXPECT_EQ(store->QueryValue(file, RegistryRoot::Users, "A\\B", "n", v), kRegNotFound);
  EXPECT_EQ(store->CreateKey(file, RegistryRoot::CurrentUser, "A\\"), kRegInvalidParameter);

  const std::string broken = ReadFile(file).substr(0, ReadFile(file).size() - 6);
  WriteFile(file, broken);
  for (auto call : std::vector<std::function<void()>>{
           [&] { store->CreateKey(file, RegistryRoot::CurrentUser, "C"); },
           [&] { store->SetValue(file, RegistryRoot::CurrentUser, "A", "m", Sz("y")); },
           [&] { store->OpenKey(file, RegistryRoot::CurrentUser, "A"); },
           [&] { store->QueryValue(file, RegistryRoot::CurrentUser, "A\\B", "n", v); }}) {
    EXPECT_EQ(glimra::testing::ErrorOf(call), automation::err::kPathFileAccessError);
  }
  EXPECT_EQ(ReadFile(file), broken);

  // Without the profile folder nothing can be written.
  EXPECT_EQ(glimra::testing::ErrorOf(
                [&] { store->CreateKey(dir / "missing/registry.reg", RegistryRoot::Users, "K"); }),
            automation::err::kPathNotFound);
}

}  // namespace
}  // namespace glimra::platform
