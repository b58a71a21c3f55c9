// Libraries loaded by the names the programs use ("VornColorSpace.dll"), found beside the
// executable and then in the folders that start-up added to the library search path.
// The working directory is never searched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file a library name stands for: "VornColorSpace.dll" and "VornColorSpace" become
// "libVornColorSpace.so" (no second "lib" for a name that starts with it); a name that
// already ends in ".so" or holds ".so." and any other extension stay as they are.
// A name with a '/' is a path and is returned unchanged.
std::string LibraryFileName(std::string_view name);

// The library search folders, in the order they were added. They are kept in the process
// environment (kLibrarySearchPathVariable, ':'-separated) so that every module of the
// process, each with its own copy of this layer, sees the same list. Add them at start-up,
// before other threads load libraries.
inline constexpr const char* kLibrarySearchPathVariable = "VORN_LIBRARY_PATH";

// Appends a folder; a relative folder is taken from the executable's folder. Empty folders,
// folders holding ':' and folders already listed are not added (false).
bool AddLibrarySearchFolder(std::string_view folder);
std::vector<std::string> LibrarySearchFolders();
void ClearLibrarySearchFolders();

// The full path a name would load from, or empty when no folder holds it. In each folder
// the exact file name wins; else a name that differs only in case is taken, as the
// programs' original platform compares file names.
std::string FindLibrary(std::string_view name);

// Owns one dlopen handle; dlclose when it ends.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  explicit DynamicLibrary(std::string_view name) { Load(name); }
  ~DynamicLibrary() { Reset(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Frees what is held, then loads by name (see FindLibrary) or by path. A relative path
  // is taken from the executable's folder. False with error() set when nothing loads.
  bool Load(std::string_view name);
  void Reset();

  bool loaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return loaded(); }

  // The address of an exported symbol, or null (error() then holds dlerror's text).
  void* Symbol(const char* name) const;
  template <class Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  void* handle() const { return handle_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  mutable std::string error_;
};

}  // namespace platform
