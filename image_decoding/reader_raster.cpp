// Types whose fixed header tells the whole size: WBMP, Koala, DDS, SGI; and TGA, its header
// check and its pixel data.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// WBMP, which has no signature: type 0, its header fields and all the rows it promises.
bool multibyte(Cursor& c, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < 5; ++i) {
    const int b = c.byte();
    if (b < 0) return false;
    *value = *value << 7 | (static_cast<unsigned>(b) & 0x7Fu);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

Measured read_wbmp(const FileBytes& file) {
  Cursor c(file);
  const std::string cut = "its header is cut short";
  uint64_t type = 0, width = 0, height = 0;
  if (!multibyte(c, &type)) return refuse(cut);
  if (type != 0) return refuse("image type " + std::to_string(type) + " is unknown");
  const int fixed = c.byte();
  if (fixed < 0) return refuse(cut);
  for (int more = fixed & 0x80; more != 0;) {
    const int ext = c.byte();
    if (ext < 0) return refuse(cut);
    more = ext & 0x80;
    uint64_t ignored = 0;
    if ((ext & 0x60) == 0x00 && !multibyte(c, &ignored)) return refuse(cut);
    if ((ext & 0x60) == 0x60) c.skip(((static_cast<unsigned>(ext) & 0x70u) >> 4) + (static_cast<unsigned>(ext) & 0x0Fu));
  }
  if (!multibyte(c, &width) || !multibyte(c, &height)) return refuse(cut);
  if (width > 0xFFFF || height > 0xFFFF) return refuse("a side above 65535 pixels: " + size_text(width, height));
  const uint64_t need = (width + 7) / 8 * height, have = file.size - std::min(file.size, c.pos());
  if (have < need)
    return refuse("its " + size_text(width, height) + " need " + std::to_string(need) + " bytes of rows, the file has " +
                  std::to_string(have));
  return sized(width, height, 32);
}


// Koala pictures are always 320 x 200.
Measured read_koala(const FileBytes&) { return sized(320, 200, 32); }

// DDS: DXT blocks of 4 x 4 pixels take 8 bytes (DXT1) or 16, other surfaces their pixels' bits;
// both are stored as they are, so a share of them is asked, as of any stored data.
Measured read_dds(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[128];
  if (!c.read(h, 20) || std::memcmp(h, "DDS ", 4) != 0) return {};
  const uint64_t width = le32(h + 16), height = le32(h + 12);
  const Measured m = sized(width, height, 32);
  if (!within_limits(width, height) || !c.read(h + 20, sizeof h - 20)) return m;
  const bool four_cc = (le32(h + 80) & 4u) != 0;
  const uint64_t blocks = (width + 3) / 4 * ((height + 3) / 4);
  const uint64_t pixel_bits = std::min<uint64_t>(le32(h + 88), 128);
  const uint64_t data = !four_cc                            ? (width * pixel_bits + 7) / 8 * height
                        : std::memcmp(h + 84, "DXT1", 4) == 0 ? blocks * 8
                                                            : blocks * 16;
  return unless_refused(floor_problem(width, height, bytes_after(file, sizeof h), raw_floor(data)), m);
}

// SGI: verbatim rows stored as they are, or run-length rows behind tables of their offsets and
// lengths (4 bytes each). Rows may share their data, so beyond its two table entries a row is
// counted once: runs of at most 127 pixels in a count and a pixel.
Measured read_sgi(const FileBytes& file) {
  Cursor c(file);
  unsigned char h[12];
  if (!c.read(h, sizeof h) || be16(h) != 474) return {};
  const unsigned channels = std::max(1u, be16(h + 10)), bytes_per_channel = std::max(1u, unsigned{h[3]});
  const uint64_t width = be16(h + 6), height = be16(h + 8);
  const Measured m = sized(width, height, 8 * channels * bytes_per_channel);
  if (!within_limits(width, height)) return m;
  const uint64_t rows = height * channels;
  const Floor floor = h[2] == 1 ? floor_of(rows * 8 + (width + 126) / 127 * 2 * bytes_per_channel,
                                           "runs of 127 pixels, behind the tables of rows")
                                : raw_floor(rows * width * bytes_per_channel);
  return unless_refused(floor_problem(width, height, bytes_after(file, 512), floor), m);
}


namespace {

// A TGA header as FreeImage reads it, its 18 bytes, from the first n bytes of a file. The last of
// them, the image descriptor, holds only flips and alpha bits, and FreeImage loads a file that ends
// before it: that descriptor reads as 0, as the decoder is then handed it. False when the file
// ends within the 17 bytes of the other fields.
constexpr size_t kTgaFieldBytes = 17, kTgaHeaderBytes = 18;
bool tga_header(const unsigned char* bytes, size_t n, unsigned char (&h)[kTgaHeaderBytes]) {
  if (n < kTgaFieldBytes) return false;
  std::memset(h, 0, sizeof h);
  std::memcpy(h, bytes, std::min(n, sizeof h));
  return true;
}

}  // namespace

// A refusal of a TGA's pixel data, worded in full.
Measured tga_data_problem(std::string why) {
  Measured m = refuse(std::move(why));
  m.below_floor = true;
  return m;
}

// A run-length TGA cut short: its packets up to the last whole one end at byte `data_end`,
// `pixels_covered` of its `width` x height pixels; a file cut before its first packet (in its
// header's descriptor, its ID or its colour map) has `filler` zeros before it.
struct RunLengthCut {
  uint64_t data_end = 0, filler = 0, pixels_covered = 0, pixels = 0, width = 0;
  unsigned pixel_bytes = 0;
};

// The runs of black that complete a cut run-length TGA, a byte at a time: packets of 128 pixels at
// most, none crossing a row, ending exactly at its last pixel.
auto completing_packets(const RunLengthCut& cut) {
  return [cut](auto put) {
    for (uint64_t covered = cut.pixels_covered; covered < cut.pixels;) {
      const uint64_t n = std::min({uint64_t{128}, cut.width - covered % cut.width, cut.pixels - covered});
      put(static_cast<unsigned char>(0x80u | (n - 1)));
      for (unsigned i = 0; i < cut.pixel_bytes; ++i) put(0);
      covered += n;
    }
  };
}

// The floor of run-length TGA data that `holds` bytes, `reads` bytes once completed. Where its
// rows are padded, FreeImage's reader reads the data through a cache of a row's share of it and
// takes a pixel from it at once: a share below a pixel writes past its picture.
Measured run_length_tga_problem(uint64_t width, uint64_t height, uint64_t pixel_bytes, uint64_t holds, uint64_t reads,
                                bool padded) {
  if (padded && reads < height * pixel_bytes)
    return too_short_for(width, height, holds, height * pixel_bytes,
                         "a pixel a row, as FreeImage's reader of run-length TGA reads them through a cache of a "
                         "row's share of them");
  return floor_problem(width, height, holds,
                       floor_of((width * height + 127) / 128 * (1 + pixel_bytes), "packets of 128 pixels"));
}

// TGA, whose header tga_header_problem has checked: its pixels stored as they are, or run-length
// coded in packets of a count and a pixel for at most 128 pixels (FreeImage lets them cross rows);
// a file must hold 1/64 of either, as of any coding. The size itself is left to FreeImage's
// header-only read.
Measured read_tga(const FileBytes& file) {
  unsigned char head[kTgaHeaderBytes], h[kTgaHeaderBytes];
  if (!tga_header(head, file.read_at(0, head, sizeof head), h)) return {};
  const uint64_t width = le16(h + 12), height = le16(h + 14), depth = h[16];
  const uint64_t pixel_bytes = (depth + 7) / 8, pixels = width * height;
  if (!within_limits(width, height)) return {};
  const uint64_t cmap_bytes = h[1] == 1 ? uint64_t{le16(h + 5)} * ((h[7] + 7u) / 8u) : 0;
  const uint64_t start = sizeof h + h[0] + cmap_bytes, holds = bytes_after(file, start);
  if ((h[2] & 8u) == 0) {
    Measured m = floor_problem(width, height, holds, raw_floor(pixels * pixel_bytes));
    // FreeImage's reader would read its header short, the descriptor left as it found it.
    if (m.problem.empty() && file.size < kTgaHeaderBytes)
      m.completion = Measured::Completion{file.size, std::vector<unsigned char>(kTgaHeaderBytes - file.size, 0)};
    return m;
  }
  // FreeImage 3.18 reads run-length data through a cache of a row's share of the bytes after the
  // colour map and takes a pixel from it at once; once the data ends it goes on with what the
  // cache held before, and where its rows are padded it writes past its picture. It stops a
  // packet that would end past its picture, but counts that end without the padding of the rows
  // the packet crosses: where its rows are padded, such a packet writes past it too and is
  // refused. A file cut short is decoded up to its last whole packet, the rest as black (the
  // decoder hands FreeImage packets of its own there), so the reader never runs out of data.
  const bool padded = width * pixel_bytes % 4 != 0;
  Cursor c(file, start);
  uint64_t left = pixels;
  for (uint64_t packet_at = start; left > 0; packet_at = c.pos()) {
    const int packet = c.byte();
    const uint64_t n = (static_cast<unsigned>(packet) & 0x7Fu) + 1;
    if (packet >= 0 && n > left && padded)
      return tga_data_problem("its run-length packet of " + std::to_string(n) + " pixels at byte " +
                              std::to_string(packet_at) + " runs past the last of its " + std::to_string(pixels) +
                              " pixels, which FreeImage's reader writes past its picture");
    if (packet < 0 || !c.skip((packet & 0x80) != 0 ? pixel_bytes : n * pixel_bytes)) {
      const uint64_t data_end = std::min(packet_at, file.size);
      const RunLengthCut cut{data_end, packet_at - data_end, pixels - left, pixels, width,
                             static_cast<unsigned>(pixel_bytes)};
      Measured m = run_length_tga_problem(width, height, pixel_bytes, holds, packet_at - start + black_runs_bytes(completing_packets(cut)), padded);
      if (m.problem.empty()) m.completion = completed_with_black(cut.data_end, cut.filler, completing_packets(cut));
      return m;
    }
    left -= std::min(n, left);
  }
  return run_length_tga_problem(width, height, pixel_bytes, holds, holds, padded);
}

}  // namespace vorn::reading

