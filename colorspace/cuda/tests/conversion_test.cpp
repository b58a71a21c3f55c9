// Format conversions: every accepted pair against the scalar reference, on
// device images and through converters on host images, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backend.h"
#include "conversion_reference.h"
#include "image_layout.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// ---- images as plain buffers ----

// Every byte of every plane: pitch x the rows the allocation reserves.
RefImage Snapshot(const vornImage& img) {
  // Planes span the rows the allocation reserves at width_max, with the image's own pitch, so
  // padding rows and bytes are captured too.
  RefImage r{img.pixel_format, img.width, img.height, img.width_max, {}};
  const ImageLayout l = LayoutOf(img.pixel_format, img.width_max, img.height, true);
  for (int i = 0; i < l.count; ++i) {
    Plane p;
    p.pitch = img.line_size[i];
    p.rows = static_cast<uint32_t>(l.plane[i].rows);
    p.bytes = ReadPlane(img, i, p.pitch, p.rows);
    r.planes.push_back(std::move(p));
  }
  return r;
}

// Writes every captured byte back, padding included.
void Load(vornImage& img, const RefImage& r) {
  for (size_t i = 0; i < r.planes.size(); ++i)
    WritePlane(img, static_cast<int>(i), r.planes[i].pitch, r.planes[i].rows, r.planes[i].bytes);
}

enum class Fill { random, ramp, gray, primaries };

// Fills every byte, padding included, pixel by pixel.
void FillPlanes(RefImage* r, Fill fill, uint32_t seed) {
  const PixelFormatDesc* d = pixel_format_desc(r->format);
  for (size_t i = 0; i < r->planes.size(); ++i) {
    Plane& p = r->planes[i];
    // element_bytes makes px a pixel index and comp the byte within that pixel.
    const uint32_t e = d->planes[i].element_bytes;
    // Seeded per plane, so the planes of one image differ.
    const auto noise = Pattern(p.bytes.size(), seed + static_cast<uint32_t>(i));
    for (uint32_t y = 0; y < p.rows; ++y)
      for (uint32_t x = 0; x < p.pitch; ++x) {
        const uint32_t px = x / e, comp = x % e;
        uint32_t v = 0;
        switch (fill) {
          case Fill::random:
            v = noise[size_t{y} * p.pitch + x];
            break;
          case Fill::ramp:
            // The byte cast wraps the value. Pixel 2, row 1, byte 1 gives 8 + 3 + 85 = 96, and the
            // bytes of one pixel differ by 85.
            v = px * 4 + y * 3 + comp * 85;
            break;
          case Fill::gray:
            v = px * 9 + y * 5;
            break;
          case Fill::primaries:
            // Each 2 x 2 block of pixels picks one of eight on/off channel mixes. Pixel 4, row 2
            // gives (2 + 1) % 8 = 3, so channels 0 and 1 are 255 and channel 2 is 0.
            v = ((px / 2 + y / 2) % 8 >> (comp % 3) & 1) ? 255 : 0;
            break;
        }
        p.at(x, y) = static_cast<uint8_t>(v);
      }
  }
}

// yuva is not allocated by the library: its device and host images are bgra32
// allocations under the yuva code.
class TestImage {
 public:
  // Relabelling a bgra32 allocation as yuva works because both codes store four bytes a pixel in
  // one plane.
  TestImage(int kind, uint32_t format, int w, int h)
      : image_(kind, format == pixel_format_yuva ? static_cast<int>(pixel_format_bgra32) : static_cast<int>(format), w, h) {
    image_->pixel_format = format;
  }
  vornImage* get() { return image_.get(); }
  vornImage& operator*() { return *image_; }

 private:
  Image image_;
};

// ---- the accepted pairs ----

struct PairCase {
  uint32_t src, dst;
};

// Each pair must also be a branch of RefConvert, or the ASSERT_TRUE in CheckConversion fails.
const PairCase kPairs[] = {
    {pixel_format_yuva, pixel_format_nv12},          {pixel_format_yuv422, pixel_format_yuv422short},
    {pixel_format_yuv420, pixel_format_yuv420short}, {pixel_format_yuyv, pixel_format_nv12},
    {pixel_format_rgb24, pixel_format_yuv420},       {pixel_format_rgb24, pixel_format_yuyv},
    {pixel_format_rgb24, pixel_format_uyvy},         {pixel_format_rgb24, pixel_format_rgba32},
    {pixel_format_rgb24, pixel_format_yuv420short},  {pixel_format_rgba32, pixel_format_yuyv},
    {pixel_format_bgra32, pixel_format_yuyv},        {pixel_format_rgba32, pixel_format_uyvy},
    {pixel_format_bgra32, pixel_format_uyvy},        {pixel_format_rgba32, pixel_format_nv12},
    {pixel_format_bgra32, pixel_format_nv12},        {pixel_format_rgba32, pixel_format_rgb24},
    {pixel_format_bgra32, pixel_format_rgb24},
};

