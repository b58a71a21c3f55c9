// Copies between memory kinds, in both the runtime and the driver form.
#include <gtest/gtest.h>

#include <cstring>

#include "image_layout.h"
#include "platform/debug_output.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

using CopyFn = int (*)(vornImage*, const vornImage*, VornEvent*);

// Pairs a readable name with one of the three copy entry points; the instantiation at the end uses
// the name as the test-name suffix, and every TEST_P below runs once per form.
struct CopyForm {
  const char* name;
  CopyFn fn;
};

// Holds no state of its own; GetParam() picks the copy form, so one body checks the runtime, async
// runtime and driver copies alike.
class Copy : public ::testing::TestWithParam<CopyForm> {};

// Eleven formats for the round trip; the last two, the short formats, are also the ones whose
// middle hop goes through plain host memory instead of pinned memory.
constexpr int kFormats[] = {pixel_format_gray8,  pixel_format_yuv444, pixel_format_yuv422, pixel_format_yuv420,
                            pixel_format_yuyv,   pixel_format_yv12,   pixel_format_nv12,   pixel_format_rgb24,
                            pixel_format_bgra32, pixel_format_yuv420short, pixel_format_yuv422short};

// Host -> device -> device -> host (and pinned) gives back every pixel, for odd
// and even sizes, with and without a set.
TEST_P(Copy, RoundTripKeepsEveryPixel) {
  // Every format runs at four sizes, odd ones such as 5x3 and 67x5 included, each with and without
  // a stream set: 11 formats times 4 sizes times 2 gives 88 round trips per form.
  for (int format : kFormats)
    for (auto [w, h] : {std::pair{4, 4}, {5, 3}, {67, 5}, {720, 400}})  // the last spread over the pool
      for (bool with_set : {false, true}) {
        // Labels any failure with format, size and set flag, since the nested loops otherwise hide
        // which case failed.
        SCOPED_TRACE(::testing::Message() << "format " << format << " " << w << "x" << h << " set " << with_set);
        Image host(memory_kind_host, format, w, h), dev_a(memory_kind_device, format, w, h),
            dev_b(memory_kind_device, format, w, h), back(memory_kind_host, format, w, h);
        // The short formats take the hop through host memory; every other format passes through a
        // pinned image.
        const int kind_back = format == pixel_format_yuv420short || format == pixel_format_yuv422short
                                  ? memory_kind_host
                                  : memory_kind_pinned;
        Image pinned(kind_back, format, w, h);
        // LayoutOf gives each plane's row bytes and row count; the test writes and compares
        // exactly those bytes, so padding beyond them is never checked.
        const ImageLayout l = LayoutOf(format, w, h, false);
        std::vector<std::vector<uint8_t>> planes;
        for (int i = 0; i < l.count; ++i) {
          // Each plane gets its own pattern, seeded from plane index and width; for example, plane
          // 2 at width 5 uses seed 31*2+5 = 67, so a copy that swapped planes would fail the
          // comparison.
          planes.push_back(Pattern(l.plane[i].row_bytes * l.plane[i].rows, 31 * i + w));
          WritePlane(*host, i, static_cast<uint32_t>(l.plane[i].row_bytes), static_cast<uint32_t>(l.plane[i].rows),
                     planes.back());
        }
        // A set of three streams; when with_set is false, s stays null and the same four calls run
        // without a set.
        StreamSet set(3);
        VornEvent* s = with_set ? set.get() : nullptr;
        // Captures stdout so that the stream lines the copies print with a set do not reach the
        // test log; Take() below collects them.
        StdoutCapture quiet;
        // The four hops: host to device, device to device, device to pinned or host, then host to
        // the final image; with a set all are queued on the same set, and the check relies on them
        // finishing in that order.
        ASSERT_EQ(0, GetParam().fn(dev_a.get(), host.get(), s));
        ASSERT_EQ(0, GetParam().fn(dev_b.get(), dev_a.get(), s));
        ASSERT_EQ(0, GetParam().fn(pinned.get(), dev_b.get(), s));
        ASSERT_EQ(0, GetParam().fn(back.get(), pinned.get(), s));
        // With a set the copies may still be pending, so the set is waited on (argument -1) and
        // must return 1 before the final image is read.
        if (s) {
      ASSERT_EQ(1, VornEvent_Synchronize(s, -1));
    }
        quiet.Take();
        for (int i = 0; i < l.count; ++i)
          EXPECT_EQ(planes[i], ReadPlane(*back, i, static_cast<uint32_t>(l.plane[i].row_bytes),
                                         static_cast<uint32_t>(l.plane[i].rows)))
              << "plane " << i;
      }
}

