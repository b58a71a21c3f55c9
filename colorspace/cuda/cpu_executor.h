// The CPU executor: runs kernel bodies (kernel.h) over their grid on the CPU when
// no CUDA device is present. Blocks are spread over a thread pool sized from the
// process's CPU affinity; each pool thread keeps one scratch area for a block's
// shared memory and per-thread locals. A block runs its phases one after the
// other, each phase as a loop over the block's threads with the body inlined, so
// the compiler vectorises across threads the way OpenCL CPU runtimes run
// work-groups. Launches pick an instantiation: unchecked or checked, baseline,
// AVX2 or AVX-512 (where the CPU has it).
//
// Device memory on this back end is host memory registered here. In checked mode
// every global load and store of a kernel, and the device side of every copy, is
// verified against the registered allocations; a stray access is skipped, reported
// to the debugger output with kernel, block and thread, and fails the launch.
//
// Streams run their queued work in order when they are queried, synchronised or
// destroyed, or when the device is synchronised (as any default-stream work does
// first), so asynchronous results stay invisible until the caller synchronises.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"

namespace vorn::cs::cpu {

// ---- registered allocations ----
void RegisterAllocation(const void* base, size_t bytes);
void UnregisterAllocation(const void* base);
// True when [p, p + bytes) lies inside one registered allocation.
bool IsRegistered(const void* p, size_t bytes);

void SetCheckedMode(bool on);
bool CheckedMode();

// Scoped checked mode, restoring the previous setting.
class CheckedModeScope {
 public:
  explicit CheckedModeScope(bool on) : previous_(CheckedMode()) { SetCheckedMode(on); }
  ~CheckedModeScope() { SetCheckedMode(previous_); }
  CheckedModeScope(const CheckedModeScope&) = delete;
  CheckedModeScope& operator=(const CheckedModeScope&) = delete;

 private:
  bool previous_;
};

// Verification state of one checked launch: a snapshot of the allocations and
// the first stray access found.
class AccessCheck {
 public:
  AccessCheck(const char* kernel);
  bool Allowed(const void* p, size_t bytes) const;
  void Fault(const Dim3& block, const Dim3& thread, const void* p, size_t bytes, bool store);
  bool faulted() const { return faulted_.load(std::memory_order_acquire); }
  const std::string& report() const { return report_; }

 private:
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges_;  // sorted [begin, end)
  const char* kernel_;
  std::atomic<bool> faulted_{false};
  std::atomic_flag claimed_ = ATOMIC_FLAG_INIT;
  std::string report_;
};

// One thread's view of the grid on the CPU. The fast instantiation loads and stores
// plainly, so a phase inlined into the loop over a block's threads can vectorise
// across them; the checked one verifies every access.
template <bool kChecked>
struct CpuCtx {
  Dim3 thread, block, block_dim, grid_dim;
  unsigned char* shared_base = nullptr;
  AccessCheck* check = nullptr;

