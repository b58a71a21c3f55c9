// The CPU executor: runs kernel bodies (kernel.h) over their grid on the CPU when
// no CUDA device is present. Blocks are spread over a thread pool; each block gets
// its own shared memory and per-thread locals, and runs its phases one after the
// other, every thread of the block finishing a phase before any starts the next.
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

// One thread's view of the grid on the CPU.
struct CpuCtx {
  Dim3 thread, block, block_dim, grid_dim;
  unsigned char* shared_base = nullptr;
  AccessCheck* check = nullptr;

  template <class T>
  T ld(const T* p) const {
    if (check && !check->Allowed(p, sizeof(T))) {
      check->Fault(block, thread, p, sizeof(T), false);
      return T{};
    }
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  void st(T* p, T v) const {
    if (check && !check->Allowed(p, sizeof(T))) {
      check->Fault(block, thread, p, sizeof(T), true);
      return;
    }
    std::memcpy(p, &v, sizeof v);
  }
  template <class T>
  T* shared(uint32_t byte_offset = 0) const {
    return reinterpret_cast<T*>(shared_base + byte_offset);
  }
};

// ---- thread pool ----
// Runs body(begin, end) over [0, count) on the pool and the calling thread; returns
// when every index is done.
void ParallelFor(uint32_t count, const std::function<void(uint32_t, uint32_t)>& body);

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

template <class K>
int RunGrid(Dim3 grid, Dim3 block, uint32_t shared_bytes, const typename K::Args& args) {
  if (!ValidShape(grid, block)) return -1;
  std::unique_ptr<AccessCheck> check;
  if (CheckedMode()) check = std::make_unique<AccessCheck>(K::kName);
  const uint32_t threads = block.x * block.y * block.z;
  const uint32_t blocks_xy = grid.x * grid.y;
  ParallelFor(blocks_xy * grid.z, [&](uint32_t begin, uint32_t end) {
    std::vector<unsigned char> shared(shared_bytes);
    std::vector<typename K::Local> locals(threads);
    CpuCtx c;
    c.block_dim = block;
    c.grid_dim = grid;
    c.shared_base = shared.data();
    c.check = check.get();
    for (uint32_t b = begin; b < end; ++b) {
      c.block = Dim3{b % grid.x, (b / grid.x) % grid.y, b / blocks_xy};
      // Like CUDA's, shared memory is not cleared between blocks: bodies write before they read.
      std::fill(locals.begin(), locals.end(), typename K::Local{});
      for (int phase = 0; phase < K::kPhases; ++phase) {
        uint32_t t = 0;
        for (uint32_t z = 0; z < block.z; ++z)
          for (uint32_t y = 0; y < block.y; ++y)
            for (uint32_t x = 0; x < block.x; ++x, ++t) {
              c.thread = Dim3{x, y, z};
              K::Phase(phase, c, locals[t], args);
            }
      }
    }
  });
  if (check && check->faulted()) {
    ReportFault(*check);
    return -1;
  }
  return 0;
}

template <class K>
int Launch(Dim3 grid, Dim3 block, uint32_t shared_bytes, Stream* stream, const typename K::Args& args) {
  if (!ValidShape(grid, block)) return -1;
  return Enqueue(stream, [=] { return RunGrid<K>(grid, block, shared_bytes, args); });
}

}  // namespace vorn::cs::cpu
