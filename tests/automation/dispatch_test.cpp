/*
 * Exercises name-based dispatch through Invoke on a test class, Toy, whose ClassInfo is built once
 * with ClassBuilder and lists echo methods, by-ref and optional parameters, one property and two
 * constants. Each test calls Invoke, directly or through Call, with a member name, a CallKind and
 * a vector of Variant arguments. It then checks the returned Variant, the values written back into
 * that vector, the Toy fields the member changed, or the AutomationError number raised. The calls
 * counter on Toy shows that a member body never ran when lookup, argument counting or coercion
 * failed. Show renders each variant as its type plus its text, so a right value in the wrong type
 * still shows up in a failure.
 */
#include "automation/dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "automation/class_builder.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "tests/support/helpers.h"

namespace glimra::automation {
namespace {

using glimra::testing::Raised;
using glimra::testing::ErrorOf;

// A small class with one member of every shape dispatch has to handle.
class Toy final : public Dispatchable {
 public:
  const ClassInfo& class_info() const override;

  // Backing storage for the Name property; the lambda registered in class_info returns a reference
  // to it, so a Put writes here and a get reads the same string back.
  std::string name;
  // Counts member bodies that ran; tests take it before and after a failing call to show dispatch
  // stopped before invoking the member.
  int calls = 0;
  // Filled only by Opts, in parameter order, so a test can see which value each omitted or Missing
  // argument turned into.
  std::vector<Variant> got;  // what the last call received, as variants

  // Echoes: the value as the declared type received it.
  std::string TakeString(std::string v) { return Record(v); }
  // Each echo returns its argument unchanged, so the result shows both the coerced value and the
  // declared type: TakeInt16 given the text 12 returns Int16 12.
  std::int16_t TakeInt16(std::int16_t v) { return Record(v); }
  std::int32_t TakeInt32(std::int32_t v) { return Record(v); }
  bool TakeBool(bool v) { return Record(v); }
  double TakeDouble(double v) { return Record(v); }
  // Counts the call itself and returns the Date, so dispatch hands it back as a Date variant.
  Date TakeDate(Date v) {
    ++calls;
    return v;
  }
  // A Variant parameter receives the argument without coercion, Null and Empty included.
  Variant TakeVariant(Variant v) { return Record(v); }

  // Changes every by-ref argument, so the caller sees new values of the same types.
  void RefAll(std::string& s, std::int16_t& i16, std::int32_t& i32, bool& b, double& d, Date& dt,
              Variant& v) {
    ++calls;
    s += "!";
    // The cast is needed because i16 + 1 is computed as int.
    i16 = static_cast<std::int16_t>(i16 + 1);
    i32 += 1;
    b = !b;
    d *= 2;
    // Date holds a day count, so adding 1 moves one day forward: the test's Date 10 comes back as
    // Date 11.
    dt.days += 1;
    // Replaces the type as well as the value, so whatever the caller passed comes back as the text
    // changed.
    v = Variant("changed");
  }

  // The same changes on by-val copies: nothing may reach the caller.
  void ValAll(std::string s, std::int16_t i16, std::int32_t i32, bool b, double d, Date dt,
              Variant v) {
    // Reuses RefAll on this frame's copies, so calls still rises by one while every change stays
    // local.
    RefAll(s, i16, i32, b, d, dt, v);
  }

  // One required parameter, then optionals of every type without a default,
  // then two with defaults (one of them given as text for an Int16 parameter).
  void Opts(std::string a, std::string s, std::int16_t i16, std::int32_t i32, bool b, double d,
            Date dt, Variant v, std::string s_def, std::int16_t n_def) {
    ++calls;
    // The Date is stored through FromDate so Show prints it with the Date type; v is kept as
    // received, which is Missing when omitted.
    got = {Variant(a),
           Variant(s),
           Variant(i16),
           Variant(i32),
           Variant(b),
           Variant(d),
           Variant::FromDate(dt.days),
           v,
           Variant(s_def),
           Variant(n_def)};
  }

