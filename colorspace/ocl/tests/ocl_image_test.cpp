// Tables, allocation layouts and release.
#include <climits>
#include <cstring>

#include "ocl_test_support.h"

using namespace ocl_test;

namespace {

// Only table kinds 0, 1 and 2 exist; 3 and -1 give nullptr.
TEST(OclTables, KindsZeroToTwoOnlyAndStubsReturnZero) {
  ASSERT_NE(FuncVTBL(0), nullptr);
  ASSERT_NE(FuncVTBL(1), nullptr);
  ASSERT_NE(FuncVTBL(2), nullptr);
  EXPECT_EQ(FuncVTBL(3), nullptr);
  EXPECT_EQ(FuncVTBL(-1), nullptr);
  OclImageFuncTable& t = image_table();
  // The five image stub slots, like the event and context stubs, do nothing and return 0.
  for (OclStubFn stub : {t.Stub2, t.Stub4, t.Stub5, t.Stub6, t.Stub7}) EXPECT_EQ(stub(), 0);
  EXPECT_EQ(event_table().Stub2(), 0);
  EXPECT_EQ(context_table().Stub0(), 0);
}

// Expected line sizes and rows of a 100 x 50 image (width_max 100 on the host,
// 128 on the device), in the older numbering.
struct LayoutCase {
  // Code, then per plane the host line size, the device line size and the row count; zeros mark an
  // absent plane.
  int code;
  uint32_t host_line[3];
  uint32_t device_line[3];
  uint32_t rows[3];
};

const LayoutCase kLayouts[] = {
    {1, {100, 0, 0}, {128, 0, 0}, {50, 0, 0}},
    {4, {100, 100, 100}, {128, 128, 128}, {50, 50, 50}},
    {5, {100, 50, 50}, {128, 64, 64}, {50, 50, 50}},
    {6, {100, 50, 50}, {128, 64, 64}, {50, 25, 25}},
    {8, {200, 0, 0}, {256, 0, 0}, {50, 0, 0}},
    {9, {200, 0, 0}, {256, 0, 0}, {50, 0, 0}},
    {10, {100, 0, 0}, {128, 0, 0}, {100, 0, 0}},
    {11, {100, 0, 0}, {128, 0, 0}, {100, 0, 0}},
    {12, {300, 0, 0}, {384, 0, 0}, {50, 0, 0}},
    {13, {400, 0, 0}, {512, 0, 0}, {50, 0, 0}},
    {14, {300, 0, 0}, {384, 0, 0}, {50, 0, 0}},
    {15, {400, 0, 0}, {512, 0, 0}, {50, 0, 0}},
    {17, {200, 100, 100}, {256, 128, 128}, {50, 25, 25}},
    {19, {200, 100, 100}, {256, 128, 128}, {50, 50, 50}},
};

class OclLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(OclLayout, HostPlanesAreSeparateBlocksOfRowBytesTimesRows) {
  const LayoutCase& c = GetParam();
  Image image(memory_kind_host, c.code, 100, 50);
  ASSERT_EQ(image.result, 0);
  EXPECT_EQ(image->width_max, 100u);
  EXPECT_EQ(image->height_max, 50u);
  EXPECT_EQ(image->pixel_format, static_cast<uint32_t>(c.code));
  EXPECT_EQ(image->memory_kind, uint32_t{memory_kind_host});
  // Plane 3 is never used by these codes, so it must have a zero line size and a null pointer.
  for (int p = 0; p < 4; ++p) {
    const uint32_t line = p < 3 ? c.host_line[p] : 0;
    EXPECT_EQ(image->line_size[p], line) << "plane " << p;
    EXPECT_EQ(image->data[p] != nullptr, line != 0) << "plane " << p;
    // Writing the whole plane shows the block is as large as claimed (ASan).
    if (line) std::memset(image->data[p], 0x5a, size_t{line} * c.rows[p]);
  }
}

TEST_P(OclLayout, DevicePlanesAreBuffersOnTheTileWidth) {
  const LayoutCase& c = GetParam();
  ContextScope ctx;
  ASSERT_NE(ctx.get(), nullptr);
  Image image(memory_kind_device, c.code, 100, 50);
  ASSERT_EQ(image.result, 0);
  // width_max is rounded up from 100 to 128 while width keeps the requested 100.
  EXPECT_EQ(image->width_max, 128u);
  EXPECT_EQ(image->width, 100u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(image->line_size[p], c.device_line[p]) << "plane " << p;
    if (c.device_line[p]) {
      // The buffer holds exactly line times rows, for code 6 plane 1 that is 64 x 25 = 1600 bytes.
      EXPECT_EQ(mem_size(image->data[p]), size_t{c.device_line[p]} * c.rows[p]) << "plane " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAllocatedCode, OclLayout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return "code" + std::to_string(info.param.code); });

// kLayouts must list allocated_codes() in the same ascending order, so the parameterized tests
// cover every code.
TEST(OclMalloc, LayoutTableCoversEveryAllocatedCode) {
  std::vector<int> listed;
  for (const LayoutCase& c : kLayouts) listed.push_back(c.code);
  EXPECT_EQ(listed, allocated_codes());
}

// Pinned memory gets the host layout: width_max stays 100 and plane 1 is 50 x 25 writable bytes.
TEST(OclMalloc, PinnedMemoryIsPlainHostMemory) {
  Image image(memory_kind_pinned, 6, 100, 50);
  ASSERT_EQ(image.result, 0);
  EXPECT_EQ(image->width_max, 100u);
  EXPECT_EQ(image->line_size[1], 50u);
  std::memset(image->data[1], 1, 50 * 25);
}

// Nothing is allocated and the failure is reported.
struct RefusedCase {
  const char* name;
  int kind;
  int code;
  int width;
  int height;
};

// Bad codes, bad kinds, non-positive sizes, a row too long for 32 bits and a device request with
// no current context.
const RefusedCase kRefused[] = {
    {"unknown_code_0", memory_kind_host, 0, 16, 16},
    {"yuv411_not_handled", memory_kind_host, 7, 16, 16},
    {"today_yuv420short_code", memory_kind_host, 22, 16, 16},
    {"today_yuv422short_code", memory_kind_host, 23, 16, 16},
    {"ten_bit_code", memory_kind_host, 29, 16, 16},
    {"negative_code", memory_kind_host, -3, 16, 16},
    {"kind_none", memory_kind_none, 1, 16, 16},
    {"kind_4", 4, 1, 16, 16},
    {"zero_width", memory_kind_host, 1, 0, 16},
    {"negative_height", memory_kind_host, 1, 16, -2},
    {"row_bytes_past_32_bits", memory_kind_host, 13, INT_MAX, 1},
    {"device_without_context", memory_kind_device, 1, 16, 16},
};

class OclMallocRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(OclMallocRefused, AllocatesNothingAndFails) {
  const RefusedCase& c = GetParam();
  // This is also the precondition that device_without_context needs: nothing may be current.
  ASSERT_EQ(context_table().SetCurrent(nullptr), nullptr) << "a test left a context current";
  vornImage img;
  // The 0xcd fill makes the record garbage, so a zero result shows Malloc itself cleared every
  // data pointer and line size on failure, and Free of that cleared record then returns 0.
  std::memset(&img, 0xcd, sizeof(img));
  EXPECT_EQ(image_table().Malloc(&img, c.kind, c.code, c.width, c.height), -1);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(img.data[p], nullptr);
    EXPECT_EQ(img.line_size[p], 0u);
  }
  EXPECT_EQ(image_table().Free(&img), 0);
}

INSTANTIATE_TEST_SUITE_P(BadRequests, OclMallocRefused, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OclMalloc, DeviceBufferPastTheDeviceLimitFailsCleanly) {
  ContextScope ctx;
  const auto limit = cl_info<cl_ulong>(clGetDeviceInfo, ctx.get()->device_id, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
  const int width = 64 * 1024;
  // With limit L and 4 x 65536-byte rows, L / 262144 + 1 rows is one row past the limit, for
  // example 4097 rows when L is 1 GiB; the count is clamped to INT_MAX.
  const int height = static_cast<int>(std::min<cl_ulong>(limit / (4 * width) + 1, INT_MAX));
  Image image(memory_kind_device, 13, width, height);
  EXPECT_EQ(image.result, -1);
  EXPECT_EQ(image->data[0], nullptr);
  EXPECT_EQ(image->line_size[0], 0u);
}

TEST(OclMalloc, NullRecordIsRefused) { EXPECT_EQ(image_table().Malloc(nullptr, memory_kind_host, 1, 4, 4), -1); }

// Free zeroes the whole record, so a second Free sees an empty record and still returns 0.
TEST(OclFree, ClearsTheRecordSoASecondFreeIsHarmless) {
  vornImage img{};
  ASSERT_EQ(image_table().Malloc(&img, memory_kind_host, 4, 8, 8), 0);
  EXPECT_EQ(image_table().Free(&img), 0);
  const vornImage cleared{};
  EXPECT_EQ(std::memcmp(&img, &cleared, sizeof(img)), 0);
  EXPECT_EQ(image_table().Free(&img), 0);
}

TEST(OclFree, ReleasesDeviceBuffers) {
  ContextScope ctx;
  vornImage img{};
  ASSERT_EQ(image_table().Malloc(&img, memory_kind_device, 6, 64, 8), 0);
  // Device planes store their cl_mem handles in data.
  cl_mem plane1 = reinterpret_cast<cl_mem>(img.data[1]);
  // The extra reference shows Free dropped exactly one reference: after it the count is 1.
  ASSERT_EQ(clRetainMemObject(plane1), CL_SUCCESS);
  EXPECT_EQ(image_table().Free(&img), 0);
  EXPECT_EQ(img.data[1], nullptr);
  EXPECT_EQ(cl_info<cl_uint>(clGetMemObjectInfo, plane1, CL_MEM_REFERENCE_COUNT), 1u);
  clReleaseMemObject(plane1);
}

// A record of kind none is refused and its borrowed pointer kept; unlike Release(nullptr),
// Free(nullptr) returns -1.
TEST(OclFree, LeavesMemoryItDoesNotOwn) {
  uint8_t frame[16] = {};
  vornImage img{};
  img.data[0] = frame;
  img.line_size[0] = 4;
  img.memory_kind = memory_kind_none;
  EXPECT_EQ(image_table().Free(&img), -1);
  EXPECT_EQ(img.data[0], frame);
  EXPECT_EQ(image_table().Free(nullptr), -1);
}

}  // namespace
