#include "cpu_executor.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>
#include <thread>

#include "platform/debug_output.h"

namespace vorn::cs::cpu {
namespace {

// ---- registry ----
struct Registry {
  std::shared_mutex mutex;
  std::map<uintptr_t, uintptr_t> ranges;  // begin -> end
  std::atomic<bool> checked{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

bool InRanges(const std::map<uintptr_t, uintptr_t>& ranges, uintptr_t b, uintptr_t e) {
  auto it = ranges.upper_bound(b);
  if (it == ranges.begin()) return false;
  --it;
  return b >= it->first && e <= it->second && e >= b;
}

// ---- thread pool ----
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<uint32_t>& word, int n) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

// Spins a while before sleeping: a launch that follows soon (the next kernel of the
// same operation) finds the workers awake, and a long pause costs no CPU. Longer spins
// measured slower when the next launch came a millisecond later on a busy machine:
// workers that burn CPU are woken behind the other processes' threads.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    __builtin_ia32_pause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

constexpr std::chrono::microseconds kWorkerSpin{30}, kCallerSpin{50};

// Scratch memory of one thread of a launch, kept for its next blocks and launches.
struct Scratch {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { ::operator delete[](bytes, std::align_val_t{64}); }
};

// Plain values only: a thread_local with a destructor would keep the library mapped
// after dlclose until its thread ends, and the pool's workers with it.
thread_local bool on_pool_thread = false;
thread_local Scratch* thread_scratch = nullptr;

// The calling thread as one of the pool's for the length of a launch, with that scratch.
class OnPool {
 public:
  explicit OnPool(Scratch* scratch) {
    on_pool_thread = true;
    thread_scratch = scratch;
  }
  ~OnPool() {
    on_pool_thread = false;
    thread_scratch = nullptr;
  }
  OnPool(const OnPool&) = delete;
  OnPool& operator=(const OnPool&) = delete;
};

// Workers beside the calling thread, one for every other CPU the process may use.
// One launch at a time owns the pool's job slot; blocks are claimed in chunks from
// one atomic word that also carries the job's generation, so a worker that wakes
// late never runs a chunk of a job other than the one whose slot it read (the slot
// is read under a sequence count). A launch allocates nothing and takes no lock on
// its hot path beyond the launch lock.
class Pool {
 public:
  Pool() {
    const unsigned n = AllowedCpus() - 1;
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    stop_.store(true);
    wake_.fetch_add(1);
    FutexWake(wake_, INT32_MAX);
    for (auto& t : workers_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  void Run(uint32_t count, RangeBody body, const void* context) {
    // A body that launched again from a pool thread would wait on itself.
    if (on_pool_thread) return body(context, 0, count);
    std::lock_guard<std::mutex> launch(launch_);
    if (workers_.empty() || count == 1) {
      OnPool caller(&caller_scratch_);
      return body(context, 0, count);
    }
    const uint32_t chunk = std::max<uint32_t>(1, count / (threads() * 16));
    const uint32_t s = seq_.load(std::memory_order_relaxed) + 1;  // odd: the slot is being written
    seq_.store(s, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    body_.store(body, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    count_.store(count, std::memory_order_relaxed);
    chunk_.store(chunk, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    caller_sleeping_.store(false, std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_release);
    const uint32_t generation = (s + 1) / 2;
    next_.store(uint64_t{generation} << 32, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    // One call wakes as many sleepers as there are chunks for (waking them as a tree,
    // each woken worker waking more, measured slower under load).
    if (sleepers_.load(std::memory_order_seq_cst) != 0 && count > chunk)
      FutexWake(wake_, static_cast<int>(std::min<uint32_t>((count - 1) / chunk, static_cast<uint32_t>(workers_.size()))));
    {
      OnPool caller(&caller_scratch_);
      RunChunks(generation, body, context, count, chunk);
    }
    const auto done = [&] { return finished_.load(std::memory_order_acquire) == count; };
    if (SpinUntil(done, kCallerSpin)) return;
    caller_sleeping_.store(true, std::memory_order_seq_cst);
    for (uint32_t seen = finished_.load(std::memory_order_seq_cst); seen != count;
         seen = finished_.load(std::memory_order_acquire))
      FutexWait(finished_, seen);
  }

 private:
  void RunChunks(uint32_t generation, RangeBody body, const void* context, uint32_t count, uint32_t chunk) {
    uint64_t v = next_.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t begin = static_cast<uint32_t>(v);
      if ((v >> 32) != generation || begin >= count) return;
      const uint32_t end = begin + std::min(chunk, count - begin);
      if (!next_.compare_exchange_weak(v, (uint64_t{generation} << 32) | end, std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
        continue;
      body(context, begin, end);
      if (finished_.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count &&
          caller_sleeping_.load(std::memory_order_seq_cst))
        FutexWake(finished_, 1);
      v = next_.load(std::memory_order_relaxed);
    }
  }

  void Work() {
    Scratch scratch;
    OnPool worker(&scratch);
    // The value before any launch or the end: a worker that starts late still sees
    // every bump since (the end's above all), rather than sleeping through it.
    uint32_t seen = 0;
    for (;;) {
      if (!SpinUntil([&] { return wake_.load(std::memory_order_acquire) != seen; }, kWorkerSpin)) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (wake_.load(std::memory_order_seq_cst) == seen) FutexWait(wake_, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      if (stop_.load()) return;
      seen = wake_.load(std::memory_order_acquire);
      // The slot as one launch wrote it; a worker that wakes after that launch ended
      // finds its generation gone from next_ and runs nothing.
      uint32_t s;
      RangeBody body;
      const void* context;
      uint32_t count, chunk;
      for (;;) {
        s = seq_.load(std::memory_order_acquire);
        if (s & 1u) {
          __builtin_ia32_pause();
          continue;
        }
        body = body_.load(std::memory_order_relaxed);
        context = context_.load(std::memory_order_relaxed);
        count = count_.load(std::memory_order_relaxed);
        chunk = chunk_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) == s) break;
      }
      if (body) RunChunks(s / 2, body, context, count, chunk);
    }
  }

  std::mutex launch_;  // one launch owns the slot at a time
  std::atomic<uint32_t> seq_{0};
  std::atomic<RangeBody> body_{nullptr};
  std::atomic<const void*> context_{nullptr};
  std::atomic<uint32_t> count_{0}, chunk_{1};
  std::atomic<uint64_t> next_{0};  // generation << 32 | first unclaimed index
  std::atomic<uint32_t> finished_{0};
  std::atomic<bool> caller_sleeping_{false};
  std::atomic<uint32_t> wake_{0};  // bumped for every launch and at the end
  std::atomic<uint32_t> sleepers_{0};
  std::atomic<bool> stop_{false};
  Scratch caller_scratch_;  // the launching thread's, one launch at a time
  std::vector<std::thread> workers_;
};

Pool& pool() {
  static Pool p;
  return p;
}

std::atomic<int> isa_limit{static_cast<int>(Isa::avx512)};

}  // namespace

// ---- allocations ----
void RegisterAllocation(const void* base, size_t bytes) {
  auto& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mutex);
  const auto b = reinterpret_cast<uintptr_t>(base);
  r.ranges[b] = b + bytes;
}

void UnregisterAllocation(const void* base) {
  auto& r = registry();
  std::unique_lock<std::shared_mutex> lock(r.mutex);
  r.ranges.erase(reinterpret_cast<uintptr_t>(base));
}

bool IsRegistered(const void* p, size_t bytes) {
  auto& r = registry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  const auto b = reinterpret_cast<uintptr_t>(p);
  return InRanges(r.ranges, b, b + bytes);
}

void SetCheckedMode(bool on) { registry().checked.store(on); }
bool CheckedMode() { return registry().checked.load(); }

AccessCheck::AccessCheck(const char* kernel) : kernel_(kernel) {
  auto& r = registry();
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  ranges_.assign(r.ranges.begin(), r.ranges.end());
}

bool AccessCheck::Allowed(const void* p, size_t bytes) const {
  const auto b = reinterpret_cast<uintptr_t>(p);
  const uintptr_t e = b + bytes;
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), b,
                             [](uintptr_t v, const std::pair<uintptr_t, uintptr_t>& r) { return v < r.first; });
  if (it == ranges_.begin()) return false;
  --it;
  return e >= b && e <= it->second;
}

void AccessCheck::Fault(const Dim3& block, const Dim3& thread, const void* p, size_t bytes, bool store) {
  if (claimed_.test_and_set()) return;  // the first stray access is the one reported
  char text[256];
  std::snprintf(text, sizeof text,
                "cpu executor: stray global %s of %zu bytes at %p by kernel %s, block (%u,%u,%u), thread (%u,%u,%u)\n",
                store ? "store" : "load", bytes, p, kernel_, block.x, block.y, block.z, thread.x, thread.y, thread.z);
  report_ = text;
  faulted_.store(true, std::memory_order_release);
}

void ReportFault(const AccessCheck& check) { platform::OutputDebugString(check.report()); }

int ReportStrayCopy(const void* p, size_t bytes, bool store) {
  platform::DebugPrintf("cpu executor: stray copy %s of %zu bytes at %p\n", store ? "store" : "load", bytes, p);
  return -1;
}

bool ValidShape(const Dim3& grid, const Dim3& block) {
  const uint64_t threads = uint64_t{block.x} * block.y * block.z;
  const uint64_t blocks = uint64_t{grid.x} * grid.y * grid.z;
  return threads >= 1 && threads <= 1024 && block.z <= 64 && blocks >= 1 && grid.y <= 65535 && grid.z <= 65535 &&
         blocks <= UINT32_MAX;
}

unsigned AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
  }
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned PoolThreads() { return pool().threads(); }

void ParallelFor(uint32_t count, RangeBody body, const void* context) {
  if (count != 0) pool().Run(count, body, context);
}

unsigned char* ThreadScratch(size_t bytes) {
  Scratch& scratch = *thread_scratch;
  if (bytes > scratch.size) {
    ::operator delete[](scratch.bytes, std::align_val_t{64});
    scratch.size = std::max<size_t>(bytes, 4096);
    scratch.bytes = static_cast<unsigned char*>(::operator new[](scratch.size, std::align_val_t{64}));
  }
  return scratch.bytes;
}

Isa LaunchIsa() {
  static const Isa widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
                                ? Isa::avx512
                            : __builtin_cpu_supports("avx2") ? Isa::avx2
                                                             : Isa::baseline;
  return std::min(widest, static_cast<Isa>(isa_limit.load(std::memory_order_relaxed)));
}

void SetIsaLimit(Isa limit) { isa_limit.store(static_cast<int>(limit)); }

// ---- streams ----
class Stream {
 public:
  // Runs the queued work in order; only one thread runs a stream at a time.
  int Flush() {
    std::lock_guard<std::mutex> run(run_mutex_);
    for (;;) {
      std::function<int()> work;
      {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (queue_.empty()) return error_;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      if (work() < 0) {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        error_ = -1;
      }
    }
  }
  void Push(std::function<int()> work) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(work));
  }

