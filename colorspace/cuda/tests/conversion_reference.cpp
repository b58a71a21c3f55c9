/*
 * Scalar reference conversions, one routine per accepted format pair, chosen by RefConvert. Each
 * routine reads source pixels through PixelYuv, which clamps x to the last column and converts by
 * channel order with RefRgbToYuv. Every routine writes only the region the kernels cover: widths
 * rounded down to whole tiles (bounded by width_max where the pair needs it) and heights rounded
 * down to whole tiles or row pairs. Chroma is the truncated integer mean of the samples it spans.
 * Bytes outside that region keep the caller's values, so a test can compare whole planes, padding
 * included.
 */
#include "conversion_reference.h"

#include <algorithm>

#include "common/pixel_format.h"

namespace vorn::cs::test {
namespace {

// The colour of source pixel (x, y), x clamped to the image. rgb24 and bgra32
// hold B, G, R; rgba32 R, G, B; yuva is already Y, U, V.
RefYuv PixelYuv(const RefImage& s, uint32_t x, uint32_t y) {
  // y is not clamped, so callers keep it inside the rows. The x clamp serves odd widths: with
  // width 67, RgbToNv12 covers 68 columns and column 67 reads column 66.
  x = std::min(x, s.width - 1);
  const uint32_t bytes = s.format == pixel_format_rgb24 ? 3 : 4;
  const Plane& p = s.planes[0];
  const int c0 = p.at(x * bytes, y), c1 = p.at(x * bytes + 1, y), c2 = p.at(x * bytes + 2, y);
  switch (s.format) {
    case pixel_format_yuva:
      return RefYuv{c0, c1, c2};
    case pixel_format_rgba32:
      return RefRgbToYuv(c0, c1, c2);
    default:
      // Covers rgb24 and bgra32, whose bytes run B, G, R; a fourth byte is never read.
      return RefRgbToYuv(c2, c1, c0);
  }
}

void ToYuv420(const RefImage& s, RefImage* d, bool wide) {
  // A 67 x 19 image gives a 64 x 16 luma region and 32 x 8 chroma. With wide set, each value
  // becomes a little-endian 16-bit sample with a zero high byte.
  const uint32_t cw = s.width / 64 * 64, ch = s.height / 16 * 16;
  const uint32_t bytes = wide ? 2 : 1;
  auto put = [&](int plane, uint32_t x, uint32_t y, int v) {
    d->planes[plane].at(x * bytes, y) = static_cast<uint8_t>(v);
    if (wide) d->planes[plane].at(x * bytes + 1, y) = 0;
  };
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) put(0, x, y, PixelYuv(s, x, y).y);
  for (uint32_t y = 0; y < ch / 2; ++y)
    for (uint32_t x = 0; x < cw / 2; ++x) {
      int u = 0, v = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        const RefYuv p = PixelYuv(s, 2 * x + k % 2, 2 * y + k / 2);
        u += p.u;
        v += p.v;
      }
      put(1, x, y, u / 4);
      put(2, x, y, v / 4);
    }
}

uint32_t PairRows(const RefImage& s) { return s.height / 2 * 2; }

void RgbToNv12(const RefImage& s, RefImage* d) {
  // Chroma goes into plane 0 from row s.height on, with U and V interleaved. For width 67 and
  // width_max 128, cw is min(128, 68) = 68.
  const uint32_t cw = std::min(d->width_max / 64 * 64, (s.width + 1) / 2 * 2), ch = PairRows(s);
  Plane& p = d->planes[0];
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) p.at(x, y) = static_cast<uint8_t>(PixelYuv(s, x, y).y);
  for (uint32_t y = 0; y < ch / 2; ++y)
    for (uint32_t x = 0; x < cw / 2; ++x) {
      int u = 0, v = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        const RefYuv q = PixelYuv(s, 2 * x + k % 2, 2 * y + k / 2);
        u += q.u;
        v += q.v;
      }
      p.at(2 * x, s.height + y) = static_cast<uint8_t>(u / 4);
      p.at(2 * x + 1, s.height + y) = static_cast<uint8_t>(v / 4);
    }
}

void YuyvToNv12(const RefImage& s, RefImage* d) {
  // Luma is the even bytes of each yuyv row. Chroma averages the U and V bytes of two rows
  // vertically, since yuyv already shares them across a pixel pair.
  const uint32_t cw = std::min(d->width_max / 128 * 128, s.width / 2 * 2), ch = PairRows(s);
  const Plane& in = s.planes[0];
  Plane& p = d->planes[0];
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) p.at(x, y) = in.at(2 * x, y);
  for (uint32_t y = 0; y < ch / 2; ++y)
    for (uint32_t pair = 0; pair < cw / 2; ++pair) {
      p.at(2 * pair, s.height + y) = static_cast<uint8_t>((in.at(4 * pair + 1, 2 * y) + in.at(4 * pair + 1, 2 * y + 1)) / 2);
      p.at(2 * pair + 1, s.height + y) =
          static_cast<uint8_t>((in.at(4 * pair + 3, 2 * y) + in.at(4 * pair + 3, 2 * y + 1)) / 2);
    }
}

