// The three function tables that FuncVTBL hands out. Slot orders are a binary
// interface shared by the colour-space back ends, the proxy and the viewer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_image.h"

// A set of GPU streams; a null handle means the default stream.
struct VornEvent {
  uint32_t count;
  void* stream[8];
};
// These asserts fix a layout shared across binaries. On a 64-bit target the 4-byte count is padded
// to 8, so the eight 8-byte handles start at offset 8, giving 8 + 8 × 8 = 72 bytes.
static_assert(sizeof(VornEvent) == 72);
static_assert(offsetof(VornEvent, stream) == 8);

extern "C" {
using VornImageMallocFn = int (*)(vornImage* img, int memory_kind, int pixel_format, int width, int height);
using VornImageFreeFn = int (*)(vornImage* img);
using VornImageGetSizeFn = int (*)(const vornImage* img);
using VornImageCopyFn = int (*)(vornImage* dst, const vornImage* src, VornEvent* set);
using VornImageFlipFn = int (*)(vornImage* dst, vornImage* src, VornEvent* set);
using VornImageSplitFn = int (*)(vornImage* dst0, vornImage* dst1, const vornImage* src, VornEvent* set);
using VornImageResizeFn = int (*)(vornImage* dst, const vornImage* src, int mode, VornEvent* set);
using VornImageBltFn = int (*)();
using VornImageOpFn = int (*)(vornImage* dst, const vornImage* src, VornEvent* set);
using VornQuantFactorFn = int (*)(const short* table, VornEvent* set, int index);
using VornReservedFn = void (*)();

using VornEventCreateFn = VornEvent* (*)(unsigned count);
using VornEventCreateWithImageFn = VornEvent* (*)(const vornImage* img);
using VornEventQueryFn = int (*)(VornEvent* set, int index);
using VornEventDestroyFn = int (*)(VornEvent* set);

using VornLibInitFn = int (*)(int interop);
using VornLibUninitFn = int (*)();

// FuncVTBL(0) image table, (1) event table, (2) library table, else null.
using FuncVTBL_t = void* (*)(int kind);
}

// Each field is one pointer slot, and callers index slots by position. Reordering or removing a
// field changes every later offset and breaks the back ends built against it.
struct ImageFuncTable {
  VornImageMallocFn Malloc;
  VornImageFreeFn Free;
  VornImageGetSizeFn GetSize;
  VornImageCopyFn CopyImage;
  // The two reserved slots only hold their places, so that Flip stays at slot 6.
  VornReservedFn Reserved4;
  VornReservedFn Reserved5;
  VornImageFlipFn Flip;
  VornImageSplitFn Split;
  VornImageResizeFn Resize;
  VornImageBltFn Blt;
  VornImageOpFn ConvertImgAsync;
  VornImageOpFn Dct8x8Async_d_yuv422short;
  VornImageOpFn QuantizationMCUAsync_yuv420short;
  VornQuantFactorFn SetQuantizationFactor_8x8_short;
};
// Checking the total, Flip and the last slot catches a slot added or dropped anywhere before them.
static_assert(sizeof(ImageFuncTable) == 14 * sizeof(void*));
static_assert(offsetof(ImageFuncTable, Flip) == 6 * sizeof(void*));
static_assert(offsetof(ImageFuncTable, SetQuantizationFactor_8x8_short) == 13 * sizeof(void*));

// Five reserved slots lead the table, so that Create sits at slot 5.
struct EventFuncTable {
  VornReservedFn Reserved0;
  VornReservedFn Reserved1;
  VornReservedFn Reserved2;
  VornReservedFn Reserved3;
  VornReservedFn Reserved4;
  VornEventCreateFn Create;
  VornEventCreateWithImageFn CreateWithImage;
  VornEventQueryFn Query;
  // Synchronize shares Query's signature of a set and an index.
  VornEventQueryFn Synchronize;
  VornEventDestroyFn Destroy;
};
static_assert(sizeof(EventFuncTable) == 10 * sizeof(void*));
static_assert(offsetof(EventFuncTable, Create) == 5 * sizeof(void*));

struct LibraryFuncTable {
  VornLibInitFn Init;
  VornLibUninitFn Uninit;
};
// Init and Uninit take slots 0 and 1.
static_assert(sizeof(LibraryFuncTable) == 2 * sizeof(void*));

// These are the kind values FuncVTBL takes; any other value gives null.
enum FuncTableKind : int {
  func_table_image = 0,
  func_table_event = 1,
  func_table_library = 2,
};
