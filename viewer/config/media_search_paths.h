// The folders searched for shader files: those of "./configure.ini" ([media] path=),
// then the configured resource folders.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// Relative to the executable's folder, never to the working directory.
inline constexpr const char* kSearchPathIniFile = "./configure.ini";

// Reads one INI value (profile-string rules, at most 16383 characters) and splits it at
// ';' into folders, in order. Empty pieces are skipped; nothing is trimmed or expanded.
// A missing file, section or key gives no folder.
std::vector<std::string> read_ini_string_list(const char* file, const char* key, const char* section);

// The one list, built on the first call from kSearchPathIniFile ("path" in "[media]").
// Relative folders are taken from the executable's folder.
std::vector<std::string>& media_search_paths();

// Builds such a list from a given INI file, with no caching.
std::vector<std::string> load_media_search_paths(const std::string& ini_file);

// Pushes a folder at the end of the list (a relative one taken from the executable's
// folder; an empty one is skipped).
void append_folder(std::vector<std::string>& list, const std::string& folder);

}  // namespace vorn
