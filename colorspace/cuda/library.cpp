// Start-up, shut-down, the function tables and the do-nothing exports.
#include "backend.h"
#include "platform/critical_section.h"
#include "refusal.h"
#include "vorn_colorspace.h"

using namespace vorn::cs;

namespace {

// Counts how many Vorn_Init calls are still unmatched by Vorn_Uninit and holds the one context
// those calls share. The first Init creates the context; the Uninit that brings the count back to
// zero destroys it.
struct LibraryState {
  platform::CriticalSection lock;  // guards everything below
  void* context = nullptr;
  int count = 0;
};

// The function-local static is built on first use, and C++ makes that first construction
// thread-safe, so the lock exists before any Init or Uninit takes it.
LibraryState& state() {
  static LibraryState s;
  return s;
}

// Does nothing and returns 0; it fills the blit slot of the image table.
int BltSlot() { return 0; }

// Constant-initialised: a second thread never sees a half-filled table.
constinit const ImageFuncTable kImageTable = {
    VornImage_Malloc,
    VornImage_Free,
    VornImage_GetSize,
    VornImage_CopyImage,
    nullptr,
    nullptr,
    VornImage_Flip,
    VornImage_Split,
    VornImage_Resize,
    BltSlot,
    VornCS_ConvertImgAsync,
    VornDCT_Dct8x8Async_d_yuv422short,
    VornQuant_QuantizationMCUAsync_yuv420short,
    VornQuant_SetQuantizationFactor_8x8_short,
};

constinit const EventFuncTable kEventTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    VornEvent_Create,
    VornEvent_CreateWithImage,
    VornEvent_Query,
    VornEvent_Synchronize,
    VornEvent_Destroy,
};

constinit const LibraryFuncTable kLibraryTable = {Vorn_Init, Vorn_Uninit};

}  // namespace

extern "C" {

// Only a call that finds the count at zero creates the context. If ContextCreate fails, the count
// stays at zero, so the next call tries again; later calls only raise the count.
int Vorn_Init(int interop) {
  LibraryState& s = state();
  platform::CriticalSectionLock lock(s.lock);
  if (s.count == 0) {
    void* context = nullptr;
    if (ContextCreate(interop, &context) < 0) return -1;
    s.context = context;
  }
  ++s.count;
  return 0;
}

int Vorn_Uninit() {
  LibraryState& s = state();
  platform::CriticalSectionLock lock(s.lock);
  // After Init, Init, Uninit the context still exists; the second Uninit destroys it, and a third
  // is refused here.
  if (s.count == 0) return Refuse(__func__, "no Vorn_Init to match");
  if (--s.count == 0) {
    ContextDestroy(s.context);
    s.context = nullptr;
  }
  return 0;
}

// Returns null for any kind other than the three tables.
void* FuncVTBL(int kind) {
  // The tables are read-only; the interface hands them out as plain pointers.
  switch (kind) {
    case func_table_image:
      return const_cast<ImageFuncTable*>(&kImageTable);
    case func_table_event:
      return const_cast<EventFuncTable*>(&kEventTable);
    case func_table_library:
      return const_cast<LibraryFuncTable*>(&kLibraryTable);
    default:
      return nullptr;
  }
}

// Accepts any arguments and returns 0; the exports below are aliases of this one body, through the
// GCC/Clang alias attribute.
int VImage_Blt(...) { return 0; }
int Vorn_CreateDeinterlaceCtx(...) __attribute__((alias("VImage_Blt")));
int Vorn_Deinterlace(...) __attribute__((alias("VImage_Blt")));
int Vorn_DeinterlaceImage(...) __attribute__((alias("VImage_Blt")));
int Vorn_DestroyDeinterlaceCtx(...) __attribute__((alias("VImage_Blt")));
int Vorn_StartDeinterlace(...) __attribute__((alias("VImage_Blt")));
int Vorn_StopDeinterlace(...) __attribute__((alias("VImage_Blt")));

}  // extern "C"
