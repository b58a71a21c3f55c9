#include "cpu_executor.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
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
// Workers beside the calling thread, one for every other CPU the process may use. A
// launch waits on its job, which lives on the launching thread's stack: workers
// count themselves in and out of it so it is never left while one still reads it.
class Pool {
 public:
  Pool() {
    const unsigned n = AllowedCpus() - 1;
    jobs_.reserve(64);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  void Run(uint32_t count, RangeBody body, const void* context) {
    Job job;
    job.body = body;
    job.context = context;
    job.count = count;
    const uint32_t parts = threads() * 4;
    job.chunk = std::max<uint32_t>(1, count / parts);
    if (!workers_.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(&job);
      }
      wake_.notify_all();
    }
    RunChunks(job);
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return job.finished == job.count && job.active == 0; });
  }

 private:
  struct Job {
    RangeBody body = nullptr;
    const void* context = nullptr;
    uint32_t count = 0;
    uint32_t chunk = 1;
    std::atomic<uint32_t> next{0};
    uint32_t finished = 0;  // guarded by mutex_
    uint32_t active = 0;    // workers inside RunChunks, guarded by mutex_
  };

  void RunChunks(Job& job) {
    for (;;) {
      const uint32_t begin = job.next.fetch_add(job.chunk);
      if (begin >= job.count) return;
      const uint32_t end = std::min(job.count, begin + job.chunk);
      job.body(job.context, begin, end);
      if (workers_.empty()) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      job.finished += end - begin;
      if (job.finished == job.count) {
        jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
        done_.notify_all();
      }
    }
  }

  void Work() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] {
          if (stop_) return true;
          for (Job* j : jobs_)
            if (j->next.load() < j->count) return true;
          return false;
        });
        if (stop_) return;
        for (Job* j : jobs_)
          if (j->next.load() < j->count) {
            job = j;
            ++job->active;
            break;
          }
      }
      if (!job) continue;
      RunChunks(*job);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--job->active == 0 && job->finished == job->count) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<Job*> jobs_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

// A pool thread's scratch memory, kept until the thread ends.
struct Scratch {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  ~Scratch() { ::operator delete[](bytes, std::align_val_t{64}); }
};

std::atomic<bool> avx2_allowed{true};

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
  if (count == 0) return;
  if (count == 1) {
    body(context, 0, 1);
    return;
  }
  pool().Run(count, body, context);
}

unsigned char* ThreadScratch(size_t bytes) {
  thread_local Scratch scratch;
  if (bytes > scratch.size) {
    ::operator delete[](scratch.bytes, std::align_val_t{64});
    scratch.size = std::max<size_t>(bytes, 4096);
    scratch.bytes = static_cast<unsigned char*>(::operator new[](scratch.size, std::align_val_t{64}));
  }
  return scratch.bytes;
}

bool UseAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && avx2_allowed.load(std::memory_order_relaxed);
}

void SetAvx2Allowed(bool allowed) { avx2_allowed.store(allowed); }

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
