// 8x8 DCT and quantisation of 16-bit planar images, alone and after a conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend.h"
#include "conversion_reference.h"
#include "image_layout.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// ---- 16-bit planes ----

struct Samples {
  // Width and height are in samples, not bytes, and v holds the samples row-major.
  uint32_t w = 0, h = 0;
  std::vector<int16_t> v;
  // The size_t keeps y * w from overflowing 32 bits.
  int16_t& at(uint32_t x, uint32_t y) { return v[size_t{y} * w + x]; }
  int16_t at(uint32_t x, uint32_t y) const { return v[size_t{y} * w + x]; }
};

// Returns a zero-filled buffer the size of one plane's pixels. Each row has row_bytes / 2 samples,
// since a sample is two bytes, and the row count comes from LayoutOf.
Samples PlaneSize(const vornImage& img, int plane) {
  const ImageLayout l = LayoutOf(img.pixel_format, img.width, img.height, false);
  Samples s;
  s.w = static_cast<uint32_t>(l.plane[plane].row_bytes / 2);
  s.h = static_cast<uint32_t>(l.plane[plane].rows);
  s.v.assign(size_t{s.w} * s.h, 0);
  return s;
}

// The plane's bytes are copied straight into int16_t, so samples take the host's byte order.
Samples Read(const vornImage& img, int plane) {
  Samples s = PlaneSize(img, plane);
  const auto bytes = ReadPlane(img, plane, s.w * 2, s.h);
  std::memcpy(s.v.data(), bytes.data(), bytes.size());
  return s;
}

void Write(vornImage& img, int plane, const Samples& s) {
  std::vector<uint8_t> bytes(s.v.size() * 2);
  std::memcpy(bytes.data(), s.v.data(), bytes.size());
  WritePlane(img, plane, s.w * 2, s.h, bytes);
}

// 8 times the orthonormal 2-D DCT of one level-shifted block, in double precision.
double ExactDct(const Samples& s, uint32_t bx, uint32_t by, int u, int v) {
  const double pi = std::acos(-1.0);
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sum += (s.at(bx + x, by + y) - 128) * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
  const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
  return 2 * cu * cv * sum;
}

// Blocks of every kind side by side: random, horizontal and vertical ramps,
// flat, and the hardest checkerboard of 0 and 255.
Samples BlockMix(Samples s, uint32_t seed) {
  const auto noise = Pattern(s.v.size(), seed);
  for (uint32_t y = 0; y < s.h; ++y)
    for (uint32_t x = 0; x < s.w; ++x) {
      // The block kind steps by one per block column and by three per block row, mod 5, so
      // neighbours differ in both directions. Block (0,0) is noise, (1,0) a horizontal ramp and
      // (0,1) flat.
      const uint32_t kind = (x / 8 + 3 * (y / 8)) % 5;
      int v = 0;
      switch (kind) {
        case 0: v = noise[size_t{y} * s.w + x]; break;
        // Both ramps stay within 0..255: this one runs 0..252, and the next runs from 255 down to
        // 38.
        case 1: v = (x % 8) * 36; break;
        case 2: v = 255 - (y % 8) * 30 - (x % 8); break;
        // The flat level changes with the block column, so neighbouring flat blocks differ.
        case 3: v = 77 + (x / 8) % 100; break;
        default: v = (x + y) % 2 ? 255 : 0; break;
      }
      s.at(x, y) = static_cast<int16_t>(v);
    }
  return s;
}

// tiles_w and tiles_h count 32 x 32 tiles. Coefficient (u, v) of the block at (bx, by) is read
// from (bx + u, by + v), so each transformed block sits where its samples were.
void ExpectNearExactDct(const Samples& in, const Samples& out, uint32_t tiles_w, uint32_t tiles_h) {
  int worst = 0;
  for (uint32_t by = 0; by < tiles_h * 32; by += 8)
    for (uint32_t bx = 0; bx < tiles_w * 32; bx += 8)
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double exact = ExactDct(in, bx, by, u, v);
          // worst rounds each error up to a whole number (1.3 -> 2), repeating the per-coefficient
          // bound in integers.
          const int diff = static_cast<int>(std::lround(std::fabs(out.at(bx + u, by + v) - exact) + 0.4999));
          worst = std::max(worst, diff);
          ASSERT_LE(std::fabs(out.at(bx + u, by + v) - exact), 2.0)
              << "block (" << bx << "," << by << ") coefficient (" << u << "," << v << ")";
        }
  EXPECT_LE(worst, 2);
}

