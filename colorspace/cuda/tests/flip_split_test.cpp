// Flip and field split against plain reference loops.
#include <gtest/gtest.h>

#include "image_layout.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// A contiguous range of a plane's rows, from first up to first+count.
struct Rows {
  uint32_t first, count;  // a block of rows that is mirrored as a unit
};

// nv12 mirrors its luma rows and its chroma rows separately.
std::vector<Rows> MirrorBlocks(int format, uint32_t h, uint32_t plane_rows) {
  // An nv12 plane holds h luma rows, then plane_rows - h chroma rows, each group mirrored on its
  // own: height 5 with 8 rows gives {0,5} and {5,3}.
  if (format == pixel_format_nv12) return {{0, h}, {h, plane_rows - h}};
  // Every other format mirrors each plane as one block.
  return {{0, plane_rows}};
}

std::vector<uint8_t> ReferenceFlip(const std::vector<uint8_t>& in, uint32_t rb, const std::vector<Rows>& blocks) {
  std::vector<uint8_t> out(in.size());
  for (const Rows& b : blocks)
    for (uint32_t r = 0; r < b.count; ++r)
      std::copy_n(in.begin() + (b.first + r) * rb, rb, out.begin() + (b.first + b.count - 1 - r) * rb);
  return out;
}

struct FlipCase {
  int format;
  int w, h;
};

class Flip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(Flip, EveryRowOfEveryPlaneIsMirrored) {
  const FlipCase c = GetParam();
  const ImageLayout l = LayoutOf(c.format, c.w, c.h, false);
  // Each case runs on device and on host images, into a second image and in place, with and
  // without a set: eight runs.
  for (int kind : {memory_kind_device, memory_kind_host})
    for (bool in_place : {false, true})
      for (bool with_set : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " in place " << in_place << " set " << with_set);
        Image src(kind, c.format, c.w, c.h), other(kind, c.format, c.w, c.h);
        // In place, dst aliases src, so the flip reads and writes the same rows.
        Image& dst = in_place ? src : other;
        std::vector<std::vector<uint8_t>> before;
        for (int i = 0; i < l.count; ++i) {
          const auto rb = static_cast<uint32_t>(l.plane[i].row_bytes), rows = static_cast<uint32_t>(l.plane[i].rows);
          // Each plane gets its own pattern, seeded by plane index and height (11*i+h).
          before.push_back(Pattern(size_t{rb} * rows, 11 * i + c.h));
          WritePlane(*src, i, rb, rows, before.back());
          // Only a separate destination is zeroed; zeroing in place would erase the pattern just
          // written.
          if (!in_place) WritePlane(*dst, i, rb, rows, std::vector<uint8_t>(size_t{rb} * rows, 0));
        }
        StreamSet set(3);
        StdoutCapture quiet;
        ASSERT_EQ(0, VornImage_Flip(dst.get(), src.get(), with_set ? set.get() : nullptr));
        if (with_set) {
          // With a set the flip may still be pending, so the set is waited on before reading back.
          ASSERT_EQ(1, VornEvent_Synchronize(set.get(), -1));
        }
        quiet.Take();
        for (int i = 0; i < l.count; ++i) {
          const auto rb = static_cast<uint32_t>(l.plane[i].row_bytes), rows = static_cast<uint32_t>(l.plane[i].rows);
          // Expected bytes come from the reference loop over the same blocks the format mirrors.
          EXPECT_EQ(ReferenceFlip(before[i], rb, MirrorBlocks(c.format, c.h, rows)), ReadPlane(*dst, i, rb, rows))
              << "plane " << i;
        }
      }
}

// The lambda builds each suffix from the format name and the size, so each format and size pair in
// the list must be unique.
INSTANTIATE_TEST_SUITE_P(
    Formats, Flip,
    ::testing::Values(FlipCase{pixel_format_gray8, 5, 3}, FlipCase{pixel_format_gray8, 130, 12},
                      FlipCase{pixel_format_nv12, 6, 5}, FlipCase{pixel_format_nv12, 64, 8},
                      FlipCase{pixel_format_rgb24, 3, 3}, FlipCase{pixel_format_bgra32, 67, 9},
                      FlipCase{pixel_format_bgra32, 32, 8}, FlipCase{pixel_format_yuyv, 7, 1},
                      FlipCase{pixel_format_uyvy, 8, 2}, FlipCase{pixel_format_yuv444, 9, 7},
                      FlipCase{pixel_format_yuv422, 5, 4}, FlipCase{pixel_format_yuv420, 4, 4},
                      FlipCase{pixel_format_yuv420, 13, 7}, FlipCase{pixel_format_yuv420short, 10, 5},
                      FlipCase{pixel_format_yuv422short, 3, 6}),
    [](const auto& info) {
      return std::string(pixel_format_name(info.param.format)) + "_" + std::to_string(info.param.w) + "x" +
             std::to_string(info.param.h);
    });