struct Size {
  int w, h;
};
// Whole tiles; odd sizes with partial tiles; wider than one 256-pixel tile; a whole
// 128-pixel tile and a partial one in the same rows; one pixel.
constexpr Size kSizes[] = {{128, 32}, {67, 19}, {258, 17}, {196, 18}, {1, 1}};
constexpr Fill kFills[] = {Fill::random, Fill::ramp, Fill::gray, Fill::primaries};

enum class Road { device, converter };

// Converts a filled source into a sentinel-filled destination on one road and
// compares every byte of the destination with the reference.
void CheckConversion(const PairCase& pair, Size size, Fill fill, Road road, bool with_set) {
  SCOPED_TRACE(::testing::Message() << pixel_format_name(pair.src) << " -> " << pixel_format_name(pair.dst) << " "
                                    << size.w << "x" << size.h << " fill " << static_cast<int>(fill) << " road "
                                    << static_cast<int>(road) << " set " << with_set);
  // The converter road uses host images, so it exercises the staging copies as well as the
  // kernels.
  const int kind = road == Road::device ? memory_kind_device : memory_kind_host;
  TestImage src(kind, pair.src, size.w, size.h), dst(kind, pair.dst, size.w, size.h);
  RefImage in = Snapshot(*src), out = Snapshot(*dst);
  // For 67 x 19 the seed is 7 * 67 + 19 = 488, so each size gets its own source bytes.
  FillPlanes(&in, fill, 7 * size.w + size.h);
  // The seed is fixed, and every destination byte the reference does not write must still hold its
  // sentinel after the conversion.
  FillPlanes(&out, Fill::random, 991);  // sentinels
  Load(*src, in);
  Load(*dst, out);
  RefImage expected = out;
  // The reference bounds some widths by width_max / 64 * 64. For width 67 this is 128, so
  // RgbToNv12 covers min(128, 68) = 68 columns.
  expected.width_max = (size.w + 63) / 64 * 64;  // the device image the kernel writes
  ASSERT_TRUE(RefConvert(in, &expected));

  // Made even when unused. The stream lines printed by SetStream and Synchronize go to quiet until
  // Take.
  StreamSet set(3);
  VornEvent* s = with_set ? set.get() : nullptr;
  StdoutCapture quiet;
  if (road == Road::device) {
    ASSERT_EQ(0, s ? VornCS_ConvertImgAsync(dst.get(), src.get(), s) : VornCS_ConvertImg(dst.get(), src.get()));
  } else {
    ColorConverter* cs = VornCS_Create(pair.src, pair.dst, size.w, size.h);
    ASSERT_NE(nullptr, cs);
    ASSERT_EQ(0, s ? VornCS_ConvertAsync(cs, dst.get(), src.get(), s) : VornCS_Convert(cs, dst.get(), src.get()));
    if (s) {
      // The queued conversion may still be running, so all streams are synchronised before the
      // error text is read; 1 means every one succeeded.
      ASSERT_EQ(1, VornEvent_Synchronize(s, -1));
    }
    EXPECT_STREQ("", VornCS_GetErrorString(cs));
    VornCS_Destroy(cs);
  }
  if (s) {
    // On the device road this is the only wait before the snapshot; on the converter road it
    // repeats a finished wait.
    ASSERT_EQ(1, VornEvent_Synchronize(s, -1));
  }
  quiet.Take();
  const RefImage got = Snapshot(*dst);
  // Compares every byte of every plane, padding included. FAIL returns at the first mismatch and
  // reports the sentinel that byte held before.
  for (size_t i = 0; i < got.planes.size(); ++i) {
    const Plane& g = got.planes[i];
    const Plane& e = expected.planes[i];
    for (uint32_t y = 0; y < g.rows; ++y)
      for (uint32_t x = 0; x < g.pitch; ++x)
        if (g.at(x, y) != e.at(x, y)) {
          FAIL() << "plane " << i << " byte " << x << " row " << y << ": got " << int(g.at(x, y)) << " expected "
                 << int(e.at(x, y)) << " (was " << int(out.planes[i].at(x, y)) << ")";
        }
  }
}

