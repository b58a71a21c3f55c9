// Start-up counting, the function tables and the do-nothing exports.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "test_support.h"

namespace vorn::cs::test {
namespace {

// The test expects a counted start-up. Each Vorn_Init adds one and each Vorn_Uninit takes one
// away. A Vorn_Uninit made when the count is already zero answers negative and leaves the count at
// zero. Two starts here therefore need exactly two stops before the third stop is refused.
TEST(Library, InitAndUninitCountAndNeverGoBelowZero) {
  EXPECT_LT(Vorn_Uninit(), 0) << "no matching Vorn_Init";
  EXPECT_EQ(0, Vorn_Init(0));
  EXPECT_EQ(0, Vorn_Init(4)) << "unknown interop modes act as 0";
  EXPECT_EQ(0, Vorn_Uninit());
  EXPECT_EQ(0, Vorn_Uninit());
  EXPECT_LT(Vorn_Uninit(), 0);
  EXPECT_EQ(0, Vorn_Init(2)) << "a later start begins afresh";
  EXPECT_EQ(0, Vorn_Uninit());
}

// All eight starters are joined before any stopper begins, so the count climbs to eight and then
// falls back without touching zero in between. If the count were not updated atomically, the final
// extra stop would succeed or one of the eight stops would be refused.
TEST(Library, ConcurrentStartsAndStopsBalance) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(0, Vorn_Init(0)); });
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(0, Vorn_Uninit()); });
  for (auto& t : threads) t.join();
  EXPECT_LT(Vorn_Uninit(), 0);
}

// Vorn_Init is not called here. Allocation is expected to work with the start-up count at zero.
TEST(Library, OperationsWorkWithoutInit) {
  Image img(memory_kind_device, pixel_format_gray8, 8, 8);
  EXPECT_EQ(0, img.result());
  EXPECT_NE(nullptr, img->data[0]);
}

// FuncVTBL hands out one table pointer per kind: 0 is the image table, 1 the event table and 2 the
// library table, as the slot checks below show. Any other kind, negative ones included, gives
// null.
TEST(FuncTables, KindsZeroToTwoAreDistinctTablesOthersNull) {
  void* image = FuncVTBL(0);
  void* event = FuncVTBL(1);
  void* library = FuncVTBL(2);
  EXPECT_NE(nullptr, image);
  EXPECT_NE(nullptr, event);
  EXPECT_NE(nullptr, library);
  EXPECT_NE(image, event);
  EXPECT_NE(event, library);
  EXPECT_EQ(image, FuncVTBL(0)) << "the same table every time";
  for (int kind : {3, -1, 100}) EXPECT_EQ(nullptr, FuncVTBL(kind)) << kind;
}

// Each slot is compared with the export's own address, so an entry must be the exported function
// itself. The Reserved slots must stay null so the positions of the later slots do not move.
TEST(FuncTables, SlotsHoldTheExportsAndTheEmptySlotsStayNull) {
  const auto* image = static_cast<const ImageFuncTable*>(FuncVTBL(0));
  EXPECT_EQ(&VornImage_Malloc, image->Malloc);
  EXPECT_EQ(&VornImage_Free, image->Free);
  EXPECT_EQ(&VornImage_GetSize, image->GetSize);
  EXPECT_EQ(&VornImage_CopyImage, image->CopyImage);
  EXPECT_EQ(nullptr, image->Reserved4);
  EXPECT_EQ(nullptr, image->Reserved5);
  EXPECT_EQ(&VornImage_Flip, image->Flip);
  EXPECT_EQ(&VornImage_Split, image->Split);
  EXPECT_EQ(&VornImage_Resize, image->Resize);
  // Blt is the only slot not checked by address. It is only called, and it must answer 0 like the
  // do-nothing exports.
  ASSERT_NE(nullptr, image->Blt);
  EXPECT_EQ(0, image->Blt());
  EXPECT_EQ(&VornCS_ConvertImgAsync, image->ConvertImgAsync);
  EXPECT_EQ(&VornDCT_Dct8x8Async_d_yuv422short, image->Dct8x8Async_d_yuv422short);
  EXPECT_EQ(&VornQuant_QuantizationMCUAsync_yuv420short, image->QuantizationMCUAsync_yuv420short);
  EXPECT_EQ(&VornQuant_SetQuantizationFactor_8x8_short, image->SetQuantizationFactor_8x8_short);

  const auto* event = static_cast<const EventFuncTable*>(FuncVTBL(1));
  EXPECT_EQ(nullptr, event->Reserved0);
  EXPECT_EQ(nullptr, event->Reserved1);
  EXPECT_EQ(nullptr, event->Reserved2);
  EXPECT_EQ(nullptr, event->Reserved3);
  EXPECT_EQ(nullptr, event->Reserved4);
  EXPECT_EQ(&VornEvent_Create, event->Create);
  EXPECT_EQ(&VornEvent_CreateWithImage, event->CreateWithImage);
  EXPECT_EQ(&VornEvent_Query, event->Query);
  EXPECT_EQ(&VornEvent_Synchronize, event->Synchronize);
  EXPECT_EQ(&VornEvent_Destroy, event->Destroy);

  const auto* library = static_cast<const LibraryFuncTable*>(FuncVTBL(2));
  EXPECT_EQ(&Vorn_Init, library->Init);
  EXPECT_EQ(&Vorn_Uninit, library->Uninit);
}

// Eight threads make their first FuncVTBL call together, and each must already see Resize in
// place. That holds when the tables are filled before any call rather than by whichever caller
// arrives first.
TEST(FuncTables, FilledBeforeAnyCallSoConcurrentFirstCallsAgree) {
  std::vector<std::thread> threads;
  std::vector<const ImageFuncTable*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = static_cast<const ImageFuncTable*>(FuncVTBL(0)); });
  for (auto& t : threads) t.join();
  for (const ImageFuncTable* t : seen) {
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(&VornImage_Resize, t->Resize);
  }
}

// The stubs are variadic, so any arguments compile, from none to eight, and all are ignored. value
// staying 7 shows that no stub writes through a pointer it is given.
TEST(StubExports, DoNothingAndReturnZeroWhateverTheyArePassed) {
  int value = 7;
  EXPECT_EQ(0, VImage_Blt());
  EXPECT_EQ(0, VImage_Blt(1, 2.5, &value, "text"));
  EXPECT_EQ(0, Vorn_CreateDeinterlaceCtx(640, 480));
  EXPECT_EQ(0, Vorn_Deinterlace(nullptr, nullptr));
  EXPECT_EQ(0, Vorn_DeinterlaceImage(&value));
  EXPECT_EQ(0, Vorn_DestroyDeinterlaceCtx(nullptr));
  EXPECT_EQ(0, Vorn_StartDeinterlace());
  EXPECT_EQ(0, Vorn_StopDeinterlace(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(7, value);
}

}  // namespace
}  // namespace vorn::cs::test
