// The viewer's settings from "../res/config.yaml", read once per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Relative to the executable's folder, never to the working directory: the settings name
// code that the viewer runs (Python paths, library folders).
inline constexpr const char* kViewerConfigFile = "../res/config.yaml";

// Longest transition and longest clock step accepted, in milliseconds: the arrow keys wait
// for a transition to end.
inline constexpr int32_t kMaxTransitionMs = 10000;
inline constexpr int32_t kMaxTransitionTickMs = 1000;

struct TransitionConfig {
  std::string prev;  // Left arrow
  std::string next;  // Right arrow
  int32_t time_in = 0;    // key "int", 0 to kMaxTransitionMs
  int32_t time_out = 0;   // key "out", time_in to kMaxTransitionMs
  int32_t time_unit = 0;  // key "unit": timer interval and clock step, 1 to kMaxTransitionTickMs when given
};

struct ViewerConfig {
  std::vector<std::string> res_path;
  std::vector<std::string> environment_path_x64;
  bool is_checked_vertical = false;
  bool is_checked_horizontal = false;
  bool is_using_float_texture = false;
  bool is_with_python3 = false;
  std::string python3_search_path_x64;
  std::string python3_search_path_x86;  // kept; nothing uses it
  TransitionConfig transition;

  // The one record, built on the first successful call from path (a relative path is taken
  // from the executable's folder; null means kViewerConfigFile). Later calls return it and
  // ignore their path. A missing or malformed file throws yaml-cpp's exception, a number out of
  // its range one whose what() reads "<key>: <why>"; either leaves the record unbuilt, so the next call tries again.
  static const ViewerConfig& instance(const char* path = kViewerConfigFile);

  // Builds a record from a file or from YAML text, with no caching. Throw as instance does.
  static ViewerConfig load_file(const std::string& file);
  static ViewerConfig load_text(std::string_view yaml);
};

// The start-up step: appends environment_path_x64 to PATH, echoes the value on the debugger
// output and makes the folders library search folders. Returns the new PATH value.
std::string extend_environment_path(const ViewerConfig& config);

}  // namespace vorn