// Rows after the pixels stay as they were: nv12 of height 480 moves 720 rows.
TEST_P(Copy, MovesThePixelRowsAndNoMore) {
  // rows_copied is how many rows of the chosen plane the copy must move; rows_reserved is how many
  // the test writes and reads back, so rows from rows_copied up to rows_reserved must keep their
  // fill.
  struct Case {
    int format, w, h, plane;
    uint32_t rows_copied, rows_reserved;
  };
  // For nv12 and yv12, plane 0 counts 1.5 times the height in rows, rounded up: 480 gives 720, 5
  // gives 8 and 6 gives 9. For the three-plane yuv420 forms, plane 0 at height 5 moves 5 rows and
  // the chroma planes move 3.
  const Case cases[] = {
      {pixel_format_nv12, 64, 480, 0, 720, 960},     {pixel_format_nv12, 64, 5, 0, 8, 10},
      {pixel_format_yv12, 64, 6, 0, 9, 12},          {pixel_format_yuv420, 64, 5, 1, 3, 3},
      {pixel_format_yuv420short, 64, 5, 2, 3, 3},    {pixel_format_yuv420, 64, 5, 0, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " height " << c.h << " plane " << c.plane);
    Image src(memory_kind_host, c.format, c.w, c.h), dst(memory_kind_device, c.format, c.w, c.h);
    // Uses the image's own pitch for the plane, so every byte of each row up to the pitch is
    // compared, padding included.
    const uint32_t rb = src->line_size[c.plane];
    const auto pattern = Pattern(size_t{rb} * c.rows_reserved, 3);
    WritePlane(*src, c.plane, rb, c.rows_reserved, pattern);
    // The destination is prefilled with 0xee over all reserved rows; any of those bytes at or past
    // rows_copied that changes fails the check below.
    WritePlane(*dst, c.plane, rb, c.rows_reserved, std::vector<uint8_t>(size_t{rb} * c.rows_reserved, 0xee));
    ASSERT_EQ(0, GetParam().fn(dst.get(), src.get(), nullptr));
    const auto got = ReadPlane(*dst, c.plane, rb, c.rows_reserved);
    for (uint32_t r = 0; r < c.rows_reserved; ++r) {
      const bool copied = r < c.rows_copied;
      for (uint32_t x = 0; x < rb; ++x)
        ASSERT_EQ(copied ? pattern[r * rb + x] : 0xee, got[r * rb + x]) << "row " << r << " byte " << x;
    }
  }
}