TEST(FlipWaits, WithoutASetTheResultIsThereOnReturnWithASetOnlyAfterSynchronising) {
  Image img(memory_kind_device, pixel_format_gray8, 8, 2);
  // Row 0 is all 1s and row 1 all 2s, so a done flip shows 2 in row 0.
  WritePlane(*img, 0, 8, 2, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2});
  StreamSet set(1);
  // With a one-stream set the flip is queued: row 0 still reads 1 until the synchronise.
  ASSERT_EQ(0, VornImage_Flip(img.get(), img.get(), set.get()));
  EXPECT_EQ(1, RawRows(*img, 0, 8, 2)[0]) << "queued, not yet run";
  ASSERT_EQ(0, VornEvent_Synchronize(set.get(), 0));
  EXPECT_EQ(2, RawRows(*img, 0, 8, 2)[0]);
  // Without a set the second flip is done on return, turning row 0 back to 1.
  ASSERT_EQ(0, VornImage_Flip(img.get(), img.get(), nullptr));
  EXPECT_EQ(1, RawRows(*img, 0, 8, 2)[0]);
}

TEST(FlipRefuses, MismatchedOrMissingImages) {
  Image dev(memory_kind_device, pixel_format_bgra32, 8, 8), host(memory_kind_host, pixel_format_bgra32, 8, 8);
  Image shorter(memory_kind_device, pixel_format_bgra32, 8, 4), gray(memory_kind_device, pixel_format_gray8, 8, 8);
  // Each mismatch must give a negative result: mixed memory kinds, fewer rows in the destination,
  // different formats and a null destination.
  EXPECT_LT(VornImage_Flip(dev.get(), host.get(), nullptr), 0) << "device and host";
  EXPECT_LT(VornImage_Flip(shorter.get(), dev.get(), nullptr), 0) << "destination too short";
  EXPECT_LT(VornImage_Flip(gray.get(), dev.get(), nullptr), 0) << "formats differ";
  EXPECT_LT(VornImage_Flip(nullptr, dev.get(), nullptr), 0);
  Image yuva(memory_kind_host, pixel_format_yuva, 8, 8);
  // A yuva image must return 0, although no flip is done for it.
  EXPECT_EQ(0, VornImage_Flip(yuva.get(), yuva.get(), nullptr)) << "formats without a flip are left alone";
}

// Planes of an unknown memory kind could lie anywhere: a flip must neither read nor write them.
TEST(FlipRefuses, AnImageOfAnUnknownMemoryKindAndMovesNothing) {
  Image a(memory_kind_host, pixel_format_gray8, 8, 4), b(memory_kind_host, pixel_format_gray8, 8, 4);
  const std::vector<uint8_t> a_bytes = Pattern(8 * 4, 3), b_bytes = Pattern(8 * 4, 5);
  WritePlane(*a, 0, 8, 4, a_bytes);
  WritePlane(*b, 0, 8, 4, b_bytes);
  for (uint32_t kind : {4u, 9u, 0xffffffffu}) {
    SCOPED_TRACE(::testing::Message() << "kind " << kind);
    // The struct copies share a's and b's plane pointers and differ only in memory_kind, so any
    // byte moved would show in a or b.
    vornImage unknown_dst = *a, unknown_src = *b;
    unknown_dst.memory_kind = unknown_src.memory_kind = kind;
    EXPECT_EQ(VornImage_Flip(&unknown_dst, b.get(), nullptr), -1);
    EXPECT_EQ(VornImage_Flip(a.get(), &unknown_src, nullptr), -1);
    // Both sides unknown as well; each of the three calls must return exactly -1.
    EXPECT_EQ(VornImage_Flip(&unknown_dst, &unknown_src, nullptr), -1);
  }
  // Neither image changed across all nine refused calls, three kinds times three calls.
  EXPECT_EQ(a_bytes, ReadPlane(*a, 0, 8, 4));
  EXPECT_EQ(b_bytes, ReadPlane(*b, 0, 8, 4));
}

