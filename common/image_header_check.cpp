/*
 * Refuses pictures before decoding by reading fields straight from the first bytes of the file.
 * image_size_problem bounds the sides and the memory, counting at least 32 bits per pixel.
 * tga_header_problem checks each TGA header field, then checks that the file holds at least the
 * data those fields promise. The three described_size readers take width and height from GIF, DDS
 * and SGI headers and return false when the given bytes do not reach them. The small byte readers
 * and mib are shared by all of them.
 */
#include "image_header_check.h"

#include <algorithm>
#include <cstring>

namespace vorn {
namespace {

// The bytes promote to int before shifting, so these shifts cannot lose the high byte.
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8u); }
unsigned be16(const unsigned char* p) { return (p[0] << 8u) | p[1]; }
uint64_t le32(const unsigned char* p) { return uint64_t{le16(p)} | (uint64_t{le16(p + 2)} << 16); }

// Rounds up to whole mebibytes: 1 byte gives "1 MiB", and 2^20 + 1 bytes give "2 MiB".
std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

std::string image_size_problem(uint64_t width, uint64_t height, unsigned bits_per_pixel) {
  if (width == 0 || height == 0) return "it has no pixels";
  if (width > kMaxImageSide || height > kMaxImageSide)
    return "a side above " + std::to_string(kMaxImageSide) + " pixels is refused";
  // Both sides are at most 2^15 here, so nothing below wraps.
  const uint64_t pixels = width * height;
  // Depths below 32 are counted as 32, because the output is widened to 32 bits. For example, 1000
  // x 1000 at 8 bits counts 4,000,000 bytes.
  const uint64_t bytes = pixels * std::max(32u, bits_per_pixel) / 8;
  if (bytes > kMaxImageBytes)
    return "it would take " + mib(bytes) + ", more than the " + mib(kMaxImageBytes) + " allowed for one picture";
  return {};
}

std::string tga_header_problem(const unsigned char* h, size_t head_size, uint64_t file_size) {
  if (head_size < 18 || file_size < 18) return "the file is shorter than the 18-byte header";
  const unsigned id_length = h[0], cmap_type = h[1], image_type = h[2];
  const unsigned cmap_first = le16(h + 3), cmap_length = le16(h + 5), cmap_depth = h[7];
  const unsigned width = le16(h + 12), height = le16(h + 14), depth = h[16];
  const unsigned kind = image_type & 7u;  // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length coded
  // Only bits 1, 2 and 8 may be set, which leaves types 1, 2, 3 and 9, 10, 11. A kind of 0 rejects
  // types 0 and 8.
  if ((image_type & ~11u) != 0 || kind == 0 || kind > 3) return "image type " + std::to_string(image_type) + " is unknown";
  if (cmap_type > 1) return "colour-map type " + std::to_string(cmap_type) + " is unknown";
  if (kind == 1 && cmap_type != 1) return "a colour-mapped image without a colour map";
  uint64_t cmap_bytes = 0;
  if (cmap_type == 1) {
    if (cmap_depth != 15 && cmap_depth != 16 && cmap_depth != 24 && cmap_depth != 32)
      return "colour-map entries of " + std::to_string(cmap_depth) + " bits";
    // The last entry must keep a 16-bit index: a first entry of 65000 with a length of 1000 is
    // refused.
    if (cmap_length == 0 || cmap_first + cmap_length > 65536u) return "the colour map's first entry and length do not fit";
    // Entries are whole bytes: 15-bit entries take (15 + 7) / 8 = 2 bytes each.
    cmap_bytes = uint64_t{cmap_length} * ((cmap_depth + 7u) / 8u);
  } else if (cmap_first != 0 || cmap_length != 0) {
    return "colour-map fields are set without a colour map";
  }
  // True colour (kind 2) takes 15, 16, 24 or 32 bits. Colour-mapped and grey images take 8 or 16.
  const bool depth_ok = kind == 2 ? (depth == 15 || depth == 16 || depth == 24 || depth == 32) : (depth == 8 || depth == 16);
  if (!depth_ok) return std::to_string(depth) + " bits per pixel for image type " + std::to_string(image_type);
  if (width == 0 || height == 0) return "a width or height of 0";
  // The pixel data the header promises must be there: plain pixels in full, run-length coded
  // ones at the densest coding (one packet of a count and a pixel for every 128 pixels).
  const uint64_t pixel_bytes = (depth + 7u) / 8u;
  const uint64_t pixels = uint64_t{width} * height;
  // For example, a 1000 x 1 picture at 24 bits needs at least 8 packets of 4 bytes, or 32 bytes,
  // when run-length coded, and 3000 bytes when plain.
  const uint64_t least_data = (image_type & 8u) != 0 ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
  // The header comes first, then the image ID, the colour map and the pixels, in that order.
  const uint64_t least = 18 + id_length + cmap_bytes + least_data;
  if (file_size < least)
    return "its " + std::to_string(width) + " x " + std::to_string(height) + " pixels need at least " +
           std::to_string(least) + " bytes, the file has " + std::to_string(file_size);
  return {};
}

bool gif_described_size(const unsigned char* h, size_t n, DescribedSize* out) {
  if (n < 13 || std::memcmp(h, "GIF8", 4) != 0) return false;
  // The logical screen's width and height are at offsets 6 and 8, after the 6-byte signature.
  DescribedSize size{le16(h + 6), le16(h + 8), 32};
  size_t at = 13;
  // The low three flag bits N give 2^(N+1) entries of 3 bytes each. For N = 7 that is 3 << 8 = 768
  // bytes.
  if ((h[10] & 0x80u) != 0) at += 3u << ((h[10] & 7u) + 1);  // global colour table
  // Extension blocks (label, then sub-blocks until an empty one) up to the first picture.
  while (at < n && h[at] == 0x21) {
    // Skips the 0x21 introducer and the label. Each sub-block is then a length byte followed by
    // that many bytes, and the ++ below steps over the zero-length terminator.
    at += 2;
    while (at < n && h[at] != 0) at += 1u + h[at];
    ++at;
  }
  // An image descriptor starts with 0x2C and takes 9 bytes here, with its width at +5 and its
  // height at +7.
  if (at + 9 > n || h[at] != 0x2C) return false;
  size.width = std::max<uint64_t>(size.width, le16(h + at + 5));
  size.height = std::max<uint64_t>(size.height, le16(h + at + 7));
  *out = size;
  return true;
}

bool dds_described_size(const unsigned char* h, size_t n, DescribedSize* out) {
  if (n < 20 || std::memcmp(h, "DDS ", 4) != 0) return false;
  *out = DescribedSize{le32(h + 16), le32(h + 12), 32};
  return true;
}

bool sgi_described_size(const unsigned char* h, size_t n, DescribedSize* out) {
  // The magic 474 is read big-endian. The width is at 6, the height at 8, the channel count at 10,
  // and the bytes per channel at 3, and zeros count as 1. For example, 4 channels of 2 bytes give
  // max(32, 64) = 64 bits.
  if (n < 12 || be16(h) != 474) return false;
  const unsigned channels = std::max(1u, be16(h + 10)), bytes_per_channel = std::max(1u, unsigned{h[3]});
  *out = DescribedSize{be16(h + 6), be16(h + 8), std::max(32u, 8 * channels * bytes_per_channel)};
  return true;
}

}  // namespace vorn