// Rows move the bytes both sides hold: never past a narrower pitch or row.
TEST_P(Copy, RowsNeverExceedEitherSide) {
  // In bgra32, widths 3 and 5 give 12 and 20 bytes of pixels per row; both images have 2 rows.
  Image narrow(memory_kind_host, pixel_format_bgra32, 3, 2), wide(memory_kind_host, pixel_format_bgra32, 5, 2);
  const auto pattern = Pattern(12 * 2, 9);
  WritePlane(*narrow, 0, 12, 2, pattern);
  WritePlane(*wide, 0, 20, 2, std::vector<uint8_t>(40, 0));
  ASSERT_EQ(0, GetParam().fn(wide.get(), narrow.get(), nullptr));
  const auto got = ReadPlane(*wide, 0, 20, 2);
  // Each of the 2 destination rows must hold the 12 source bytes and keep zeros in bytes 12 to 19;
  // a copy that used the wider row length would overwrite them.
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(x < 12 ? pattern[r * 12 + x] : 0, got[r * 20 + x]);

  // The other way round, into a device image and back out of it.
  Image dev(memory_kind_device, pixel_format_bgra32, 5, 2);
  // Host 5-wide to device 5-wide, then device back into the 3-wide image: only the first 12 bytes
  // of each row come back, and those are the pattern the wide image got from narrow.
  ASSERT_EQ(0, GetParam().fn(dev.get(), wide.get(), nullptr));
  ASSERT_EQ(0, GetParam().fn(narrow.get(), dev.get(), nullptr));
  EXPECT_EQ(pattern, ReadPlane(*narrow, 0, 12, 2));

  // Fewer rows on the destination: only those are written.
  Image short_dst(memory_kind_host, pixel_format_bgra32, 3, 1);
  // short_dst has one row, so only row 0 of narrow, its first 12 bytes, is expected there.
  ASSERT_EQ(0, GetParam().fn(short_dst.get(), narrow.get(), nullptr));
  EXPECT_EQ(std::vector<uint8_t>(pattern.begin(), pattern.begin() + 12), ReadPlane(*short_dst, 0, 12, 1));
}

// An image struct built by hand around a vector, with memory kind none and a single plane, must
// copy into device memory like a host image; 16 pixels of 4 bytes give a 64-byte pitch, and 3 rows
// give 192 bytes.
TEST_P(Copy, ForeignHostMemoryIsCopiedLikeHostMemory) {
  std::vector<uint8_t> frame = Pattern(16 * 4 * 3, 5);
  // Value-initialised, so every plane and field not set below is zero.
  vornImage foreign{};
  foreign.data[0] = frame.data();
  foreign.line_size[0] = 16 * 4;
  foreign.width = 16;
  foreign.height = 3;
  foreign.pixel_format = pixel_format_bgra32;
  foreign.memory_kind = memory_kind_none;
  Image dev(memory_kind_device, pixel_format_bgra32, 16, 3);
  ASSERT_EQ(0, GetParam().fn(dev.get(), &foreign, nullptr));
  EXPECT_EQ(frame, ReadPlane(*dev, 0, 64, 3));
}

// Device to host with a set: right after the call the host plane must still hold zeros, and after
// synchronising it must hold the pattern. This is checked for every form, the plain runtime one
// included.
TEST_P(Copy, AsyncResultsAreInvisibleUntilSynchronised) {
  Image dev(memory_kind_device, pixel_format_yuv420, 8, 4), host(memory_kind_host, pixel_format_yuv420, 8, 4);
  const auto pattern = Pattern(8 * 4, 1);
  WritePlane(*dev, 0, 8, 4, pattern);
  WritePlane(*host, 0, 8, 4, std::vector<uint8_t>(32, 0));
  StreamSet set(3);
  StdoutCapture quiet;
  ASSERT_EQ(0, GetParam().fn(host.get(), dev.get(), set.get()));
  EXPECT_EQ(std::vector<uint8_t>(32, 0), ReadPlane(*host, 0, 8, 4));
  EXPECT_EQ(0, VornEvent_Synchronize(set.get(), 0));
  EXPECT_EQ(pattern, ReadPlane(*host, 0, 8, 4));
}