namespace vorn {

using reading::le16;

std::string tga_header_problem(const unsigned char* head, size_t head_size, uint64_t file_size) {
  // The header as read_tga reads it; the pixel data is weighed there, as any other type's.
  unsigned char h[reading::kTgaHeaderBytes];
  if (file_size < reading::kTgaFieldBytes || !reading::tga_header(head, head_size, h))
    return "the file is shorter than the 17 bytes of its header's fields";
  const unsigned cmap_type = h[1], image_type = h[2];
  const unsigned cmap_first = le16(h + 3), cmap_length = le16(h + 5), cmap_depth = h[7];
  const unsigned width = le16(h + 12), height = le16(h + 14), depth = h[16];
  const unsigned kind = image_type & 7u;  // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length coded
  if ((image_type & ~11u) != 0 || kind == 0 || kind > 3) return "image type " + std::to_string(image_type) + " is unknown";
  if (cmap_type > 1) return "colour-map type " + std::to_string(cmap_type) + " is unknown";
  if (kind == 1 && cmap_type != 1) return "a colour-mapped image without a colour map";
  if (cmap_type == 1) {
    if (cmap_depth != 15 && cmap_depth != 16 && cmap_depth != 24 && cmap_depth != 32)
      return "colour-map entries of " + std::to_string(cmap_depth) + " bits";
    if (cmap_length == 0 || cmap_first + cmap_length > 65536u) return "the colour map's first entry and length do not fit";
  } else if (cmap_first != 0 || cmap_length != 0) {
    return "colour-map fields are set without a colour map";
  }
  const bool depth_ok = kind == 2 ? (depth == 15 || depth == 16 || depth == 24 || depth == 32) : (depth == 8 || depth == 16);
  if (!depth_ok) return std::to_string(depth) + " bits per pixel for image type " + std::to_string(image_type);
  if (width == 0 || height == 0) return "a width or height of 0";
  return {};
}

}  // namespace vorn
