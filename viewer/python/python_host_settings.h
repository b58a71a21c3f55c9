// Where the embedded interpreter looks for its standard library and for the
// script modules, worked out from the viewer configuration before it starts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {
struct ViewerConfig;
}

// The folder of script modules (and, when it holds one, of a private
// standard library), beside the executable.
inline constexpr const char* kPythonHomeFolder = "pycode";
// Longest home and search path taken; longer ones are refused with a message.
inline constexpr std::size_t kMaxPythonHomeChars = 259;
inline constexpr std::size_t kMaxPythonSearchPathChars = 131071;

struct PythonHostSettings {
  // The executable, so that the interpreter does not go looking for a
  // "python3" on PATH to find its prefix.
  std::string program;
  // The interpreter's home; empty keeps the one the interpreter finds itself.
  std::string home;
  // Folders put before the interpreter's own search path, in this order.
  std::vector<std::string> search_path;
};

// True when `home` has the Linux layout of a standard library
// (lib/python3.11/os.py and the encodings package the interpreter cannot start without).
bool holds_standard_library(const std::string& home);

// The configured folders of python3_search_path_x64 (separated by ';' or ':',
// relative ones taken from exe_dir), then exe_dir/pycode, whose modules are
// importable whether or not it holds a standard library; the home is
// exe_dir/pycode only when it does. Refusals are written to the debugger output.
PythonHostSettings python_host_settings(const vorn::ViewerConfig& config, const std::string& exe_dir,
                                        const std::string& program);
