/*
 * Maps the programs' library names to shared-object file names and finds them in a fixed order:
 * the executable's folder, then the absolute folders listed in the search-path environment
 * variable, never the working directory. The list is read from and written to the environment
 * under one mutex at each call, so a change shows at once. library_candidates gathers each
 * matching file in that order; FindLibrary takes the first, while DynamicLibrary::Load tries each
 * with dlopen until one loads and keeps the first error. A DynamicLibrary owns at most one handle,
 * releases it in Reset and hands it over on a move.
 */
#include "dynamic_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "debug_output.h"
#include "executable_path.h"

namespace platform {
namespace {

// False when the text is shorter than the tail; otherwise only the last tail.size() bytes are
// compared, ignoring ASCII case.
bool ends_with_nocase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         ::strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

std::mutex& search_mutex() {
  static std::mutex m;
  return m;
}

// Empty pieces are dropped: "/a::/b:" gives {"/a", "/b"}, and a null value gives an empty list.
std::vector<std::string> split_folders(const char* value) {
  std::vector<std::string> folders;
  if (value == nullptr) return folders;
  std::string_view rest(value);
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) folders.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; directories and missing files
  // do not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file in folder whose name is file, exactly or else without regard to case.
std::string find_in_folder(const std::string& folder, const std::string& file) {
  std::string exact = folder + "/" + file;
  // The exact name is tried before the directory scan, so it wins even when variants in other
  // cases exist.
  if (is_regular_file(exact)) return exact;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, file.c_str()) == 0) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Sorting by byte makes the choice among case variants repeatable: "libX.so" comes before
  // "libx.so", as 'X' sorts before 'x'.
  std::sort(matches.begin(), matches.end());  // readdir order is arbitrary
  for (const std::string& m : matches) {
    std::string candidate = folder + "/" + m;
    // A match that is not a regular file, such as a directory, is passed over for the next one.
    if (is_regular_file(candidate)) return candidate;
  }
  return {};
}

std::vector<std::string> search_folders_in_order() {
  std::vector<std::string> folders;
  std::string exe_dir = ExecutableDirectory();
  // The executable's folder goes first and is left out when it is not known (empty).
  if (!exe_dir.empty()) folders.push_back(exe_dir);
  for (std::string& f : LibrarySearchFolders()) {
    // A listed folder equal to the executable's folder or to an earlier entry is dropped, so each
    // folder is searched once.
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(std::move(f));
  }
  return folders;
}

}  // namespace

std::string LibraryFileName(std::string_view name) {
  // Anything holding '/' is a path and is never rewritten.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string_view base = name;
  if (ends_with_nocase(name, ".dll")) {
    // Four characters are cut for ".dll" in any case: "X.DLL" becomes base "X".
    base = name.substr(0, name.size() - 4);
  } else if (name.find('.') != std::string_view::npos) {
    return std::string(name);  // ".so", ".so.1" or an extension of its own
  }
  std::string file;
  // "libx264.dll" gives base "libx264" and so "libx264.so"; "VornColorSpace" gives
  // "libVornColorSpace.so".
  if (base.substr(0, 3) != "lib") file = "lib";
  file.append(base);
  file.append(".so");
  return file;
}

bool AddLibrarySearchFolder(std::string_view folder) {
  // A ':' would split the folder into two entries of the list.
  if (folder.empty() || folder.find(':') != std::string_view::npos) return false;
  std::string resolved = ResolveBesideExecutable(folder);
  if (resolved.empty()) return false;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  std::lock_guard<std::mutex> lock(search_mutex());
  const char* current = std::getenv(kLibrarySearchPathVariable);
  std::vector<std::string> folders = split_folders(current);
  if (std::find(folders.begin(), folders.end(), resolved) != folders.end()) return false;
  std::string value = current != nullptr ? current : "";
  // A separator is added only between entries, so the value never gains an empty entry at its
  // start or after a trailing ':'.
  if (!value.empty() && value.back() != ':') value += ':';
  value += resolved;
  return ::setenv(kLibrarySearchPathVariable, value.c_str(), 1) == 0;
}