 private:
  std::mutex run_mutex_, queue_mutex_;
  std::deque<std::function<int()>> queue_;
  int error_ = 0;  // sticky, like a CUDA stream's
};

namespace {
struct Streams {
  std::mutex mutex;
  std::set<Stream*> live;
};
Streams& streams() {
  static Streams s;
  return s;
}
}  // namespace

Stream* CreateStream() {
  auto* s = new Stream;
  std::lock_guard<std::mutex> lock(streams().mutex);
  streams().live.insert(s);
  return s;
}

void DestroyStream(Stream* s) {
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(streams().mutex);
    if (!streams().live.erase(s)) return;
  }
  s->Flush();
  delete s;
}

int SynchronizeDevice() {
  std::lock_guard<std::mutex> lock(streams().mutex);
  int rc = 0;
  for (Stream* s : streams().live)
    if (s->Flush() < 0) rc = -1;
  return rc;
}

int Enqueue(Stream* s, std::function<int()> work) {
  if (!s) {
    SynchronizeDevice();
    return work();
  }
  s->Push(std::move(work));
  return 0;
}

int Synchronize(Stream* s) { return s ? s->Flush() : SynchronizeDevice(); }

int Query(Stream* s) { return Synchronize(s) < 0 ? -1 : 1; }

}  // namespace vorn::cs::cpu
