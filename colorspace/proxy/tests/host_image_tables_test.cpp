/*
 * Checks the host-memory fallback against fixed expectations. It covers host_image_layout's
 * offsets, line sizes and block sizes per format, and its refusals of formats and of sizes that do
 * not fit. It checks that HostImage_Malloc fills a record and HostImage_Free clears it, freeing
 * only the kinds Malloc allocates for. It also checks that the fallback tables fill the slots they
 * declare and answer 0 or null. Layouts are compared with literal tables, so any change to a
 * layout fails here.
 */
#include "colorspace/proxy/host_image_tables.h"

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Each case gives a format, a size, the expected block bytes and the per-plane offsets and line
// sizes; the number of offsets is also the expected plane count. For format 15 at 64x32, a line of
// 256 bytes times 32 rows gives the 8192-byte block.
TEST(HostImageLayout, FollowsTheLayoutTable) {
  struct Case {
    uint32_t format, w, h;
    uint64_t block;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> lines;
  } cases[] = {
      {15, 64, 32, 8192, {0}, {256}},
      {1, 5, 3, 15, {0}, {5}},
      {6, 4, 4, 32, {0, 16, 22}, {4, 2, 2}},
      {6, 3, 1, 7, {0, 3, 5}, {3, 2, 2}},  // the block reaches the end of V, past 2*w*h
      {23, 4, 4, 64, {0, 32, 48}, {8, 4, 4}},
      {11, 8, 8, 128, {0, 64}, {8, 8}},
      {10, 8, 8, 128, {0, 64}, {8, 8}},
      {5, 64, 2, 256, {0, 128, 192}, {64, 32, 32}},
      {5, 3, 2, 14, {0, 6, 10}, {3, 2, 2}},
      {22, 4, 4, 64, {0, 32, 44}, {8, 4, 4}},
      {4, 2, 3, 18, {0, 6, 12}, {2, 2, 2}},
      {7, 8, 4, 64, {0, 32, 43}, {8, 2, 2}},
      {8, 4, 2, 16, {0}, {8}},
      {12, 4, 2, 24, {0}, {12}},
      {25, 2, 2, 24, {0}, {12}},
      {26, 2, 2, 16, {0}, {8}},
      {29, 4, 2, 32, {0, 16}, {8, 8}},
      {31, 2, 2, 32, {0}, {16}},
      {35, 2, 2, 24, {0, 8, 16}, {4, 4, 4}},
      {36, 4, 4, 64, {0, 32, 48}, {8, 4, 4}},
      {37, 4, 4, 64, {0, 32, 44}, {8, 4, 4}},
      {38, 8, 4, 128, {0, 64, 85}, {16, 4, 4}},
      {55, 3, 3, 36, {0}, {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.w << "x" << c.h);
    HostImageLayout l{};
    // ASSERT returns from the whole test, so a format that loses its layout also hides every case
    // listed after it.
    ASSERT_TRUE(host_image_layout(c.format, c.w, c.h, &l));
    EXPECT_EQ(l.block_bytes, c.block);
    ASSERT_EQ(l.plane_count, c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(l.offset[i], c.offsets[i]) << "plane " << i;
      EXPECT_EQ(l.line_size[i], c.lines[i]) << "plane " << i;
    }
  }
}

// Codes 56 and 1000 lie above the last code with a layout; each refusal here is what leaves Malloc
// with null planes.
TEST(HostImageLayout, FormatsWithoutALayoutAllocateNothing) {
  HostImageLayout l{};
  for (uint32_t format : {0u, 2u, 3u, 16u, 17u, 18u, 19u, 20u, 21u, 24u, 39u, 56u, 1000u}) {
    EXPECT_FALSE(host_image_layout(format, 16, 16, &l)) << format;
  }
}

// Walks every format below 56 at each size from 1x1 to 9x9, skipping refused formats, so odd sizes
// are covered as well as even ones.
TEST(HostImageLayout, PlanesNeverOverlapOrLeaveTheBlock) {
  for (uint32_t format = 0; format < 56; ++format) {
    for (uint32_t w = 1; w <= 9; ++w) {
      for (uint32_t h = 1; h <= 9; ++h) {
        HostImageLayout l{};
        if (!host_image_layout(format, w, h, &l)) continue;
        for (uint32_t i = 0; i < l.plane_count; ++i) {
          // A plane ends at its offset plus line size times rows, computed in 64 bits; that end
          // must not pass the block end or the next plane's start, which also keeps the planes in
          // ascending order.
          uint64_t end = l.offset[i] + uint64_t{l.line_size[i]} * l.rows[i];
          EXPECT_LE(end, l.block_bytes) << format << " " << w << "x" << h << " plane " << i;
          if (i + 1 < l.plane_count) {
            EXPECT_LE(end, l.offset[i + 1]) << format << " " << w << "x" << h;
          }
        }
      }
    }
  }
}

TEST(HostImageLayout, SizesThatDoNotFitAreRefusedNotWrapped) {
  HostImageLayout l{};
  // At the 4 bytes a pixel seen in the first case, a width of 2^30 needs a 2^32-byte line, one
  // past UINT32_MAX, so the layout is refused rather than cut to 0.
  EXPECT_FALSE(host_image_layout(15, 0x40000000u, 1, &l));            // line size of 2^32
  EXPECT_FALSE(host_image_layout(1, 0xFFFFFFFFu, 0xFFFFFFFFu, &l));   // block beyond any object
  EXPECT_FALSE(host_image_layout(31, 0xFFFFFFFFu, 0xFFFFFFFFu, &l));  // 8*w*h beyond 64 bits
  EXPECT_FALSE(host_image_layout(6, 0xFFFFFFFFu, 0xFFFFFFFFu, &l));
  // 32-bit arithmetic would wrap these; 64-bit does not.
  ASSERT_TRUE(host_image_layout(15, 40000, 40000, &l));
  EXPECT_EQ(l.block_bytes, 6400000000ull);
}

TEST(HostImage, MallocFillsTheRecordAndFreeClearsIt) {
  for (int kind : {memory_kind_device, memory_kind_host, memory_kind_pinned}) {
    vornImage img;
    // Filling the record with 0xcd first shows that Malloc clears every field itself: data[3] and
    // line_size[3] come back zero only through its memset.
    std::memset(&img, 0xcd, sizeof img);
    ASSERT_EQ(HostImage_Malloc(&img, kind, 6, 7, 5), 0);
    EXPECT_EQ(img.width, 7u);
    EXPECT_EQ(img.height, 5u);
    EXPECT_EQ(img.width_max, 7u);  // never widened
    EXPECT_EQ(img.height_max, 5u);
    EXPECT_EQ(img.pixel_format, 6u);
    EXPECT_EQ(img.memory_kind, static_cast<uint32_t>(kind));
    ASSERT_NE(img.data[0], nullptr);
    // The first plane of format 6 at 7x5 takes 7*5 = 35 bytes, so the second starts right after it
    // in the same block.
    EXPECT_EQ(img.data[1], img.data[0] + 35);
    EXPECT_EQ(img.data[3], nullptr);
    EXPECT_EQ(img.line_size[3], 0u);
    HostImageLayout l{};
    ASSERT_TRUE(host_image_layout(6, 7, 5, &l));
    std::memset(img.data[0], 1, l.block_bytes);  // ordinary host memory, whatever the kind
    EXPECT_EQ(HostImage_Free(&img), 0);
    vornImage cleared{};
    // The whole record, kind included, must equal a zero-initialised one.
    EXPECT_EQ(std::memcmp(&img, &cleared, sizeof img), 0);
    EXPECT_EQ(HostImage_Free(&img), -1);  // now of kind 0: nothing of ours left
  }
}

// Kinds 4 and 0xffffffff are no more owned than 0: each Free must clear the record and return -1
// without touching the buffer.
TEST(HostImage, FreeLeavesMemoryOfOtherKindsAlone) {
  // Planes a record of kind 0 points at belong to someone else: a stack buffer here, which
  // free() would crash on.
  alignas(16) uint8_t foreign[64] = {};
  for (uint32_t kind : {0u, 4u, 0xffffffffu}) {
    vornImage img{};
    img.memory_kind = kind;
    img.data[0] = foreign;
    img.line_size[0] = 64;
    img.width = 16;
    EXPECT_EQ(HostImage_Free(&img), -1) << kind;
    vornImage cleared{};
    EXPECT_EQ(std::memcmp(&img, &cleared, sizeof img), 0) << kind;
  }
  // Malloc gives such kinds no memory, so nothing of its own can leak through them.
  vornImage img{};
  // Malloc still returns 0 with a valid format, and the Free that follows gives -1 as for any
  // unowned kind.
  EXPECT_EQ(HostImage_Malloc(&img, memory_kind_none, 15, 4, 4), 0);
  EXPECT_EQ(img.data[0], nullptr);
  EXPECT_EQ(HostImage_Free(&img), -1);
}

TEST(HostImage, ImpossibleRequestsLeaveNullPlanes) {
  struct Case {
    int format, w, h;
  } cases[] = {{2, 16, 16}, {15, -1, -1}, {31, 0x7fffffff, 0x7fffffff}, {1, -1, -1}};
  // Format 2 has no layout; -1 becomes 0xFFFFFFFF after the cast; and 8 * 0x7fffffff^2 is about
  // 2^65, past 64 bits. Each case leaves data[0] null, yet Malloc returns 0 and keeps the fields
  // it was given.
  for (const Case& c : cases) {
    vornImage img{};
    EXPECT_EQ(HostImage_Malloc(&img, memory_kind_host, c.format, c.w, c.h), 0);
    EXPECT_EQ(img.data[0], nullptr) << c.format;
    EXPECT_EQ(img.width, static_cast<uint32_t>(c.w));
    EXPECT_EQ(img.pixel_format, static_cast<uint32_t>(c.format));
    // Free returns 0 because the kind is host; free of the null data[0] does nothing.
    EXPECT_EQ(HostImage_Free(&img), 0);
  }
  EXPECT_EQ(HostImage_Malloc(nullptr, memory_kind_host, 15, 4, 4), -1);
  EXPECT_EQ(HostImage_Free(nullptr), -1);
}

// The fallback moves no planes; a copy or a flip from or into a kind no library knows is still
// refused, as every back end refuses it, rather than answered as if it had been done.
TEST(HostFallbackTables, CopyAndFlipOfAnUnknownMemoryKindAreRefused) {
  // Kind 0 of the fallback VTBL is the image table.
  auto* image = static_cast<ImageFuncTable*>(HostFallbackFuncVTBL(0));
  const struct {
    const char* name;
    // The lambdas give copy and flip one signature, so both slots go through the same checks.
    std::function<int(vornImage*, vornImage*)> call;
  } slots[] = {
      {"copy", [image](vornImage* dst, vornImage* src) { return image->CopyImage(dst, src, nullptr); }},
      {"flip", [image](vornImage* dst, vornImage* src) { return image->Flip(dst, src, nullptr); }},
  };
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.name);
    alignas(16) uint8_t bytes[64] = {};
    // A non-zero pattern in the pixels, compared at the end, would reveal any byte a slot wrote.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t before[sizeof bytes];
    std::memcpy(before, bytes, sizeof bytes);
    vornImage known{};
    known.memory_kind = memory_kind_host;
    known.data[0] = bytes;
    known.line_size[0] = 16;
    known.width = known.height = 4;
    known.pixel_format = 15;
    for (uint32_t kind : {4u, 9u, 0xffffffffu}) {
      vornImage unknown = known;
      unknown.memory_kind = kind;
      const vornImage unknown_before = unknown, known_before = known;
      // An unknown kind in dst, in src or in both gives -1, and neither record changes.
      EXPECT_EQ(slot.call(&unknown, &known), -1) << kind;
      EXPECT_EQ(slot.call(&known, &unknown), -1) << kind;
      EXPECT_EQ(slot.call(&unknown, &unknown), -1) << kind;
      EXPECT_EQ(std::memcmp(&unknown, &unknown_before, sizeof unknown), 0) << kind;
      EXPECT_EQ(std::memcmp(&known, &known_before, sizeof known), 0) << kind;
    }
    EXPECT_EQ(slot.call(nullptr, &known), -1);
    EXPECT_EQ(slot.call(&known, nullptr), -1);
    EXPECT_EQ(slot.call(&known, &known), 0);
    // The pattern survives every call, including the known-to-known ones that returned 0.
    EXPECT_EQ(std::memcmp(bytes, before, sizeof bytes), 0);
  }
}

