/*
 * Turns the viewer configuration into the interpreter's start-up settings. The configured folders
 * are split, and relative ones are joined to the executable's folder; they go on the search path
 * ahead of exe_dir/pycode. The home is set to pycode only when pycode holds a standard library.
 */
#include "python_host_settings.h"

#include <unistd.h>

#include "platform/debug_output.h"
#include "viewer/config/viewer_config.h"

namespace {

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string beside(const std::string& exe_dir, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return exe_dir + "/" + path;
}

// Either ';' or ':' ends a folder and empty pieces are dropped, so "/py/a:/py/b;;" gives just two
// folders.
std::vector<std::string> split_folders(const std::string& text) {
  std::vector<std::string> folders;
  std::string current;
  for (char c : text) {
    if (c == ';' || c == ':') {
      if (!current.empty()) folders.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) folders.push_back(current);
  return folders;
}

}  // namespace

bool holds_standard_library(const std::string& home) {
  if (home.empty()) return false;
  const std::string lib = home + "/lib/python3.11";
  return readable(lib + "/os.py") && readable(lib + "/encodings/__init__.py");
}

PythonHostSettings python_host_settings(const vorn::ViewerConfig& config, const std::string& exe_dir,
                                        const std::string& program) {
  PythonHostSettings settings;
  settings.program = program;

  std::size_t chars = 0;
  for (const std::string& folder : split_folders(config.python3_search_path_x64)) {
    settings.search_path.push_back(beside(exe_dir, folder));
    // Adds each folder's length plus one for a separator; the total is checked only after all are
    // added, so an overlong list is dropped whole rather than cut.
    chars += settings.search_path.back().size() + 1;
  }
  if (chars > kMaxPythonSearchPathChars) {
    platform::DebugPrintf("python3_search_path_x64 is longer than %zu characters; it is not used\n",
                          kMaxPythonSearchPathChars);
    settings.search_path.clear();
  }

  const std::string home = exe_dir + "/" + kPythonHomeFolder;
  if (exe_dir.empty() || home.size() > kMaxPythonHomeChars) {
    platform::DebugPrintf("Python home \"%s\" is not usable (empty folder or longer than %zu characters)\n",
                          home.c_str(), kMaxPythonHomeChars);
    // Returns without pycode on the search path and with an empty home, keeping any configured
    // folders that passed their own check.
    return settings;
  }
  settings.search_path.push_back(home);
  if (holds_standard_library(home)) settings.home = home;
  return settings;
}
