// VornViewerDx's image sources without a window: plane addresses as typed, the pitch
// fill-in of its texture-description dialog, the host copies of the planes (read from
// another process, saved to a raw file) and stepping through a folder's frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/tex_src_info.h"

namespace vorn_dx {

// An address edit's text: shorter than 5 characters gives 0; a leading "0x" or "0X" is
// skipped and the rest read as hexadecimal (64 bits). Text that is not hexadecimal gives 0.
uint64_t parse_plane_address(std::string_view text);
// "%p" of a nonzero address; empty for 0.
std::string format_plane_address(uint64_t address);

// Fills the zero pitches from the width by the format's rule and clears the pitches the
// format has no plane for. Products are taken in 64 bits; a pitch that does not fit 32 bits
// is left 0 (and false is returned).
bool fill_pitches(tag_TexSrcInfo& info);

// Left (-1) and Right (+1) through the frames [first, first + count), wrapping at both ends.
int64_t step_frame_index(int64_t index, int step, int64_t first, int64_t count);

// What a bitmap's or a folder frame's pixels are described as once held: bgra32 of w x h,
// pitch 0 of 4 w bytes (0 when that does not fit 32 bits).
tag_TexSrcInfo bitmap_description(uint32_t width, uint32_t height);

// The host copies of up to four planes. A buffer grows only; its size is its capacity.
struct PlaneBuffers {
  std::vector<uint8_t> planes[4];

  // Replaces plane i by `size` zero bytes when it is smaller (contents not kept).
  void grow(int i, uint64_t size);
  // Reads every plane the format has from another process. A failed or short read changes
  // no buffer and gives false; on success `info`'s pitches are the format's bytes per row.
  bool read_process(uint32_t process_id, tag_TexSrcInfo& info, std::string* error = nullptr);
  // Plane 0 from a bitmap's or a folder frame's rows (bottom-up as they lie): `info` becomes
  // bitmap_description(w, h). A picture no texture takes (texture_refusal), rows shorter than
  // 4 w bytes, or a plane that cannot be allocated change nothing and give false.
  bool take_bitmap(const uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height, tag_TexSrcInfo& info);
  // Writes each plane's rows (bytes per row of the format, stepping at the info's pitch)
  // one plane after the other. Refuses (false) a plane buffer too short for its rows.
  bool save_raw(const std::string& path, const tag_TexSrcInfo& info, std::string* error = nullptr) const;
};

}  // namespace vorn_dx
