#include "host_block.h"

#include "pixel_format.h"

namespace {

// Sizes in 64 bits; any step that overflows poisons the result.
struct Size {
  uint64_t v;
  bool ok;
};
Size S(uint64_t v) { return {v, true}; }
Size operator+(Size a, Size b) {
  Size r{0, a.ok && b.ok};
  if (__builtin_add_overflow(a.v, b.v, &r.v)) r.ok = false;
  return r;
}
Size operator*(Size a, Size b) {
  Size r{0, a.ok && b.ok};
  if (__builtin_mul_overflow(a.v, b.v, &r.v)) r.ok = false;
  return r;
}
Size operator>>(Size a, unsigned n) { return {a.v >> n, a.ok}; }
Size max(Size a, Size b) { return {a.v > b.v ? a.v : b.v, a.ok && b.ok}; }

// The offset of V from the end of luma, where the code leaves a gap before it: a
// quarter of (W + 1) x (h + 1) samples for 4:2:0, and for 4:1:1 a quarter of the luma
// row bytes plus one times h + 1.
bool gap_before_v(const PixelFormatDesc& d, Size W, Size h, Size* gap) {
  if (d.plane_count != 3) return false;
  const PlaneDesc& c = d.planes[1];
  const Size e = S(c.element_bytes);
  if (c.group_pixels == 2 && c.height_div == 2) *gap = ((W + S(1)) * (h + S(1)) * e) >> 2;
  else if (c.group_pixels == 4) *gap = ((W * e + S(1)) * (h + S(1))) >> 2;
  else return false;
  return true;
}

}  // namespace

bool host_block_layout(uint32_t code, uint64_t W, uint64_t h, SemiplanarBlock semiplanar, HostBlockLayout* out) {
  if (code == pixel_format_yv12) code = pixel_format_nv12;
  const PixelFormatDesc* d = pixel_format_desc(code);
  if (!d || d->plane_count == 0) return false;
  const bool semi = d->order == ComponentOrder::semiplanar;

  HostBlockLayout l;
  Size end = S(0);
  Size planes[3] = {};
  if (semi && semiplanar == SemiplanarBlock::one_plane) {
    // One plane as wide as a row of chroma pairs, chroma rows from row h.
    l.count = 1;
    l.plane[0] = HostBlockPlane{0, pixel_format_plane(code, 1, W, h).row_bytes, 2 * h};
    planes[0] = S(l.plane[0].pitch) * S(2) * S(h);
    end = planes[0];
  } else {
    l.count = d->plane_count;
    Size gap{0, true};
    const bool gapped = gap_before_v(*d, S(W), S(h), &gap);
    for (int i = 0; i < l.count; ++i) {
      const PlaneGeometry g = pixel_format_plane(code, i, W, h);
      Size offset = end;
      if (i == 2 && gapped) offset = max(end, planes[0] + gap);
      planes[i] = S(g.row_bytes) * S(g.rows);
      l.plane[i] = HostBlockPlane{offset.v, g.row_bytes, g.rows};
      end = offset + planes[i];
      if (!offset.ok) return false;
    }
    if (gapped || semi) end = max(end, planes[0] * S(2));
  }
  if (!end.ok) return false;
  l.size = end.v;
  *out = l;
  return true;
}
