#include "pixel_format.h"

#include <cstring>

static_assert(pixel_format_table[pixel_format_packed32b].code == 55);

namespace {
constexpr bool table_is_indexed_by_code() {
  for (uint32_t i = 0; i < pixel_format_count; ++i)
    if (pixel_format_table[i].code != i) return false;
  return true;
}
static_assert(table_is_indexed_by_code());

// A texture row covers exactly the plane elements of its pixels: components of a
// texel times their size equal the bytes of the elements it is made from.
constexpr bool textures_match_planes() {
  for (const PixelFormatDesc& d : pixel_format_table) {
    if (!d.registry_name) continue;
    for (int i = 0; i < d.plane_count; ++i) {
      const PlaneTexture& t = d.textures[i];
      const PlaneDesc& p = d.planes[i];
      if (t.channels == 0 || t.pixels_per_texel % p.width_div != 0) return false;
      if (uint32_t{t.channels} * pixel_format_component_bytes(d.code) !=
          uint32_t{p.element_bytes} * (t.pixels_per_texel / p.width_div))
        return false;
    }
  }
  return true;
}
static_assert(textures_match_planes());
}  // namespace

std::optional<uint32_t> pixel_format_from_name(std::string_view name) {
  for (uint32_t i = 1; i < pixel_format_count; ++i)
    if (name == pixel_format_table[i].name) return i;
  return std::nullopt;
}

int plane_widths(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height) {
  const PixelFormatDesc* d = pixel_format_desc(pixel_format);
  if (!out || !d) return 0;
  for (int i = 0; i < d->plane_count; ++i) out[i] = pixel_format_plane(pixel_format, i, width, height).width;
  return 0;
}

int plane_heights(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height) {
  const PixelFormatDesc* d = pixel_format_desc(pixel_format);
  if (!out || !d) return 0;
  for (int i = 0; i < d->plane_count; ++i) out[i] = pixel_format_plane(pixel_format, i, width, height).rows;
  return 0;
}
