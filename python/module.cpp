// glimra._glimra: the native half of `import glimra`. Objects are created by
// ProgID through the automation runtime, members are reached by name at run
// time; the Python half (glimra/__init__.py) owns the exception classes and
// the sentinels and hands them over once through _setup().
#include <Python.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "automation/class_registry.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/interruption.h"
#include "automation/variant.h"
#include "mqzelmorapi/core/prog_id.h"
#include "python/values.h"

namespace py = pybind11;
using glimra::automation::AutomationError;
using glimra::automation::CallKind;
using glimra::automation::ClassInfo;
using glimra::automation::Dispatchable;
using glimra::automation::MemberInfo;
using glimra::automation::MemberKind;
using glimra::automation::ValueType;
using glimra::automation::Variant;
using glimra::automation::VarType;
using glimra::python::FromVariant;
using glimra::python::PythonErrorSet;
using glimra::python::RaiseAutomation;
using glimra::python::ToVariant;
using glimra::python::types;

namespace {

// The object one Python GlimraTest holds. Member functions share it, so a
// function kept after the object is gone still finds it (released or not).
struct Handle {
  std::mutex lock;  // one call at a time, should two threads share an object
  std::unique_ptr<Dispatchable> object;
  const ClassInfo* info = nullptr;
};

[[noreturn]] void RaiseReleased() {
  throw py::value_error("glimra: the object has been released");
}

// The thread the interpreter started on: the one that runs signal handlers.
unsigned long main_thread = 0;

// A call running without the GIL, and what a signal handler raised meanwhile.
// On the main thread its pauses ask CheckSignals at least every 100 ms
// (automation/interruption.h): Ctrl-C during a GoSleep or a WaitForFile of
// many seconds is a KeyboardInterrupt at once, and the call ends there.
// Other threads run no signal handlers and get no check: taking the GIL back
// in the middle of a call could end a daemon thread there, inside the class
// library, while the interpreter shuts down.
class CallWithoutGil {
 public:
  CallWithoutGil() : state_(PyEval_SaveThread()) {
    if (PyThread_get_thread_ident() == main_thread) {
      check_.emplace(&CallWithoutGil::CheckSignals, this);
    }
  }
  ~CallWithoutGil() {
    if (!state_) return;  // taken back by Finish()
    PyEval_RestoreThread(state_);
    Forget();
  }
  CallWithoutGil(const CallWithoutGil&) = delete;
  CallWithoutGil& operator=(const CallWithoutGil&) = delete;

  // Takes the GIL back; raises what a signal handler raised during the call.
  void Finish() {
    PyEval_RestoreThread(state_);
    state_ = nullptr;
    if (!raised_) return;
    raised_ = false;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception_);
#else
    PyErr_Restore(type_, value_, traceback_);
#endif
    exception_ = type_ = value_ = traceback_ = nullptr;
    PythonErrorSet();
  }

 private:
  // Runs the interpreter's pending signal handlers, the GIL taken for that
  // moment. Once one raised, the call is to end: every later pause of it
  // ends at once.
  static bool CheckSignals(void* self) {
    auto& call = *static_cast<CallWithoutGil*>(self);
    if (call.raised_) return true;
    PyEval_RestoreThread(call.state_);
    if (PyErr_CheckSignals() != 0) {
#if PY_VERSION_HEX >= 0x030C0000
      call.exception_ = PyErr_GetRaisedException();
#else
      PyErr_Fetch(&call.type_, &call.value_, &call.traceback_);
#endif
      call.raised_ = true;
    }
    call.state_ = PyEval_SaveThread();
    return call.raised_;
  }