class AcceptedPair : public ::testing::TestWithParam<PairCase> {};

// Five sizes, four fills, and runs with and without a set make forty conversions per pair.
TEST_P(AcceptedPair, DeviceImagesMatchTheReference) {
  for (Size size : kSizes)
    for (Fill fill : kFills)
      for (bool with_set : {false, true}) CheckConversion(GetParam(), size, fill, Road::device, with_set);
}

// The library allocates no yuva image, so that pair has no converter.
TEST_P(AcceptedPair, ConvertersOnHostImagesMatchTheReference) {
  // The pair has no converter, so the test only checks that Create refuses it.
  if (GetParam().src == pixel_format_yuva) {
    EXPECT_EQ(nullptr, VornCS_Create(pixel_format_yuva, pixel_format_nv12, 64, 64));
    return;
  }
  for (Size size : kSizes)
    for (Fill fill : kFills)
      for (bool with_set : {false, true}) CheckConversion(GetParam(), size, fill, Road::converter, with_set);
}

// Names each instance after its source and destination format names.
INSTANTIATE_TEST_SUITE_P(Pairs, AcceptedPair, ::testing::ValuesIn(kPairs), [](const auto& info) {
  return std::string(pixel_format_name(info.param.src)) + "_to_" + pixel_format_name(info.param.dst);
});

// ---- known values ----

// One 2 x 2 block of one pixel value at the top left of a whole tile, converted
// on the device; the luma of pixel (0, 0) and the chroma of the block.
struct Vector {
  const char* what;
  uint32_t src, dst;
  uint8_t pixel[4];
  int y, u, v;
};

// Blue rgb24 is stored B first, so 255, 0, 0 reaches RefRgbToYuv as (0, 0, 255): Y 29.07 to 29, U
// 255.5 to 255, V 107.27 to 107. A 64 x 16 image is one whole yuv420 tile, so pixel (0, 0) is
// covered.
TEST(ConversionValues, KnownPixelsGiveKnownValues) {
  const Vector vectors[] = {
      {"black rgb24", pixel_format_rgb24, pixel_format_yuv420, {0, 0, 0, 0}, 0, 128, 128},
      {"blue rgb24 (B first)", pixel_format_rgb24, pixel_format_yuv420, {255, 0, 0, 0}, 29, 255, 107},
      {"blue rgb24 to 16 bits", pixel_format_rgb24, pixel_format_yuv420short, {255, 0, 0, 0}, 29, 255, 107},
      {"blue bgra32", pixel_format_bgra32, pixel_format_nv12, {255, 0, 0, 9}, 29, 255, 107},
      {"red rgba32", pixel_format_rgba32, pixel_format_nv12, {255, 0, 0, 9}, 76, 84, 255},
      {"yuva as it is", pixel_format_yuva, pixel_format_nv12, {17, 34, 51, 9}, 17, 34, 51},
  };
  for (const Vector& t : vectors) {
    SCOPED_TRACE(t.what);
    TestImage src(memory_kind_device, t.src, 64, 16), dst(memory_kind_device, t.dst, 64, 16);
    RefImage in = Snapshot(*src);
    const uint32_t bytes = t.src == pixel_format_rgb24 ? 3 : 4;
    // Every byte of every row, padding included, repeats the pixel. Each row restarts at pixel[0],
    // so pixels stay aligned even when the pitch is not a multiple of 3.
    for (uint32_t y = 0; y < in.planes[0].rows; ++y)
      for (uint32_t x = 0; x < in.planes[0].pitch; ++x) in.planes[0].at(x, y) = t.pixel[x % bytes];
    Load(*src, in);
    ASSERT_EQ(0, VornCS_ConvertImg(dst.get(), src.get()));
    const RefImage out = Snapshot(*dst);
    const bool wide = t.dst == pixel_format_yuv420short;
    // yuv420short samples are two little-endian bytes; the other formats use one byte.
    auto sample = [&](int plane, uint32_t x, uint32_t y) {
      return wide ? out.planes[plane].at(2 * x, y) | out.planes[plane].at(2 * x + 1, y) << 8
                  : out.planes[plane].at(x, y);
    };
    EXPECT_EQ(t.y, sample(0, 0, 0));
    // NV12 chroma sits in plane 0 from row 16, the image height, with U at byte 0 and V at byte 1.
    if (t.dst == pixel_format_nv12) {
      EXPECT_EQ(t.u, sample(0, 0, 16));
      EXPECT_EQ(t.v, sample(0, 1, 16));
    } else {
      EXPECT_EQ(t.u, sample(1, 0, 0));
      EXPECT_EQ(t.v, sample(2, 0, 0));
    }
  }
}

