// Stream sets: creation limits, query and synchronise rules, the debug lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backend.h"
#include "platform/debug_output.h"
#include "stray_kernel.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// Builds the line the library prints when it uses a stream: the set pointer, then the stream
// pointer, both in printf %p form.
std::string StreamLine(const VornEvent* set, const void* stream) {
  char text[128];
  std::snprintf(text, sizeof text, "cudaStream_t.this:%p.%p\n", static_cast<const void*>(set), stream);
  return text;
}

// Counts from 0 to 8 are accepted. VornEvent_CudaStream gives a stream for each index below the
// count and null for every index above it, even far past the record's eight entries.
TEST(StreamSet, CreateHoldsUpToEightStreams) {
  for (unsigned count : {0u, 1u, 3u, 8u}) {
    StreamSet set(count);
    ASSERT_NE(nullptr, set.get()) << count;
    EXPECT_EQ(count, set.get()->count);
    for (unsigned i = 0; i < 8; ++i) {
      void* s = VornEvent_CudaStream(set.get(), i);
      EXPECT_EQ(i < count, s != nullptr) << "index " << i;
    }
    EXPECT_EQ(nullptr, VornEvent_CudaStream(set.get(), 1000)) << "indexes past the record do not fault";
  }
  // A count of 9 is refused, and so is the largest unsigned count.
  EXPECT_EQ(nullptr, VornEvent_Create(9)) << "more than eight streams do not fit the record";
  EXPECT_EQ(nullptr, VornEvent_Create(~0u));
  EXPECT_EQ(nullptr, VornEvent_CudaStream(nullptr, 0));
}

TEST(StreamSet, CreateWithImageTakesOneStreamPerPlane) {
  struct Case {
    int format;
    unsigned streams;
  };
  // Three-plane formats get three streams, bgra32 and uyvy get one, and nv12 and gray8 get none.
  // The record is zeroed apart from pixel_format, so the format alone decides the count.
  for (const Case c : {Case{pixel_format_yuv420short, 3}, Case{pixel_format_yuv444, 3}, Case{pixel_format_yuv422int, 3},
                       Case{pixel_format_bgra32, 1}, Case{pixel_format_uyvy, 1}, Case{pixel_format_nv12, 0},
                       Case{pixel_format_gray8, 0}}) {
    vornImage img{};
    img.pixel_format = static_cast<uint32_t>(c.format);
    VornEvent* set = VornEvent_CreateWithImage(&img);
    ASSERT_NE(nullptr, set) << c.format;
    EXPECT_EQ(c.streams, set->count) << c.format;
    EXPECT_EQ(0, VornEvent_Destroy(set));
  }
  EXPECT_EQ(nullptr, VornEvent_CreateWithImage(nullptr));
  EXPECT_EQ(0, VornEvent_Destroy(nullptr));
}

// An idle set answers 1 to a whole-set query (-1), a whole-set wait and a one-stream query. A
// one-stream wait answers 0 instead, and the test pins both values.
TEST(StreamSet, IdleSetsAreFinishedAndSynchronise) {
  StreamSet empty(0);
  EXPECT_EQ(1, VornEvent_Query(empty.get(), -1));
  EXPECT_EQ(1, VornEvent_Synchronize(empty.get(), -1));

  StreamSet set(3);
  EXPECT_EQ(1, VornEvent_Query(set.get(), -1));
  EXPECT_EQ(1, VornEvent_Query(set.get(), 2));
  EXPECT_EQ(1, VornEvent_Synchronize(set.get(), -1));
  EXPECT_EQ(0, VornEvent_Synchronize(set.get(), 0));
  // Entries past the count name the default stream.
  EXPECT_EQ(1, VornEvent_Query(set.get(), 5));
  EXPECT_EQ(0, VornEvent_Synchronize(set.get(), 7));
}

