// Why a description of planes cannot be shown, found before anything shown is replaced, in
// words and numbers a user can act on. Empty texts mean the load may go ahead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/tex_src_info.h"

namespace vorn {

// The largest plane TexBuffer can stage (its size is 32 bits).
inline constexpr uint64_t kMaxStagedPlaneBytes = UINT32_MAX;

// Bytes the pipeline reads for info: the end of its furthest plane.
uint64_t described_extent(const tag_TexSrcInfo& info);

// "nv12 64 x 48 image": how the messages name what was described.
std::string described_image(const tag_TexSrcInfo& info);

// Every plane's rows fit the staging buffer an upload reads them into.
std::string check_staging(const tag_TexSrcInfo& info);

// A raw file of file_bytes holds everything the description reads.
std::string check_file_size(const std::string& path, uint64_t file_bytes, const tag_TexSrcInfo& info);

}  // namespace vorn