TEST(ConversionValues, ByteToShortAndUyvyOrder) {
  TestImage src(memory_kind_device, pixel_format_yuv420, 128, 16), dst(memory_kind_device, pixel_format_yuv420short, 128, 16);
  WritePlane(*src, 0, 128, 16, std::vector<uint8_t>(128 * 16, 200));
  ASSERT_EQ(0, VornCS_ConvertImg(dst.get(), src.get()));
  // Reads the first two 16-bit luma samples: 200 in the low byte, 0 in the high byte.
  const auto luma = ReadPlane(*dst, 0, 4, 1);
  EXPECT_EQ((std::vector<uint8_t>{200, 0, 200, 0}), luma);

  // rgba32 to uyvy: U, Y0, V, Y1 (red: U 84, Y 76, V 255).
  TestImage rgba(memory_kind_device, pixel_format_rgba32, 64, 2), uyvy(memory_kind_device, pixel_format_uyvy, 64, 2);
  std::vector<uint8_t> red(64 * 4 * 2);
  // Sets bytes 0 and 3 of each pixel, so R is 255, alpha is 255, and G and B stay 0.
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  WritePlane(*rgba, 0, 256, 2, red);
  ASSERT_EQ(0, VornCS_ConvertImg(uyvy.get(), rgba.get()));
  // Red gives U 84, Y 76 and V 255 by RefRgbToYuv, so the byte positions show the uyvy order.
  EXPECT_EQ((std::vector<uint8_t>{84, 76, 255, 76}), ReadPlane(*uyvy, 0, 4, 1));
}

// ---- refusals ----

