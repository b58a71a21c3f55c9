// JPEG: the frame header, found by walking the markers.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// JPEG: markers and segment lengths up to the first frame header, skipping stray bytes between
// segments as the decoder does. A progressive decode keeps every coefficient (16 bits a
// sample) while it writes the picture (8 bits a sample); the others hold the picture alone.
bool is_frame_marker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool is_progressive(int m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

}  // namespace

Measured jpeg_at(Cursor& c) {
  unsigned char soi[2];
  if (!c.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return refuse("it does not begin with a start-of-image marker");
  const std::string ends = "the file ends before its frame header";
  for (;;) {
    int m = c.byte();
    while (m >= 0 && m != 0xFF) m = c.byte();  // stray bytes
    while (m == 0xFF) m = c.byte();             // fill bytes
    if (m < 0) return refuse(ends);
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no segment follows
    if (m == 0xD8) return refuse("a second start-of-image marker comes before its frame header");
    if (m == 0xD9) return refuse("its end-of-image marker comes before any frame header");
    if (m == 0xDA) return refuse("a scan comes before its frame header");
    unsigned length = 0;
    if (!c.u16(&length)) return refuse(ends);
    if (length < 2) return refuse("a segment gives a length of " + std::to_string(length));
    if (is_frame_marker(m)) {
      unsigned char f[6];  // precision, height, width, components
      if (length < 8 || !c.read(f, sizeof f)) return refuse("its frame header is cut short");
      const unsigned height = be16(f + 1), width = be16(f + 3), components = f[5];
      // A height of 0 is set later by a DNL marker, which the decoder refuses anyway.
      if (width == 0 || height == 0 || components == 0)
        return refuse("its frame header gives " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels of " + std::to_string(components) + " components");
      return sized(width, height, (is_progressive(m) ? 24u : 8u) * components);
    }
    if (!c.skip(length - 2)) return refuse(ends);
  }
}

Measured read_jpeg(const FileBytes& file) {
  Cursor c(file);
  return jpeg_at(c);
}

}  // namespace vorn::reading
