/*
 * Builds the new PATH from the current one, writes it to the debugger output and sets it, then
 * hands each appended folder, already resolved, to the library search list.
 */
#include "environment_path.h"

#include <cstdlib>

#include "debug_output.h"
#include "dynamic_library.h"
#include "executable_path.h"

namespace platform {

std::string ExtendEnvironmentPath(const std::vector<std::string>& folders) {
  const char* current = std::getenv(kPathVariable);
  std::string value = current != nullptr ? current : "";
  std::vector<std::string> added;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string resolved = ResolveBesideExecutable(folder);
    if (resolved.empty()) continue;
    if (!value.empty() && value.back() != kPathSeparator) value += kPathSeparator;
    value += resolved;
    added.push_back(std::move(resolved));
  }
  OutputDebugString(value);
  OutputDebugString("\n");
  ::setenv(kPathVariable, value.c_str(), 1);
  // Folders the search list refuses, already listed or holding ':', stay in PATH all the same,
  // since the result is not checked.
  for (const std::string& folder : added) AddLibrarySearchFolder(folder);
  return value;
}

}  // namespace platform
