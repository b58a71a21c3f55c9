// The start-up extension of the program search path: configured folders are appended to
// PATH and become library search folders, so that libraries they hold load by name.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kPathVariable = "PATH";
inline constexpr char kPathSeparator = ':';

// Appends each folder, in order, to PATH with ':' in front of it (none when PATH is empty,
// since an empty PATH entry would mean the working directory). Empty folders are skipped;
// a relative folder is taken from the executable's folder. Writes the new value and then
// "\n" to the debugger output, sets PATH (also when nothing was added) and registers the
// appended folders as library search folders. Returns the new value.
std::string ExtendEnvironmentPath(const std::vector<std::string>& folders);

}  // namespace platform
