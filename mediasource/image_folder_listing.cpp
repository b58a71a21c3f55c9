#include "image_folder_listing.h"

#include <dirent.h>

#include <memory>

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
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
    if (ext.size() < p.size() && equals_ignoring_case(p.substr(p.size() - ext.size()), ext)) {
      accepted = true;
      break;
    }
  }
  if (accepted) file_list.push_back(path);
}

std::vector<std::string> ScanFolder(const std::string& folder, std::span<const std::string_view> extensions) {
  std::vector<std::string> files;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return files;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    AddIfImageFile(folder + "/" + std::string(name), extensions, files);
  }
  return files;
}
