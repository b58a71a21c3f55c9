// Untyped pointers as scripts see them: opaque objects they can pass on but
// not compute with; None is the null pointer. A pointer into a script-made
// TexBuffer keeps the buffer alive and knows how many bytes it may reach.
#pragma once

#include <boost/python/extract.hpp>
#include <boost/python/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct script_pointer {
  void* address = nullptr;
  std::optional<uint64_t> extent;  // bytes from address; unknown for the viewer's own pointers
};

// None for null. `owner`, when given, is kept alive by the pointer object and
// must be a TexBuffer whose bytes hold `address`.
boost::python::object make_script_pointer(const void* address, PyObject* owner = nullptr);
boost::python::object make_script_address(uint64_t address);
// None or a pointer object; anything else raises TypeError (argument `what`).
script_pointer read_script_pointer(const boost::python::object& object, const char* what);

// Raises ValueError unless `bytes` may be read or written at `pointer`:
// not negative, not past a known extent, and no bytes at a null pointer.
void check_script_extent(const script_pointer& pointer, int64_t bytes, const char* what);

// "module.Class" of an object's type, for error texts.
std::string script_type_name(PyObject* object);

// The value of a script's result as T; TypeError naming `what` and the
// object's type when it does not convert.
template <class T>
T script_value(const boost::python::object& object, const char* what);

// Raises `type` with `message` as a Python error (boost's error_already_set).
[[noreturn]] void raise_script_error(PyObject* type, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class T>
T script_value(const boost::python::object& object, const char* what) {
  boost::python::extract<T> value(object);
  if (!value.check())
    raise_script_error(PyExc_TypeError, "%s: %s does not convert", what, script_type_name(object.ptr()).c_str());
  return value();
}