void RgbToPacked422(const RefImage& s, RefImage* d) {
  const uint32_t cw = std::min(d->width_max / 64 * 64, s.width / 2 * 2), ch = PairRows(s);
  const bool uyvy = d->format == pixel_format_uyvy;
  Plane& p = d->planes[0];
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t pair = 0; pair < cw / 2; ++pair) {
      const RefYuv a = PixelYuv(s, 2 * pair, y), b = PixelYuv(s, 2 * pair + 1, y);
      const int u = (a.u + b.u) / 2, v = (a.v + b.v) / 2;
      // The word is Y0 U Y1 V for yuyv and U Y0 V Y1 for uyvy, with chroma the truncated mean of
      // the pair.
      const int word[4] = {uyvy ? u : a.y, uyvy ? a.y : u, uyvy ? v : b.y, uyvy ? b.y : v};
      for (int k = 0; k < 4; ++k) p.at(4 * pair + k, y) = static_cast<uint8_t>(word[k]);
    }
}

void Widen(const RefImage& s, RefImage* d) {
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      for (uint32_t k = 0; k < 3; ++k) d->planes[0].at(4 * x + k, y) = s.planes[0].at(3 * x + k, y);
      d->planes[0].at(4 * x + 3, y) = 255;
    }
}

void Narrow(const RefImage& s, RefImage* d) {
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x)
      for (uint32_t k = 0; k < 3; ++k) d->planes[0].at(3 * x + k, y) = s.planes[0].at(4 * x + k, y);
}

// Samples of whole 64 x 8 tiles (luma), chroma tiles counted on the luma size.
void ByteToShort(const RefImage& s, RefImage* d, bool is422) {
  for (int i = 0; i < 3; ++i) {
    // Width 258 gives 256 luma columns and (258 >> 7) * 64 = 128 chroma columns. Height 19 gives
    // 16 luma rows and, for yuv420, (19 >> 4) * 8 = 8 chroma rows.
    const uint32_t cols = i == 0 ? (s.width >> 6) * 64 : (s.width >> 7) * 64;
    const uint32_t rows = i == 0 ? (s.height >> 3) * 8 : (is422 ? (s.height >> 3) : (s.height >> 4)) * 8;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < cols; ++x) {
        d->planes[i].at(2 * x, y) = s.planes[i].at(x, y);
        d->planes[i].at(2 * x + 1, y) = 0;
      }
  }
}

}  // namespace

RefYuv RefRgbToYuv(int r, int g, int b) {
  const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
  // The casts truncate toward zero. Red (255, 0, 0) gives Y 76.245 to 76, U 84.97 to 84 and V
  // 255.5 to 255.
  return RefYuv{static_cast<int>(0.299f * fr + 0.587f * fg + 0.114f * fb),
                static_cast<int>(0.5f * fb - 0.33126f * fg - 0.16874f * fr + 128.0f),
                static_cast<int>(0.5f * fr - 0.41869f * fg - 0.08131f * fb + 128.0f)};
}

// The branches cover disjoint pairs; for any other pair nothing is written.
bool RefConvert(const RefImage& s, RefImage* d) {
  const uint32_t from = s.format, to = d->format;
  const bool rgb32 = from == pixel_format_rgba32 || from == pixel_format_bgra32;
  const bool any_rgb = rgb32 || from == pixel_format_rgb24;
  if (from == pixel_format_rgb24 && (to == pixel_format_yuv420 || to == pixel_format_yuv420short))
    ToYuv420(s, d, to == pixel_format_yuv420short);
  else if ((rgb32 || from == pixel_format_yuva) && to == pixel_format_nv12)
    RgbToNv12(s, d);
  else if (from == pixel_format_yuyv && to == pixel_format_nv12)
    YuyvToNv12(s, d);
  else if (any_rgb && (to == pixel_format_yuyv || to == pixel_format_uyvy))
    RgbToPacked422(s, d);
  else if (from == pixel_format_rgb24 && to == pixel_format_rgba32)
    Widen(s, d);
  else if (rgb32 && to == pixel_format_rgb24)
    Narrow(s, d);
  else if (from == pixel_format_yuv420 && to == pixel_format_yuv420short)
    ByteToShort(s, d, false);
  else if (from == pixel_format_yuv422 && to == pixel_format_yuv422short)
    ByteToShort(s, d, true);
  else
    return false;
  return true;
}

}  // namespace vorn::cs::test
