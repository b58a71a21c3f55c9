/*
 * Checks the pixel-format table at compile time, then offers lookup by name and tables of
 * per-plane widths and heights. The static asserts pin two things: each table entry sits at the
 * index equal to its code, and plane geometry rounds odd sizes up. plane_widths and plane_heights
 * both go through whole_groups. It trims w and h to whole groups of each plane before asking
 * pixel_format_plane for that plane's geometry.
 */
#include "pixel_format.h"

// Pins the packed32b entry at code 55.
static_assert(pixel_format_table[pixel_format_packed32b].code == 55);

namespace {
constexpr bool table_is_indexed_by_code() {
  for (uint32_t i = 0; i < pixel_format_count; ++i)
    if (pixel_format_table[i].code != i) return false;
  return true;
}
// Entry i holding code i is what lets a code be used as a table index.
static_assert(table_is_indexed_by_code());

// Figures callers were written against: odd sizes keep their last chroma column and row.
static_assert(pixel_format_plane(pixel_format_nv12, 1, 7, 5).row_bytes == 8);
// Five luma rows give three chroma rows, and the last one covers a single luma row.
static_assert(pixel_format_plane(pixel_format_nv12, 1, 7, 5).rows == 3);
static_assert(pixel_format_plane(pixel_format_yuv422short, 1, 7, 5).row_bytes == 8);
// The 4:1:1 chroma plane at width 9 keeps 3 elements, since 9 / 4 is rounded up.
static_assert(pixel_format_plane(pixel_format_yuv411, 2, 9, 3).elements == 3);
static_assert(pixel_format_plane(pixel_format_yuyv, 0, 7, 1).row_bytes == 14);

// The largest image of whole groups inside w x h for one plane: what the viewer's
// plane tables describe.
template <class Field>
int whole_groups(uint32_t* out, uint32_t code, uint32_t w, uint32_t h, Field field) {
  const PixelFormatDesc* d = pixel_format_desc(code);
  if (!out || !d) return 0;
  for (int i = 0; i < d->plane_count; ++i) {
    const PlaneDesc& p = d->planes[i];
    // Trimming keeps whole groups only: w = 7 with two-pixel groups becomes 6. out needs one slot
    // for each of the plane_count planes.
    out[i] = static_cast<uint32_t>(field(pixel_format_plane(code, i, w - w % p.group_pixels, h - h % p.height_div)));
  }
  return 0;
}
}  // namespace

std::optional<uint32_t> pixel_format_from_name(std::string_view name) {
  // The search starts at 1, so entry 0 is never matched by name.
  for (uint32_t i = 1; i < pixel_format_count; ++i)
    if (name == pixel_format_table[i].name) return i;
  return std::nullopt;
}

int plane_widths(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height) {
  return whole_groups(out, pixel_format, width, height, [](const PlaneGeometry& g) { return g.elements; });
}

int plane_heights(uint32_t* out, uint32_t pixel_format, uint32_t width, uint32_t height) {
  return whole_groups(out, pixel_format, width, height, [](const PlaneGeometry& g) { return g.rows; });
}
