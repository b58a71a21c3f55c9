/*
 * Checks a plane description against the staging limit and the file size before a load. Each
 * plane's rows come from pixel_format_plane, and its byte count is pitch times rows in 64 bits.
 * described_extent takes the furthest end any plane reaches from its tex_buffer offset, and
 * check_file_size compares that with the file. check_staging compares each plane's size with
 * kMaxStagedPlaneBytes. An unknown format yields no planes, an extent of 0 and empty texts.
 */
#include "viewer/app/load_check.h"

#include <algorithm>

#include "common/pixel_format.h"

namespace vorn {

namespace {

std::string size_text(const tag_TexSrcInfo& info) {
  return std::string(pixel_format_name(info.pixel_format)) + " " + std::to_string(info.width) + " x " +
         std::to_string(info.height);
}

}  // namespace

std::string described_image(const tag_TexSrcInfo& info) { return size_text(info) + " image"; }

// The result is a maximum, not a sum. Plane 0 at 0 with pitch 64 and 48 rows ends at 3072. Plane 1
// at 3072 with pitch 64 and 24 rows ends at 4608, so the extent is 4608.
uint64_t described_extent(const tag_TexSrcInfo& info) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  uint64_t end = 0;
  for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
    if (g.rows == 0) continue;
    // The pitch is widened to 64 bits before multiplying, so the product cannot wrap.
    const uint64_t bytes = uint64_t{info.line_size[i]} * g.rows;
    // An address past what 64 bits hold reads nothing: count it as the largest extent.
    end = std::max(end, info.tex_buffer[i] > UINT64_MAX - bytes ? UINT64_MAX : info.tex_buffer[i] + bytes);
  }
  return end;
}

std::string check_staging(const tag_TexSrcInfo& info) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
    // Only the plane's own size is judged, not its offset. A plane with zero rows gives 0 bytes
    // and passes.
    const uint64_t bytes = uint64_t{info.line_size[i]} * g.rows;
    if (bytes > kMaxStagedPlaneBytes)
      return "Plane " + std::to_string(i) + " of the " + described_image(info) + " is " + std::to_string(bytes) +
             " bytes (pitch " + std::to_string(info.line_size[i]) + " x " + std::to_string(g.rows) +
             " rows); at most " + std::to_string(kMaxStagedPlaneBytes) + " bytes a plane can be staged.";
  }
  return {};
}

std::string check_file_size(const std::string& path, uint64_t file_bytes, const tag_TexSrcInfo& info) {
  const uint64_t needed = described_extent(info);
  // A file exactly as large as the extent passes, so the shortfall reported below is at least 1.
  if (needed <= file_bytes) return {};
  return "The file " + path + " holds " + std::to_string(file_bytes) + " bytes; the description (" + size_text(info) +
         ") reads " + std::to_string(needed) + " bytes, " + std::to_string(needed - file_bytes) + " more.";
}

}  // namespace vorn
