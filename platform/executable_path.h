// Where the running program lives: relative file names of the viewer are taken from here,
// never from the working directory.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ExecutableFile();

// The executable's folder without a trailing slash; empty when unknown.
std::string ExecutableDirectory();

// An absolute path is returned as it is; a relative one is joined to the executable's
// folder ("<folder>/<path>"), so that "../res/config.yaml" means the same file from
// whatever folder the program is started. Empty when the executable's folder is unknown.
std::string ResolveBesideExecutable(std::string_view path);

}  // namespace platform
