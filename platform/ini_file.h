// Reading one value of an INI file the way the programs' original platform reads profile
// strings: "[section]" lines and "key=value" lines, names compared without regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The size of the buffer the programs read profile strings through: at most
// kProfileStringBufferSize - 1 (16383) characters of a value are returned.
inline constexpr size_t kProfileStringBufferSize = 16384;

// The value of key in section of the INI text, or default_value when the section or the
// key is missing. Rules:
// - section and key names are compared without regard to case, after trimming blanks;
// - only the first section of that name is searched, and its first line with the key wins;
// - lines whose first non-blank character is ';' are comments; a line without '=' names
//   a key with an empty value;
// - the value is trimmed, then one pair of enclosing quotes ('...' or "...") is removed;
//   default_value is only trimmed;
// - the result is cut to buffer_size - 1 characters (nothing when buffer_size is 0).
std::string ProfileStringFromText(std::string_view text, std::string_view section, std::string_view key,
                                  std::string_view default_value = {},
                                  size_t buffer_size = kProfileStringBufferSize);

// The same for a file; a file that cannot be read gives default_value.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view default_value,
                                    const std::string& file, size_t buffer_size = kProfileStringBufferSize);

}  // namespace platform
