#include "viewer/config/viewer_config.h"

#include <yaml-cpp/yaml.h>

#include <mutex>
#include <optional>

#include "platform/environment_path.h"
#include "platform/executable_path.h"

namespace vorn {
namespace {

// A node counts when it is there and not null.
bool counts(const YAML::Node& node) { return node.IsDefined() && !node.IsNull(); }

// Only a non-empty sequence is read; a node of another kind leaves the list empty.
void read_list(const YAML::Node& node, std::vector<std::string>& out) {
  if (!counts(node) || !node.IsSequence() || node.size() == 0) return;
  for (const YAML::Node& element : node) out.push_back(element.as<std::string>());
}

template <class T>
void read_value(const YAML::Node& node, T& out) {
  if (counts(node)) out = node.as<T>();
}

// A value yaml-cpp read but the viewer cannot use. One of yaml-cpp's own, so every caller that
// handles a malformed file handles this too; without a mark what() is just "<key>: <why>".
class ConfigError : public YAML::Exception {
 public:
  ConfigError(const std::string& key, const std::string& why) : YAML::Exception(YAML::Mark::null_mark(), key + ": " + why) {}
};

// Milliseconds in [low, high]. A negative time once became a 49-day timer that held the arrow
// keys; a huge one holds them as surely.
void read_time(const YAML::Node& node, const char* key, int32_t low, int32_t high, int32_t& out) {
  if (!counts(node)) return;
  long long value = 0;
  try {
    value = node.as<long long>();
  } catch (const YAML::Exception&) {
    throw ConfigError(key, "\"" + node.as<std::string>() + "\" is not a whole number of milliseconds");
  }
  if (value < low || value > high)
    throw ConfigError(key, std::to_string(value) + " ms is outside " + std::to_string(low) + " to " +
                               std::to_string(high) + " ms");
  out = static_cast<int32_t>(value);
}

ViewerConfig from_root(const YAML::Node& root) {
  ViewerConfig c;
  if (root.IsNull()) return c;  // an empty document: every default stands

  read_list(root["res_path"], c.res_path);
  read_list(root["environment_path_x64"], c.environment_path_x64);

  const YAML::Node transition = root["transition"];
  if (counts(transition)) {
    const YAML::Node prev = transition["prev"];
    const YAML::Node next = transition["next"];
    const YAML::Node time = transition["time"];
    // The two names go together: one alone sets neither.
    if (counts(prev) && counts(next)) {
      c.transition.prev = prev.as<std::string>();
      c.transition.next = next.as<std::string>();
    }
    if (counts(time)) {
      read_time(time["int"], "transition.time.int", 0, kMaxTransitionMs, c.transition.time_in);
      read_time(time["out"], "transition.time.out", 0, kMaxTransitionMs, c.transition.time_out);
      // A clock step of 0 never advances the clock.
      read_time(time["unit"], "transition.time.unit", 1, kMaxTransitionTickMs, c.transition.time_unit);
      if (c.transition.time_out < c.transition.time_in)
        throw ConfigError("transition.time.out", std::to_string(c.transition.time_out) + " ms is before the time in, " +
                                                     std::to_string(c.transition.time_in) + " ms");
    }
  }

  read_value(root["is_checked_vertical"], c.is_checked_vertical);
  read_value(root["is_checked_horizontal"], c.is_checked_horizontal);
  read_value(root["is_using_float_texture"], c.is_using_float_texture);
  read_value(root["is_with_python3"], c.is_with_python3);
  read_value(root["python3_search_path_x64"], c.python3_search_path_x64);
  read_value(root["python3_search_path_x86"], c.python3_search_path_x86);
  return c;
}

}  // namespace

ViewerConfig ViewerConfig::load_file(const std::string& file) {
  const YAML::Node root = YAML::LoadFile(file);
  return from_root(root);
}

ViewerConfig ViewerConfig::load_text(std::string_view yaml) {
  const YAML::Node root = YAML::Load(std::string(yaml));
  return from_root(root);
}

const ViewerConfig& ViewerConfig::instance(const char* path) {
  static std::mutex mutex;
  static std::optional<ViewerConfig> record;
  std::lock_guard<std::mutex> lock(mutex);
  if (!record) record = load_file(platform::ResolveBesideExecutable(path != nullptr ? path : kViewerConfigFile));
  return *record;
}

std::string extend_environment_path(const ViewerConfig& config) {
  return platform::ExtendEnvironmentPath(config.environment_path_x64);
}

}  // namespace vorn
