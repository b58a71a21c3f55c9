// The CPU executor: grid coverage, phases as barriers, shared memory per block,
// and the checked mode's reports.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "backend.h"
#include "platform/debug_output.h"
#include "stray_kernel.h"
#include "test_support.h"

namespace vorn::cs::test {
namespace {

// Test kernels run on the CPU executor only (cpu::Launch), so they need no GPU build.

// Every thread writes its global linear index into its own cell.
struct IndexKernel {
  // The name the checked mode prints in its reports; the stray-store and stray-load tests below
  // look for kernel overrun_test and kernel read_host_test.
  static constexpr const char* kName = "index_test";
  // kPhases is how many phases each thread runs; with one phase there is no barrier inside the
  // kernel.
  static constexpr int kPhases = 1;
  struct Args {
    uint32_t* out;
  };
  // No per-thread value has to survive from one phase to the next.
  struct Local {};
  template <class Ctx>
  static void Phase(int, const Ctx& c, Local&, const Args& a) {
    // Linear block index with x fastest, then y, then z: in grid {3,2,2}, block (1,1,1) is
    // (1*2+1)*3+1 = 10.
    const uint32_t block = (c.block.z * c.grid_dim.y + c.block.y) * c.grid_dim.x + c.block.x;
    const uint32_t per_block = c.block_dim.x * c.block_dim.y * c.block_dim.z;
    // Thread index inside the block, in the same x-fastest order: in block {5,3,2}, thread (4,2,1)
    // is (1*3+2)*5+4 = 29, the last of 30.
    const uint32_t thread = (c.thread.z * c.block_dim.y + c.thread.y) * c.block_dim.x + c.thread.x;
    // Global index, e.g. block 10's thread 29 gives 10*30+29 = 329.
    const uint32_t i = block * per_block + thread;
    // Adds i+1 instead of assigning it, so a thread run twice leaves 2(i+1) and a thread never run
    // leaves 0; the concurrent test relies on the sum after five launches.
    c.st(a.out + i, c.ld(a.out + i) + i + 1);
  }
};

// Phase 0 fills shared memory; phase 1 reads a neighbour's slot, which is only
// there if every thread of the block finished phase 0. A local carries a value
// across the barrier.
struct RotateKernel {
  static constexpr const char* kName = "rotate_test";
  static constexpr int kPhases = 2;
  struct Args {
    uint32_t* out;
  };
  struct Local {
    // Kept in Local so the value set in phase 0 is still there in phase 1.
    uint32_t mine;
  };
  template <class Ctx>
  static void Phase(int phase, const Ctx& c, Local& l, const Args& a) {
    // The block's shared memory; the launch below passes threads*4 bytes, one uint32_t slot per
    // thread.
    uint32_t* slots = c.template shared<uint32_t>();
    const uint32_t n = c.block_dim.x;
    if (phase == 0) {
      // For example, block 7 thread 12 stores 7012.
      l.mine = c.block.x * 1000 + c.thread.x;
      slots[c.thread.x] = l.mine;
    } else {
      // Reads the next thread's slot, the last wrapping to slot 0, times 10, plus the last digit
      // of its own value: block 7 thread 12 writes 7013*10+2 = 70132. Without the barrier, or with
      // shared slots common to blocks, the neighbour's value could differ.
      c.st(a.out + c.block.x * n + c.thread.x, slots[(c.thread.x + 1) % n] * 10 + l.mine % 10);
    }
  }
};

// Only thread 3 of each block loads through a.host, a pointer to a host local variable, and stores
// the value to out; checked mode is expected to report that load.
struct ReadHostKernel {
  static constexpr const char* kName = "read_host_test";
  static constexpr int kPhases = 1;
  struct Args {
    const uint32_t* host;
    uint32_t* out;
  };
  struct Local {};
  template <class Ctx>
  static void Phase(int, const Ctx& c, Local&, const Args& a) {
    if (c.thread.x == 3) c.st(a.out, c.ld(a.host));
  }
};

// Views the first plane as 32-bit words; the images are sized so the plane holds enough bytes for
// the words used.
uint32_t* Words(Image& img) { return reinterpret_cast<uint32_t*>(img->data[0]); }

TEST(Executor, RunsEveryThreadOfEveryBlockOnce) {
  const Dim3 grid{3, 2, 2}, block{5, 3, 2};
  // 3*2*2 = 12 blocks of 5*3*2 = 30 threads, 360 cells; the gray8 image is 4 bytes wide per cell.
  const uint32_t total = 3 * 2 * 2 * 5 * 3 * 2;
  Image buffer(memory_kind_device, pixel_format_gray8, total * 4, 1);
  // Zeroed first so that i+1 in a cell means its thread ran exactly once.
  WritePlane(*buffer, 0, total * 4, 1, std::vector<uint8_t>(total * 4, 0));
  ASSERT_EQ(0, cpu::Launch<IndexKernel>(grid, block, 0, nullptr, IndexKernel::Args{Words(buffer)}));
  const auto bytes = ReadPlane(*buffer, 0, total * 4, 1);
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    ASSERT_EQ(i + 1, v) << "cell " << i;
  }
}

TEST(Executor, PhasesAreBarriersAndSharedMemoryIsPerBlock) {
  const uint32_t blocks = 40, threads = 64;
  Image buffer(memory_kind_device, pixel_format_bgra32, blocks * threads, 1);
  // 40 blocks of 64 threads, with 64*4 = 256 shared bytes per block.
  ASSERT_EQ(0, cpu::Launch<RotateKernel>(Dim3{blocks, 1, 1}, Dim3{threads, 1, 1}, threads * 4, nullptr,
                                    RotateKernel::Args{Words(buffer)}));
  const auto bytes = ReadPlane(*buffer, 0, blocks * threads * 4, 1);
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t t = 0; t < threads; ++t) {
      uint32_t v;
      std::memcpy(&v, bytes.data() + 4 * (b * threads + t), 4);
      // Block b thread t expects its neighbour's b*1000+(t+1)%64, times 10, plus t%10.
      ASSERT_EQ((b * 1000 + (t + 1) % threads) * 10 + t % 10, v) << "block " << b << " thread " << t;
    }
}

