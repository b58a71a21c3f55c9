// The text of a pending Python error, as the debugger output shows it.
#include <boost/python.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "viewer/python/python_error.h"
#include "viewer/python/testing/python_test_support.h"

using ::testing::MatchesRegex;

namespace {

// Leaves the error of `code` pending, as a failure handler finds it.
void raise_in_python(const char* code) {
  // The code runs with __main__'s dictionary as its globals, so its names persist; on failure
  // PyRun_String returns null and leaves the error pending, and Py_XDECREF accepts the null.
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  PyObject* result = PyRun_String(code, Py_file_input, globals, globals);
  Py_XDECREF(result);
}

struct ErrorCase {
  const char* label;
  const char* code;  // null: set the error from C
  const char* pattern;
};

class FormatPythonErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormatPythonErrorText, JoinsTypeValueAndTraceback) {
  const ErrorCase& c = GetParam();
  if (c.code)
    raise_in_python(c.code);
  else
    PyErr_SetNone(PyExc_KeyError);
  // Only the "nothing_pending" case runs code that raises nothing.
  ASSERT_TRUE(PyErr_Occurred() || std::string(c.label) == "nothing_pending");
  EXPECT_THAT(FormatPythonError(), MatchesRegex(c.pattern));
  EXPECT_FALSE(PyErr_Occurred()) << "the error is fetched and cleared";
}

// MatchesRegex must match the whole text, so each pattern spells out the full output, including
// the blank line between traceback frames and the empty value of a KeyError set from C.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatPythonErrorText,
    ::testing::Values(
        ErrorCase{"value_and_traceback",
                  "def inner():\n    raise ValueError('bad pixel')\ninner()\n",
                  "<class 'ValueError'>: bad pixel: "
                  "  File \"<string>\", line 3, in <module>\n\n"
                  "  File \"<string>\", line 2, in inner"},
        ErrorCase{"unprintable_value",
                  "class Odd(Exception):\n    def __str__(self): raise RuntimeError('no text')\nraise Odd()\n",
                  "<class '__main__.Odd'>: Unparseable Python error: :   File .*"},
        ErrorCase{"set_from_c_without_traceback", nullptr, "<class 'KeyError'>: "},
        ErrorCase{"nothing_pending", "x = 1\n", "Unfetchable Python error"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

}  // namespace
