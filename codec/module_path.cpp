/*
 * Finds the folder of the shared object that holds this code and builds paths under it. The folder
 * is computed once per process and cached, while each joined path goes into a per-thread buffer
 * that the next call from that thread overwrites.
 */
#include "module_path.h"

#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vorn::codec {
namespace {

std::string FindModuleDirectory() {
  Dl_info info{};
  // dladdr on a function of this module reports the file it was loaded from, not the main program.
  if (!dladdr(reinterpret_cast<const void*>(&FindModuleDirectory), &info) || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() >= PATH_MAX) return {};
  return path.substr(0, slash + 1);
}

}  // namespace

const char* ModuleDirectory() {
  static const std::string directory = FindModuleDirectory();
  return directory.c_str();
}

const char* ModuleRelativePath(const char* relative) {
  thread_local char buffer[PATH_MAX];
  const int n = std::snprintf(buffer, sizeof buffer, "%s/%s", ModuleDirectory(), relative ? relative : "");
  // A cut path could name another file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) buffer[0] = '\0';
  return buffer;
}

}  // namespace vorn::codec
