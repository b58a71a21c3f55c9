// The viewer's YAML configuration (res/config.yaml).
#include <yaml-cpp/yaml.h>

#include <string_view>

#include "viewer/config/viewer_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorn::ViewerConfig::load_text(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const YAML::Exception&) {
    // a malformed file or a value out of range: the viewer refuses to start
  }
  return 0;
}
