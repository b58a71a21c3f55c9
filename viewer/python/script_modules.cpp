/*
 * Lists the three script modules and adds only the registered ones to the interpreter's built-in
 * module table.
 */
#include "script_modules.h"

const script_module kScriptModules[3] = {
    {"PYRender", &PyInit_PYRender, true},
    {"TGL", &PyInit_TGL, true},
    {"TOOL", &PyInit_TOOL, false},
};

bool register_script_modules() {
  for (const script_module& m : kScriptModules)
    if (m.registered && PyImport_AppendInittab(m.name, m.init) != 0) return false;
  return true;
}
