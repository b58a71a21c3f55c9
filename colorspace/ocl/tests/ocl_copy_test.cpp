// Copies: host -> device -> device -> host round trips, pitch changes, chaining.
#include <cstring>
#include <string>

#include "ocl_test_support.h"

using namespace ocl_test;

namespace {

// Bytes of plane p that both images hold (the smaller row, the fewer rows) match.
void expect_same_planes(const vornImage& a, const vornImage& b, int planes) {
  // For each plane only the shorter line length and the fewer rows are compared, so images of
  // different pitch or height can be checked against each other.
  for (int p = 0; p < planes; ++p) {
    const size_t row = std::min(a.line_size[p], b.line_size[p]);
    const size_t rows = std::min(plane_rows(a, p), plane_rows(b, p));
    // A zero row length means the plane is absent in one image, which would make the comparison
    // vacuous.
    ASSERT_GT(row, 0u);
    for (size_t r = 0; r < rows; ++r)
      ASSERT_EQ(std::memcmp(a.data[p] + r * a.line_size[p], b.data[p] + r * b.line_size[p], row), 0)
          << "plane " << p << " row " << r;
  }
}

// Widths 128 (host and device pitches equal: whole-plane copies) and 100
// (pitches differ: row-by-row copies); odd height 5 checks the row counts.
struct RoundTrip {
  // Pixel format code, one of allocated_codes().
  int code;
  int width;
  // Whether the three copies are chained through an event pair; without one each copy finishes
  // before it returns.
  bool with_pair;
};

class OclRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(OclRoundTrip, HostToDeviceToDeviceToHostIsByteExact) {
  const RoundTrip& c = GetParam();
  ContextScope ctx;
  ASSERT_NE(ctx.get(), nullptr);
  Image src(memory_kind_host, c.code, c.width, 5);
  Image dev1(memory_kind_device, c.code, c.width, 5);
  Image dev2(memory_kind_device, c.code, c.width, 5);
  Image back(memory_kind_host, c.code, c.width, 5);
  ASSERT_EQ(src.result | dev1.result | dev2.result | back.result, 0);
  // Host and device line sizes agree only when the width is a multiple of 64: 128 gives equal
  // pitches, while 100 gives 100 on the host and 128 on the device.
  EXPECT_EQ(src->line_size[0] == dev1->line_size[0], c.width % 64 == 0);
  fill_pattern(src.img, 3);
  // Zeroing back's first plane makes a copy that moved nothing fail the final comparison.
  std::memset(back->data[0], 0, size_t{back->line_size[0]} * plane_rows(back.img, 0));

  OclEventPair* pair = c.with_pair ? event_table().Create0() : nullptr;
  EXPECT_EQ(image_table().CopyImage(&dev1.img, &src.img, pair), 0);
  EXPECT_EQ(image_table().CopyImage(&dev2.img, &dev1.img, pair), 0);
  EXPECT_EQ(image_table().CopyImage(&back.img, &dev2.img, pair), 0);
  if (pair) {
    ASSERT_NE(pair->last, nullptr);
    // After the chain the pair's wait entry has been moved onto its last event.
    EXPECT_EQ(pair->wait, pair->last);
    // With a pair the device-to-host read may still be pending, so the host bytes are compared
    // only after the last event completes.
    ASSERT_EQ(clWaitForEvents(1, &pair->last), CL_SUCCESS);
    EXPECT_EQ(event_table().Destroy(pair), 0);
  }
  expect_same_planes(src.img, back.img, plane_count(c.code));
}

// Every allocated code times widths 128 and 100 times pair or no pair; the 14 codes in kLayouts
// give 56 cases.
std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> out;
  for (int code : allocated_codes())
    for (int width : {128, 100})
      for (bool with_pair : {false, true}) out.push_back({code, width, with_pair});
  return out;
}

// Names such as code6_w100_pair.
INSTANTIATE_TEST_SUITE_P(EveryAllocatedCode, OclRoundTrip, testing::ValuesIn(round_trips()), [](const auto& info) {
  return "code" + std::to_string(info.param.code) + "_w" + std::to_string(info.param.width) +
         (info.param.with_pair ? "_pair" : "_sync");
});

// Images of different widths: each row moves the smaller row length and the
// bytes past it in the wider destination stay as they were.
struct PitchCase {
  // Test name suffix.
  const char* name;
  // Memory kinds of the destination and the source.
  int dst_kind;
  int src_kind;
  // Requested widths; the device pitch is rounded up beyond these.
  int dst_width;
  int src_width;
};

// Narrow to wide and wide to narrow, for host-to-host, device-to-host and host-to-device copies.
const PitchCase kPitchCases[] = {
    {"host_narrow_to_wide", memory_kind_host, memory_kind_host, 130, 100},
    {"host_wide_to_narrow", memory_kind_host, memory_kind_host, 100, 130},
    {"device_wide_to_narrow_host", memory_kind_host, memory_kind_device, 60, 200},
    {"narrow_host_to_wide_device", memory_kind_device, memory_kind_host, 200, 60},
};

