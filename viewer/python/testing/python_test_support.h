// Helpers for tests that drive the embedded interpreter.
#pragma once

#include <string>
#include <string_view>

#include "platform/temp_dir_for_tests.h"

namespace python_test {

// Runs statements in __main__; "" when they ran, else the formatted Python error.
std::string run(std::string_view code);
// str() of an expression evaluated in __main__, where sys is imported (the error text if it raised).
std::string eval(std::string_view expression);

// A folder on the interpreter's search path that holds the script module
// "PYPipeline"; each use() replaces the module, and the next import reads it anew.
class ScriptFolder {
 public:
  ScriptFolder() = default;
  const std::string& path() const { return dir_.path(); }
  void use(std::string_view module_text);
  // No "PYPipeline" at all.
  void remove();

 private:
  void forget_imported();
  platform::testing::TempDir dir_;
};

}  // namespace python_test