  // With the GIL: drops a raised exception that is not passed on.
  void Forget() {
    Py_XDECREF(exception_);
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  PyThreadState* state_;
  bool raised_ = false;
  PyObject* exception_ = nullptr;  // 3.12 on
  PyObject* type_ = nullptr;       // before 3.12
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  std::optional<glimra::automation::ScopedInterruptionCheck> check_;
};

// One call by name: arguments converted with the GIL held, the call itself
// without it, by-ref values written back into their Refs.
py::object Call(Handle& handle, std::string_view name, CallKind kind, const py::args& args,
                const py::kwargs* kwargs) {
  std::vector<Variant> values;
  values.reserve(args.size());
  std::vector<std::pair<std::size_t, PyObject*>> refs;
  auto add = [&](std::size_t at, PyObject* arg) {
    if (PyObject_TypeCheck(arg, reinterpret_cast<PyTypeObject*>(types.ref_type))) {
      py::object inner = py::reinterpret_borrow<py::object>(arg).attr("value");
      values[at] = ToVariant(inner.ptr());
      refs.emplace_back(at, arg);
    } else {
      values[at] = ToVariant(arg);
    }
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    values.emplace_back();
    add(i, args[i].ptr());
  }
  if (kwargs != nullptr && !kwargs->empty()) {
    if (handle.info == nullptr) RaiseReleased();
    const MemberInfo* member = handle.info->Find(name, kind);
    if (member == nullptr) {
      RaiseAutomation(types.member_not_found, glimra::automation::err::kNoSuchMember,
                      glimra::automation::WithNearestMembers(
                          *handle.info, name, glimra::automation::ErrorDescription(438)));
    }
    for (auto [key, value] : *kwargs) {
      const std::string param = py::str(key);
      std::size_t at = 0;
      while (at < member->params.size() &&
             !glimra::text::EqualsNoCase(member->params[at].name, param)) {
        ++at;
      }
      if (at == member->params.size()) {
        throw py::type_error("glimra: " + member->name + "() has no parameter " + param);
      }
      if (at < args.size()) {
        throw py::type_error("glimra: " + member->name + "() got " + param + " twice");
      }
      if (values.size() <= at) values.resize(at + 1, Variant::Missing());
      add(at, value.ptr());
    }
  }
  Variant result;
  std::optional<AutomationError> failed;  // built only on failure: calls that succeed pay nothing
  bool released = false;
  {
    CallWithoutGil unlocked;
    {
      std::lock_guard<std::mutex> hold(handle.lock);
      if (!handle.object) {
        released = true;
      } else {
        try {
          result = glimra::automation::Invoke(*handle.object, name, kind, values);
        } catch (const AutomationError& e) {
          failed.emplace(e);
        } catch (const glimra::automation::Interrupted&) {
          // A signal handler raised: Finish() passes that on. The object
          // stays usable; by-ref arguments keep their values.
        }
      }
    }
    unlocked.Finish();
  }
  if (released) RaiseReleased();
  if (failed) {
    const AutomationError& error = *failed;
    if (error.number() == glimra::automation::err::kNoSuchMember &&
        handle.info->Find(name, kind) == nullptr) {
      RaiseAutomation(types.member_not_found, error.number(),
                      glimra::automation::WithNearestMembers(*handle.info, name, error.description()));
    }
    RaiseAutomation(types.automation_error, error.number(), error.description());
  }
  for (const auto& [at, ref] : refs) {
    py::reinterpret_borrow<py::object>(ref).attr("value") = FromVariant(values[at]);
  }
  return FromVariant(result);
}

const char* PythonTypeName(ValueType type) {
  switch (type) {
    case ValueType::String:
      return "str";
    case ValueType::Int16:
    case ValueType::Int32:
      return "int";
    case ValueType::Bool:
      return "bool";
    case ValueType::Double:
      return "float";
    case ValueType::Date:
      return "datetime";
    case ValueType::Variant:
      return "Value";
    case ValueType::None:
      return "None";
  }
  return "Value";
}

std::string DefaultText(const Variant& v) {
  switch (v.type()) {
    case VarType::String:
      return py::repr(py::str(v.string_value()));
    case VarType::Bool:
      return v.bool_value() ? "True" : "False";
    case VarType::Missing:
      return "Missing";
    default:
      return v.ToString();
  }
}

// What help() shows of a member: its Python signature, then the runtime's own line.
std::string MemberDoc(const MemberInfo& m) {
  std::string doc = m.name + "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const auto& p = m.params[i];
    if (i) doc += ", ";
    doc += p.name + ": " + PythonTypeName(p.type);
    if (p.by_ref) doc += " | Ref";
    if (p.optional) doc += " = " + DefaultText(p.default_value);
  }
  doc += ") -> ";
  doc += PythonTypeName(m.result);
  doc += "\n\n";
  doc += glimra::automation::DescribeMember(m);
  doc += "\nArguments by reference are written back into a glimra.Ref; "
         "glimra.Missing leaves an optional one out.";
  return doc;
}