class OclPitchChange : public testing::TestWithParam<PitchCase> {};

TEST_P(OclPitchChange, MovesTheSmallerRowOfEveryRow) {
  const PitchCase& c = GetParam();
  ContextScope ctx;
  Image src(c.src_kind, 6, c.src_width, 7);
  Image dst(c.dst_kind, 6, c.dst_width, 7);
  ASSERT_EQ(src.result | dst.result, 0);
  // Staging images on the host for the device sides.
  Image src_host(memory_kind_host, 6, static_cast<int>(src->width_max), 7);
  Image dst_host(memory_kind_host, 6, static_cast<int>(dst->width_max), 7);
  fill_pattern(src_host.img, 11);
  fill_pattern(dst_host.img, 200);
  // before holds the same seed-200 pattern as dst_host, a reference for the destination bytes the
  // copy must leave alone.
  Image before(memory_kind_host, 6, static_cast<int>(dst->width_max), 7);
  fill_pattern(before.img, 200);
  ASSERT_EQ(image_table().CopyImage(&src.img, &src_host.img, nullptr), 0);
  ASSERT_EQ(image_table().CopyImage(&dst.img, &dst_host.img, nullptr), 0);

  // The copy under test; the copies before and after it only stage data in and read it back out.
  ASSERT_EQ(image_table().CopyImage(&dst.img, &src.img, nullptr), 0);

  ASSERT_EQ(image_table().CopyImage(&dst_host.img, &dst.img, nullptr), 0);
  // The first min(line) bytes of each shared row must now hold the source pattern.
  expect_same_planes(dst_host.img, src_host.img, 3);
  for (int p = 0; p < 3; ++p) {
    // For host_narrow_to_wide, plane 0 gives moved = min(130, 100) = 100, so the last 30 bytes of
    // every destination row must still match before; going wide to narrow, moved equals line and
    // zero bytes are compared.
    const size_t moved = std::min(dst->line_size[p], src->line_size[p]);
    const size_t line = dst_host->line_size[p];
    for (size_t r = 0; r < plane_rows(dst_host.img, p); ++r)
      ASSERT_EQ(std::memcmp(dst_host->data[p] + r * line + moved, before->data[p] + r * line + moved, line - moved), 0)
          << "plane " << p << " row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, OclPitchChange, testing::ValuesIn(kPitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Code 1 at width 16 has 16-byte rows: 9 rows into 4 moves 4 rows, and 4 rows into 9 also
// succeeds.
TEST(OclCopy, DifferentHeightsMoveTheFewerRows) {
  Image tall(memory_kind_host, 1, 16, 9);
  Image short_one(memory_kind_host, 1, 16, 4);
  fill_pattern(tall.img, 1);
  EXPECT_EQ(image_table().CopyImage(&short_one.img, &tall.img, nullptr), 0);
  // Rows are packed at 16 bytes, so the 4 rows form one 64-byte block.
  EXPECT_EQ(std::memcmp(short_one->data[0], tall->data[0], 16 * 4), 0);
  EXPECT_EQ(image_table().CopyImage(&tall.img, &short_one.img, nullptr), 0);
}

// Code 10 is one plane with twice the height in rows (100 rows for height 50 in kLayouts), so 16
// rows here.
TEST(OclCopy, Yv12MovesItsChromaRowsToo) {
  Image src(memory_kind_host, 10, 16, 8);
  Image dst(memory_kind_host, 10, 16, 8);
  fill_pattern(src.img, 5);
  // Zeroing all 16 rows means chroma rows left unmoved would show up in the comparison.
  std::memset(dst->data[0], 0, 16 * 16);
  ASSERT_EQ(image_table().CopyImage(&dst.img, &src.img, nullptr), 0);
  // Luma 8 rows, then V and U of 16 x 8 / 4 bytes each: 12 rows of 16.
  EXPECT_EQ(std::memcmp(dst->data[0], src->data[0], 16 * 12), 0);
}

// A user event stands in front of the first plane's command; the last plane's command must not
// complete until it is set.
TEST(OclCopy, EveryPlaneCommandWaitsForThePreviousOne) {
  ContextScope ctx;
  Image src(memory_kind_host, 6, 64, 4);
  Image dev(memory_kind_device, 6, 64, 4);
  fill_pattern(src.img, 9);
  cl_int err = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(ctx.get()->context, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  // Create1 is the other create slot, and its pair works the same way as Create0's.
  OclEventPair* pair = event_table().Create1();
  // The pair takes a reference of its own to what the first plane waits for.
  clRetainEvent(gate);
  pair->wait = gate;

  ASSERT_EQ(image_table().CopyImage(&dev.img, &src.img, pair), 0);
  cl_event last = pair->last;
  ASSERT_NE(last, nullptr);
  // last belongs to the final plane command, not to the gate.
  EXPECT_NE(last, gate);
  // The last of the three plane commands is still pending while the gate is unset, so it is
  // ordered behind the earlier ones.
  EXPECT_NE(cl_info<cl_int>(clGetEventInfo, last, CL_EVENT_COMMAND_EXECUTION_STATUS), CL_COMPLETE);

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &last), CL_SUCCESS);
  Image back(memory_kind_host, 6, 64, 4);
  // With the pair, the read back waits for the previous last event, and its own completion is
  // awaited next.
  ASSERT_EQ(image_table().CopyImage(&back.img, &dev.img, pair), 0);
  ASSERT_EQ(clWaitForEvents(1, &pair->last), CL_SUCCESS);
  expect_same_planes(src.img, back.img, 3);
  EXPECT_EQ(event_table().Destroy(pair), 0);
  // The pair's reference was dropped by Destroy; this drops the test's own reference.
  clReleaseEvent(gate);
}

// The device-to-host read into mid is held by the gate; the host-to-host copy through the same
// pair must wait for it, or out would get mid's zeros.
TEST(OclCopy, HostCopyWaitsForThePairsPendingCommand) {
  ContextScope ctx;
  Image dev(memory_kind_device, 1, 64, 4);
  Image staging(memory_kind_host, 1, 64, 4);
  Image mid(memory_kind_host, 1, 64, 4);
  Image out(memory_kind_host, 1, 64, 4);
  fill_pattern(staging.img, 21);
  ASSERT_EQ(image_table().CopyImage(&dev.img, &staging.img, nullptr), 0);
  std::memset(mid->data[0], 0, 64 * 4);

  cl_int err = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(ctx.get()->context, &err);
  OclEventPair* pair = event_table().Create0();
  clRetainEvent(gate);
  pair->wait = gate;
  ASSERT_EQ(image_table().CopyImage(&mid.img, &dev.img, pair), 0);  // read held back by the gate
  // The gate opens only after the read is queued.
  clSetUserEventStatus(gate, CL_COMPLETE);
  ASSERT_EQ(image_table().CopyImage(&out.img, &mid.img, pair), 0);  // must see the read's bytes
  EXPECT_EQ(std::memcmp(out->data[0], staging->data[0], 64 * 4), 0);
  EXPECT_EQ(event_table().Destroy(pair), 0);
  clReleaseEvent(gate);
}

// Code 13 at 1024 x 256 is 4096 bytes per row, 1 MiB in one plane, written from src's host memory
// through a pair, so the copy need not be finished when Free is called.
TEST(OclCopy, FreeWaitsForAPendingCopyOfItsHostPlanes) {
  ContextScope ctx;
  Image dev(memory_kind_device, 13, 1024, 256);
  vornImage src{};
  ASSERT_EQ(image_table().Malloc(&src, memory_kind_host, 13, 1024, 256), 0);
  fill_pattern(src, 8);
  OclEventPair* pair = event_table().Create0();
  ASSERT_EQ(image_table().CopyImage(&dev.img, &src, pair), 0);
  EXPECT_EQ(image_table().Free(&src), 0);  // the write must not read freed memory
  ASSERT_EQ(clWaitForEvents(1, &pair->last), CL_SUCCESS);
  EXPECT_EQ(event_table().Destroy(pair), 0);
}

// Refused copies move nothing and say so.
TEST(OclCopy, RefusesWhatItCannotCopy) {
  // Each refused call returns -1; other's plane staying zero shows nothing was written, since
  // unknown_format and unknown_kind share other's plane pointers.
  Image host(memory_kind_host, 1, 16, 4);
  Image other(memory_kind_host, 1, 16, 4);
  fill_pattern(host.img, 1);
  std::memset(other->data[0], 0, 64);
  vornImage foreign = host.img;
  foreign.memory_kind = memory_kind_none;
  vornImage unknown_format = other.img;
  unknown_format.pixel_format = 7;
  vornImage unknown_kind = other.img;
  unknown_kind.memory_kind = 9;
  // A pair that the event table never created is refused.
  OclEventPair bogus{};

  EXPECT_EQ(image_table().CopyImage(nullptr, &host.img, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&other.img, nullptr, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&other.img, &foreign, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&unknown_format, &host.img, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&unknown_kind, &host.img, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&other.img, &host.img, &bogus), -1);
  const uint8_t zeros[64] = {};
  // 64 bytes is the whole 16 x 4 plane of other.
  EXPECT_EQ(std::memcmp(other->data[0], zeros, 64), 0);
}

// The device image is made while the scope's context is current; after the scope ends no context
// is current, so copies in either direction fail, yet Free still succeeds.
TEST(OclCopy, DeviceCopyWithoutCurrentContextFails) {
  vornImage dev{};
  {
    ContextScope ctx;
    ASSERT_EQ(image_table().Malloc(&dev, memory_kind_device, 1, 64, 4), 0);
  }
  Image host(memory_kind_host, 1, 64, 4);
  EXPECT_EQ(image_table().CopyImage(&dev, &host.img, nullptr), -1);
  EXPECT_EQ(image_table().CopyImage(&host.img, &dev, nullptr), -1);
  EXPECT_EQ(image_table().Free(&dev), 0);
}

}  // namespace
