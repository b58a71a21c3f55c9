// The process's one interpreter host. It is a global so that the interpreter
// starts before the entry point and is finalised by the exit handlers, after
// the main dialog (and every script object it used) is gone.
#include "python_host.h"

namespace {
PythonHost g_python_host;
}  // namespace

PythonHost& PythonHost::instance() { return g_python_host; }