class Object {
 public:
  explicit Object(std::string prog_id) : prog_id_(std::move(prog_id)) {
    handle_ = std::make_shared<Handle>();
    std::unique_ptr<Dispatchable> object;
    bool failed = false;
    AutomationError error(0);
    {
      py::gil_scoped_release unlocked;
      try {
        object = glimra::automation::CreateObject(prog_id_);
      } catch (const AutomationError& e) {
        failed = true;
        error = e;
      }
    }
    if (failed) RaiseAutomation(types.automation_error, error.number(), error.description());
    handle_->info = &object->class_info();
    handle_->object = std::move(object);
  }

  const ClassInfo& Info() const { return *handle_->info; }

  // A method comes back as a function (kept in the instance's dictionary, so
  // the next lookup costs a dictionary probe); a property is read now.
  py::object GetAttr(const std::string& name) {
    if (name.size() > 1 && name[0] == '_' && name[1] == '_') {
      throw py::attribute_error(name);  // protocol probes (copy, pickle) are no members
    }
    const MemberInfo* member = Info().Find(name, CallKind::MethodOrGet);
    if (member == nullptr) {
      RaiseAutomation(types.member_not_found, glimra::automation::err::kNoSuchMember,
                      glimra::automation::WithNearestMembers(
                          Info(), name, glimra::automation::ErrorDescription(438)));
    }
    const bool read_now = member->kind != MemberKind::Method &&
                          (member->params.empty() || member->params.front().optional);
    if (read_now) return Call(*handle_, name, CallKind::MethodOrGet, py::args(), nullptr);
    std::shared_ptr<Handle> handle = handle_;
    std::string member_name = member->name;
    py::options options;  // help() shows the member's own signature, not (*args, **kwargs)
    options.disable_function_signatures();
    py::cpp_function function(
        [handle, member_name](const py::args& args, const py::kwargs& kwargs) {
          return Call(*handle, member_name, CallKind::MethodOrGet, args, &kwargs);
        },
        py::name(member->name.c_str()), py::doc(MemberDoc(*member).c_str()));
    return function;
  }

  void SetAttr(const std::string& name, py::object value) {
    py::args args = py::make_tuple(value);
    Call(*handle_, name, CallKind::Put, args, nullptr);
  }

  py::list Dir() const {
    py::list names;
    for (const MemberInfo& m : Info().members()) {
      if (m.kind != MemberKind::PropertyPut) names.append(py::str(m.name));
    }
    return names;
  }

  py::object Invoke(const std::string& name, const py::args& args, const py::kwargs& kwargs) {
    return Call(*handle_, name, CallKind::MethodOrGet, args, &kwargs);
  }

  std::string MemberHelp(const std::string& name) const {
    const MemberInfo* m = Info().Find(name, CallKind::MethodOrGet);
    if (m == nullptr) m = Info().Find(name, CallKind::Put);
    if (m == nullptr) {
      RaiseAutomation(types.member_not_found, glimra::automation::err::kNoSuchMember,
                      glimra::automation::WithNearestMembers(
                          Info(), name, glimra::automation::ErrorDescription(438)));
    }
    return MemberDoc(*m);
  }