  // By-ref followed by an optional by-val.
  void Bump(std::int32_t& n, std::int32_t by) { n += by; }

  void Touch() { ++calls; }
  // Carries the caller's number and text, which the test expects to arrive unchanged.
  void Fail(std::int32_t number, std::string text) { throw AutomationError(number, text); }
  // A standard exception that is not an AutomationError; the test expects its what() text to
  // survive as the description.
  void Foreign() { throw std::runtime_error("disk on fire"); }
  // The test expects this to surface as the out-of-memory error with its standard text.
  void NoMemory() { throw std::bad_alloc(); }
  // Throws a value that is not an exception class at all; dispatch must still turn it into the
  // generic automation error.
  void Thrown() { throw 42; }

 private:
  // Shared by the echo methods so each counts one call; T is deduced from the argument, so the
  // returned value keeps the declared type.
  template <class T>
  T Record(T v) {
    ++calls;
    return v;
  }
};

const ClassInfo& Toy::class_info() const {
  // Built once in a function-local static from a lambda, so every Toy shares one table; C++ runs
  // this initialization once even if callers race.
  static const ClassInfo info = [] {
    ClassInfo c("Toy", "Glimra.Toy");
    ClassBuilder<Toy> b(c);
    // Name is registered for both get and put, as the DescribeMember test shows, which is why Put
    // works on it but not on methods.
    b.Property("Name", [](Toy& t) -> std::string& { return t.name; });
    // The list must match the member function's parameter count; a mismatch throws logic_error, as
    // the last test shows.
    b.Method("TakeString", &Toy::TakeString, {P("v")});
    b.Method("TakeInt16", &Toy::TakeInt16, {P("v")});
    b.Method("TakeInt32", &Toy::TakeInt32, {P("v")});
    b.Method("TakeBool", &Toy::TakeBool, {P("v")});
    b.Method("TakeDouble", &Toy::TakeDouble, {P("v")});
    b.Method("TakeDate", &Toy::TakeDate, {P("v")});
    b.Method("TakeVariant", &Toy::TakeVariant, {P("v")});
    // Reference parameters in the signature make these by-ref, so dispatch writes their new values
    // back into the caller's vector.
    b.Method("RefAll", &Toy::RefAll, {P("s"), P("i16"), P("i32"), P("b"), P("d"), P("dt"), P("v")});
    b.Method("ValAll", &Toy::ValAll, {P("s"), P("i16"), P("i32"), P("b"), P("d"), P("dt"), P("v")});
    // P marks a required parameter and Opt an optional one; a default given as text is coerced
    // when used, so nDef arrives as Int16 7.
    b.Method("Opts", &Toy::Opts,
             {P("a"), Opt("s"), Opt("i16"), Opt("i32"), Opt("b"), Opt("d"), Opt("dt"), Opt("v"),
              Opt("sDef", "dflt"), Opt("nDef", "7")});
    // An omitted by takes the Int32 default 1.
    b.Method("Bump", &Toy::Bump, {P("n"), Opt("by", std::int32_t{1})});
    b.Method("Touch", &Toy::Touch);
    b.Method("Fail", &Toy::Fail, {P("number"), P("text")});
    b.Method("Foreign", &Toy::Foreign);
    b.Method("NoMemory", &Toy::NoMemory);
    b.Method("Thrown", &Toy::Thrown);
    // Constants are grouped under an enum name and read as Int32; asking to Put one raises the
    // same error as an unknown member.
    c.AddConstant("ToyColor", "tcRed", 1);
    c.AddConstant("ToyColor", "tcBlue", -7);
    return c;
  }();
  return info;
}

// Shorthand for a method call or property get; args is a local copy passed as the writable vector,
// so write-backs never reach Call's caller.
Variant Call(Toy& toy, std::string_view name, std::vector<Variant> args = {}) {
  return Invoke(toy, name, CallKind::MethodOrGet, args);
}

// Empty, Null and Missing print only their type name, since ToString raises on Null and Missing.
std::string Show(const Variant& v) {
  std::string text = VarTypeName(v.type());
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Missing:
      return text;
    default:
      return text + " \"" + v.ToString() + "\"";
  }
}

std::string Show(const std::vector<Variant>& vs) {
  std::string out;
  // The separator is skipped before the first item; Show never returns empty text, so out.empty()
  // is only true at the start.
  for (const Variant& v : vs) out += (out.empty() ? "" : ", ") + Show(v);
  return out;
}

// Lookup ignores case for method calls and for property put and get alike; the value written under
// one spelling is read back under another.
TEST(DispatchTest, MembersAreFoundWithoutRegardToCase) {
  Toy toy;
  for (const char* name : {"TakeInt32", "takeint32", "TAKEINT32", "tAkEiNt32"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(toy, name, {Variant(std::int32_t{5})}), Variant(std::int32_t{5}));
  }
  std::vector<Variant> value{Variant("x")};
  Invoke(toy, "NAME", CallKind::Put, value);
  EXPECT_EQ(Call(toy, "name"), Variant("x"));
}

TEST(DispatchTest, UnknownMembersAndWrongCallKindsRaise438) {
  Toy toy;
  struct Case {
    const char* name;
    CallKind kind;
  };
  // Every row fails in lookup with the same number and standard text, whether the name is absent,
  // empty, a near miss, or present without the requested kind.
  for (const Case& c : std::vector<Case>{{"Nope", CallKind::MethodOrGet},
                                         {"Nope", CallKind::Put},
                                         {"TakeInt32x", CallKind::MethodOrGet},
                                         {"", CallKind::MethodOrGet},
                                         {"Touch", CallKind::Put},  // a method is not writable
                                         {"tcRed", CallKind::Put}}) {
    SCOPED_TRACE(c.name);
    std::vector<Variant> args{Variant("v")};
    // args holds one value so Put rows are not rejected for their argument count instead.
    auto e = Raised([&] { Invoke(toy, c.name, c.kind, args); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->number(), err::kNoSuchMember);
    EXPECT_EQ(e->description(), ErrorDescription(err::kNoSuchMember));
  }
  // Zero proves no member body ran for any row.
  EXPECT_EQ(toy.calls, 0);
}

TEST(DispatchTest, ArgumentCountIsChecked) {
  Toy toy;
  const Variant m = Variant::Missing();
  struct Case {
    const char* what;
    const char* member;
    std::vector<Variant> args;
    int error;
  };
  // The count is checked against the parameter list before coercion: more than the parameters, or
  // fewer than the required ones, raise kWrongArgumentCount.
  const std::vector<Case> cases = {
      {"one too many", "TakeInt32", {1, 2}, err::kWrongArgumentCount},
      {"too many for a method without params", "Touch", {1}, err::kWrongArgumentCount},
      {"too many for a property get", "Name", {1}, err::kWrongArgumentCount},
      {"eleven for ten params", "Opts", std::vector<Variant>(11, Variant("x")),
       err::kWrongArgumentCount},
      {"required omitted", "TakeInt32", {}, err::kWrongArgumentCount},
      {"required omitted before optionals", "Opts", {}, err::kWrongArgumentCount},
      {"second required omitted", "Fail", {5}, err::kWrongArgumentCount},
      // An explicit Missing for a required parameter: "Argument not optional".
      {"required passed as Missing", "Opts", {m, "s"}, 449},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf([&] { Call(toy, c.member, c.args); }), c.error);
  }
  // None of the rows reached a member body.
  EXPECT_EQ(toy.calls, 0);

  std::vector<Variant> none;
  // Put needs exactly the value to assign, so an empty list is a count error rather than a lookup
  // error.
  EXPECT_EQ(ErrorOf([&] { Invoke(toy, "Name", CallKind::Put, none); }), err::kWrongArgumentCount);
}

TEST(DispatchTest, OmittedOptionalsGetTheirDefaultOrTheEmptyValueOfTheirType) {
  Toy toy;
  // What Opts records when only a is given: optionals without a default get the empty value of
  // their type (empty text, zero, false, day 0), the Variant parameter gets Missing, and the two
  // defaults arrive coerced to their types.
  const std::vector<Variant> omitted = {
      Variant("a"),
      Variant(""),
      Variant(std::int16_t{0}),
      Variant(std::int32_t{0}),
      Variant(false),
      Variant(0.0),
      Variant::FromDate(0.0),
      Variant::Missing(),
      Variant("dflt"),
      Variant(std::int16_t{7}),  // the text default is coerced to Int16
  };
  const Variant m = Variant::Missing();
  struct Case {
    const char* what;
    std::vector<Variant> args;
  };
  // Leaving trailing arguments off and passing Missing for them must give identical results.
  const std::vector<Case> cases = {
      {"all left out", {"a"}},
      {"all passed as Missing", {"a", m, m, m, m, m, m, m, m, m}},
      {"some left out, some Missing", {"a", m, m, m, m}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toy.got.clear();
    Call(toy, "Opts", c.args);
    EXPECT_EQ(Show(toy.got), Show(omitted));
  }

  // A Missing between given arguments stands for its parameter only.
  Call(toy, "opts", {"a", m, Variant(std::int32_t{5}), m, m, m, m, Variant(std::int32_t{9}), "x"});
  std::vector<Variant> want = omitted;
  want[2] = Variant(std::int16_t{5});
  want[7] = Variant(std::int32_t{9});
  want[8] = Variant("x");
  EXPECT_EQ(Show(toy.got), Show(want));
}

TEST(DispatchTest, ArgumentsAreCoercedToTheDeclaredType) {
  Toy toy;
  struct Case {
    const char* member;
    Variant arg;
    Variant want;  // ignored when error is set
    int error = 0;
  };
  const Variant empty;
  // One row per conversion of the single argument to its member's declared type: 2.5 and 3.5 round
  // to the even neighbours 2 and 4, true becomes -1, Empty becomes 0 or empty text, and Null
  // raises for any typed parameter.
  const std::vector<Case> cases = {
      {"TakeInt16", "12", std::int16_t{12}},
      {"TakeInt16", " -3 ", std::int16_t{-3}},
      {"TakeInt16", 2.5, std::int16_t{2}},  // banker's rounding
      {"TakeInt16", 3.5, std::int16_t{4}},
      {"TakeInt16", true, std::int16_t{-1}},
      {"TakeInt16", empty, std::int16_t{0}},
      {"TakeInt16", std::int32_t{40000}, {}, err::kOverflow},
      {"TakeInt16", "32768", {}, err::kOverflow},
      {"TakeInt16", "abc", {}, err::kTypeMismatch},
      {"TakeInt16", Variant::Null(), {}, err::kInvalidUseOfNull},
      {"TakeInt32", "1e3", std::int32_t{1000}},
      {"TakeInt32", std::int16_t{-5}, std::int32_t{-5}},
      {"TakeInt32", 3e9, {}, err::kOverflow},
      {"TakeInt32", "", {}, err::kTypeMismatch},
      {"TakeString", std::int32_t{12}, "12"},
      {"TakeString", 0.5, "0.5"},
      {"TakeString", empty, ""},
      {"TakeString", Variant::Null(), {}, err::kInvalidUseOfNull},
      {"TakeBool", std::int32_t{0}, false},
      {"TakeBool", std::int32_t{2}, true},
      {"TakeBool", "abc", {}, err::kTypeMismatch},
      {"TakeDouble", "1.5", 1.5},
      {"TakeDouble", std::int16_t{3}, 3.0},
      {"TakeDate", 45000.25, Variant::FromDate(45000.25)},
      {"TakeDate", std::int32_t{2}, Variant::FromDate(2.0)},
      // A Variant parameter takes anything as it is.
      {"TakeVariant", std::int16_t{5}, std::int16_t{5}},
      {"TakeVariant", "12", "12"},
      {"TakeVariant", Variant::Null(), Variant::Null()},
      {"TakeVariant", empty, empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + "(" + Show(c.arg) + ")");
    // Snapshot of the counter, so a failing conversion can be shown to have stopped the call.
    int calls = toy.calls;
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { Call(toy, c.member, {c.arg}); }), c.error);
      EXPECT_EQ(toy.calls, calls) << "the member ran although its argument did not convert";
    } else {
      // Compared as Show text, so a right value in the wrong type still fails.
      EXPECT_EQ(Show(Call(toy, c.member, {c.arg})), Show(c.want));
    }
  }
}

