// Which entries of a folder the image-folder source offers as frames.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Tried in this order; compared without regard to case.
inline constexpr std::array<std::string_view, 4> kImageExtensions = {".jpg", ".png", ".bmp", ".tga"};

// Appends path to file_list when one extension is shorter than the path and equals its tail;
// an empty extension list accepts every path.
void AddIfImageFile(const std::string& path, std::span<const std::string_view> extensions,
                    std::vector<std::string>& file_list);

// folder + "/" + name of every accepted entry but "." and "..", files and folders alike, in name
// order (letters without regard to case; subfolders are not entered). A folder that cannot be
// read gives an empty list.
std::vector<std::string> ScanFolder(const std::string& folder, std::span<const std::string_view> extensions);