TEST(Executor, CheckedModeReportsKernelBlockAndThreadOfAStrayStore) {
  Image buffer(memory_kind_device, pixel_format_gray8, 256, 1);  // 512-byte pitch: 128 words
  const uint32_t words = buffer->line_size[0] / 4;
  platform::DebugCapture debug;
  // Enough 64-thread blocks for words+1 threads: for 128 words, CeilDiv(129, 64) = 3 blocks. The
  // launch must fail, and the report must name global thread index words, which for 128 is block
  // 2, thread 0.
  EXPECT_LT(cpu::Launch<OverrunKernel>(Dim3{CeilDiv(words + 1, 64), 1, 1}, Dim3{64, 1, 1}, 0, nullptr,
                                  OverrunKernel::Args{Words(buffer), words}),
            0);
  const std::string report = debug.text();
  EXPECT_NE(std::string::npos, report.find("stray global store")) << report;
  EXPECT_NE(std::string::npos, report.find("kernel overrun_test")) << report;
  char where[64];
  std::snprintf(where, sizeof where, "block (%u,0,0), thread (%u,0,0)", words / 64, words % 64);
  EXPECT_NE(std::string::npos, report.find(where)) << report;
  // The stores inside the buffer happened.
  const auto bytes = ReadPlane(*buffer, 0, 8, 1);
  // The low byte of word 1 must be 1, showing that stores inside the buffer took effect even
  // though the launch failed.
  EXPECT_EQ(1, bytes[4]);
}

TEST(Executor, CheckedModeReportsAStrayLoad) {
  Image out(memory_kind_device, pixel_format_gray8, 4, 1);
  const uint32_t host_word = 42;
  platform::DebugCapture debug;
  // 2 blocks of 8 threads; only thread 3 loads, so the report must name thread (3,0,0), whichever
  // block it gives.
  EXPECT_LT(cpu::Launch<ReadHostKernel>(Dim3{2, 1, 1}, Dim3{8, 1, 1}, 0, nullptr,
                                   ReadHostKernel::Args{&host_word, Words(out)}),
            0);
  EXPECT_NE(std::string::npos, debug.text().find("stray global load")) << debug.text();
  EXPECT_NE(std::string::npos, debug.text().find("kernel read_host_test, block (")) << debug.text();
  EXPECT_NE(std::string::npos, debug.text().find("thread (3,0,0)")) << debug.text();
}