TEST(HostFallbackTables, SlotsAreFilledAsTheLayoutsSay) {
  auto* image = static_cast<ImageFuncTable*>(HostFallbackFuncVTBL(0));
  auto* event = static_cast<EventFuncTable*>(HostFallbackFuncVTBL(1));
  auto* library = static_cast<LibraryFuncTable*>(HostFallbackFuncVTBL(2));
  ASSERT_TRUE(image && event && library);
  EXPECT_EQ(HostFallbackFuncVTBL(3), nullptr);
  EXPECT_EQ(HostFallbackFuncVTBL(-1), nullptr);

  // Reads a table as an array of function pointers; this relies on each table holding nothing but
  // pointer slots in declaration order, with n the slot count.
  auto slots = [](const void* table, size_t n) {
    std::vector<bool> filled(n);
    const auto* p = static_cast<void (*const*)()>(table);
    for (size_t i = 0; i < n; ++i) filled[i] = p[i] != nullptr;
    return filled;
  };
  // The false entries match the nullptr entries of the fallback tables: image slots 4 and 5, and
  // event slots 0 to 4.
  EXPECT_EQ(slots(image, 14), (std::vector<bool>{1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(slots(event, 10), (std::vector<bool>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(slots(library, 2), (std::vector<bool>{1, 1}));

  EXPECT_EQ(image->Malloc, &HostImage_Malloc);
  EXPECT_EQ(image->Free, &HostImage_Free);
  vornImage img{};
  // Each filled stub returns the zero of its return type whatever its arguments: 0 for int slots,
  // null for CreateWithImage.
  EXPECT_EQ(image->Flip(&img, &img, nullptr), 0);
  EXPECT_EQ(image->Split(&img, &img, &img, nullptr), 0);
  EXPECT_EQ(image->Resize(&img, &img, 1, nullptr), 0);
  EXPECT_EQ(image->Blt(), 0);
  EXPECT_EQ(image->ConvertImgAsync(&img, &img, nullptr), 0);
  short q[64] = {};
  EXPECT_EQ(image->SetQuantizationFactor_8x8_short(q, nullptr, 0), 0);
  EXPECT_EQ(event->CreateWithImage(&img), nullptr);
  EXPECT_EQ(event->Synchronize(nullptr, 0), 0);
  EXPECT_EQ(event->Destroy(nullptr), 0);
  EXPECT_EQ(library->Init(2), 0);
  EXPECT_EQ(library->Uninit(), 0);
}

}  // namespace
}  // namespace vorn
