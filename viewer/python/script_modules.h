// The extension modules scripts see the viewer through. PYRender and TGL are
// registered as built-in modules; TOOL is defined and never registered.
#pragma once

#include <Python.h>

extern "C" {
PyObject* PyInit_PYRender();
PyObject* PyInit_TGL();
PyObject* PyInit_TOOL();
}

struct script_module {
  const char* name;  // the inittab keeps the pointer: a literal
  PyObject* (*init)();
  bool registered;   // made a built-in module of the interpreter
};
extern const script_module kScriptModules[3];

// Adds PYRender and TGL to the interpreter's built-in modules; only before it
// starts, once per process. False when the interpreter refused.
bool register_script_modules();