// With two streams, the accepted indexes run from -1 to 7. Indexes -2, 8 and 100 each answer -1,
// as does a null set.
TEST(StreamSet, IndexesOutsideTheSetAndMissingSetsFail) {
  StreamSet set(2);
  for (int index : {-2, 8, 100}) {
    EXPECT_EQ(-1, VornEvent_Query(set.get(), index)) << index;
    EXPECT_EQ(-1, VornEvent_Synchronize(set.get(), index)) << index;
  }
  EXPECT_EQ(-1, VornEvent_Query(nullptr, 0));
  EXPECT_EQ(-1, VornEvent_Synchronize(nullptr, -1));
}

// Query prints one stream line. A one-stream Synchronize prints the stream line, its own
// "VornEvent_Synchronize:" line, then the stream line again. A whole-set wait prints, for each
// stream in order, two stream lines followed by that stream's sync line.
TEST(StreamSet, QueryAndSynchronisePrintTheirLines) {
  StreamSet set(2);
  void* s0 = VornEvent_CudaStream(set.get(), 0);
  void* s1 = VornEvent_CudaStream(set.get(), 1);
  char sync0[64];
  std::snprintf(sync0, sizeof sync0, "VornEvent_Synchronize:%p\n", s0);
  char sync1[64];
  std::snprintf(sync1, sizeof sync1, "VornEvent_Synchronize:%p\n", s1);

  // Each call gets its own capture, so each expected text covers that call alone.
  StdoutCapture out;
  VornEvent_Query(set.get(), 1);
  EXPECT_EQ(StreamLine(set.get(), s1), out.Take());

  StdoutCapture out2;
  VornEvent_Synchronize(set.get(), 0);
  EXPECT_EQ(StreamLine(set.get(), s0) + sync0 + StreamLine(set.get(), s0), out2.Take());

  StdoutCapture out3;
  VornEvent_Synchronize(set.get(), -1);
  EXPECT_EQ(StreamLine(set.get(), s0) + StreamLine(set.get(), s0) + sync0 + StreamLine(set.get(), s1) +
                StreamLine(set.get(), s1) + sync1,
            out3.Take());
}

// A failure queued on the last stream is seen by the whole-set query and wait.
TEST(StreamSet, WholeSetQueryAndSynchroniseLookAtEveryStream) {
  Image buffer(memory_kind_device, pixel_format_gray8, 64, 1);
  ASSERT_EQ(0, buffer.result());
  StreamSet set(3);
  platform::DebugCapture debug;
  // The buffer is a one-row image, so it holds line_size / 4 words, and the kernel writes one word
  // more than that.
  const OverrunKernel::Args args{reinterpret_cast<uint32_t*>(buffer->data[0]), buffer->line_size[0] / 4};
  // CeilDiv(words + 1, 64) blocks of 64 threads give each written word a thread. With a 64-byte
  // row, for example, words = 16, and 17 threads fit in one block. The launch goes onto stream 2
  // only.
  ASSERT_EQ(0, cpu::Launch<OverrunKernel>(Dim3{CeilDiv(args.words + 1, 64), 1, 1}, Dim3{64, 1, 1}, 0,
                                     static_cast<cpu::Stream*>(VornEvent_CudaStream(set.get(), 2)), args));
  StdoutCapture out;
  // The overrun queued on stream 2 makes the whole-set query and wait both answer -1, while stream
  // 0 on its own still answers 1.
  EXPECT_EQ(-1, VornEvent_Query(set.get(), -1));
  EXPECT_EQ(-1, VornEvent_Synchronize(set.get(), -1));
  EXPECT_EQ(1, VornEvent_Query(set.get(), 0)) << "the other streams are fine";
  // Discards the stream lines the checks printed, so they are not compared.
  out.Take();
  // The failure report names the kernel by its kName.
  EXPECT_NE(std::string::npos, debug.text().find("overrun_test"));
}

}  // namespace
}  // namespace vorn::cs::test
