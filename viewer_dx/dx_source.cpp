/*
 * Moves image planes between their sources and host buffers: plane addresses are parsed from and
 * printed as hex text, fill_pitches supplies default row pitches, and PlaneBuffers fills its
 * planes from another process's memory or from a bitmap, then can write them to a raw file. Sizes
 * come from format_plane_layout. Both fill paths check texture_refusal before sizing anything.
 * Each writes the pitches it used back into the description's line_size, which save_raw later uses
 * to step through rows.
 */
#include "dx_source.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/format_planes.h"
#include "platform/process/process_memory.h"
#include "viewer/dialog/tex_description.h"
#include "viewer_dx/dx_renderer.h"

namespace vorn_dx {

// Returns 0 for anything it cannot read, so 0 also means failure. The length test comes before the
// prefix is dropped, so "0x1" gives 0 while "12345" gives 0x12345. The 16-digit cap keeps the
// value from overflowing 64 bits.
uint64_t parse_plane_address(std::string_view text) {
  if (text.size() < 5) return 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint64_t value = 0;
  if (text.empty() || text.size() > 16) return 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Zero gives an empty string. Any other value gives 16 upper-case digits with no prefix, which
// parse_plane_address reads back: 0x1A2B3 becomes "000000000001A2B3".
std::string format_plane_address(uint64_t address) {
  if (address == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIX64, address);
  return text;
}

// Only zero entries are filled; a pitch already given is kept. For format 6 with width 5 the
// planes get 5, 2 and 2, since w / 2 truncates. A rule above 32 bits leaves its entry 0 and makes
// the result false. Unlisted formats return true with nothing touched.
bool fill_pitches(tag_TexSrcInfo& info) {
  const uint64_t w = info.width;
  // Bytes per row of planes 0, 1 and 2 for the combo's formats; 0 where the format has no plane.
  uint64_t rule[3] = {0, 0, 0};
  bool planar = false;
  switch (info.pixel_format) {
    case 1: rule[0] = w; break;
    case 2: case 13: case 15: rule[0] = 4 * w; break;
    case 3: case 12: case 14: rule[0] = 3 * w; break;
    case 8: case 9: rule[0] = 2 * w; break;
    case 4: rule[0] = rule[1] = rule[2] = w; planar = true; break;
    case 5: case 6: rule[0] = w; rule[1] = rule[2] = w / 2; planar = true; break;
    case 7: rule[0] = w; rule[1] = rule[2] = w / 4; planar = true; break;
    default: return true;  // other formats change no pitch
  }
  bool fits = true;
  const int planes = planar ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    if (info.line_size[i] != 0) continue;
    if (rule[i] > UINT32_MAX) {
      fits = false;
      continue;
    }
    info.line_size[i] = static_cast<uint32_t>(rule[i]);
  }
  // Planes the format does not have are zeroed, even ones that were set.
  for (int i = planes; i < 4; ++i) info.line_size[i] = 0;
  return fits;
}

// Wraps to the far end rather than by remainder. With first 0 and count 3, index 2 stepped by 1
// gives 0, and index 0 stepped by -1 gives 2.
int64_t step_frame_index(int64_t index, int step, int64_t first, int64_t count) {
  index += step;
  if (index < first) index = count - 1;
  if (index > count - 1) index = first;
  return index;
}

// Never shrinks. A smaller buffer is replaced by a new zeroed one, so its old bytes are lost.
void PlaneBuffers::grow(int i, uint64_t size) {
  if (planes[i].size() < size) {
    std::vector<uint8_t>(static_cast<std::size_t>(size)).swap(planes[i]);
  }
}

bool PlaneBuffers::read_process(uint32_t process_id, tag_TexSrcInfo& info, std::string* error) {
  // A description that cannot be drawn is refused before its planes are sized.
  if (std::string why = texture_refusal(info); !why.empty()) {
    if (error) *error = std::move(why);
    return false;
  }
  const FormatPlaneLayout layout = format_plane_layout(info.pixel_format, info.width, info.height);
  int os_error = 0;
  const platform::ProcessMemory process =
      platform::ProcessMemory::Open(static_cast<pid_t>(process_id), &os_error);
  if (!process.is_open()) {
    if (error) *error = "The process cannot be opened: " + std::string(std::strerror(os_error));
    return false;
  }
  // Read everything first, so that a failed read leaves the shown buffers as they were.
  std::vector<uint8_t> read[3];
  for (int i = 0; i < layout.planes; ++i) {
    // A plane's size is its pitch times its rows. An allocation that fails is reported instead of
    // escaping as an exception.
    const uint64_t size = layout.pitches[i] * layout.rows[i];
    try {
      read[i].resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      if (error) {
        *error = "Plane " + std::to_string(i) + " of the " + vorn::described_image(info) + " needs " +
                 std::to_string(size) + " bytes, which cannot be allocated; nothing was read.";
      }
      return false;
    }
    const auto r = process.Read(info.tex_buffer[i], read[i].data(), read[i].size());
    // A short read fails the whole call, and the shown planes stay untouched because nothing has
    // been moved yet.
    if (r.bytes != size) {
      if (error) {
        char text[160];
        std::snprintf(text, sizeof text, "Plane %d: %zu of %" PRIu64 " bytes read at 0x%" PRIX64 " (%s)", i, r.bytes,
                      size, info.tex_buffer[i], std::strerror(r.error));
        *error = text;
      }
      return false;
    }
  }
  // What was read becomes the buffer where the buffer is smaller: nothing is allocated twice.
  for (int i = 0; i < layout.planes; ++i) {
    if (planes[i].size() < read[i].size()) {
      // Swapping keeps the larger allocation, and copying into a buffer that is already big enough
      // avoids a new allocation.
      planes[i].swap(read[i]);
    } else {
      std::memcpy(planes[i].data(), read[i].data(), read[i].size());
    }
    info.line_size[i] = static_cast<uint32_t>(std::min<uint64_t>(layout.pitches[i], UINT32_MAX));
  }
  // A format with no planes reads nothing and gives false.
  return layout.planes > 0;
}

tag_TexSrcInfo bitmap_description(uint32_t width, uint32_t height) {
  tag_TexSrcInfo info{};
  info.pixel_format = 15;
  info.width = width;
  info.height = height;
  const uint64_t pitch = format_plane_layout(info.pixel_format, width, height).pitches[0];
  // A pitch above 32 bits leaves line_size 0.
  info.line_size[0] = pitch <= UINT32_MAX ? static_cast<uint32_t>(pitch) : 0;
  return info;
}

bool PlaneBuffers::take_bitmap(const uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height,
                               tag_TexSrcInfo& info) {
  const tag_TexSrcInfo next = bitmap_description(width, height);
  // Judged before the plane is sized: a picture no texture takes is never held.
  if (!bits || !texture_refusal(next).empty() || next.line_size[0] > pitch) return false;
  const uint64_t row_bytes = next.line_size[0];
  try {
    grow(0, row_bytes * height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t r = 0; r < height; ++r) {
    std::memcpy(planes[0].data() + r * row_bytes, bits + static_cast<uint64_t>(r) * pitch,
                static_cast<std::size_t>(row_bytes));
  }
  info = next;
  return true;
}

bool PlaneBuffers::save_raw(const std::string& path, const tag_TexSrcInfo& info, std::string* error) const {
  const FormatPlaneLayout layout = format_plane_layout(info.pixel_format, info.width, info.height);
  for (int i = 0; i < layout.planes; ++i) {
    if (layout.rows[i] == 0 || layout.widths[i] == 0) continue;
    // Only the last row needs just the packed bytes. With 2 rows, line_size 8 and pitch 5, the
    // plane needs 13 bytes.
    const uint64_t need = static_cast<uint64_t>(info.line_size[i]) * (layout.rows[i] - 1) + layout.pitches[i];
    if (info.line_size[i] < layout.pitches[i] || planes[i].size() < need) {
      if (error) *error = "Plane " + std::to_string(i) + " holds fewer bytes than its rows need.";
      return false;
    }
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  for (int i = 0; i < layout.planes; ++i) {
    if (layout.rows[i] == 0 || layout.widths[i] == 0) break;
    for (uint32_t r = 0; r < layout.rows[i]; ++r) {
      const uint8_t* row = planes[i].data() + static_cast<uint64_t>(r) * info.line_size[i];
      // Only the packed bytes of each row are written, so the file holds no padding.
      if (std::fwrite(row, 1, static_cast<std::size_t>(layout.pitches[i]), file.get()) != layout.pitches[i]) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  // Flushing here lets a failed write surface as an error message.
  if (std::fflush(file.get()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vorn_dx
