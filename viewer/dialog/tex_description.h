// What a texture description implies: the pitches and plane addresses the description dialog
// fills in when the user leaves them at 0, the bytes it reads, and why it cannot be shown —
// found before anything shown is replaced, in words and numbers a user can act on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/tex_src_info.h"

struct PlaneDefaultsError {
  int plane;         // the plane whose pitch or address has no value
  bool address;      // true: its address runs past the end of the address space; false: pitch
  std::string text;  // what to tell the user
};

// Fills the zero pitches and addresses of info.pixel_format's planes and clears the fields
// of planes the format does not have. Sizes are 64-bit. A pitch that does not fit in 32 bits or
// an address past 2^64 is not wrapped: info is left as it was and the error says which.
// Formats without a known plane layout are left as they are. True on success.
bool fill_plane_defaults(tag_TexSrcInfo& info, PlaneDefaultsError* error);

namespace vorn {

// The largest plane TexBuffer can stage (its size is 32 bits).
inline constexpr uint64_t kMaxStagedPlaneBytes = UINT32_MAX;

// Bytes the pipeline reads for info: the end of its furthest plane, or none when a plane
// runs past the end of the 64-bit address space.
std::optional<uint64_t> described_extent(const tag_TexSrcInfo& info);

// "nv12 64 x 48 image": how the messages name what was described.
std::string described_image(const tag_TexSrcInfo& info);

// Every plane's rows fit the staging buffer an upload reads them into.
std::string check_staging(const tag_TexSrcInfo& info);

// A raw file of file_bytes holds everything the description reads.
std::string check_file_size(const std::string& path, uint64_t file_bytes, const tag_TexSrcInfo& info);

}  // namespace vorn
