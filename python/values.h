// Values between Python and the automation runtime: the value table of the
// package's docstring both ways, and the error classes the Python half hands over.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>

#include "automation/variant.h"

namespace glimra::python {

namespace py = pybind11;

// What the Python half hands over. Kept for the process's life: they must
// outlive every object, and the interpreter's shutdown order is not ours.
struct Types {
  PyObject* automation_error = nullptr;
  PyObject* member_not_found = nullptr;
  PyObject* ref_type = nullptr;
  PyObject* missing = nullptr;
  PyObject* null = nullptr;
};
extern Types types;

// A Python error already set: leave through pybind11 without a second one.
[[noreturn]] void PythonErrorSet();

[[noreturn]] void RaiseAutomation(PyObject* type, int number, const std::string& description);

// Once, when the module is loaded: datetime's C API is reached through a
// pointer of each file's own, and this file is the one that converts dates.
void ImportDateTime();

// Python to Variant; raises TypeError for a type the table does not hold.
automation::Variant ToVariant(PyObject* value);
py::object FromVariant(const automation::Variant& v);

}  // namespace glimra::python