struct SplitCase {
  int format;
  int w, h;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, EvenRowsToTheFirstOddRowsToTheSecond) {
  const SplitCase c = GetParam();
  const ImageLayout l = LayoutOf(c.format, c.w, c.h, false);
  for (bool with_set : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "set " << with_set);
    Image src(memory_kind_device, c.format, c.w, c.h);
    // dst0 gets ceil(h/2) rows and dst1 floor(h/2): at height 5, rows 0, 2 and 4 go to dst0 and
    // rows 1 and 3 to dst1.
    Image dst0(memory_kind_device, c.format, c.w, (c.h + 1) / 2), dst1(memory_kind_device, c.format, c.w, c.h / 2);
    std::vector<std::vector<uint8_t>> planes;
    for (int i = 0; i < l.count; ++i) {
      const auto rb = static_cast<uint32_t>(l.plane[i].row_bytes), rows = static_cast<uint32_t>(l.plane[i].rows);
      planes.push_back(Pattern(size_t{rb} * rows, 5 * i + c.w));
      WritePlane(*src, i, rb, rows, planes.back());
    }
    StreamSet set(3);
    StdoutCapture quiet;
    ASSERT_EQ(0, VornImage_Split(dst0.get(), dst1.get(), src.get(), with_set ? set.get() : nullptr));
    if (with_set) {
      ASSERT_EQ(1, VornEvent_Synchronize(set.get(), -1));
    }
    quiet.Take();
    for (int i = 0; i < l.count; ++i) {
      const auto rb = static_cast<uint32_t>(l.plane[i].row_bytes), rows = static_cast<uint32_t>(l.plane[i].rows);
      std::vector<uint8_t> even, odd;
      // Splits by plane rows, not image rows; for a plane of 3 rows, even gets rows 0 and 2 and
      // odd gets row 1.
      for (uint32_t r = 0; r < rows; ++r)
        (r % 2 ? odd : even).insert((r % 2 ? odd : even).end(), planes[i].begin() + r * rb,
                                    planes[i].begin() + (r + 1) * rb);
      EXPECT_EQ(even, ReadPlane(*dst0, i, rb, (rows + 1) / 2)) << "plane " << i;
      EXPECT_EQ(odd, ReadPlane(*dst1, i, rb, rows / 2)) << "plane " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Split,
    ::testing::Values(SplitCase{pixel_format_gray8, 5, 6}, SplitCase{pixel_format_gray8, 300, 5},
                      SplitCase{pixel_format_yuyv, 9, 4}, SplitCase{pixel_format_nv12, 6, 5},
                      SplitCase{pixel_format_rgb24, 70, 3}, SplitCase{pixel_format_bgra32, 65, 4},
                      SplitCase{pixel_format_yuv444, 3, 3}, SplitCase{pixel_format_yuv422, 7, 4},
                      SplitCase{pixel_format_yuv420, 9, 5}, SplitCase{pixel_format_yuv420short, 6, 6},
                      SplitCase{pixel_format_yuv422short, 5, 3}),
    [](const auto& info) {
      return std::string(pixel_format_name(info.param.format)) + "_" + std::to_string(info.param.w) + "x" +
             std::to_string(info.param.h);
    });

TEST(SplitRefuses, HostImagesAndTooSmallHalves) {
  Image src(memory_kind_device, pixel_format_gray8, 8, 8), half(memory_kind_device, pixel_format_gray8, 8, 4);
  Image host(memory_kind_host, pixel_format_gray8, 8, 4), tiny(memory_kind_device, pixel_format_gray8, 8, 2);
  // A host destination, a 2-row destination where 4 rows are needed, and a null second half are
  // each refused.
  EXPECT_LT(VornImage_Split(host.get(), half.get(), src.get(), nullptr), 0);
  EXPECT_LT(VornImage_Split(tiny.get(), half.get(), src.get(), nullptr), 0);
  EXPECT_LT(VornImage_Split(half.get(), nullptr, src.get(), nullptr), 0);
  // Both halves may be the same image: the call must return 0, and the rows that end up there are
  // not checked.
  EXPECT_EQ(0, VornImage_Split(half.get(), half.get(), src.get(), nullptr));
}

}  // namespace
}  // namespace vorn::cs::test