  // Seconds for `count` Invoke calls of `name` from C++, on this object with
  // these arguments converted once: the baseline the benchmark sets the
  // module's own time per call against, in the same process and run.
  double TimeInvoke(const std::string& name, std::size_t count, const py::args& args) {
    std::vector<Variant> given;
    for (const auto& arg : args) given.push_back(ToVariant(arg.ptr()));
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(handle_->lock);
    if (!handle_->object) return -1.0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<Variant> values = given;
      glimra::automation::Invoke(*handle_->object, name, CallKind::MethodOrGet, values);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  void Release() {
    std::unique_ptr<Dispatchable> gone;
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> hold(handle_->lock);
      gone = std::move(handle_->object);
      gone.reset();  // the object's own shutdown may take a while: without the GIL
    }
  }

  bool Released() const { return !handle_->object; }
  const std::string& prog_id() const { return prog_id_; }
  const std::string& class_name() const { return Info().name(); }

 private:
  std::string prog_id_;
  std::shared_ptr<Handle> handle_;
};

}  // namespace

PYBIND11_MODULE(_glimra, m) {
  glimra::python::ImportDateTime();
  py::options options;
  options.disable_function_signatures();
  m.doc() = "Native half of the glimra package; use `import glimra`.";
  m.attr("PROG_ID") = glimra::zelmor::kProgId;

  main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

  m.def("_setup", [](py::object error, py::object not_found, py::object ref, py::object missing,
                     py::object null) {
    types.automation_error = error.release().ptr();
    types.member_not_found = not_found.release().ptr();
    types.ref_type = ref.release().ptr();
    types.missing = missing.release().ptr();
    types.null = null.release().ptr();
  });

  // The results entry of the class library (see glimra/_results.py): JSON
  // in, JSON out, the GIL released while the database is written.
  m.def("_results_call", [](const std::string& request) {
    using Call = int (*)(const char*, char**);
    using Free = void (*)(char*);
    Call call = nullptr;
    Free release = nullptr;
    try {
      call = reinterpret_cast<Call>(
          glimra::automation::ClassLibrarySymbol(glimra::zelmor::kProgId, "glimra_results_call"));
      release = reinterpret_cast<Free>(
          glimra::automation::ClassLibrarySymbol(glimra::zelmor::kProgId, "glimra_results_free"));
    } catch (const AutomationError& e) {
      RaiseAutomation(types.automation_error, e.number(), e.description());
    }
    char* answer = nullptr;
    int rc = 0;
    {
      py::gil_scoped_release unlocked;
      rc = call(request.c_str(), &answer);
    }
    if (rc != 0 || answer == nullptr) throw std::bad_alloc();
    std::string text(answer);
    release(answer);
    return text;
  });

  py::class_<Object>(m, "Object", py::dynamic_attr())
      .def(py::init<std::string>(), py::arg("prog_id"))
      .def("__getattr__", [](py::object self, const std::string& name) {
        Object& o = self.cast<Object&>();
        py::object found = o.GetAttr(name);
        if (PyCFunction_Check(found.ptr())) {
          PyObject* dict = PyObject_GenericGetDict(self.ptr(), nullptr);
          if (dict == nullptr) PythonErrorSet();
          py::object d = py::reinterpret_steal<py::object>(dict);
          PyDict_SetItemString(d.ptr(), name.c_str(), found.ptr());
        }
        return found;
      })
      .def("__setattr__", [](Object& o, const std::string& name, py::object value) {
        o.SetAttr(name, std::move(value));
      })
      .def("__dir__", &Object::Dir)
      .def("_invoke", &Object::Invoke)
      .def("_member_help", &Object::MemberHelp)
      .def("_release", &Object::Release)
      .def("_time_invoke", &Object::TimeInvoke)
      .def_property_readonly("_released", &Object::Released)
      .def_property_readonly("_prog_id", &Object::prog_id)
      .def_property_readonly("_class_name", &Object::class_name);
}
