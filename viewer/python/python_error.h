// Python errors as text for the debugger output.
#pragma once

#include <string>

// Fetches and clears the pending Python error: "<type>: <value>: <traceback
// lines joined by newlines>", each part present only when the error has it.
// The interpreter must be running and the caller must hold it.
std::string FormatPythonError();

// Writes FormatPythonError() and a line feed to the debugger output.
void ReportPythonError();
