// The published interface as late-bound callers see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/dispatch.h"
#include "tests/mqzelmorapi/core/object_fixture.h"

namespace glimra::testing {
namespace {

using automation::CallKind;
using automation::Invoke;
using automation::MemberKind;
using automation::Variant;

// No extra fixture state is needed; every call goes through late-bound Invoke by member name.
class MemberTableTest : public ObjectTest {};

TEST_F(MemberTableTest, EveryPropertyReturnsWhatWasStored) {
  auto o = NewObject();
  // Each published PropertyGet is put with "v-" plus its name and read back, so no property can
  // drop or alter its stored text.
  for (const auto& m : zelmor::GlimraTest::Members().members()) {
    if (m.kind != MemberKind::PropertyGet) continue;
    const std::string& name = m.name;
    std::vector<Variant> value{Variant("v-" + name)};
    Invoke(*o, name, CallKind::Put, value);
    std::vector<Variant> none;
    EXPECT_EQ(Invoke(*o, name, CallKind::MethodOrGet, none).ToString(), "v-" + name);
  }
}

TEST_F(MemberTableTest, UnusedPropertiesStartEmpty) {
  auto o = NewObject();
  // These properties must read as empty text on a freshly made object.
  for (const char* name : {"sLogDBUser", "sPassDBUser", "slogurl", "sZelmorToken",
                           "sUTCConfigVal", "sResetResponseOnFail", "sSERIAL_ID", "sDSNDBCon"}) {
    std::vector<Variant> none;
    EXPECT_EQ(Invoke(*o, name, CallKind::MethodOrGet, none).ToString(), "") << name;
  }
}

TEST_F(MemberTableTest, EnumerationsArePublished) {
  auto o = NewObject();
  // -2147483647 - 1 spells INT32_MIN, because 2147483648 does not fit an int literal before
  // negation. The HKEY values then rise by one from it.
  const std::pair<const char*, std::int32_t> constants[] = {
      {"REG_STRING", 1},
      {"REG_BINARY", 1},
      {"REG_DWORD", 4},
      {"HKEY_CLASSES_ROOT", -2147483647 - 1},
      {"HKEY_CURRENT_USER", -2147483647},
      {"HKEY_LOCAL_MACHINE", -2147483646},
      {"HKEY_USERS", -2147483645},
      {"HKEY_PERFORMANCE_DATA", -2147483644},
  };
  for (const auto& [name, value] : constants) {
    std::vector<Variant> none;
    EXPECT_EQ(Invoke(*o, name, CallKind::MethodOrGet, none), Variant(value)) << name;
  }
}

TEST_F(MemberTableTest, MethodsTakeTheirDeclaredTypesAndWriteBackByRef) {
  auto o = NewObject();
  // GoSleep takes Int16 by value: text arguments are converted, "-5" included.
  std::vector<Variant> args{Variant("-5")};
  // "-5" is converted to Int16 and the call returns empty. The argument is left as passed because
  // a by-value parameter writes nothing back, and the sleeper records a 1000 ms pause.
  EXPECT_TRUE(Invoke(*o, "gosleep", CallKind::MethodOrGet, args).IsEmpty());
  EXPECT_EQ(args[0], Variant("-5"));
  EXPECT_EQ(platform.sleeper->pauses.back(), 1000u);

  // InitialiseAgent takes Strings by reference: the caller sees them as text.
  std::vector<Variant> agent{Variant("sMaxLogResponse"), Variant(std::int32_t{30})};
  EXPECT_EQ(Invoke(*o, "InitialiseAgent", CallKind::MethodOrGet, agent), Variant("OK"));
  // The Int32 30 comes back as the text "30", since the by-reference String parameter writes its
  // value back.
  EXPECT_EQ(agent[1], Variant("30"));

  // A Variant parameter receives a missing value and the member answers for it.
  std::vector<Variant> missing{Variant::Missing()};
  EXPECT_EQ(Invoke(*o, "GetSystemEnvironmentVariable", CallKind::MethodOrGet, missing), Variant(""));

  std::vector<Variant> too_many{Variant("a"), Variant("b")};
  // An argument beyond those declared makes the call raise instead of being ignored.
  EXPECT_THROW(Invoke(*o, "GetUserName", CallKind::MethodOrGet, too_many),
               automation::AutomationError);
}

}  // namespace
}  // namespace glimra::testing
