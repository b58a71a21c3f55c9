// Parsers that take a path get the fuzzer's bytes through a file in a private folder, made
// once per process and removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/temp_dir_for_tests.h"

namespace fuzz {

// Writes the bytes to name in the folder and returns its path.
inline std::string WriteScratch(std::string_view name, std::string_view bytes) {
  static const platform::testing::TempDir folder;
  return folder.write(name, bytes);
}

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
