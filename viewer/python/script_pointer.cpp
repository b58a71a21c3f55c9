/*
 * Passes raw addresses to scripts as capsules of one name and reads them back with checks.
 * make_script_pointer wraps an address and can keep an owning buffer object alive as the capsule's
 * context. read_script_pointer accepts only such capsules or None and, for owned ones, works out
 * the bytes left to the buffer's end. check_script_extent then refuses negative, null or oversized
 * transfers, and raise_script_error turns each refusal into a Python exception thrown through
 * boost.python.
 */
#include "script_pointer.h"

#include <boost/python.hpp>

#include <cstdarg>
#include <cstdio>

#include "viewer/gl/pipeline_interface.h"

namespace bp = boost::python;

namespace {

constexpr const char* kCapsuleName = "PYRender.pointer";

// Drops the reference taken on the owner when the capsule was made, so the buffer lives at least
// as long as the capsule.
void release_owner(PyObject* capsule) {
  Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule)));
}

}  // namespace

void raise_script_error(PyObject* type, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // A longer message is cut to fit the 512-byte buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PyErr_SetString(type, text);
  bp::throw_error_already_set();
  __builtin_unreachable();
}

std::string script_type_name(PyObject* object) {
  try {
    const bp::object type(bp::handle<>(bp::borrowed(reinterpret_cast<PyObject*>(Py_TYPE(object)))));
    const std::string module = bp::extract<std::string>(type.attr("__module__"));
    const std::string name = bp::extract<std::string>(type.attr("__qualname__"));
    // Types from builtins show a bare name, others are prefixed by their module, for example
    // "PYPipeline.Plain".
    return module == "builtins" ? name : module + "." + name;
  } catch (const bp::error_already_set&) {
    PyErr_Clear();
    return Py_TYPE(object)->tp_name;
  }
}

bp::object make_script_pointer(const void* address, PyObject* owner) {
  if (!address) return bp::object();
  PyObject* capsule = PyCapsule_New(const_cast<void*>(address), kCapsuleName, owner ? release_owner : nullptr);
  if (!capsule) bp::throw_error_already_set();
  // The owner's reference is taken only once the capsule exists, so a failed PyCapsule_New takes
  // no reference.
  if (owner) {
    Py_INCREF(owner);
    PyCapsule_SetContext(capsule, owner);
  }
  return bp::object(bp::handle<>(capsule));
}

bp::object make_script_address(uint64_t address) {
  return make_script_pointer(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
}

script_pointer read_script_pointer(const bp::object& object, const char* what) {
  script_pointer p;
  if (object.is_none()) return p;
  if (!PyCapsule_IsValid(object.ptr(), kCapsuleName))
    raise_script_error(PyExc_TypeError, "%s must be a pointer object or None, not %s", what,
                       script_type_name(object.ptr()).c_str());
  p.address = PyCapsule_GetPointer(object.ptr(), kCapsuleName);
  if (auto* owner = static_cast<PyObject*>(PyCapsule_GetContext(object.ptr()))) {
    const TexBuffer& buffer = bp::extract<const TexBuffer&>(owner);
    const auto* first = static_cast<const uint8_t*>(p.address);
    // For example, a pointer 4 bytes into a 16-byte buffer gets an extent of 12; an address
    // outside the buffer gets 0, so any nonzero size is then refused.
    p.extent = buffer.data && first >= buffer.data && first <= buffer.data + buffer.size
                   ? static_cast<uint64_t>(buffer.data + buffer.size - first)
                   : 0;
  }
  return p;
}

void check_script_extent(const script_pointer& pointer, int64_t bytes, const char* what) {
  if (bytes < 0) raise_script_error(PyExc_ValueError, "%s: a size of %lld bytes is negative", what,
                                    static_cast<long long>(bytes));
  if (bytes == 0) return;
  if (!pointer.address) raise_script_error(PyExc_ValueError, "%s: %lld bytes at a null pointer", what,
                                           static_cast<long long>(bytes));
  // A pointer with no owner has no extent, so it gets only the sign and null checks.
  if (pointer.extent && static_cast<uint64_t>(bytes) > *pointer.extent)
    raise_script_error(PyExc_ValueError, "%s: %lld bytes do not fit in the %llu bytes of the buffer", what,
                       static_cast<long long>(bytes), static_cast<unsigned long long>(*pointer.extent));
}