TEST(ConversionRefusals, PairsOutsideTheTableAndBadImagesReturnMinusOneAndWriteNothing) {
  struct Case {
    const char* what;
    // Kind 1 is used for device memory in every case except the host source (2) and the host
    // destination (3).
    int src_format, dst_format, src_kind, dst_kind, src_w, dst_w;
  };
  const Case cases[] = {
      {"rgb24 to nv12 is no pair", pixel_format_rgb24, pixel_format_nv12, 1, 1, 64, 64},
      {"bgr24 to yuv420 is no pair", pixel_format_bgr24, pixel_format_yuv420, 1, 1, 64, 64},
      {"the reverse of a pair", pixel_format_yuv420, pixel_format_rgb24, 1, 1, 64, 64},
      {"gray8 to gray8", pixel_format_gray8, pixel_format_gray8, 1, 1, 64, 64},
      {"host source", pixel_format_bgra32, pixel_format_nv12, 2, 1, 64, 64},
      {"host destination", pixel_format_bgra32, pixel_format_nv12, 1, 3, 64, 64},
      {"sizes differ", pixel_format_bgra32, pixel_format_nv12, 1, 1, 128, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image src(c.src_kind, c.src_format, c.src_w, 32), dst(c.dst_kind, c.dst_format, c.dst_w, 32);
    const RefImage before = Snapshot(*dst);
    // Both the synchronous and the queued call must refuse, and the destination must stay byte for
    // byte unchanged.
    EXPECT_EQ(-1, VornCS_ConvertImg(dst.get(), src.get()));
    StreamSet set(1);
    StdoutCapture quiet;
    EXPECT_EQ(-1, VornCS_ConvertImgAsync(dst.get(), src.get(), set.get()));
    // Waits for anything queued before the second snapshot, so a late write would show.
    VornEvent_Synchronize(set.get(), -1);
    quiet.Take();
    const RefImage after = Snapshot(*dst);
    for (size_t i = 0; i < after.planes.size(); ++i) EXPECT_EQ(before.planes[i].bytes, after.planes[i].bytes);
  }
  // Null images are refused as well.
  EXPECT_EQ(-1, VornCS_ConvertImg(nullptr, nullptr));
}

// A record whose pitch cannot hold the rows the kernel writes is refused rather
// than overrun.
TEST(ConversionRefusals, PlanesTooSmallForTheKernelAreRefused) {
  Image src(memory_kind_device, pixel_format_rgb24, 128, 16), dst(memory_kind_device, pixel_format_yuv420, 128, 16);
  vornImage narrow = *dst;
  narrow.line_size[1] = 32;  // a chroma row needs 64 bytes
  EXPECT_EQ(-1, VornCS_ConvertImg(&narrow, src.get()));
  // A record with no third plane pointer must also be refused.
  vornImage missing = *dst;
  missing.data[2] = nullptr;
  EXPECT_EQ(-1, VornCS_ConvertImg(&missing, src.get()));
  vornImage odd = *src;
  odd.data[0] += 1;  // words no longer aligned
  EXPECT_EQ(-1, VornCS_ConvertImg(dst.get(), &odd));
}

// ---- converters ----

TEST(Converter, CreationFollowsTheTable) {
  ColorConverter* ok = VornCS_Create(pixel_format_rgb24, pixel_format_yuv420short, 64, 64);
  EXPECT_NE(nullptr, ok);
  EXPECT_STREQ("", VornCS_GetErrorString(ok));
  EXPECT_EQ(0, VornCS_Destroy(ok));
  EXPECT_EQ(nullptr, VornCS_Create(pixel_format_rgb24, pixel_format_nv12, 64, 64));
  // Zero width and negative height are refused at creation.
  EXPECT_EQ(nullptr, VornCS_Create(pixel_format_bgra32, pixel_format_nv12, 0, 64));
  EXPECT_EQ(nullptr, VornCS_Create(pixel_format_bgra32, pixel_format_nv12, 64, -1));
  EXPECT_EQ(0, VornCS_Destroy(nullptr));
  // With no converter, the error string is "null ptr" and Convert returns -1.
  EXPECT_STREQ("null ptr", VornCS_GetErrorString(nullptr));
  EXPECT_EQ(-1, VornCS_Convert(nullptr, nullptr, nullptr));
}

TEST(Converter, ImagesOfAnotherSizeOrFormatAreRefusedWithAText) {
  ColorConverter* cs = VornCS_Create(pixel_format_bgra32, pixel_format_nv12, 64, 32);
  ASSERT_NE(nullptr, cs);
  Image src(memory_kind_host, pixel_format_bgra32, 64, 32), big(memory_kind_host, pixel_format_nv12, 128, 32),
      rgba(memory_kind_host, pixel_format_rgba32, 64, 32), dst(memory_kind_host, pixel_format_nv12, 64, 32);
  // This destination is twice as wide as the converter's 64 x 32 size.
  EXPECT_EQ(-1, VornCS_Convert(cs, big.get(), src.get()));
  EXPECT_STRNE("", VornCS_GetErrorString(cs));
  // This source has another format than the converter's bgra32.
  EXPECT_EQ(-1, VornCS_Convert(cs, dst.get(), rgba.get()));
  EXPECT_STRNE("", VornCS_GetErrorString(cs));
  EXPECT_EQ(0, VornCS_Convert(cs, dst.get(), src.get()));
  EXPECT_STREQ("", VornCS_GetErrorString(cs)) << "a success clears the text";
  VornCS_Destroy(cs);
}

// Sources and destinations of every memory kind other than device memory are
// staged: foreign host memory (0), host (2) and page-locked (3).
TEST(Converter, EveryHostKindIsStaged) {
  // 70 is not a multiple of 64, so tiles are partial. The 6 rows give 3 NV12 chroma rows, 9 rows
  // in all.
  constexpr int w = 70, h = 6;
  for (int src_kind : {0, 2, 3})
    for (int dst_kind : {0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "source kind " << src_kind << " destination kind " << dst_kind);
      std::vector<uint8_t> src_bytes = Pattern(w * 4 * h, 5 + src_kind), dst_bytes(w * h * 2, 0xcd);
      vornImage foreign_src{{src_bytes.data()}, {w * 4}, w, h, w, h, pixel_format_bgra32, 0};
      vornImage foreign_dst{{dst_bytes.data()}, {w}, w, h, w, h, pixel_format_nv12, 0};
      // For kind 0 an owned image of kind 2 is still made but left unused.
      Image owned_src(src_kind == 0 ? 2 : src_kind, pixel_format_bgra32, w, h);
      Image owned_dst(dst_kind == 0 ? 2 : dst_kind, pixel_format_nv12, w, h);
      vornImage* s = src_kind == 0 ? &foreign_src : owned_src.get();
      vornImage* d = dst_kind == 0 ? &foreign_dst : owned_dst.get();
      if (src_kind != 0) WritePlane(*s, 0, w * 4, h, src_bytes);
      // The destination is preset to 0xcd over its 9 rows, so bytes the conversion skips stay
      // visible.
      if (dst_kind != 0) WritePlane(*d, 0, w, h + h / 2, std::vector<uint8_t>(w * (h + h / 2), 0xcd));

      RefImage in{pixel_format_bgra32, w, h, w, {Plane{src_bytes, w * 4, h}}};
      // width_max 128 makes the reference cover min(128, 70) = 70 columns. The expected plane
      // starts as all 0xcd, matching the preset destination.
      RefImage expected{pixel_format_nv12, w, h, 128, {Plane{std::vector<uint8_t>(w * (h + h / 2), 0xcd), w, h + h / 2}}};
      ASSERT_TRUE(RefConvert(in, &expected));

      ColorConverter* cs = VornCS_Create(pixel_format_bgra32, pixel_format_nv12, w, h);
      ASSERT_NE(nullptr, cs);
      // The synchronous call finishes before the destination is read.
      ASSERT_EQ(0, VornCS_Convert(cs, d, s));
      VornCS_Destroy(cs);
      EXPECT_EQ(expected.planes[0].bytes, ReadPlane(*d, 0, w, h + h / 2));
    }
}

// Each plane is copied to the device on the stream of the kernel that reads it:
// yuv420 to yuv420short runs all three planes on the set's first stream, so
// that stream alone finishes the whole conversion of a host image.
TEST(Converter, StagingCopiesAndKernelsShareTheirStream) {
  constexpr int w = 128, h = 16;
  Image src(memory_kind_host, pixel_format_yuv420, w, h), dst(memory_kind_host, pixel_format_yuv420short, w, h);
  RefImage in = Snapshot(*src), out = Snapshot(*dst);
  FillPlanes(&in, Fill::random, 3);
  FillPlanes(&out, Fill::random, 4);
  Load(*src, in);
  Load(*dst, out);
  RefImage expected = out;
  ASSERT_TRUE(RefConvert(in, &expected));
  ColorConverter* cs = VornCS_Create(pixel_format_yuv420, pixel_format_yuv420short, w, h);
  ASSERT_NE(nullptr, cs);
  StreamSet set(3);
  StdoutCapture quiet;
  ASSERT_EQ(0, VornCS_ConvertAsync(cs, dst.get(), src.get(), set.get()));
  // The single-stream form returns 0 on success. Only stream 0 is awaited, yet all three planes
  // must already match.
  EXPECT_EQ(0, VornEvent_Synchronize(set.get(), 0));
  const RefImage got = Snapshot(*dst);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(expected.planes[i].bytes, got.planes[i].bytes) << "plane " << i;
  // Drains the other streams before the converter is destroyed.
  VornEvent_Synchronize(set.get(), -1);
  quiet.Take();
  VornCS_Destroy(cs);
}

// rgb24 to yuyv reads 3-byte pixels: the last pixel of the last row is the last
// byte read, even with a pitch that ends right there.
TEST(Converter, Rgb24IsReadAsThreeBytePixels) {
  constexpr int w = 64, h = 2;
  std::vector<uint8_t> tight = Pattern(w * 3 * h, 8);
  Image dev(memory_kind_device, pixel_format_rgb24, w, h);
  vornImage exact = *dev;
  exact.line_size[0] = w * 3;  // rows packed back to back, nothing after the last
  // Points the image at the last w * 3 * h = 384 bytes of the allocation, so a read past the
  // 3-byte pixels of the final row would leave it.
  exact.data[0] = dev->data[0] + dev->line_size[0] * h - w * 3 * h;
  ASSERT_EQ(0, Copy2D(exact.data[0], w * 3, tight.data(), w * 3, w * 3, h, CopyKind::host_to_device, nullptr, false,
                      false));
  Image yuyv(memory_kind_device, pixel_format_yuyv, w, h);
  ASSERT_EQ(0, VornCS_ConvertImg(yuyv.get(), &exact));
  RefImage in{pixel_format_rgb24, w, h, w, {Plane{tight, w * 3, h}}};
  // width_max 64 gives cw = min(64, 64) = 64, so the whole row of 32 pairs is expected.
  RefImage expected{pixel_format_yuyv, w, h, 64, {Plane{std::vector<uint8_t>(w * 2 * h), w * 2, h}}};
  ASSERT_TRUE(RefConvert(in, &expected));
  EXPECT_EQ(expected.planes[0].bytes, ReadPlane(*yuyv, 0, w * 2, h));
}

}  // namespace
}  // namespace vorn::cs::test
