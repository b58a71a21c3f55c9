/*
 * Lists a folder's entries as image frames. ScanFolder reads every name with readdir and sorts the
 * names with name_before. It then passes each joined path to AddIfImageFile, which keeps a path
 * whose tail matches one of the extensions, without regard to case.
 */
#include "image_folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace {

// Only ASCII A to Z are folded; every other byte, including those of multibyte UTF-8 names,
// compares unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Names compared as the original platform's file system lists them: letters without regard
// to case, then byte order so that the order is total.
bool name_before(const std::string& a, const std::string& b) {
  // Example: "frame09.png" against "Frame1.png" folds equal up to index 5, where '0' is below '1',
  // so frame09 sorts first.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = ascii_lower(a[i]), y = ascii_lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  // A name that is a folded prefix of the other sorts first; only names equal after folding reach
  // the byte comparison.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

void AddIfImageFile(const std::string& path, std::span<const std::string_view> extensions,
                    std::vector<std::string>& file_list) {
  bool accepted = extensions.empty();
  const std::string_view p = path;
  for (std::string_view ext : extensions) {
    // The strict less-than keeps a path that is nothing but the extension out, so ".jpg" alone is
    // rejected while "d/.jpg" is accepted.
    if (ext.size() < p.size() && equals_ignoring_case(p.substr(p.size() - ext.size()), ext)) {
      accepted = true;
      break;
    }
  }
  if (accepted) file_list.push_back(path);
}

std::vector<std::string> ScanFolder(const std::string& folder, std::span<const std::string_view> extensions) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  // Nothing to list when the path does not open as a directory: missing, a plain file or empty.
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // readdir gives hash order here; frames come as a file manager lists them.
  std::sort(names.begin(), names.end(), name_before);
  std::vector<std::string> files;
  for (const std::string& name : names) AddIfImageFile(folder + "/" + name, extensions, files);
  return files;
}