TEST(DispatchTest, ByRefArgumentsAreWrittenBackAndByValOnesAreNot) {
  Toy toy;
  // Each value already has the declared type of its RefAll parameter, in the order s, i16, i32, b,
  // d, dt, v.
  const std::vector<Variant> exact = {"s", std::int16_t{1},         std::int32_t{2}, true,
                                      1.5, Variant::FromDate(10.0), std::int32_t{7}};
  // The same values in other types: by-ref parameters hand back their declared type.
  const std::vector<Variant> loose = {std::int32_t{5}, "1", 2.0, "True", "1.5", 10.0, "v"};
  const std::vector<Variant> after_exact = {"s!", std::int16_t{2},         std::int32_t{3}, false,
                                            3.0,  Variant::FromDate(11.0), "changed"};
  // Int32 5 became text 5 then got !, text 1 became Int16 1 then 2, the text True became true then
  // false, and 10.0 became Date 10 then 11.
  const std::vector<Variant> after_loose = {"5!", std::int16_t{2},         std::int32_t{3}, false,
                                            3.0,  Variant::FromDate(11.0), "changed"};

  std::vector<Variant> args = exact;
  // Invoke takes args by reference and writes each by-ref result back into it; a void method
  // returns Empty.
  EXPECT_TRUE(Invoke(toy, "RefAll", CallKind::MethodOrGet, args).IsEmpty());
  EXPECT_EQ(Show(args), Show(after_exact));

  args = loose;
  Invoke(toy, "RefAll", CallKind::MethodOrGet, args);
  EXPECT_EQ(Show(args), Show(after_loose));

  // ValAll coerces copies, so the caller's vector keeps both its values and its original types.
  for (const auto& input : {exact, loose}) {
    args = input;
    Invoke(toy, "ValAll", CallKind::MethodOrGet, args);
    EXPECT_EQ(Show(args), Show(input));
  }
  // Two RefAll calls plus two ValAll calls, each ValAll counting once through RefAll.
  EXPECT_EQ(toy.calls, 4);

  // Only the caller's arguments are written back; the array never grows.
  args = {std::int32_t{5}};
  // by is omitted and takes its default 1, so 5 becomes 6 and the vector stays one long.
  Invoke(toy, "Bump", CallKind::MethodOrGet, args);
  EXPECT_EQ(Show(args), Show(std::vector<Variant>{std::int32_t{6}}));
  args = {std::int32_t{5}, "10"};
  // The text 10 is coerced for by, giving 5 + 10 = 15, and stays text in the vector because by-val
  // arguments are not written back.
  Invoke(toy, "Bump", CallKind::MethodOrGet, args);
  EXPECT_EQ(Show(args), Show(std::vector<Variant>{std::int32_t{15}, "10"}));
}