TEST(Executor, RefusesImpossibleShapes) {
  Image buffer(memory_kind_device, pixel_format_bgra32, 64, 1);
  const IndexKernel::Args a{Words(buffer)};
  // Each launch must fail: a zero grid dimension, a zero block dimension, 1025 threads in x, and
  // 32*32*2 = 2048 threads in one block.
  EXPECT_LT(cpu::Launch<IndexKernel>(Dim3{0, 1, 1}, Dim3{1, 1, 1}, 0, nullptr, a), 0);
  EXPECT_LT(cpu::Launch<IndexKernel>(Dim3{1, 1, 1}, Dim3{0, 1, 1}, 0, nullptr, a), 0);
  EXPECT_LT(cpu::Launch<IndexKernel>(Dim3{1, 1, 1}, Dim3{1025, 1, 1}, 0, nullptr, a), 0);
  EXPECT_LT(cpu::Launch<IndexKernel>(Dim3{1, 1, 1}, Dim3{32, 32, 2}, 0, nullptr, a), 0);
}

// Under taskset or a container's CPU limit the pool must not run more threads than the
// process may use.
TEST(ExecutorPool, FollowsTheAffinityOfTheProcess) {
  // The count of CPUs in the process affinity mask must equal AllowedCpus, and the pool must not
  // be larger.
  cpu_set_t allowed;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof allowed, &allowed));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&allowed)), cpu::AllowedCpus());
  EXPECT_LE(cpu::PoolThreads(), cpu::AllowedCpus());
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  unsigned seen = 0;
  // sched_setaffinity with pid 0 changes only the calling thread, so this thread alone is narrowed
  // to one CPU and must then see AllowedCpus of 1. If the call fails, seen stays 0 and the check
  // fails.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) seen = cpu::AllowedCpus();
  });
  pinned.join();
  EXPECT_EQ(1u, seen);
}

// Launches from several threads at once share the pool; each waits for its own blocks only.
TEST(ExecutorPool, ConcurrentLaunchesEachCompleteTheirGrid) {
  constexpr int kCallers = 4;
  const uint32_t blocks = 300, threads = 64;
  // Each caller owns its own buffer of 300*64 = 19200 cells, zeroed before any launch.
  std::vector<std::unique_ptr<Image>> buffers;
  for (int i = 0; i < kCallers; ++i) {
    buffers.push_back(std::make_unique<Image>(memory_kind_device, pixel_format_gray8, blocks * threads * 4, 1));
    WritePlane(**buffers.back(), 0, blocks * threads * 4, 1, std::vector<uint8_t>(blocks * threads * 4, 0));
  }
  std::vector<std::thread> callers;
  // Atomic because several caller threads may count a failure at once.
  std::atomic<int> failures{0};
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round)
        if (cpu::Launch<IndexKernel>(Dim3{blocks, 1, 1}, Dim3{threads, 1, 1}, 0, nullptr,
                                     IndexKernel::Args{Words(*buffers[i])}) != 0)
          ++failures;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(0, failures.load());
  for (int i = 0; i < kCallers; ++i) {
    const auto bytes = ReadPlane(**buffers[i], 0, blocks * threads * 4, 1);
    for (uint32_t k = 0; k < blocks * threads; ++k) {
      uint32_t v;
      std::memcpy(&v, &bytes[4 * k], 4);
      ASSERT_EQ(5 * (k + 1), v) << "caller " << i << " cell " << k;
    }
  }
}

// A body that starts another parallel loop, on a pool thread or the caller, runs it
// there and then rather than waiting for the pool it is part of.
TEST(ExecutorPool, AParallelLoopInsideABodyRunsInPlace) {
  constexpr uint32_t kOuter = 256, kInner = 1000;
  // One atomic counter per outer index, built by count because atomics cannot be copied.
  std::vector<std::atomic<uint32_t>> counts(kOuter);
  // ParallelFor takes a count, a function that receives the context and a range from begin up to
  // end, and the context; here the context is the counter vector.
  cpu::ParallelFor(
      kOuter,
      [](const void* context, uint32_t begin, uint32_t end) {
        // The context arrives as const void*, so const is cast away to update the counters.
        auto& cells = *static_cast<std::vector<std::atomic<uint32_t>>*>(const_cast<void*>(context));
        for (uint32_t i = begin; i < end; ++i)
          cpu::ParallelFor(
              kInner,
              [](const void* cell, uint32_t b, uint32_t e) {
                // Adds each inner range's length; if the inner ranges cover 0 to 999 without
                // overlap, the counter ends at exactly 1000.
                static_cast<std::atomic<uint32_t>*>(const_cast<void*>(cell))->fetch_add(e - b);
              },
              &cells[i]);
      },
      &counts);
  for (uint32_t i = 0; i < kOuter; ++i) ASSERT_EQ(kInner, counts[i].load()) << "outer index " << i;
}

}  // namespace
}  // namespace vorn::cs::test
