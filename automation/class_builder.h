// Builds a ClassInfo from C++ member functions, so that a class lists each
// member once with its names and defaults and the adapter code (coercion in,
// call, by-ref write-back) is generated from the function's signature.
//
//   ClassBuilder<Foo> b(info);
//   b.Property("sName", [](Foo& f) -> std::string& { return f.name; });
//   b.Method("ReadIni", &Foo::ReadIni, {P("sSection"), P("sKeyName"), P("sIniPath")});
//   b.Method("Get", &Foo::Get, {P("sPath"), Opt("sKeyName", "HKEY_LOCAL_MACHINE")});
//   b.Method("DeleteFile", &Files::DeleteFile, Via(&Foo::files_), {P("sfile")});
//
// The Via form binds a member function of a service object the class owns,
// so a published member needs no forwarder on the class itself.
//
// Parameter types map as: std::string -> String, std::int16_t -> Int16,
// std::int32_t -> Int32, bool -> Bool, double -> Double, Date -> Date,
// Variant -> Variant. A non-const lvalue reference is by-ref, anything else by-val.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "automation/dispatch.h"

namespace glimra::automation {

// A Date argument or result (days since 1899-12-30).
struct Date {
  double days = 0.0;
};

// Name, optionality and default of one parameter, given beside the signature.
struct Param {
  std::string name;
  bool optional = false;
  Variant default_value = Variant::Missing();
};
inline Param P(std::string name) { return Param{std::move(name), false, Variant::Missing()}; }
inline Param Opt(std::string name, Variant default_value = Variant::Missing()) {
  return Param{std::move(name), true, std::move(default_value)};
}

namespace detail {

template <class T>
struct TypeOf;
template <>
struct TypeOf<std::string> {
  static constexpr ValueType kType = ValueType::String;
  static std::string From(const Variant& v) { return v.ToString(); }
  static Variant To(const std::string& s) { return Variant(s); }
};
template <>
struct TypeOf<std::int16_t> {
  static constexpr ValueType kType = ValueType::Int16;
  static std::int16_t From(const Variant& v) { return v.ToInt16(); }
  static Variant To(std::int16_t x) { return Variant(x); }
};
template <>
struct TypeOf<std::int32_t> {
  static constexpr ValueType kType = ValueType::Int32;
  static std::int32_t From(const Variant& v) { return v.ToInt32(); }
  static Variant To(std::int32_t x) { return Variant(x); }
};
template <>
struct TypeOf<bool> {
  static constexpr ValueType kType = ValueType::Bool;
  static bool From(const Variant& v) { return v.ToBool(); }
  static Variant To(bool x) { return Variant(x); }
};
template <>
struct TypeOf<double> {
  static constexpr ValueType kType = ValueType::Double;
  static double From(const Variant& v) { return v.ToDouble(); }
  static Variant To(double x) { return Variant(x); }
};
template <>
struct TypeOf<Date> {
  static constexpr ValueType kType = ValueType::Date;
  static Date From(const Variant& v) { return Date{v.ToDate()}; }
  static Variant To(Date d) { return Variant::FromDate(d.days); }
};
template <>
struct TypeOf<Variant> {
  static constexpr ValueType kType = ValueType::Variant;
  static Variant From(const Variant& v) { return v; }
  static Variant To(const Variant& v) { return v; }
};

template <class A>
using Plain = std::remove_cvref_t<A>;

template <class A>
inline constexpr bool kByRef =
    std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class T, class R, class... A, std::size_t... I>
Variant Call(T& self, R (T::*fn)(A...), [[maybe_unused]] std::span<Variant> args,
             std::index_sequence<I...>) {
  std::tuple<Plain<A>...> values{TypeOf<Plain<A>>::From(args[I])...};
  Variant result;
  if constexpr (std::is_void_v<R>) {
    (self.*fn)(std::get<I>(values)...);
  } else {
    result = TypeOf<Plain<R>>::To((self.*fn)(std::get<I>(values)...));
  }
  ((kByRef<A> ? void(args[I] = TypeOf<Plain<A>>::To(std::get<I>(values))) : void()), ...);
  return result;
}

}  // namespace detail

// How a dispatchable class T reaches the service object S whose member
// function a table line binds: a data member of T or an accessor of T.
template <class T, class S>
class Reach {
 public:
  explicit Reach(S T::*field) : field_(field) {}
  explicit Reach(S& (T::*accessor)()) : accessor_(accessor) {}
  S& operator()(T& self) const { return field_ != nullptr ? self.*field_ : (self.*accessor_)(); }

 private:
  S T::*field_ = nullptr;
  S& (T::*accessor_)() = nullptr;
};

template <class T, class S>
Reach<T, S> Via(S T::*field) requires std::is_object_v<S> {
  return Reach<T, S>(field);
}
template <class T, class S>
Reach<T, S> Via(S& (T::*accessor)()) {
  return Reach<T, S>(accessor);
}

template <class T>
class ClassBuilder {
 public:
  explicit ClassBuilder(ClassInfo& info) : info_(info) {}

  // A text property with a get and a put accessor over a field of the object.
  template <class Field>
  void Property(const std::string& name, Field field) {
    MemberInfo get{name, MemberKind::PropertyGet, {}, ValueType::String, {}, {}, 0};
    get.invoke = [field](Dispatchable& self, std::span<Variant>) {
      return Variant(field(static_cast<T&>(self)));
    };
    info_.Add(std::move(get));
    MemberInfo put{name, MemberKind::PropertyPut, {ParamInfo{"value", ValueType::String}},
                   ValueType::None, {}, {}, 0};
    put.invoke = [field](Dispatchable& self, std::span<Variant> args) {
      field(static_cast<T&>(self)) = args[0].ToString();
      return Variant();
    };
    info_.Add(std::move(put));
  }

  // A method of the class itself.
  template <class R, class... A>
  void Method(const std::string& name, R (T::*fn)(A...), std::initializer_list<Param> params = {}) {
    Bind(
        name, fn, [](T& self) -> T& { return self; }, params);
  }

  // A method of a service object the class reaches through `via`.
  template <class S, class R, class... A>
  void Method(const std::string& name, R (S::*fn)(A...), Reach<T, S> via,
              std::initializer_list<Param> params = {}) {
    Bind(name, fn, via, params);
  }

 private:
  template <class S, class R, class... A, class Reacher>
  void Bind(const std::string& name, R (S::*fn)(A...), Reacher reach,
            std::initializer_list<Param> params) {
    if (params.size() != sizeof...(A)) {
      throw std::logic_error("member table: parameter list of " + name + " does not match");
    }
    MemberInfo m{name, MemberKind::Method, {}, ValueType::None, {}, {}, 0};
    if constexpr (!std::is_void_v<R>) m.result = detail::TypeOf<detail::Plain<R>>::kType;
    constexpr ValueType types[] = {detail::TypeOf<detail::Plain<A>>::kType..., ValueType::None};
    constexpr bool by_ref[] = {detail::kByRef<A>..., false};
    std::size_t i = 0;
    for (const Param& p : params) {
      m.params.push_back(ParamInfo{p.name, types[i], by_ref[i], p.optional, p.default_value});
      ++i;
    }
    m.invoke = [fn, reach](Dispatchable& self, std::span<Variant> args) {
      return detail::Call(reach(static_cast<T&>(self)), fn, args, std::index_sequence_for<A...>{});
    };
    info_.Add(std::move(m));
  }

  ClassInfo& info_;
};

}  // namespace glimra::automation
