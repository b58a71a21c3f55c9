/*
 * Runs Python statements and expressions in the embedded interpreter's __main__ module and returns
 * any raised Python error as formatted text, so tests compare plain strings. ScriptFolder writes
 * or deletes the PYPipeline module file in its temporary folder, then drops the imported copy so
 * the next import reads the file as it now stands.
 */
#include "python_test_support.h"

#include <boost/python.hpp>

#include <filesystem>

#include "viewer/python/python_error.h"

namespace bp = boost::python;

namespace python_test {

std::string run(std::string_view code) {
  try {
    bp::object main = bp::import("__main__");
    // The str is built from data and size, so a string_view that is not NUL-terminated is read
    // only up to its size.
    bp::exec(bp::str(code.data(), code.size()), main.attr("__dict__"));
    return "";
  } catch (const bp::error_already_set&) {
    return FormatPythonError();
  }
}

std::string eval(std::string_view expression) {
  try {
    bp::object main = bp::import("__main__");
    main.attr("sys") = bp::import("sys");
    bp::object value = bp::eval(bp::str(expression.data(), expression.size()), main.attr("__dict__"));
    return bp::extract<std::string>(bp::str(value));
  } catch (const bp::error_already_set&) {
    return FormatPythonError();
  }
}

void ScriptFolder::forget_imported() {
  // Popping the module and invalidating import caches makes the next import find the file as it is
  // now; bytecode writing is turned off for all later imports.
  run("import sys, importlib\nsys.dont_write_bytecode = True\nsys.modules.pop('PYPipeline', None)\n"
      "importlib.invalidate_caches()\n");
}

void ScriptFolder::use(std::string_view module_text) {
  dir_.write("PYPipeline.py", module_text);
  forget_imported();
}

void ScriptFolder::remove() {
  // The error_code overload keeps a missing file from throwing.
  std::error_code ec;
  std::filesystem::remove(dir_.file("PYPipeline.py"), ec);
  forget_imported();
}

}  // namespace python_test
