// JPEG 2000: a codestream's SIZ, and a JP2's header box.
#include "image_reader_support.h"

namespace vorn::reading {
namespace {

// Bits a JPEG 2000 sample of the given precision costs: the decoder's 32-bit integer, and the
// 8- or 16-bit sample FreeImage makes of it while that is still held.
unsigned j2k_sample_bits(unsigned precision) { return 32 + (precision > 8 ? 16 : 8); }

// JPEG 2000 codestream: SOC, then SIZ with each component's precision.
Measured j2k_at(Cursor& c) {
  unsigned char h[42];  // SOC, SIZ marker, Lsiz, Rsiz, Xsiz .. YTOsiz, Csiz
  if (!c.read(h, sizeof h)) return refuse("the file ends inside its SIZ segment");
  if (be16(h) != 0xFF4F || be16(h + 2) != 0xFF51) return refuse("its codestream does not begin with SOC and SIZ");
  const uint64_t x = be32(h + 8), y = be32(h + 12), x0 = be32(h + 16), y0 = be32(h + 20);
  const unsigned components = be16(h + 40);
  if (x0 >= x || y0 >= y || components == 0)
    return refuse("its SIZ segment describes no pixels (" + std::to_string(x) + " x " + std::to_string(y) +
                  " from " + std::to_string(x0) + ", " + std::to_string(y0) + ", " + std::to_string(components) +
                  " components)");
  unsigned bits = 0;
  for (unsigned i = 0; i < components; ++i) {
    unsigned char component[3];  // precision and sign, sampling
    if (!c.read(component, sizeof component)) return refuse("the file ends inside its SIZ segment");
    bits += j2k_sample_bits((component[0] & 0x7Fu) + 1);
  }
  return sized(x - x0, y - y0, bits);
}


// One box of a JP2 file: [content, end) within the limit, or false when it cannot be.
struct Box {
  uint32_t type = 0;
  uint64_t content = 0, end = 0;
};
bool read_box(Cursor& c, uint64_t at, uint64_t limit, Box* box) {
  c.seek(at);
  uint32_t length = 0;
  if (!c.u32(&length) || !c.u32(&box->type)) return false;
  uint64_t size = length;
  box->content = at + 8;
  if (length == 1) {  // a 64-bit length follows
    uint32_t hi = 0, lo = 0;
    if (!c.u32(&hi) || !c.u32(&lo)) return false;
    size = (uint64_t{hi} << 32) | lo;
    box->content = at + 16;
  } else if (length == 0) {  // up to the end
    size = limit - at;
  }
  if (size < box->content - at || size > limit - at) return false;
  box->end = at + size;
  return true;
}

}  // namespace

Measured read_j2k(const FileBytes& file) {
  Cursor c(file);
  return j2k_at(c);
}


// JP2: the header box's ihdr and the codestream's SIZ, the larger of the two.
Measured read_jp2(const FileBytes& file) {
  Cursor c(file);
  Measured m;
  Box box;
  for (uint64_t at = 0; at < file.size; at = box.end) {
    if (!read_box(c, at, file.size, &box)) return refuse("a box runs past the end of the file");
    if (box.type == tag("jp2h")) {
      Box child;
      for (uint64_t in = box.content; in < box.end; in = child.end) {
        if (!read_box(c, in, box.end, &child)) return refuse("a box runs past the end of its header box");
        unsigned char h[11];  // height, width, components, bits a component
        if (child.type != tag("ihdr")) continue;
        if (child.end - child.content < sizeof h || !c.read(h, sizeof h)) return refuse("its ihdr box is cut short");
        const unsigned precision = h[10] == 0xFF ? 16 : (h[10] & 0x7Fu) + 1;  // 0xFF: per component
        grow(&m, DescribedSize{be32(h + 4), be32(h), std::max(1u, be16(h + 8)) * j2k_sample_bits(precision)});
      }
    } else if (box.type == tag("jp2c")) {
      c.seek(box.content);
      const Measured code = j2k_at(c);
      if (!code.known) return code;
      grow(&m, code.size);
      return m;
    }
  }
  return refuse("it holds no codestream box");
}

}  // namespace vorn::reading