  template <class T>
  T ld(const T* p) const {
    if constexpr (kChecked) {
      if (!check->Allowed(p, sizeof(T))) {
        check->Fault(block, thread, p, sizeof(T), false);
        return T{};
      }
    }
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  void st(T* p, T v) const {
    if constexpr (kChecked) {
      if (!check->Allowed(p, sizeof(T))) {
        check->Fault(block, thread, p, sizeof(T), true);
        return;
      }
    }
    std::memcpy(p, &v, sizeof v);
  }
  template <class T>
  T* shared(uint32_t byte_offset = 0) const {
    return reinterpret_cast<T*>(shared_base + byte_offset);
  }
};

// ---- thread pool ----
// Threads the pool runs work on, the caller included: the CPUs this process may use.
unsigned AllowedCpus();
unsigned PoolThreads();
// Runs body(context, begin, end) over [0, count) on the pool and the calling thread;
// returns when every index is done. Allocates nothing. Launches from several threads
// take turns; one from inside a body runs on its thread alone.
using RangeBody = void (*)(const void* context, uint32_t begin, uint32_t end);
void ParallelFor(uint32_t count, RangeBody body, const void* context);

// Scratch memory of the pool thread running a ParallelFor body (only there), 64-byte
// aligned and at least `bytes` long: a block's shared memory and locals, reused by its
// next blocks and launches. The launching thread's belongs to the pool.
unsigned char* ThreadScratch(size_t bytes);

// Instruction sets the executor keeps a copy of every kernel for, narrowest first.
enum class Isa : int { baseline, avx2, avx512 };
// The widest copy launches take: the widest the CPU (and the OS) supports, within the
// limit set (tests lower it to run the narrower copies too).
Isa LaunchIsa();
void SetIsaLimit(Isa limit);

// ---- streams ----
class Stream;
Stream* CreateStream();
void DestroyStream(Stream* s);  // runs what is queued first
// Queues work on s, or runs it now after synchronising the device when s is null.
int Enqueue(Stream* s, std::function<int()> work);
int Synchronize(Stream* s);  // 0, or -1 when queued work failed
int Query(Stream* s);        // 1 finished, -1 when queued work failed
int SynchronizeDevice();

// Writes a launch's stray-access report to the debugger output.
void ReportFault(const AccessCheck& check);
// Reports a stray device-side access of a copy; returns -1.
int ReportStrayCopy(const void* p, size_t bytes, bool store);

// ---- launching ----
bool ValidShape(const Dim3& grid, const Dim3& block);

#define VORN_CPU_INLINE inline __attribute__((always_inline))

// What every block of one launch shares.
template <class K>
struct GridRun {
  Dim3 grid, block;
  uint32_t shared_bytes;
  const typename K::Args* args;
  AccessCheck* check;
};

// Phase P of one block: the kernel's body inlined into a loop over the block's threads,
// with P a constant so that each phase's branch is resolved at compile time.
template <class K, class Ctx, int P>
VORN_CPU_INLINE void RunPhase(const GridRun<K>& g, const Dim3& block, unsigned char* shared,
                              typename K::Local* locals) {
  const typename K::Args& args = *g.args;
  typename K::Local* l = locals;
  for (uint32_t z = 0; z < g.block.z; ++z)
    for (uint32_t y = 0; y < g.block.y; ++y, l += g.block.x)
      // Threads of one phase never depend on each other (only a barrier orders them), so
      // the vectoriser need not prove their accesses apart.
#pragma GCC ivdep
      for (uint32_t x = 0; x < g.block.x; ++x) {
        const Ctx c{Dim3{x, y, z}, block, g.block, g.grid, shared, g.check};
        K::Phase(P, c, l[x], args);
      }
}

template <class K, class Ctx, int... P>
VORN_CPU_INLINE void RunPhases(std::integer_sequence<int, P...>, const GridRun<K>& g, const Dim3& block,
                               unsigned char* shared, typename K::Local* locals) {
  (RunPhase<K, Ctx, P>(g, block, shared, locals), ...);
}

template <class K, bool kChecked>
VORN_CPU_INLINE void RunBlocksBody(const void* context, uint32_t begin, uint32_t end) {
  using Local = typename K::Local;
  static_assert(std::is_trivially_destructible_v<Local>, "locals are reused without destruction");
  // Copies the compiler can keep in registers: stores to shared or global memory cannot
  // reach them, so loop bounds and arguments stay invariant across the thread loop.
  GridRun<K> g = *static_cast<const GridRun<K>*>(context);
  const typename K::Args args = *g.args;
  g.args = &args;
  const uint32_t threads = g.block.x * g.block.y * g.block.z;
  const size_t locals_at = (size_t{g.shared_bytes} + 63) / 64 * 64;
  unsigned char* scratch = ThreadScratch(locals_at + sizeof(Local) * threads);
  auto* locals = reinterpret_cast<Local*>(scratch + locals_at);
  const uint32_t blocks_xy = g.grid.x * g.grid.y;
  for (uint32_t b = begin; b < end; ++b) {
    const Dim3 block{b % g.grid.x, (b / g.grid.x) % g.grid.y, b / blocks_xy};
    // Like CUDA's, shared memory is not cleared between blocks: bodies write before they read.
    if constexpr (!std::is_empty_v<Local>)
      for (uint32_t t = 0; t < threads; ++t) new (&locals[t]) Local{};
    RunPhases<K, CpuCtx<kChecked>>(std::make_integer_sequence<int, K::kPhases>{}, g, block, scratch, locals);
  }
}

template <class K, bool kChecked>
void RunBlocks(const void* context, uint32_t begin, uint32_t end) {
  RunBlocksBody<K, kChecked>(context, begin, end);
}

// The same blocks compiled for AVX2 and for AVX-512; taken only where the CPU has them.
template <class K, bool kChecked>
__attribute__((target("avx2"))) void RunBlocksAvx2(const void* context, uint32_t begin, uint32_t end) {
  RunBlocksBody<K, kChecked>(context, begin, end);
}

template <class K, bool kChecked>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512"))) void RunBlocksAvx512(
    const void* context, uint32_t begin, uint32_t end) {
  RunBlocksBody<K, kChecked>(context, begin, end);
}

template <class K, bool kChecked>
RangeBody BlocksFor(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return &RunBlocksAvx512<K, kChecked>;
    case Isa::avx2:
      return &RunBlocksAvx2<K, kChecked>;
    default:
      return &RunBlocks<K, kChecked>;
  }
}

template <class K>
int RunGrid(Dim3 grid, Dim3 block, uint32_t shared_bytes, const typename K::Args& args) {
  if (!ValidShape(grid, block)) return -1;
  std::unique_ptr<AccessCheck> check;
  if (CheckedMode()) check = std::make_unique<AccessCheck>(K::kName);
  const GridRun<K> run{grid, block, shared_bytes, &args, check.get()};
  const RangeBody body = check ? BlocksFor<K, true>(LaunchIsa()) : BlocksFor<K, false>(LaunchIsa());
  ParallelFor(grid.x * grid.y * grid.z, body, &run);
  if (check && check->faulted()) {
    ReportFault(*check);
    return -1;
  }
  return 0;
}

template <class K>
int Launch(Dim3 grid, Dim3 block, uint32_t shared_bytes, Stream* stream, const typename K::Args& args) {
  if (!ValidShape(grid, block)) return -1;
  if (!stream) {
    // The default stream runs now, after what is queued elsewhere, with nothing to allocate.
    SynchronizeDevice();
    return RunGrid<K>(grid, block, shared_bytes, args);
  }
  return Enqueue(stream, [=] { return RunGrid<K>(grid, block, shared_bytes, args); });
}

}  // namespace vorn::cs::cpu
