/*
 * Converts values between Python objects and the automation runtime's Variant, in both directions.
 * ToVariant tests the Python type in a fixed order and builds the matching Variant, and
 * FromVariant switches on the Variant's type and builds a Python object. A failure leaves as a
 * pybind11 exception: either a Python error already set, thrown on by PythonErrorSet, or a
 * TypeError or ValueError. Dates go through datetime's C API, so ImportDateTime must have run
 * before any date is converted. The objects in types stand for Null, Missing and the automation
 * error class in both directions.
 */
#include "python/values.h"

#include <datetime.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "automation/date.h"
#include "automation/error.h"

namespace glimra::python {

using automation::AutomationError;
using automation::Variant;
using automation::VarType;

// Shared by every conversion: ToVariant compares against null and missing, FromVariant returns
// them, and DaysOf raises automation_error.
Types types;

// The Python error stays set, so pybind11 hands that same error back to Python instead of making
// one of its own.
void PythonErrorSet() { throw py::error_already_set(); }

void RaiseAutomation(PyObject* type, int number, const std::string& description) {
  // Calling the class with (number, description) builds the instance, which is then set as the
  // current error before leaving.
  py::object error = py::reinterpret_borrow<py::object>(type)(number, description);
  PyErr_SetObject(type, error.ptr());
  PythonErrorSet();
}

// Fills this file's pointer to datetime's C API; every PyDateTime_ macro below goes through it.
void ImportDateTime() { PyDateTime_IMPORT; }

namespace {

// A datetime's date and back: the runtime's conversion, in the local wall
// time the runtime's dates are. A datetime before the year 100 is no date.
double DaysOf(PyObject* value) {
  using namespace std::chrono;
  const sys_days day = sys_days(year(PyDateTime_GET_YEAR(value)) /
                                month(static_cast<unsigned>(PyDateTime_GET_MONTH(value))) /
                                static_cast<unsigned>(PyDateTime_GET_DAY(value)));
  try {
    return automation::TimeToDate(
        day + hours(PyDateTime_DATE_GET_HOUR(value)) + minutes(PyDateTime_DATE_GET_MINUTE(value)) +
        seconds(PyDateTime_DATE_GET_SECOND(value)) +
        microseconds(PyDateTime_DATE_GET_MICROSECOND(value)));
  } catch (const AutomationError& e) {
    // The runtime's error becomes the Python class with the same number and description;
    // RaiseAutomation never returns.
    RaiseAutomation(types.automation_error, e.number(), e.description());
  }
}

py::object DateOf(double days) {
  automation::CivilDateTime t;
  try {
    // Whole milliseconds: the double's last bits are noise, not time.
    t = automation::DateToCivil(days);
  } catch (const AutomationError&) {
    throw py::value_error("glimra: date out of range: " + automation::FormatDouble(days));
  }
  PyObject* d = PyDateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                           t.millisecond * 1000);
  if (d == nullptr) PythonErrorSet();
  return py::reinterpret_steal<py::object>(d);
}

std::string TextOf(PyObject* value) {
  Py_ssize_t size = 0;
  // The UTF-8 buffer is owned by the string; this fails only for text UTF-8 cannot hold.
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text != nullptr) return std::string(text, static_cast<std::size_t>(size));
  // Lone surrogates came from bytes that were no UTF-8 (file names): give them back.
  PyErr_Clear();
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape"));
  if (!bytes) PythonErrorSet();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

}  // namespace

Variant ToVariant(PyObject* value) {
  if (PyUnicode_Check(value)) return Variant(TextOf(value));
  // Tested before int because a Python bool is also an int; otherwise True would become Int32 1.
  if (PyBool_Check(value)) return Variant(value == Py_True);
  if (PyLong_Check(value)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    // Only values that fit 32 bits stay integers: 2**31 = 2147483648 is one above the maximum and
    // becomes Double 2147483648.0, and 2**70 sets overflow and goes the same way.
    if (overflow == 0 && n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max()) {
      return Variant(static_cast<std::int32_t>(n));
    }
    const double d = PyLong_AsDouble(value);
    // -1.0 is also a real result, so only a set error means the int was too large for a double.
    if (d == -1.0 && PyErr_Occurred()) PythonErrorSet();
    return Variant(d);
  }
  if (PyFloat_Check(value)) return Variant(PyFloat_AS_DOUBLE(value));
  // Both map to Null, but Null comes back as types.null, so None does not round-trip to None.
  if (value == Py_None || value == types.null) return Variant::Null();
  if (value == types.missing) return Variant::Missing();
  if (PyDateTime_Check(value)) return Variant::FromDate(DaysOf(value));
  throw py::type_error(std::string("glimra: a value of type ") + Py_TYPE(value)->tp_name +
                       " cannot be passed (str, bool, int, float, datetime.datetime, None, "
                       "glimra.Missing or glimra.Ref of one of these)");
}

py::object FromVariant(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
      return py::none();
    case VarType::Null:
      return py::reinterpret_borrow<py::object>(types.null);
    case VarType::Missing:
      return py::reinterpret_borrow<py::object>(types.missing);
    case VarType::Bool:
      return py::bool_(v.bool_value());
    case VarType::Int16:
      return py::int_(v.int16_value());
    case VarType::Int32:
      return py::int_(v.int32_value());
    case VarType::Double:
      return py::float_(v.double_value());
    case VarType::Date:
      return DateOf(v.double_value());
    case VarType::String: {
      const std::string& s = v.string_value();
      // The inverse of TextOf's fallback: bytes that were no UTF-8 survive the round trip as lone
      // surrogates.
      PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
      if (text == nullptr) PythonErrorSet();
      return py::reinterpret_steal<py::object>(text);
    }
  }
  // Reached only for a type value outside the enumerators.
  return py::none();
}

}  // namespace glimra::python
