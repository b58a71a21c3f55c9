/*
 * Turns the pending Python error into one line of text for the debugger output. FormatPythonError
 * fetches and normalises the error, then joins str() of its type and value with the frames that
 * traceback.format_tb gives. The two helpers clear any error they raise themselves and return
 * nothing; the caller then puts placeholder text in that part, so no error is left pending
 * afterwards.
 */
#include "python_error.h"

#include <boost/python.hpp>

#include <optional>

#include "platform/debug_output.h"

namespace bp = boost::python;

namespace {

// str(object) as UTF-8, or nothing (the error it raised is cleared).
std::optional<std::string> text_of(PyObject* object) {
  // allow_null turns a failed str() into an empty handle instead of a throw.
  bp::handle<> s(bp::allow_null(PyObject_Str(object)));
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &size);
  if (!utf8) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::string> traceback_text(PyObject* traceback) {
  try {
    bp::object module = bp::import("traceback");
    // borrowed, because the caller's handle already owns the traceback reference.
    bp::object lines = module.attr("format_tb")(bp::handle<>(bp::borrowed(traceback)));
    // Joining lines that already end in "\n" with "\n" leaves a blank line between frames, as in
    // "...in <module>\n\n  File ...".
    bp::object joined = bp::str("\n").join(lines);
    std::string text = bp::extract<std::string>(joined);
    // Every line format_tb gives ends in a line feed; the text as a whole does not.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  } catch (const bp::error_already_set&) {
    PyErr_Clear();
    return std::nullopt;
  }
}

}  // namespace

std::string FormatPythonError() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising turns an error set without a value into an instance: PyErr_SetNone(KeyError) gives
  // a KeyError whose str() is empty, so the text is "<class 'KeyError'>: ".
  PyErr_NormalizeException(&type, &value, &traceback);
  // The handles own the fetched references and release them on return; a null part gives an empty
  // handle.
  bp::handle<> type_ref(bp::allow_null(type));
  bp::handle<> value_ref(bp::allow_null(value));
  bp::handle<> traceback_ref(bp::allow_null(traceback));

  // Kept only when nothing was pending, so all three parts are null.
  std::string text = "Unfetchable Python error";
  if (type_ref) text = text_of(type_ref.get()).value_or("Unknown exception type");
  if (value_ref) {
    if (auto v = text_of(value_ref.get()))
      text += ": " + *v;
    else
      text += ": Unparseable Python error: ";
  }
  if (traceback_ref) {
    if (auto tb = traceback_text(traceback_ref.get()))
      text += ": " + *tb;
    else
      text += ": Unparseable Python traceback";
  }
  return text;
}

void ReportPythonError() { platform::OutputDebugString(FormatPythonError() + "\n"); }