// yuv422 has three planes, so the copy must print one line per plane, each naming the set pointer
// and that plane index's stream, in the order 0, 1, 2.
TEST_P(Copy, PrintsTheStreamLineForEachPlane) {
  Image a(memory_kind_host, pixel_format_yuv422, 8, 2), b(memory_kind_device, pixel_format_yuv422, 8, 2);
  StreamSet set(3);
  std::string expected;
  for (unsigned i = 0; i < 3; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "cudaStream_t.this:%p.%p\n", static_cast<void*>(set.get()),
                  VornEvent_CudaStream(set.get(), i));
    expected += line;
  }
  StdoutCapture out;
  ASSERT_EQ(0, GetParam().fn(b.get(), a.get(), set.get()));
  EXPECT_EQ(expected, out.Take());
  // Waits for the queued copy before the images and the set go out of scope.
  VornEvent_Synchronize(set.get(), -1);
}

TEST_P(Copy, RefusesWhatItCannotCopy) {
  Image a(memory_kind_host, pixel_format_gray8, 4, 4);
  // A null destination or a null source must give a negative result.
  EXPECT_LT(GetParam().fn(nullptr, a.get(), nullptr), 0);
  EXPECT_LT(GetParam().fn(a.get(), nullptr, nullptr), 0);
  vornImage unknown{};
  // A pixel format of 0 with no planes must be refused.
  unknown.pixel_format = 0;
  unknown.width = unknown.height = 4;
  EXPECT_LT(GetParam().fn(a.get(), &unknown, nullptr), 0);
  // A device pointer the back end never handed out.
  Image dev(memory_kind_device, pixel_format_gray8, 4, 4);
  // Starts from a real device image, then moves its plane pointer 1 << 20 bytes from the pointer
  // the back end returned; a copy into it must fail.
  vornImage bogus = *dev;
  bogus.data[0] += 1 << 20;
  EXPECT_LT(GetParam().fn(&bogus, a.get(), nullptr), 0);
}

// Planes of a kind the library does not know could be anywhere: no byte is moved, on either side.
TEST_P(Copy, UnknownMemoryKindIsRefusedAndNothingMoves) {
  Image a(memory_kind_host, pixel_format_yuv420, 8, 4), b(memory_kind_host, pixel_format_yuv420, 8, 4);
  const std::vector<uint8_t> a_bytes = Pattern(8 * 4, 7), b_bytes = Pattern(8 * 4, 11);
  WritePlane(*a, 0, 8, 4, a_bytes);
  WritePlane(*b, 0, 8, 4, b_bytes);
  // Three kind values outside the known kinds, the largest 32-bit value among them; each is tried
  // on the destination side and on the source side.
  for (uint32_t kind : {4u, 9u, 0xffffffffu}) {
    SCOPED_TRACE(::testing::Message() << "kind " << kind);
    // The struct copies share the plane pointers of a and b and differ only in memory_kind, so any
    // byte moved would show up in a or b.
    vornImage unknown_dst = *a, unknown_src = *b;
    unknown_dst.memory_kind = unknown_src.memory_kind = kind;
    // Collects debug output for this kind; the two refused calls must log the phrase checked
    // below.
    platform::DebugCapture debug;
    EXPECT_EQ(GetParam().fn(&unknown_dst, b.get(), nullptr), -1);
    EXPECT_EQ(GetParam().fn(a.get(), &unknown_src, nullptr), -1);
    EXPECT_NE(debug.text().find("unknown memory kind"), std::string::npos) << debug.text();
  }
  // After all three kinds, neither image may have changed.
  EXPECT_EQ(a_bytes, ReadPlane(*a, 0, 8, 4));
  EXPECT_EQ(b_bytes, ReadPlane(*b, 0, 8, 4));
}

// Runs every TEST_P once per form; the lambda turns the form's name into the test-name suffix,
// such as Driver.
INSTANTIATE_TEST_SUITE_P(Forms, Copy,
                         ::testing::Values(CopyForm{"Runtime", VornImage_CopyImage},
                                           CopyForm{"RuntimeAsync", VornImage_CopyImageAsync},
                                           CopyForm{"Driver", VornImage_CopyImageDrv}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::cs::test