using DctFn = int (*)(vornImage*, const vornImage*, VornEvent*);

struct DctForm {
  const char* name;
  DctFn fn;
  bool async;
};

// These wrappers give all six forms one signature. Handle forms get a null handle, and sync forms
// ignore the set.
int HandleSync(vornImage* d, const vornImage* s, VornEvent*) { return VornDCT_Dct8x8(nullptr, d, s); }
int HandleAsync(vornImage* d, const vornImage* s, VornEvent* set) { return VornDCT_Dct8x8Async(nullptr, d, s, set); }
int Sync420(vornImage* d, const vornImage* s, VornEvent*) { return VornDCT_Dct8x8_d_yuv420short(d, s); }
int Sync422(vornImage* d, const vornImage* s, VornEvent*) { return VornDCT_Dct8x8_d_yuv422short(d, s); }

class Dct : public ::testing::TestWithParam<DctForm> {};

// Every whole tile of every plane within +-2 of the exact transform, through
// a set or not.
TEST_P(Dct, StaysWithinTwoOfTheExactTransform) {
  // The 4:2:2 forms are told apart by comparing the function pointer.
  const bool is422 = GetParam().fn == Sync422 || GetParam().fn == VornDCT_Dct8x8Async_d_yuv422short;
  const int format = is422 ? pixel_format_yuv422short : pixel_format_yuv420short;
  // At 64 x 64, luma is 2 x 2 tiles. 4:2:0 chroma (32 x 32) is one tile, and 4:2:2 chroma (32 x
  // 64) is one by two, matching the tile counts checked below.
  Image src(memory_kind_device, format, 64, 64), dst(memory_kind_device, format, 64, 64);
  Samples in[3];
  for (int i = 0; i < 3; ++i) {
    in[i] = BlockMix(PlaneSize(*src, i), 11 + i);
    Write(*src, i, in[i]);
  }
  StreamSet set(3);
  // Anything printed during the call is captured, then dropped by Take.
  StdoutCapture quiet;
  ASSERT_EQ(0, GetParam().fn(dst.get(), src.get(), GetParam().async ? set.get() : nullptr));
  // Waiting on the set before reading back makes the async forms' results complete. The sync forms
  // are given no set.
  VornEvent_Synchronize(set.get(), -1);
  quiet.Take();
  ExpectNearExactDct(in[0], Read(*dst, 0), 2, 2);
  ExpectNearExactDct(in[1], Read(*dst, 1), 1, is422 ? 2 : 1);
  ExpectNearExactDct(in[2], Read(*dst, 2), 1, is422 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, Dct,
                         ::testing::Values(DctForm{"Handle", HandleSync, false},
                                           DctForm{"HandleAsync", HandleAsync, true},
                                           DctForm{"Yuv420", Sync420, false},
                                           DctForm{"Yuv420Async", VornDCT_Dct8x8Async_d_yuv420short, true},
                                           DctForm{"Yuv422", Sync422, false},
                                           DctForm{"Yuv422Async", VornDCT_Dct8x8Async_d_yuv422short, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The integer transform written out with 64-bit sums: level shift kept to 16 bits,
// columns (x4 or descale by 2^11), then rows (descale by 2^2 or 2^15), each pass
// kept to 16 bits.
void RefFdct8(const int64_t x[8], int64_t s[8]) {
  const int64_t t0 = x[0] + x[7], t7 = x[0] - x[7], t1 = x[1] + x[6], t6 = x[1] - x[6];
  const int64_t t2 = x[2] + x[5], t5 = x[2] - x[5], t3 = x[3] + x[4], t4 = x[3] - x[4];
  const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  s[0] = t10 + t11;
  s[4] = t10 - t11;
  const int64_t z = (t12 + t13) * 4433;
  s[2] = z + 6270 * t13;
  s[6] = z - 15137 * t12;
  const int64_t z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7, z5 = 9633 * (z3 + z4);
  const int64_t z1p = -7373 * z1, z2p = -20995 * z2, z3p = -16069 * z3 + z5, z4p = -3196 * z4 + z5;
  s[7] = 2446 * t4 + z1p + z3p;
  s[5] = 16819 * t5 + z2p + z4p;
  s[3] = 25172 * t6 + z2p + z3p;
  s[1] = 12299 * t7 + z1p + z4p;
}

// Runs a column pass, then a row pass. m[k][col] stores a column's outputs down the rows, so out
// ends up indexed [v][u]. For a flat block of 136, each column gives s[0] = 8 x 8 = 64, stored x 4
// as 256. The row pass then gives s[0] = 8 x 256 = 2048 and (2048 + 2) >> 2 = 512, with every
// other coefficient 0.
void RefIntegerDct(const Samples& in, uint32_t bx, uint32_t by, int16_t out[8][8]) {
  int16_t m[8][8];
  for (int col = 0; col < 8; ++col) {
    int64_t x[8], s[8];
    // The int16_t cast wraps like 16-bit arithmetic, so -32768 - 128 becomes 32640.
    for (int k = 0; k < 8; ++k) x[k] = static_cast<int16_t>(in.at(bx + col, by + k) - 128);
    RefFdct8(x, s);
    // Adding 1024, half of 2^11, makes the shift round to nearest.
    for (int k = 0; k < 8; ++k) m[k][col] = static_cast<int16_t>((k == 0 || k == 4) ? s[k] * 4 : (s[k] + 1024) >> 11);
  }
  for (int row = 0; row < 8; ++row) {
    int64_t x[8], s[8];
    for (int k = 0; k < 8; ++k) x[k] = m[row][k];
    RefFdct8(x, s);
    for (int k = 0; k < 8; ++k)
      out[row][k] = static_cast<int16_t>((k == 0 || k == 4) ? (s[k] + 2) >> 2 : (s[k] + 16384) >> 15);
  }
}

// Samples over the whole 16-bit range, extremes included: every intermediate sum
// overflows 32 bits somewhere, and each coefficient is still the formula's to the bit.
TEST(DctValues, FullRangeSamplesFollowTheIntegerFormulaExactly) {
  // Only luma is compared. The chroma planes are zero-filled just so they hold defined values.
  Image src(memory_kind_device, pixel_format_yuv420short, 64, 64), dst(memory_kind_device, pixel_format_yuv420short, 64, 64);
  Samples in = PlaneSize(*src, 0);
  const auto noise = Pattern(in.v.size() * 2, 5);
  for (size_t i = 0; i < in.v.size(); ++i) {
    // Rows are 64 samples, so pick is the row number mod 4. The first two of every four rows hold
    // alternating or mostly -32768 extremes, and the other two hold random 16-bit values.
    const int pick = (i / 64) % 4;  // whole blocks of extremes, of noise and mixed
    // Two pattern bytes, low byte first, make one random sample.
    const int16_t wide = static_cast<int16_t>(noise[2 * i] | (noise[2 * i + 1] << 8));
    in.v[i] = pick == 0 ? (i % 2 ? 32767 : -32768) : pick == 1 ? (i % 3 ? -32768 : 32767) : wide;
  }
  Write(*src, 0, in);
  for (int i = 1; i < 3; ++i) Write(*src, i, PlaneSize(*src, i));
  ASSERT_EQ(0, VornDCT_Dct8x8_d_yuv420short(dst.get(), src.get()));
  const Samples out = Read(*dst, 0);
  for (uint32_t by = 0; by < 64; by += 8)
    for (uint32_t bx = 0; bx < 64; bx += 8) {
      int16_t want[8][8];
      RefIntegerDct(in, bx, by, want);
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
          ASSERT_EQ(want[v][u], out.at(bx + u, by + v)) << "block (" << bx << "," << by << ") (" << u << "," << v << ")";
    }
}

// Level 128 shifts to zero, so every coefficient is 0. Level 136 gives a DC of 512 at each block's
// top-left and 0 elsewhere. Passing the same image as source and destination covers the in-place
// call.
TEST(DctValues, FlatBlocksGiveOnlyTheirDcTerm) {
  for (int level : {128, 136}) {
    Image img(memory_kind_device, pixel_format_yuv420short, 32, 32);
    Samples s = PlaneSize(*img, 0);
    std::fill(s.v.begin(), s.v.end(), static_cast<int16_t>(level));
    Write(*img, 0, s);
    ASSERT_EQ(0, VornDCT_Dct8x8_d_yuv420short(img.get(), img.get())) << "in place";
    const Samples out = Read(*img, 0);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x)
        ASSERT_EQ(x % 8 == 0 && y % 8 == 0 ? (level - 128) * 64 : 0, out.at(x, y)) << x << "," << y;
  }
}

// Only whole 32 x 32 tiles change: 80 x 40 transforms 64 x 32 of luma and,
// with 20 chroma rows, no chroma at all.
TEST(DctValues, PartialTilesStayAsTheyWere) {
  // At 80 x 40, luma holds two whole tiles side by side (64 x 32), and 4:2:0 chroma (40 x 20)
  // holds none.
  Image src(memory_kind_device, pixel_format_yuv420short, 80, 40), dst(memory_kind_device, pixel_format_yuv420short, 80, 40);
  Samples before[3];
  for (int i = 0; i < 3; ++i) {
    Samples in = BlockMix(PlaneSize(*src, i), 3);
    Write(*src, i, in);
    before[i] = PlaneSize(*dst, i);
    // The destination is pre-filled with -1000 - k % 7, so untouched samples can be told from
    // written ones.
    for (size_t k = 0; k < before[i].v.size(); ++k) before[i].v[k] = static_cast<int16_t>(-1000 - k % 7);
    Write(*dst, i, before[i]);
  }
  ASSERT_EQ(0, VornDCT_Dct8x8_d_yuv420short(dst.get(), src.get()));
  const Samples luma = Read(*dst, 0);
  for (uint32_t y = 0; y < luma.h; ++y)
    for (uint32_t x = 0; x < luma.w; ++x)
      if (x >= 64 || y >= 32) {
        ASSERT_EQ(before[0].at(x, y), luma.at(x, y)) << x << "," << y;
      }
  // This confirms the whole tile was transformed, so the unchanged checks above are not passing on
  // a call that did nothing.
  EXPECT_NE(before[0].at(0, 0), luma.at(0, 0));
  EXPECT_EQ(before[1].v, Read(*dst, 1).v);
  EXPECT_EQ(before[2].v, Read(*dst, 2).v);
}

// The handle forms refuse a byte yuv420 source. The yuv420short form refuses a host image on
// either side and a null destination. Each returns -1 and leaves the device image as it was.
TEST(DctValues, WrongFormatsAndHostImagesAreRefused) {
  Image bytes(memory_kind_device, pixel_format_yuv420, 64, 64), shorts(memory_kind_device, pixel_format_yuv420short, 64, 64),
      host(memory_kind_host, pixel_format_yuv420short, 64, 64);
  const Samples before = Read(*shorts, 0);
  EXPECT_EQ(-1, VornDCT_Dct8x8(nullptr, shorts.get(), bytes.get()));
  EXPECT_EQ(-1, VornDCT_Dct8x8Async(nullptr, shorts.get(), bytes.get(), nullptr));
  EXPECT_EQ(-1, VornDCT_Dct8x8_d_yuv420short(shorts.get(), host.get()));
  EXPECT_EQ(-1, VornDCT_Dct8x8_d_yuv420short(host.get(), shorts.get()));
  EXPECT_EQ(-1, VornDCT_Dct8x8_d_yuv420short(nullptr, shorts.get()));
  EXPECT_EQ(before.v, Read(*shorts, 0).v);
  void* handle = VornDCT_Create();
  EXPECT_NE(nullptr, handle);
  EXPECT_EQ(0, VornDCT_Destroy(handle));
  EXPECT_EQ(0, VornDCT_Destroy(nullptr));
}

// ---- quantisation ----

std::vector<short> Table(short value) { return std::vector<short>(64, value); }

// The integer formula: half and reciprocal kept in 16 bits, then
// ((|v| + half) * reciprocal) >> 16 with the sign of v; a divisor of 1 passes
// the coefficient through.
int16_t RefQuantize(int16_t v, short q) {
  if (q == 1) return v;
  const int half = q >> 1;
  const int reciprocal = static_cast<int>(static_cast<int64_t>(1.0 / static_cast<double>(static_cast<float>(q)) * 65536.0 + 0.5) & 0xffff);
  const int a = std::abs(static_cast<int>(v));
  const int m = static_cast<int>((static_cast<int64_t>(a + half) * reciprocal) >> 16);
  return static_cast<int16_t>(v < 0 ? -m : m);
}

// The source's 8x8 blocks of block row r, left to right, 64 coefficients each.
int16_t McuAt(const Samples& src, uint32_t r, uint32_t position) {
  const uint32_t block = position / 64, k = position % 64;
  return src.at(block * 8 + k % 8, r * 8 + k / 8);
}

// The destination is always yuv420short of 8w x h/8. Each block row of w/8 blocks x 64
// coefficients becomes one destination row of 8w samples.
struct QuantFixture {
  Image src, dst;
  QuantFixture(int format, int w, int h)
      : src(memory_kind_device, format, w, h), dst(memory_kind_device, pixel_format_yuv420short, 8 * w, h / 8) {}
};

// Uploads t0 at index 0 and t12 at indexes 1 and 2, with no set. OR-ing the codes leaves 0 only if
// all three uploads succeed.
int UploadAll(const std::vector<short>& t0, const std::vector<short>& t12) {
  int rc = VornQuant_SetQuantizationFactor_8x8_short(t0.data(), nullptr, 0);
  rc |= VornQuant_SetQuantizationFactor_8x8_short(t12.data(), nullptr, 1);
  rc |= VornQuant_SetQuantizationFactor_8x8_short(t12.data(), nullptr, 2);
  return rc;
}

// Known values, then random coefficients over the whole 16-bit range against
// the formula, on every plane with its table.
TEST(Quantization, FollowsTheIntegerFormulaExactly) {
  // At 64 x 16, luma has two block rows of two 32-wide strips, and each chroma plane (32 x 8) is a
  // single strip and block row.
  QuantFixture f(pixel_format_yuv420short, 64, 16);
  std::vector<short> luma(64), chroma(64);
  const short divisors[] = {1, 2, 3, 7, 16, 99, 255, 1000, 32767};
  for (int k = 0; k < 64; ++k) {
    // Luma divisors cycle through nine values from 1 to 32767, and chroma divisors run 1..300.
    luma[k] = divisors[k % 9];
    chroma[k] = static_cast<short>(1 + (k * 37) % 300);
  }
  ASSERT_EQ(0, UploadAll(luma, chroma));
  Samples in[3];
  for (int i = 0; i < 3; ++i) {
    in[i] = PlaneSize(*f.src, i);
    const auto noise = Pattern(in[i].v.size() * 2, 40 + i);
    // Raw noise bytes reinterpreted as int16_t cover the whole 16-bit range.
    std::memcpy(in[i].v.data(), noise.data(), in[i].v.size() * 2);
    Write(*f.src, i, in[i]);
  }
  // Block 4 of luma (the first of the second strip), row 0: divisor-16 values below.
  const int16_t known[] = {-100, 100, 0, -1, 32767, -32768};
  // Samples (32..37, 0) are row 0 of block 4, so they land at positions 256..261 of output row 0.
  // The first pass quantises them with luma[0..5], the second with 16.
  for (int k = 0; k < 6; ++k) in[0].at(32 + k, 0) = known[k];
  Write(*f.src, 0, in[0]);
  ASSERT_EQ(0, VornQuant_QuantizationMCU_yuv420short(f.dst.get(), f.src.get()));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(::testing::Message() << "plane " << i);
    const Samples out = Read(*f.dst, i);
    const std::vector<short>& table = i == 0 ? luma : chroma;
    // Each 32-wide strip is four blocks, or 256 positions, and each block row becomes one output
    // row.
    const uint32_t strips = in[i].w / 32, rows = in[i].h / 8;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t p = 0; p < strips * 256; ++p) {
        const int16_t v = McuAt(in[i], r, p);
        ASSERT_EQ(RefQuantize(v, table[p % 64]), out.at(p, r)) << "row " << r << " position " << p << " value " << v;
      }
  }
  // Divisor 16 gives the pair {8, 4096}: -100 -> -6, 100 -> 6, 32767 -> 2048.
  ASSERT_EQ(0, UploadAll(Table(16), Table(16)));
  ASSERT_EQ(0, VornQuant_QuantizationMCU_yuv420short(f.dst.get(), f.src.get()));
  const Samples out = Read(*f.dst, 0);
  const int16_t expected[] = {-6, 6, 0, 0, 2048, -2048};
  // With divisor 16, -1 gives (1 + 8) x 4096 >> 16 = 0. -32768 gives (32776 x 4096) >> 16 = 2048,
  // which is then negated.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(expected[k], out.at(256 + k, 0)) << known[k];
}

// Coefficients coded by their position, passed through by tables of 1, come
// out block by block in row-major order, four blocks a strip; 4:2:2 chroma
// keeps the full height.
TEST(Quantization, WritesTheMcuLayout) {
  for (int format : {pixel_format_yuv420short, pixel_format_yuv422short}) {
    SCOPED_TRACE(format);
    // With tables of 1 the output is just the input reordered, so each value's position code shows
    // where it went.
    QuantFixture f(format, 64, 32);
    ASSERT_EQ(0, UploadAll(Table(1), Table(1)));
    Samples in[3];
    for (int i = 0; i < 3; ++i) {
      in[i] = PlaneSize(*f.src, i);
      for (uint32_t y = 0; y < in[i].h; ++y)
        for (uint32_t x = 0; x < in[i].w; ++x) in[i].at(x, y) = static_cast<int16_t>(-(y * 64 + x) - 1000 * i);
      Write(*f.src, i, in[i]);
    }
    // The destination's chroma planes hold 4:2:0 rows only: 4:2:2 needs one
    // of twice the height.
    Image tall(memory_kind_device, pixel_format_yuv422short, 8 * 64, 32 / 8);
    vornImage* dst = format == pixel_format_yuv422short ? tall.get() : f.dst.get();
    StreamSet set(3);
    StdoutCapture quiet;
    ASSERT_EQ(0, VornQuant_QuantizationAsync(nullptr, dst, f.src.get(), set.get()));
    VornEvent_Synchronize(set.get(), -1);
    quiet.Take();
    for (int i = 0; i < 3; ++i) {
      const Samples out = Read(*dst, i);
      for (uint32_t r = 0; r < in[i].h / 8; ++r)
        for (uint32_t p = 0; p < in[i].w / 32 * 256; ++p)
          ASSERT_EQ(McuAt(in[i], r, p), out.at(p, r)) << "plane " << i << " row " << r << " position " << p;
    }
  }
}

// The source is a single block row of four blocks, all 100. All 256 outputs must come out as 6,
// 100 quantised by 16, after five refused uploads. A zero or negative entry, index 4 or -1, and a
// null table each fail without replacing table 0.
TEST(Quantization, RefusesBadTablesAndKeepsThePreviousOne) {
  QuantFixture f(pixel_format_yuv420short, 32, 8);
  ASSERT_EQ(0, UploadAll(Table(16), Table(16)));
  Samples in = PlaneSize(*f.src, 0);
  std::fill(in.v.begin(), in.v.end(), static_cast<int16_t>(100));
  Write(*f.src, 0, in);
  std::vector<short> with_zero = Table(16), negative = Table(16);
  with_zero[9] = 0;
  negative[3] = -4;
  EXPECT_EQ(-1, VornQuant_SetQuantizationFactor_8x8_short(with_zero.data(), nullptr, 0));
  EXPECT_EQ(-1, VornQuant_SetQuantizationFactor_8x8_short(negative.data(), nullptr, 0));
  EXPECT_EQ(-1, VornQuant_SetQuantizationFactor_8x8_short(Table(8).data(), nullptr, 4));
  EXPECT_EQ(-1, VornQuant_SetQuantizationFactor_8x8_short(Table(8).data(), nullptr, -1));
  EXPECT_EQ(-1, VornQuant_SetQuantizationFactor_8x8_short(nullptr, nullptr, 0));
  ASSERT_EQ(0, VornQuant_QuantizationMCU_yuv420short(f.dst.get(), f.src.get()));
  const Samples out = Read(*f.dst, 0);
  for (uint32_t p = 0; p < 256; ++p) ASSERT_EQ(6, out.at(p, 0)) << p;

  // The handle forms test the format; the MCU forms and every form need device images.
  Image bytes(memory_kind_device, pixel_format_yuv420, 32, 8), host(memory_kind_host, pixel_format_yuv420short, 32, 8);
  EXPECT_EQ(-1, VornQuant_Quantization(nullptr, f.dst.get(), bytes.get()));
  EXPECT_EQ(-1, VornQuant_QuantizationMCU_yuv420short(f.dst.get(), host.get()));
  // A destination with fewer rows than the source has block rows.
  Image two_rows(memory_kind_device, pixel_format_yuv420short, 32, 16), small(memory_kind_device, pixel_format_yuv420short, 256, 1);
  // two_rows has 16 / 8 = 2 block rows, but small has only 1 destination row.
  EXPECT_EQ(-1, VornQuant_QuantizationMCU_yuv420short(small.get(), two_rows.get()));
}

// An upload with a set prints one line naming the set and the stream of the given index, each
// formatted with %p. The expected line is built the same way.
TEST(Quantization, UploadPrintsTheStreamLineOfItsIndex) {
  StreamSet set(3);
  char line[128];
  std::snprintf(line, sizeof line, "cudaStream_t.this:%p.%p\n", static_cast<void*>(set.get()),
                VornEvent_CudaStream(set.get(), 2));
  StdoutCapture out;
  ASSERT_EQ(0, VornQuant_SetQuantizationFactor_8x8_short(Table(3).data(), set.get(), 2));
  EXPECT_EQ(line, out.Take());
}

// Runs in a fresh process, where no table has been uploaded yet.
TEST(QuantizationDeathTest, ATableNeverUploadedIsNotRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QuantFixture f(pixel_format_yuv420short, 32, 8);
        const int before = VornQuant_QuantizationMCU_yuv420short(f.dst.get(), f.src.get());
        VornQuant_SetQuantizationFactor_8x8_short(Table(2).data(), nullptr, 0);
        const int partly = VornQuant_QuantizationMCU_yuv420short(f.dst.get(), f.src.get());
        std::exit(before == -1 && partly == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Create succeeds with a 64-entry table and returns null for a null one. Destroy accepts null
  // and returns 0.
  void* q = VornQuant_Create(1, Table(5).data(), 64, 2, 3, 4);
  EXPECT_NE(nullptr, q);
  EXPECT_EQ(0, VornQuant_Destroy(q));
  EXPECT_EQ(nullptr, VornQuant_Create(1, nullptr, 64, 2, 3, 4));
  EXPECT_EQ(0, VornQuant_Destroy(nullptr));
}

// ---- the whole JPEG road ----

// Host rgb24 through a converter into a device yuv420short image, DCT in place,
// quantisation with JPEG-like tables: within one step of quantising the exact
// transform of the reference conversion. 64 x 64 gives every plane whole tiles.
TEST(JpegChain, ConversionDctAndQuantisationAgreeWithTheReference) {
  constexpr int w = 64, h = 64;
  Image rgb(memory_kind_host, pixel_format_rgb24, w, h), yuv(memory_kind_device, pixel_format_yuv420short, w, h),
      mcu(memory_kind_device, pixel_format_yuv420short, 8 * w, h / 8);
  // Red is a horizontal ramp, green a vertical ramp plus an 8-pixel sawtooth, and blue is x * y
  // mod 256, so the channels vary differently inside blocks.
  std::vector<uint8_t> pixels(w * 3 * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      pixels[(y * w + x) * 3 + 0] = static_cast<uint8_t>(x * 4);
      pixels[(y * w + x) * 3 + 1] = static_cast<uint8_t>(y * 4 + (x % 8) * 3);
      pixels[(y * w + x) * 3 + 2] = static_cast<uint8_t>((x * y) % 256);
    }
  WritePlane(*rgb, 0, w * 3, h, pixels);
  ColorConverter* cs = VornCS_Create(pixel_format_rgb24, pixel_format_yuv420short, w, h);
  ASSERT_NE(nullptr, cs);
  ASSERT_EQ(0, VornCS_Convert(cs, yuv.get(), rgb.get()));
  VornCS_Destroy(cs);
  // The DCT runs in place, overwriting the converted samples with their coefficients.
  ASSERT_EQ(0, VornDCT_Dct8x8_d_yuv420short(yuv.get(), yuv.get()));
  std::vector<short> luma(64), chroma(64);
  for (int k = 0; k < 64; ++k) {
    // Divisors grow with k % 8 + k / 8, from 10 to 94 for luma and from 17 to 143 for chroma.
    luma[k] = static_cast<short>(10 + (k % 8 + k / 8) * 6);
    chroma[k] = static_cast<short>(17 + (k % 8 + k / 8) * 9);
  }
  ASSERT_EQ(0, UploadAll(luma, chroma));
  ASSERT_EQ(0, VornQuant_QuantizationMCU_yuv420short(mcu.get(), yuv.get()));

  // The reference converts the same host pixels. Its planes are 2 bytes per sample: luma 128 x 64
  // bytes, chroma 64 x 32.
  RefImage in{pixel_format_rgb24, w, h, w, {Plane{pixels, w * 3, h}}};
  RefImage ref{pixel_format_yuv420short, w, h, w, {}};
  for (int i = 0; i < 3; ++i) {
    const uint32_t pw = i == 0 ? w : w / 2, ph = i == 0 ? h : h / 2;
    ref.planes.push_back(Plane{std::vector<uint8_t>(pw * 2 * ph), pw * 2, ph});
  }
  ASSERT_TRUE(RefConvert(in, &ref));
  for (int i = 0; i < 3; ++i) {
    Samples plane = PlaneSize(*yuv, i);
    // The reference plane is copied over the zeros, so the exact transform is taken of the
    // reference conversion, not of the device's.
    std::memcpy(plane.v.data(), ref.planes[i].bytes.data(), ref.planes[i].bytes.size());
    const Samples out = Read(*mcu, i);
    const std::vector<short>& table = i == 0 ? luma : chroma;
    for (uint32_t r = 0; r < plane.h / 8; ++r)
      for (uint32_t p = 0; p < plane.w / 32 * 256; ++p) {
        const uint32_t block = p / 64, k = p % 64;
        // k % 8 is the horizontal frequency u and k / 8 the vertical v, matching McuAt's row-major
        // order within a block.
        const double exact = ExactDct(plane, block * 8, r * 8, static_cast<int>(k % 8), static_cast<int>(k / 8));
        const double q = exact / table[k];
        // The one-step tolerance covers rounding in the integer DCT and the quantiser, as well as
        // any difference between the device conversion and the reference one.
        ASSERT_LE(std::fabs(out.at(p, r) - std::round(q)), 1.0) << "plane " << i << " row " << r << " position " << p;
      }
  }
}

}  // namespace
}  // namespace vorn::cs::test