std::vector<std::string> LibrarySearchFolders() {
  std::lock_guard<std::mutex> lock(search_mutex());
  const char* value = std::getenv(kLibrarySearchPathVariable);
  std::vector<std::string> folders = split_folders(value);
  // A relative entry (".", "lib", and the empty one the loader reads as ".") would reach the
  // working directory, where anyone who controls it could plant a library.
  if (value != nullptr && (value[0] == ':' || std::string_view(value).find("::") != std::string_view::npos ||
                           (value[0] != '\0' && std::string_view(value).back() == ':'))) {
    // The split above has already dropped the empty entries; this only reports them when the value
    // starts with ':', holds "::" or ends in ':', as in "/a::/b".
    DebugPrintf("%s: empty entry skipped, only absolute folders are searched\n", kLibrarySearchPathVariable);
  }
  std::vector<std::string> absolute;
  for (std::string& f : folders) {
    // Entries are never empty after the split, so front() is always valid here.
    if (f.front() == '/') {
      absolute.push_back(std::move(f));
    } else {
      DebugPrintf("%s: relative entry \"%s\" skipped, only absolute folders are searched\n",
                  kLibrarySearchPathVariable, f.c_str());
    }
  }
  return absolute;
}

void ClearLibrarySearchFolders() {
  std::lock_guard<std::mutex> lock(search_mutex());
  ::unsetenv(kLibrarySearchPathVariable);
}

namespace {

// Every file the name could load from, in search order.
std::vector<std::string> library_candidates(const std::string& file) {
  std::vector<std::string> candidates;
  // A name with '/' gives at most one candidate, resolved beside the executable and never looked
  // for in the folders.
  if (file.find('/') != std::string::npos) {
    std::string path = ResolveBesideExecutable(file);
    if (is_regular_file(path)) candidates.push_back(path);
    return candidates;
  }
  for (const std::string& folder : search_folders_in_order()) {
    std::string found = find_in_folder(folder, file);
    // Each folder adds at most one candidate, the one find_in_folder chose.
    if (!found.empty()) candidates.push_back(found);
  }
  return candidates;
}

}  // namespace

std::string FindLibrary(std::string_view name) {
  std::vector<std::string> candidates = library_candidates(LibraryFileName(name));
  // The first candidate is returned even when dlopen would fail on it.
  return candidates.empty() ? std::string() : candidates.front();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), error_(std::move(other.error_)) {
  // The moved-from object is left without a handle so its destructor does not dlclose the handle
  // now owned here.
  other.handle_ = nullptr;
  other.path_.clear();
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this guard a self-move would close the handle in Reset and then keep a closed one.
  if (this != &other) {
    Reset();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
    other.handle_ = nullptr;
    other.path_.clear();
  }
  return *this;
}

bool DynamicLibrary::Load(std::string_view name) {
  Reset();
  error_.clear();
  std::string file = LibraryFileName(name);
  std::vector<std::string> candidates = library_candidates(file);
  // A file that is there but does not load (wrong format, missing dependency) does not
  // hide a good one further down the list; the first failure is what gets reported.
  for (const std::string& path : candidates) {
    ::dlerror();
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps the library's symbols out of the global lookup.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      handle_ = handle;
      path_ = path;
      // Failures of earlier candidates are forgotten once one loads.
      error_.clear();
      return true;
    }
    if (error_.empty()) {
      // The dlerror call just before dlopen cleared any stale text, so this is the text of this
      // failure.
      const char* text = ::dlerror();
      error_ = text != nullptr ? text : path + ": cannot be loaded";
    }
  }
  // Reached with an empty error only when there was no candidate at all.
  if (error_.empty()) error_ = file + ": not found beside the executable or in the library search folders";
  return false;
}

void DynamicLibrary::Reset() {
  // Reset leaves error_ as it was, so a failed load's error survives it.
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) {
    error_ = "no library loaded";
    return nullptr;
  }
  ::dlerror();
  // dlsym may return null for a symbol found with a null value; then dlerror gives no text and
  // that case gets its own message.
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    const char* text = ::dlerror();
    error_ = text != nullptr ? text : std::string(name) + ": symbol is null";
  }
  return address;
}

}  // namespace platform
