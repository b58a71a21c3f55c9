// PNG, MNG and JNG: the pixel data of a PNG, the first picture of the others.
#include "image_reader_support.h"

#include <memory>

namespace vorn::reading {
namespace {

// The JPEG stream a JNG keeps in its JDAT chunks, read as one: the chunks from first up to IEND,
// walked forward again from the start only when a read goes back.
FileBytes jdat_stream(const FileBytes& file, uint64_t first) {
  struct Walk {
    uint64_t next = 0;     // the chunk after the current one
    uint64_t logical = 0;  // where the current JDAT's data lies in the stream
    uint64_t data = 0;     // and in the file
    uint64_t length = 0;
    bool ended = false;
  };
  auto walk = std::make_shared<Walk>();
  walk->next = first;
  FileBytes stream;
  stream.size = file.size;
  stream.read_at = [file, first, walk](uint64_t offset, void* out, size_t n) -> size_t {
    size_t got = 0;
    while (got < n) {
      const uint64_t at = offset + got;
      if (at < walk->logical) *walk = Walk{first, 0, 0, 0, false};
      while (!walk->ended && at >= walk->logical + walk->length) {
        unsigned char h[8];
        walk->logical += walk->length;
        walk->length = 0;
        if (file.read_at(walk->next, h, sizeof h) != sizeof h || be32(h + 4) == tag("IEND")) {
          walk->ended = true;
          break;
        }
        const uint64_t data = walk->next + 8, length = be32(h);
        walk->next = data + length + 4;
        if (be32(h + 4) == tag("JDAT")) {
          walk->data = data;
          walk->length = length;
        }
      }
      if (walk->ended) break;
      const uint64_t in = at - walk->logical;
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n - got, walk->length - in));
      const size_t r = file.read_at(walk->data + in, static_cast<unsigned char*>(out) + got, k);
      got += r;
      if (r < k) break;
    }
    return got;
  };
  return stream;
}

// PNG depth of an IHDR: channels of its colour type times the bits of a sample.
unsigned png_bits(unsigned bit_depth, unsigned colour_type) {
  static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  return (colour_type < 7 ? std::max(1u, kChannels[colour_type]) : 4u) * bit_depth;
}

// The data bytes of the chunks of one type from the chunk at `first` up to IEND, as far as the file
// holds them. Each chunk's length and type alone are read: a window's worth a chunk would cost
// more than the walk.
uint64_t chunk_bytes(const FileBytes& file, uint64_t first, uint32_t type) {
  uint64_t holds = 0;
  for (uint64_t at = first;;) {
    unsigned char chunk[8];
    if (file.read_at(at, chunk, sizeof chunk) != sizeof chunk || be32(chunk + 4) == tag("IEND")) return holds;
    const uint64_t length = be32(chunk);
    if (be32(chunk + 4) == type) holds += std::min<uint64_t>(length, bytes_after(file, at + 8));
    at += 12 + length;
  }
}

// MNG and JNG: chunks up to the first picture. FreeImage decodes the first embedded PNG (its
// IHDR) or the JPEG of the first JNG (its JDAT chunks, whose own frame header counts too), with
// the JNG's alpha layer. Either is decoded as a file of its own coding would be, and budgeted so.
Measured read_png_family(const FileBytes& file, const char (&signature)[9]) {
  Cursor c(file);
  unsigned char sig[8];
  if (!c.read(sig, sizeof sig) || std::memcmp(sig, signature, sizeof sig) != 0) return refuse("its signature is wrong");
  Measured m;
  for (uint64_t at = sizeof sig;;) {
    c.seek(at);
    uint32_t length = 0, type = 0;
    if (!c.u32(&length) || !c.u32(&type)) return m;
    if (type == tag("MEND") || type == tag("IEND")) return m;
    unsigned char h[16];
    if (type == tag("MHDR") && length == 28 && c.read(h, 8)) {
      grow(&m, DescribedSize{be32(h), be32(h + 4), 32});
    } else if (type == tag("IHDR")) {
      if (length != 13 || !c.read(h, 13)) return refuse("its IHDR chunk is not 13 bytes long");
      grow(&m, DescribedSize{be32(h), be32(h + 4), png_bits(h[8], h[9])});
      m.coding = decoder::Coding::png;
      return m;
    } else if (type == tag("JHDR")) {
      if (length != 16 || !c.read(h, 16)) return refuse("its JHDR chunk is not 16 bytes long");
      grow(&m, DescribedSize{be32(h), be32(h + 4), 32});
      const FileBytes stream = jdat_stream(file, at + 12 + length);
      Cursor j(stream);
      Measured jpeg = jpeg_inside(j);
      // Its JDAT data are its pixel data: a floor's refusal stands as it is.
      if (jpeg.below_floor) return jpeg;
      if (jpeg.unshowable) {
        jpeg.problem = "its JDAT data hold" + jpeg.problem.substr(std::string("it is").size());
        return jpeg;
      }
      if (!jpeg.problem.empty()) return refuse("its JDAT data: " + jpeg.problem);
      grow(&m, jpeg.size);
      m.coding = jpeg.coding;
      m.components = jpeg.components;
      // FreeImage decodes an alpha layer beside it from its IDAT chunks, when its JHDR gives them
      // PNG's coding and any hold data.
      m.png_alpha = h[13] == 0 && chunk_bytes(file, at + 12 + length, tag("IDAT")) > 0;
      return m;
    }
    at += uint64_t{12} + length;
  }
}

}  // namespace

// PNG: its IDAT chunks must hold the rows of its IHDR (a filter byte each) at deflate's densest.
// The size is left to FreeImage's header-only read.
Measured read_png(const FileBytes& file) {
  Cursor c(file);
  unsigned char sig[8], h[13];
  uint32_t length = 0, type = 0;
  if (!c.read(sig, sizeof sig) || std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) != 0 || !c.u32(&length) ||
      !c.u32(&type) || type != tag("IHDR") || length != 13 || !c.read(h, sizeof h))
    return {};
  const uint64_t width = be32(h), height = be32(h + 4);
  const unsigned bits = png_bits(h[8], h[9]);
  if (!within_limits(width, height)) return {};
  const uint64_t holds = chunk_bytes(file, 8 + 12 + 13, tag("IDAT"));
  return floor_problem(width, height, holds, deflate_floor(height * (1 + (width * bits + 7) / 8)));
}

Measured read_mng(const FileBytes& file) { return read_png_family(file, "\x8aMNG\r\n\x1a\n"); }
Measured read_jng(const FileBytes& file) { return read_png_family(file, "\x8bJNG\r\n\x1a\n"); }

}  // namespace vorn::reading
