/*
 * Reads the "path" value of an INI file's "[media]" section, splits it at ';' into folder names
 * and resolves each one beside the executable, keeping their order. read_ini_string_list does the
 * lookup and the split, append_folder resolves and appends one folder, and load_media_search_paths
 * chains the two for a given file. media_search_paths builds its list once, in a function-local
 * static, and hands out a non-const reference, so every caller shares and can change that one
 * vector.
 */
#include "viewer/config/media_search_paths.h"

#include "platform/executable_path.h"
#include "platform/ini_file.h"

namespace vorn {

std::vector<std::string> read_ini_string_list(const char* file, const char* key, const char* section) {
  // Null arguments become empty strings before the lookup. A missing value comes back as the ""
  // default, which yields no folder.
  const std::string value = platform::GetPrivateProfileString(section != nullptr ? section : "",
                                                              key != nullptr ? key : "", "",
                                                              file != nullptr ? file : "");
  std::vector<std::string> folders;
  folders.reserve(10);
  size_t start = 0;
  // Worked example: for "a;;b" the loop takes "a" (end 1), then "" (end 2, skipped), then "b" with
  // end at npos, which ends the loop.
  for (;;) {
    size_t end = value.find(';', start);
    std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty folder would name the root of the file system in the search that follows.
    if (!piece.empty()) folders.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

void append_folder(std::vector<std::string>& list, const std::string& folder) {
  if (folder.empty()) return;
  // A folder that resolves to an empty string is dropped as well.
  std::string resolved = platform::ResolveBesideExecutable(folder);
  if (!resolved.empty()) list.push_back(std::move(resolved));
}

std::vector<std::string> load_media_search_paths(const std::string& ini_file) {
  std::vector<std::string> list;
  for (const std::string& folder : read_ini_string_list(ini_file.c_str(), "path", "media")) append_folder(list, folder);
  return list;
}

std::vector<std::string>& media_search_paths() {
  // The static is initialised on the first call only. Later calls return the same object even if
  // the INI file has changed.
  static std::vector<std::string> list = load_media_search_paths(platform::ResolveBesideExecutable(kSearchPathIniFile));
  return list;
}

}  // namespace vorn
