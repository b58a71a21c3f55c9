// BMP and ICO: the bitmap header, and pixel data enough for the picture it promises. The size
// itself is left to FreeImage's header-only read.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

struct Dib {
  uint64_t width = 0, height = 0;
  unsigned bits = 0, compression = 0;
  uint64_t header_bytes = 0;
};

// A bitmap header (OS/2 core, Windows info or one of its later sizes) at the cursor. False when
// it cannot be read; FreeImage then gives its own verdict.
bool read_dib(Cursor& c, Dib* d) {
  unsigned char h[20];
  if (!c.read(h, 4)) return false;
  d->header_bytes = le32(h);
  if (d->header_bytes == 12) {
    if (!c.read(h + 4, 8)) return false;
    d->width = le16(h + 4);
    d->height = le16(h + 6);
    d->bits = le16(h + 10);
    return true;
  }
  if (d->header_bytes < 16 || !c.read(h + 4, d->header_bytes >= 20 ? 16 : 12)) return false;
  const auto width = static_cast<int32_t>(le32(h + 4)), height = static_cast<int32_t>(le32(h + 8));
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  d->width = static_cast<uint64_t>(width);
  d->height = static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
  d->bits = le16(h + 14);
  d->compression = d->header_bytes >= 20 ? static_cast<unsigned>(le32(h + 16)) : 0;
  return true;
}

// Stored rows of 32-bit multiples (the mask of an icon beside them), with or without bit fields.
// RLE8 and RLE4 have no floor: an end of bitmap (or of a row, or a delta) leaves every pixel after
// it uncoded, so two bytes can make any picture of colour 0. Nor have the other codings (an
// embedded JPEG or PNG, OS/2's Huffman and RLE24).
Floor dib_floor(const Dib& d, uint64_t mask_bits) {
  const bool os2 = d.header_bytes == 64;  // OS/2 2.x: its compression 3 is Huffman, 4 is RLE24
  if (d.compression != 0 && (os2 || (d.compression != 3 && d.compression != 6))) return no_floor();
  const uint64_t row = (d.width * d.bits + 31) / 32 * 4, mask = (d.width * mask_bits + 31) / 32 * 4;
  return raw_floor((row + mask) * d.height);
}

}  // namespace

Measured read_bmp(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[14];
  if (!c.read(h, sizeof h) || h[0] != 'B' || h[1] != 'M') return {};
  Dib d;
  if (!read_dib(c, &d) || !within_limits(d.width, d.height)) return {};
  // The rows begin where the file header says, or right after the headers when it says nonsense.
  const uint64_t headers = 14 + d.header_bytes, offset = le32(h + 10);
  const uint64_t start = offset >= headers && offset <= file.size ? offset : headers;
  return floor_problem(d.width, d.height, bytes_after(file, start), dib_floor(d, 0));
}

// ICO and CUR: FreeImage decodes the first picture of the directory (a load asks for no other
// page), a PNG or a bitmap whose height counts its mask too.
Measured read_ico(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[22];
  if (!c.read(h, sizeof h) || le16(h) != 0 || le16(h + 4) == 0) return {};
  const uint64_t offset = le32(h + 18);
  c.seek(offset);
  unsigned char sig[8];
  if (!c.read(sig, sizeof sig)) return {};
  if (std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0) return read_png(tail_of(file, offset));
  // FreeImage takes any icon's header for a Windows one and reads height x pitch bytes into its
  // bitmap of |width| x |height|: a negative side makes that product wrap to the rest of the file.
  c.seek(offset);
  unsigned char info[12];
  if (c.read(info, sizeof info)) {
    const auto width = static_cast<int32_t>(le32(info + 4)), height = static_cast<int32_t>(le32(info + 8));
    if (width < 0 || height < 0)
      return refuse("its icon's bitmap header gives " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels (its mask's rows included); only positive sides can be decoded");
  }
  c.seek(offset);
  Dib d;
  if (!read_dib(c, &d)) return {};
  d.height /= 2;
  if (!within_limits(d.width, d.height)) return {};
  return floor_problem(d.width, d.height, bytes_after(file, offset + d.header_bytes), dib_floor(d, 1));
}

}  // namespace vorn::reading
