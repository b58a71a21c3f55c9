/*
 * Fills the pitches and plane addresses that a texture description leaves at 0. The work is done
 * on a copy, which is written back only when every plane succeeds, so a refusal leaves info as it
 * was. Pitches are filled first, because each defaulted address is the first address plus the
 * sizes of the planes before it, and those sizes use typed and defaulted pitches alike.
 */
#include "viewer/dialog/plane_defaults.h"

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
  // Every offset counts from tex_buffer[0], even past a typed address. past_end stays set once a
  // sum overflows, but only a defaulted address reports it, so typed addresses pass.
  for (int i = 1; i < d.plane_count; ++i) {
    const uint64_t before = uint64_t{out.line_size[i - 1]} * pixel_format_plane(d.code, i - 1, out.width, out.height).rows;
    past_end = past_end || __builtin_add_overflow(offset, before, &offset);
    uint64_t address = 0;
    const bool over = past_end || __builtin_add_overflow(out.tex_buffer[0], offset, &address);
    if (out.tex_buffer[i] != 0) continue;
    if (over) {
      char text[200];
      std::snprintf(text, sizeof text, "Base Address%d would lie past the end of the address space.", i);
      return fail(error, i, true, text);
    }
    out.tex_buffer[i] = address;
  }

  // Planes beyond the format's count lose their pitch. Their addresses are cleared only when the
  // format is not one that keeps them.
  for (int i = d.plane_count; i < 4; ++i) {
    out.line_size[i] = 0;
    if (!keeps_extra_addresses(d)) out.tex_buffer[i] = 0;
  }
  info = out;
  return true;
}