TEST(DispatchTest, PropertyRoundTrips) {
  Toy toy;
  EXPECT_EQ(Call(toy, "Name"), Variant(""));
  std::vector<Variant> value{Variant("first")};
  EXPECT_TRUE(Invoke(toy, "Name", CallKind::Put, value).IsEmpty());
  EXPECT_EQ(toy.name, "first");
  EXPECT_EQ(Call(toy, "Name"), Variant("first"));

  value = {Variant(2.5)};  // a text property stores the number's text
  Invoke(toy, "name", CallKind::Put, value);
  EXPECT_EQ(Call(toy, "NAME"), Variant("2.5"));
  // The put's value is by-val, so the caller's Double is left as it was.
  EXPECT_EQ(Show(value), Show(std::vector<Variant>{2.5}));
}

TEST(DispatchTest, VoidMethodsReturnEmpty) {
  Toy toy;
  // A void member's result is Empty.
  EXPECT_TRUE(Call(toy, "Touch").IsEmpty());
  EXPECT_EQ(toy.calls, 1);
}

TEST(DispatchTest, ErrorsOfTheMemberReachTheCaller) {
  Toy toy;
  auto e = Raised([&] { Call(toy, "Fail", {std::int32_t{1234}, "toy failure"}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 1234);
  EXPECT_EQ(e->description(), "toy failure");

  struct Case {
    const char* member;
    int number;
    std::string description;
  };
  // Exceptions that are not AutomationError are mapped: a standard exception keeps its what()
  // under the generic automation error, bad_alloc becomes out-of-memory, and anything else gets
  // the generic number with the standard text.
  const std::vector<Case> foreign = {
      {"Foreign", err::kAutomationError, "disk on fire"},
      {"NoMemory", err::kOutOfMemory, ErrorDescription(err::kOutOfMemory)},
      {"Thrown", err::kAutomationError, ErrorDescription(err::kAutomationError)},
  };
  for (const Case& c : foreign) {
    SCOPED_TRACE(c.member);
    auto f = Raised([&] { Call(toy, c.member); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), c.number);
    EXPECT_EQ(f->description(), c.description);
  }
}

TEST(DispatchTest, ConstantsReadAsInt32) {
  Toy toy;
  EXPECT_EQ(Show(Call(toy, "tcRed")), Show(Variant(std::int32_t{1})));
  EXPECT_EQ(Show(Call(toy, "TCBLUE")), Show(Variant(std::int32_t{-7})));
  // A constant takes no arguments, so even one is a count error.
  EXPECT_EQ(ErrorOf([&] { Call(toy, "tcRed", {1}); }), err::kWrongArgumentCount);
}

TEST(DispatchTest, DescribeMemberGivesOneReadableLine) {
  // class_info returns the static table, so the reference stays valid after the temporary Toy is
  // gone.
  const ClassInfo& info = Toy().class_info();
  auto describe = [&](const char* name, CallKind kind) {
    const MemberInfo* m = info.Find(name, kind);
    // Find returns null when no member has that name for that kind.
    return m ? DescribeMember(*m) : std::string("<absent>");
  };
  // The kind word is padded to six characters, the length of method, plus one space, so names line
  // up; each parameter spells out its type, ref or val, optional and default.
  EXPECT_EQ(describe("Name", CallKind::MethodOrGet), "get    Name -> String");
  EXPECT_EQ(describe("Name", CallKind::Put), "put    Name(value: String val)");
  EXPECT_EQ(describe("Touch", CallKind::MethodOrGet), "method Touch()");
  EXPECT_EQ(describe("Bump", CallKind::MethodOrGet),
            "method Bump(n: Int32 ref, by: Int32 val, optional = 1)");
  EXPECT_EQ(describe("TakeDate", CallKind::MethodOrGet), "method TakeDate(v: Date val) -> Date");
  EXPECT_EQ(describe("tcBlue", CallKind::MethodOrGet), "const  ToyColor.tcBlue = -7");
  std::string opts = describe("Opts", CallKind::MethodOrGet);
  EXPECT_NE(opts.find("v: Variant val, optional, sDef: String val, optional = \"dflt\""),
            std::string::npos)
      << opts;
}

TEST(DispatchTest, BuilderRefusesAParameterListThatDoesNotMatchTheSignature) {
  ClassInfo c("Bad", "Glimra.Bad");
  ClassBuilder<Toy> b(c);
  EXPECT_THROW(b.Method("Touch", &Toy::Touch, {P("extra")}), std::logic_error);
  EXPECT_THROW(b.Method("TakeInt32", &Toy::TakeInt32, {}), std::logic_error);
  // Both registrations threw before adding anything, so the class stays without members.
  EXPECT_TRUE(c.members().empty());
}

}  // namespace
}  // namespace glimra::automation
