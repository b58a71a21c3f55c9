/*
 * Works out from a texture description what the dialog fills in and what it will read: defaulted
 * pitches and plane addresses, the byte extent of the planes, and messages for the user when a
 * plane is too large to stage or a file is too short. fill_plane_defaults builds its result on a
 * copy and commits it only at the end. The vorn checks read the filled description and return an
 * empty string when nothing is wrong. check_file_size relies on described_extent, which gives no
 * value, rather than a wrapped sum, when a plane ends beyond 2^64.
 */
#include "viewer/dialog/tex_description.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "common/pixel_format.h"

namespace {

// Every format but yv12 and the intermediate formats 16 to 23 gets defaults.
bool has_defaults(uint32_t code) {
  return pixel_format_desc(code) != nullptr && code != pixel_format_yv12 &&
         !(code >= pixel_format_packed128a && code <= pixel_format_yuv422short);
}

// The 8-bit one-plane formats keep whatever addresses the user typed for planes 1 to 3.
bool keeps_extra_addresses(const PixelFormatDesc& d) { return d.plane_count == 1 && d.code <= pixel_format_bgra32; }

bool fail(PlaneDefaultsError* error, int plane, bool address, std::string text) {
  if (error) *error = PlaneDefaultsError{plane, address, std::move(text)};
  return false;
}

}  // namespace

bool fill_plane_defaults(tag_TexSrcInfo& info, PlaneDefaultsError* error) {
  if (!has_defaults(info.pixel_format)) return true;
  const PixelFormatDesc& d = *pixel_format_desc(info.pixel_format);
  tag_TexSrcInfo out = info;

  for (int i = 0; i < d.plane_count; ++i) {
    if (out.line_size[i] != 0) continue;
    const uint64_t pitch = pixel_format_plane(d.code, i, out.width, out.height).row_bytes;
    if (pitch > std::numeric_limits<uint32_t>::max()) {
      char text[200];
      std::snprintf(text, sizeof text, "Pitch%d would be %" PRIu64 " bytes: a row of %s at width %u does not fit.", i,
                    pitch, d.name, out.width);
      return fail(error, i, false, text);
    }
    out.line_size[i] = static_cast<uint32_t>(pitch);
  }

  // Plane i follows the planes before it, counted from the first address.
  uint64_t offset = 0;
  bool past_end = false;
  // Each offset adds the previous plane's pitch times its rows. For yuv420 1920 x 1080 at
  // 0x10000000, plane 1 lands at 0x101FA400, and plane 2, after 960 x 540 more bytes, lands at
  // 0x10278D00.
  for (int i = 1; i < d.plane_count; ++i) {
    const uint64_t before = uint64_t{out.line_size[i - 1]} * pixel_format_plane(d.code, i - 1, out.width, out.height).rows;
    past_end = past_end || __builtin_add_overflow(offset, before, &offset);
    uint64_t address = 0;
    const bool over = past_end || __builtin_add_overflow(out.tex_buffer[0], offset, &address);
    // A typed address is kept even when the computed one would overflow.
    if (out.tex_buffer[i] != 0) continue;
    if (over) {
      char text[200];
      std::snprintf(text, sizeof text, "Base Address%d would lie past the end of the address space.", i);
      return fail(error, i, true, text);
    }
    out.tex_buffer[i] = address;
  }

  for (int i = d.plane_count; i < 4; ++i) {
    out.line_size[i] = 0;
    if (!keeps_extra_addresses(d)) out.tex_buffer[i] = 0;
  }
  info = out;
  return true;
}

namespace vorn {

namespace {

std::string size_text(const tag_TexSrcInfo& info) {
  return std::string(pixel_format_name(info.pixel_format)) + " " + std::to_string(info.width) + " x " +
         std::to_string(info.height);
}

}  // namespace

std::string described_image(const tag_TexSrcInfo& info) { return size_text(info) + " image"; }

// The result is the largest plane end over all planes, not the sum of their sizes, because typed
// addresses can put planes anywhere. Planes with no rows are skipped, and a format with no
// description gives 0.
std::optional<uint64_t> described_extent(const tag_TexSrcInfo& info) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  uint64_t end = 0;
  for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
    if (g.rows == 0) continue;
    const uint64_t bytes = uint64_t{info.line_size[i]} * g.rows;
    uint64_t plane_end = 0;
    // Overflow means the plane ends past 2^64, so no byte count is returned rather than a wrapped
    // one.
    if (__builtin_add_overflow(info.tex_buffer[i], bytes, &plane_end)) return std::nullopt;
    end = std::max(end, plane_end);
  }
  return end;
}

std::string check_staging(const tag_TexSrcInfo& info) {
  const PixelFormatDesc* d = pixel_format_desc(info.pixel_format);
  for (int i = 0; d != nullptr && i < d->plane_count; ++i) {
    const PlaneGeometry g = pixel_format_plane(info.pixel_format, i, info.width, info.height);
    const uint64_t bytes = uint64_t{info.line_size[i]} * g.rows;
    // Pitch times rows is compared plane by plane, and the first plane that is too large produces
    // the message.
    if (bytes > kMaxStagedPlaneBytes)
      return "Plane " + std::to_string(i) + " of the " + described_image(info) + " is " + std::to_string(bytes) +
             " bytes (pitch " + std::to_string(info.line_size[i]) + " x " + std::to_string(g.rows) +
             " rows); at most " + std::to_string(kMaxStagedPlaneBytes) + " bytes a plane can be staged.";
  }
  return {};
}

std::string check_file_size(const std::string& path, uint64_t file_bytes, const tag_TexSrcInfo& info) {
  const std::optional<uint64_t> needed = described_extent(info);
  const std::string holds = "The file " + path + " holds " + std::to_string(file_bytes) + " bytes; the ";
  // No 64-bit byte count says how far such planes reach.
  if (!needed)
    return holds + "planes of the description (" + size_text(info) + ") run past the end of the address space.";
  // For nv12 4 x 4 from address 0, the planes end at 16 and 24 bytes, so a 12-byte file is 12
  // bytes short.
  if (*needed <= file_bytes) return {};
  return holds + "description (" + size_text(info) + ") reads " + std::to_string(*needed) + " bytes, " +
         std::to_string(*needed - file_bytes) + " more.";
}

}  // namespace vorn
