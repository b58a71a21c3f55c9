// Resize of four-byte images in the three modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "test_support.h"

namespace vorn::cs::test {
namespace {

using Pixels = std::vector<uint8_t>;  // tightly packed rows of 4-byte pixels

// A host-side source: w by h four-byte pixels in row-major order with no row padding.
struct Source {
  int w, h;
  Pixels px;
  // Coordinates are clamped into the image, so taps past an edge repeat the edge pixel. With w =
  // 5, at(-1, 0, k) reads x = 0 and at(7, 0, k) reads x = 4.
  int at(int x, int y, int k) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return px[(y * w + x) * 4 + k];
  }
};

// Uniform cubic B-spline weight of tap i (0 to 3) at fraction f. The four weights sum to 1 for any
// f. At f = 0 they are 1/6, 4/6, 1/6 and 0, so the cubic modes blend neighbours even on a source
// pixel centre.
double BSpline(int i, double f) {
  switch (i) {
    case 0: return (1 - f) * (1 - f) * (1 - f) / 6;
    case 1: return (3 * f * f * f - 6 * f * f + 4) / 6;
    case 2: return (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6;
    default: return f * f * f / 6;
  }
}

// Plain double-precision resize: pixel centres, clamp at the edges, B-spline
// weights for the cubic modes, plain bilinear weights.
Pixels Reference(const Source& s, int dw, int dh, int mode) {
  Pixels out(size_t(dw) * dh * 4);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // The destination pixel centre is mapped into source coordinates. Going from 8 to 4 columns,
      // x = 0 gives 0.5 * 8 / 4 - 0.5 = 0.5, halfway between source pixels 0 and 1.
      const double sx = (x + 0.5) * s.w / dw - 0.5, sy = (y + 0.5) * s.h / dh - 0.5;
      // floor rather than truncation matters near the left edge when upscaling. For 5 to 130
      // columns, x = 0 gives sx ≈ -0.481, so px = -1 and fx ≈ 0.519, and at() clamps the missing
      // tap.
      const int px = int(std::floor(sx)), py = int(std::floor(sy));
      const double fx = sx - px, fy = sy - py;
      for (int k = 0; k < 4; ++k) {
        double v = 0;
        // Mode 0 uses four bilinear taps. Both cubic modes are checked against the same 4x4
        // B-spline sum over taps px-1 to px+2 and py-1 to py+2.
        if (mode == 0) {
          v = (1 - fx) * (1 - fy) * s.at(px, py, k) + fx * (1 - fy) * s.at(px + 1, py, k) +
              (1 - fx) * fy * s.at(px, py + 1, k) + fx * fy * s.at(px + 1, py + 1, k);
        } else {
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) v += BSpline(i, fx) * BSpline(j, fy) * s.at(px - 1 + i, py - 1 + j, k);
        }
        // lround rounds halves away from zero, so 127.5 becomes 128, which the halving test relies
        // on.
        out[(size_t(y) * dw + x) * 4 + k] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  return out;
}

// Uploads s into a device image of the given format, resizes it to dw by dh, and reads the result
// back as tight rows. When a set is given, stream 0 is synchronised before the read-back so the
// queued resize has finished.
Pixels RunResize(const Source& s, int dw, int dh, int mode, int format = pixel_format_bgra32, VornEvent* set = nullptr) {
  Image src(memory_kind_device, format, s.w, s.h), dst(memory_kind_device, format, dw, dh);
  WritePlane(*src, 0, s.w * 4, s.h, s.px);
  EXPECT_EQ(0, VornImage_Resize(dst.get(), src.get(), mode, set));
  if (set) {
      EXPECT_EQ(0, VornEvent_Synchronize(set, 0));
    }
  return ReadPlane(*dst, 0, dw * 4, dh);
}

// Largest difference between any pair of bytes. It reads b at every index of a, so both must have
// the same length; they do when both come from the same dw and dh.
int MaxDifference(const Pixels& a, const Pixels& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

struct SizeCase {
  int sw, sh, dw, dh;
};

class ResizeModes : public ::testing::TestWithParam<int> {};

// The filters follow the texture unit (8-bit linear weights, single precision),
// so they stay within one level of the exact filter; the fast bicubic form
// composes two linear fetches and may drift one more.
TEST_P(ResizeModes, MatchTheFilterAtPixelCentres) {
  const int mode = GetParam();
  // The cases cover identity, uneven upscale and downscale on each axis, and a 5x3 source in which
  // most taps land on clamped edges.
  for (const SizeCase c : {SizeCase{16, 8, 16, 8}, SizeCase{20, 10, 37, 11}, SizeCase{64, 48, 17, 9},
                           SizeCase{5, 3, 130, 70}, SizeCase{33, 17, 33, 40}}) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Source s{c.sw, c.sh, Pattern(size_t(c.sw) * c.sh * 4, c.sw)};
    const int tolerance = mode == 0 ? 1 : (mode == 1 ? 1 : 2);
    EXPECT_LE(MaxDifference(Reference(s, c.dw, c.dh, mode), RunResize(s, c.dw, c.dh, mode)), tolerance);
  }
}

// A constant image must stay constant at every destination pixel, edges included, in both
// four-byte orders. Weights that do not sum to one, or edge taps read from outside the image,
// would change some pixels.
TEST_P(ResizeModes, UniformImagesStayUniformOverTheWholeDestination) {
  const Source s{9, 7, {}};
  Source uniform = s;
  for (int i = 0; i < 9 * 7; ++i) uniform.px.insert(uniform.px.end(), {10, 200, 255, 0});
  for (int format : {pixel_format_bgra32, pixel_format_rgba32}) {
    const Pixels out = RunResize(uniform, 35, 13, GetParam(), format);
    for (size_t i = 0; i < out.size(); i += 4)
      ASSERT_EQ((Pixels{10, 200, 255, 0}), Pixels(out.begin() + i, out.begin() + i + 4)) << "pixel " << i / 4;
  }
}

// Given a one-stream set, the resize must print the set's stream-0 line to standard output. It
// must also produce the same bytes as the call made without a set.
TEST_P(ResizeModes, RunsOnStreamZeroOfASetAndPrintsItsLine) {
  const Source s{8, 8, Pattern(8 * 8 * 4, 2)};
  StreamSet set(1);
  char line[128];
  // The expected line is built from the same two pointers, in the same %p form, that the library
  // prints.
  std::snprintf(line, sizeof line, "cudaStream_t.this:%p.%p\n", static_cast<void*>(set.get()),
                VornEvent_CudaStream(set.get(), 0));
  StdoutCapture out;
  const Pixels with_set = RunResize(s, 4, 4, GetParam(), pixel_format_bgra32, set.get());
  EXPECT_NE(std::string::npos, out.Take().find(line));
  EXPECT_EQ(RunResize(s, 4, 4, GetParam()), with_set);
}

// The generated names make failures read as Bilinear, Bicubic or FastBicubic instead of 0, 1 or 2.
INSTANTIATE_TEST_SUITE_P(Modes, ResizeModes, ::testing::Values(0, 1, 2), [](const auto& info) {
  return std::string(info.param == 0 ? "Bilinear" : info.param == 1 ? "Bicubic" : "FastBicubic");
});

// 2:1 bilinear samples between each pixel pair and rounds their mean.
TEST(Resize, HalvingAveragesPixelPairsAndRounds) {
  // The first byte alternates 0 and 255 along each row, the second is 10x, and the third and
  // fourth are the constants 7 and 8.
  Source s{8, 2, {}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) s.px.insert(s.px.end(), {uint8_t(x % 2 ? 255 : 0), uint8_t(x * 10), 7, 8});
  // Going from 8 to 4 columns puts each sample at 2x + 0.5, halfway between source pixels 2x and
  // 2x + 1. Going from 2 rows to 1 puts it at 0.5, between two identical rows, so only the column
  // pair counts.
  const Pixels out = RunResize(s, 4, 1, 0);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(128, out[x * 4]) << x;                      // (0 + 255) / 2 = 127.5
    EXPECT_EQ(uint8_t(20 * x + 5), out[x * 4 + 1]) << x;  // mean of 20x and 20x + 10
    EXPECT_EQ(7, out[x * 4 + 2]);
  }
  EXPECT_EQ(s.px, RunResize(s, 8, 2, 0)) << "same size is an exact copy";
}

TEST(Resize, RowPaddingPastTheWidthIsLeftAlone) {
  // 37 four-byte pixels fill 148 bytes, so any bytes from 148 up to the pitch are row padding.
  Image src(memory_kind_device, pixel_format_bgra32, 4, 4), dst(memory_kind_device, pixel_format_bgra32, 37, 3);
  const uint32_t pitch = dst->line_size[0];
  // Whole rows, padding included, are prefilled with 0xcd so that any write past byte 148 would
  // show.
  WritePlane(*dst, 0, pitch, 3, Pixels(size_t(pitch) * 3, 0xcd));
  ASSERT_EQ(0, VornImage_Resize(dst.get(), src.get(), 2, nullptr));
  const Pixels rows = ReadPlane(*dst, 0, pitch, 3);
  for (int r = 0; r < 3; ++r)
    for (uint32_t b = 37 * 4; b < pitch; ++b) ASSERT_EQ(0xcd, rows[r * pitch + b]) << "row " << r << " byte " << b;
}

TEST(Resize, RefusesWhatItCannotResize) {
  Image src(memory_kind_device, pixel_format_bgra32, 8, 8), dst(memory_kind_device, pixel_format_bgra32, 4, 4);
  EXPECT_EQ(-1, VornImage_Resize(dst.get(), src.get(), 3, nullptr));
  EXPECT_EQ(-1, VornImage_Resize(dst.get(), src.get(), -1, nullptr));
  Image planar(memory_kind_device, pixel_format_yuv420, 4, 4);
  for (int mode : {0, 1, 2}) {
    EXPECT_LT(VornImage_Resize(planar.get(), src.get(), mode, nullptr), 0) << "planar destination, mode " << mode;
    EXPECT_LT(VornImage_Resize(dst.get(), planar.get(), mode, nullptr), 0) << "planar source, mode " << mode;
  }
  Image rgb(memory_kind_device, pixel_format_rgb24, 8, 8);
  WritePlane(*dst, 0, 16, 4, Pixels(64, 0x11));
  // The 0x11 prefill over 4 rows of 16 bytes, read back unchanged, shows that the accepted rgb24
  // call did not touch the destination.
  EXPECT_EQ(0, VornImage_Resize(dst.get(), rgb.get(), 0, nullptr)) << "not a bilinear source: nothing to do";
  EXPECT_EQ(Pixels(64, 0x11), ReadPlane(*dst, 0, 16, 4));
  EXPECT_LT(VornImage_Resize(rgb.get(), src.get(), 0, nullptr), 0) << "four-byte pixels into three-byte rows";
  Image host(memory_kind_host, pixel_format_bgra32, 4, 4);
  EXPECT_LT(VornImage_Resize(host.get(), src.get(), 0, nullptr), 0);
  // A zero-size destination and a null destination are refused, checked here in mode 1.
  Image empty(memory_kind_device, pixel_format_bgra32, 0, 0);
  EXPECT_LT(VornImage_Resize(empty.get(), src.get(), 1, nullptr), 0);
  EXPECT_LT(VornImage_Resize(nullptr, src.get(), 1, nullptr), 0);
}

}  // namespace
}  // namespace vorn::cs::test
