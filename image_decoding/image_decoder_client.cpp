#include "image_decoder_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <ctime>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decode_budget.h"
#include "image_header_check.h"
#include "platform/process/helper_limits.h"
#include "platform/process/helper_process.h"
#include "platform/process/record_socket.h"

namespace vorn::decoder {

using platform::ReceiveRecord;
using platform::SendRecord;
using platform::UniqueFd;

namespace {
class Pool;
Pool& pool();
void recycle(int memfd, unsigned char* data, size_t size, unsigned generation);
void count_held(int change);
}  // namespace

PixelMapping::PixelMapping(unsigned char* data, size_t size, int memfd, unsigned generation)
    : data_(data), size_(size), memfd_(memfd), generation_(generation) {
  if (memfd_ >= 0) count_held(1);
}

PixelMapping::PixelMapping(PixelMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      memfd_(std::exchange(other.memfd_, -1)),
      generation_(other.generation_) {}

PixelMapping& PixelMapping::operator=(PixelMapping&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    memfd_ = std::exchange(other.memfd_, -1);
    generation_ = other.generation_;
  }
  return *this;
}

void PixelMapping::reset() {
  if (memfd_ >= 0) {
    count_held(-1);
    recycle(memfd_, data_, size_, generation_);  // the mapping goes with it, or is unmapped
  } else if (data_ != nullptr) {
    ::munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
  memfd_ = -1;
}

namespace {

using Clock = std::chrono::steady_clock;

// The memfd of an unloaded picture and our mapping of all of it, kept for a later decode to
// write over: when the decoder hands the same memfd back, the mapping serves again, and neither
// it nor its page tables are built anew.
class Recycled {
 public:
  Recycled() = default;
  Recycled(int memfd, unsigned char* data, size_t size) : memfd_(memfd), data_(data), size_(size) {
    struct stat st {};
    if (::fstat(memfd, &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
  }
  ~Recycled() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Recycled(Recycled&& other) noexcept
      : memfd_(std::move(other.memfd_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        dev_(other.dev_),
        ino_(other.ino_) {}
  Recycled& operator=(Recycled&& other) noexcept {
    std::swap(memfd_, other.memfd_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(dev_, other.dev_);
    std::swap(ino_, other.ino_);
    return *this;
  }

  int memfd() const { return memfd_.get(); }
  // Our mapping of all of it, when st is the same file and the mapping holds bytes; it is then
  // the caller's to unmap.
  unsigned char* take_mapping(const struct stat& st, uint64_t bytes) {
    if (data_ == nullptr || st.st_dev != dev_ || st.st_ino != ino_ || size_ < bytes) return nullptr;
    size_ = 0;
    return std::exchange(data_, nullptr);
  }
  size_t mapped_size() const { return size_; }

 private:
  UniqueFd memfd_;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// One decoder process and our end of its socket. It is killed and reaped when it goes, so no
// decoder outlives its use and none is left a zombie.
class Worker {
 public:
  Worker() = default;
  Worker(platform::HelperProcess process, uint64_t ceiling) : process_(std::move(process)), ceiling_(ceiling) {}
  explicit operator bool() const { return static_cast<bool>(process_); }
  int socket() const { return process_.socket(); }
  pid_t pid() const { return process_.pid(); }
  // The highest memory limit a request to it may ask for.
  uint64_t ceiling() const { return ceiling_; }

  void stop() { process_.end(); }
  // Killed, to be reaped later: it can no longer answer or take anything.
  void kill() const { process_.kill(); }
  int ended_fd() const { return process_.ended_fd(); }
  // A decoder that is another process's child (this one was forked while it waited): only our
  // copies of its descriptors are ours to drop.
  void abandon() { process_.abandon(); }
  // How the decoder ended, waiting until the deadline and killing it then.
  platform::HelperEnding wait_until(Clock::time_point deadline) {
    return process_.wait_until(deadline) ? process_.ending() : process_.end();
  }

 private:
  platform::HelperProcess process_;
  uint64_t ceiling_ = 0;
};

Worker spawn(const std::string& program, uint64_t ceiling, std::string* error) {
  std::string why;
  platform::HelperProcess process = platform::HelperProcess::Start(
      program, {program, std::to_string(ceiling)}, platform::HelperEnvironment(), kSocketFd, &why);
  if (!process) {
    *error = "the decoder cannot be run (" + why + ")";
    return {};
  }
  return Worker(std::move(process), ceiling);
}

// What a decoder that ended before its answer did.
std::string ended_text(const platform::HelperEnding& ending) {
  // SIGKILL comes from outside (the out-of-memory killer, a user): the decoder did not crash.
  if (ending.how == platform::HelperEnding::How::signalled)
    return std::string(ending.code == SIGKILL ? "the decoder was killed" : "the decoder crashed") + " (signal " +
           std::to_string(ending.code) + ")";
  return "the decoder ended without an answer (it " + ending.text() + ")";
}

// What names a file for the decode after its peek: the same inode, of the same size and times.
// The change time too: a file rewritten in place can have its size and modification time put
// back (touch -r, or a file system of coarse times), but no one can set its change time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  bool operator==(const FileIdentity& o) const {
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return dev == o.dev && ino == o.ino && size == o.size && same(modified, o.modified) && same(changed, o.changed);
  }
};
FileIdentity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Memfds of unloaded pictures kept for the next decodes: at most this many, of at most this size.
constexpr size_t kRecycledMemfds = 2;
constexpr uint64_t kRecycledBytes = uint64_t{64} << 20;
// Decoders kept waiting, each started ahead while another decodes, so that no decode waits for
// a program and FreeImage to start: two, for the media source's loader and the viewer decode side
// by side. A peek, which is over within a millisecond, starts one only when it took the last: the
// decode that usually follows it starts the rest while it decodes.
constexpr size_t kSpares = 2;
constexpr size_t kSparesAfterAPeek = 1;
constexpr size_t kMostWaiting = 2;

// The decoders waiting for a file. A decoder serves one request and ends, however it ended: a
// file can corrupt FreeImage's heap and still decode, so nothing one file did meets another. (A
// peek the file passed may be followed by the decode of that same file, in the same decoder.)
//
// The pool ends with the module that holds it (close): a host may unload the module, and nothing
// of ours may run on, wait or be held past its code.
//
// After a fork, each side keeps the pictures it held, and both map the same memfds: neither
// ever hands one of those to a decoder again. Each picture carries the generation of the pool
// it was decoded in; a fork starts a new one on both sides, and only pictures of the current
// generation are kept for reuse. The child drops what the parent kept: its waiting, peeked and
// retired decoders and its memfds for reuse.
class Pool {
 public:
  Pool() { ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child); }
  // Never destroyed (see pool()): closed.
  ~Pool() = delete;

  // As the module that holds it is unloaded, or the process ends: its reaper thread reaps what it
  // holds and ends, its waiting decoders are ended and reaped, and the memory and descriptors it
  // keeps are freed. What comes later (a thread still loading as the process ends) is served
  // without anything kept: no decoder waits, and none is left to a thread.
  void close() {
    std::vector<Worker> ended;
    std::vector<Recycled> freed;
    std::thread reaper;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      ended.swap(waiting_);
      if (peeked_) ended.push_back(std::move(peeked_));
      freed.swap(recycled_);
      reaper = std::move(reaper_);
      std::string().swap(program_);
      std::string().swap(chosen_);
      wake_.notify_all();
    }
    if (reaper.joinable()) reaper.join();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Worker>().swap(ending_);
  }

  unsigned generation() const { return generation_.load(std::memory_order_relaxed); }

  void count_held(int change) { held_.fetch_add(change, std::memory_order_relaxed); }

  void recycle(int memfd, unsigned char* data, size_t size, unsigned generation) {
    Recycled kept(memfd, data, size);
    struct stat st {};
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == generation_ && !closed_ && recycled_.size() < kRecycledMemfds && ::fstat(memfd, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) <= kRecycledBytes)
      recycled_.push_back(std::move(kept));
    // Otherwise it is unmapped and closed as kept goes, after the lock.
  }

  // A memfd for the next decode to write over, with our mapping of it; none when none is kept.
  Recycled take_recycled() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recycled_.empty()) return Recycled();
    Recycled r = std::move(recycled_.back());
    recycled_.pop_back();
    return r;
  }

  // A decoder that may be given memory_bytes: one started ahead (the one started first), or a
  // new one, and then *fresh is set.
  Worker take(uint64_t memory_bytes, bool* fresh, std::string* error) {
    std::string program;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < waiting_.size(); ++i) {
        if (waiting_[i].ceiling() < memory_bytes) continue;
        Worker w = std::move(waiting_[i]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        *fresh = false;
        return w;
      }
      program = program_locked();
    }
    *fresh = true;
    if (program.empty()) {
      *error = std::string("the decoder program ") + kProgramName + " was not found beside this program";
      return {};
    }
    Worker w = spawn(program, std::max(memory_bytes, kDefaultMemoryBytes), error);
    if (!w) forget(program);
    return w;
  }

  // Starts decoders ahead until `wanted` wait, outside the lock.
  void refill(size_t wanted) {
    for (;;) {
      std::string program;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() >= wanted || closed_) return;
        program = program_locked();
        if (program.empty()) return;
      }
      std::string ignored;
      Worker w = spawn(program, kDefaultMemoryBytes, &ignored);
      if (!w) {
        forget(program);
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // Another thread filled it meanwhile, or the pool closed.
      if (waiting_.size() >= kMostWaiting || closed_) return;
      waiting_.push_back(std::move(w));
    }
  }

  // A decoder done with its request, killed at once and reaped by the pool's reaper thread: the
  // caller never waits for a process to be torn down (a millisecond or so, its whole address
  // space unmapped). Reaped here when no thread can be started.
  void retire(Worker w) {
    w.kill();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!reaper_.joinable() && !closed_) {
      try {
        reaper_ = std::thread(&Pool::reap, this);
      } catch (const std::system_error&) {
      }
    }
    if (!reaper_.joinable()) {
      lock.unlock();
      w.stop();
      return;
    }
    ending_.push_back(std::move(w));
    wake_.notify_all();
  }

  // The waiting decoders, ended: one of them did not take its request (stopped from outside),
  // and the others may be stopped alike.
  void drop_waiting() {
    std::vector<Worker> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(waiting_);
    }
    for (Worker& w : dropped) retire(std::move(w));
  }

  // The decoder of a peek the file passed, kept for the decode of that file which usually follows
  // (a load after its header peek): that decode then takes no spare. One at a time; the one it
  // replaces is retired.
  void keep_peeked(Worker w, const FileIdentity& file) {
    Worker replaced;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      replaced = closed_ ? std::move(w) : std::exchange(peeked_, std::move(w));
      peeked_file_ = file;
    }
    if (replaced) retire(std::move(replaced));
  }
  // The decoder that peeked this file, when it may be given memory_bytes.
  Worker take_peeked(const FileIdentity& file, uint64_t memory_bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!peeked_ || !(peeked_file_ == file) || peeked_.ceiling() < memory_bytes) return {};
    return std::move(peeked_);
  }

  // Whether every retired decoder is reaped, waiting until the deadline for it.
  bool wait_for_ended(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_until(lock, deadline, [this] { return ending_.empty(); });
  }

  void set_program_for_tests(std::string program) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = std::move(program);
    waiting_.clear();
    peeked_ = Worker();
  }

  size_t held_descriptors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return (waiting_.size() + ending_.size() + (peeked_ ? 1 : 0)) * kDescriptorsPerDecoder + recycled_.size() +
           static_cast<size_t>(held_.load(std::memory_order_relaxed));
  }

 private:
  // A decoder holds our end of its socket and its pidfd.
  static constexpr size_t kDescriptorsPerDecoder = 2;

  // The program, looked for as long as it is not found: one put in place later, or made
  // runnable, serves the next load.
  std::string program_locked() {
    if (!chosen_.empty()) return chosen_;
    if (program_.empty()) program_ = platform::FindHelperProgram(kProgramName);
    return program_;
  }
  // A program that could not be run is looked for again at the next load.
  void forget(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (program_ == program) program_.clear();
  }

  // The reaper thread: reaps retired decoders in turn, each once it has ended. It waits for that
  // outside the lock and reaps under it, so a fork never finds a decoder half reaped. No signal
  // of the host's is handled on it. It ends once the pool is closed and it has reaped them all.
  void reap() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !ending_.empty() || closed_; });
      if (ending_.empty()) return;
      pollfd ended{ending_.front().ended_fd(), POLLIN, 0};
      lock.unlock();
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
      lock.lock();
      ending_.front().stop();  // it has ended: reaped at once
      ending_.erase(ending_.begin());
      wake_.notify_all();
    }
  }

  // No lock of the pool is left held in a child: the forking thread holds it across the fork.
  static void before_fork() { pool().mutex_.lock(); }
  static void after_fork_in_parent() {
    Pool& p = pool();
    p.generation_.fetch_add(1, std::memory_order_relaxed);
    p.mutex_.unlock();
  }
  static void after_fork_in_child() {
    Pool& p = pool();
    p.generation_.fetch_add(1, std::memory_order_relaxed);
    for (Worker& w : p.waiting_) w.abandon();
    p.waiting_.clear();
    p.peeked_.abandon();
    p.peeked_ = Worker();
    // The parent's reaper is not here: its decoders are the parent's to reap. Its condition may
    // count that thread as a waiter, so the child's is made anew in its place.
    for (Worker& w : p.ending_) w.abandon();
    p.ending_.clear();
    new (&p.reaper_) std::thread;  // the parent's, of no thread here: dropped, not joined
    new (&p.wake_) std::condition_variable;
    p.recycled_.clear();
    p.mutex_.unlock();
  }

  std::mutex mutex_;
  std::string program_;
  std::string chosen_;  // by a test
  std::atomic<unsigned> generation_{0};
  std::atomic<long> held_{0};    // pictures held, each with its memfd
  std::vector<Worker> waiting_;  // the one started first at the front
  std::vector<Recycled> recycled_;
  std::vector<Worker> ending_;   // retired, to be reaped in turn
  Worker peeked_;                // kept for the decode of peeked_file_
  FileIdentity peeked_file_;
  std::thread reaper_;  // started on the first retired decoder
  bool closed_ = false;
  std::condition_variable wake_;
};

// Never destroyed, only closed: holders with static storage may unload after every other static
// has gone. In static storage, so that an unloaded module leaves no block of it behind.
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];
std::atomic<bool> pool_made{false};
Pool& pool() {
  static Pool* const instance = [] {
    Pool* p = new (pool_storage) Pool;
    pool_made.store(true, std::memory_order_release);
    return p;
  }();
  return *instance;
}
// Closes the pool as its module is unloaded or the process ends.
struct PoolCloser {
  ~PoolCloser() {
    if (pool_made.load(std::memory_order_acquire)) pool().close();
  }
} pool_closer;

void recycle(int memfd, unsigned char* data, size_t size, unsigned generation) {
  pool().recycle(memfd, data, size, generation);
}

void count_held(int change) { pool().count_held(change); }

Decoded failure(std::string error, bool refused) {
  Decoded d;
  d.error = std::move(error);
  d.refused = refused;
  return d;
}

// A failure of this process's state, which says nothing about the file: it is refused before its
// decode, so a picture held so far stays.
Decoded host_failure(std::string error) {
  Decoded d = failure(std::move(error), true);
  d.host_state = true;
  return d;
}

// The pixels of a done reply, once everything it says has been checked: the decoder is not trusted.
// When it wrote over the recycled memfd, our mapping of that serves.
Decoded take_pixels(const Reply& r, UniqueFd memfd, bool force32, Recycled& recycled) {
  const auto broken = [] { return failure("the decoder's answer does not hold together", false); };
  const uint64_t width = r.width, height = r.height;
  if (memfd.get() < 0 || width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height * 4 > kMaxImageBytes || !(r.bpp == 32 || (r.bpp == 24 && !force32)))
    return broken();
  const uint64_t line = width * r.bpp / 8;
  if (r.pitch < line || r.pitch > line + 64) return broken();
  const uint64_t bytes = uint64_t{r.pitch} * height;
  struct stat st {};
  const int seals = ::fcntl(memfd.get(), F_GET_SEALS);
  if (::fstat(memfd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) < bytes || seals < 0 ||
      (seals & F_SEAL_SHRINK) == 0)
    return broken();
  size_t mapped = recycled.mapped_size();
  void* data = recycled.take_mapping(st, bytes);
  if (data == nullptr) {
    mapped = bytes;
    data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd.get(), 0);
    if (data == MAP_FAILED) return host_failure(std::string("the pixels cannot be mapped (") + std::strerror(errno) + ")");
  }
  Decoded d;
  d.ok = true;
  d.measured = true;
  d.width = width;
  d.height = height;
  d.bpp = r.bpp;
  d.pitch = r.pitch;
  d.pixels = PixelMapping(static_cast<unsigned char*>(data), mapped, memfd.release(), pool().generation());
  return d;
}

Decoded abandoned(bool refused) {
  Decoded d = failure("the decode was abandoned", refused);
  d.abandoned = true;
  return d;
}

// Whether what was sent on the socket still lies there, not taken by the other end.
bool unread(int socket) {
  int queued = 0;
  return ::ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// How often a decode that may be abandoned asks whether it is.
constexpr int kAbandonPollMs = 10;
// How often, at the most, a decoder's processor time is read: never later than the rest of its
// budget could be spent by one thread, and at least this often for a decoder of several.
constexpr double kCpuReadSeconds = 0.25;

// The processor time a decoder process has used, read through its CPU clock: a decoder serves
// files one after another, so a file's share is what it used since it was handed the file.
class CpuClock {
 public:
  explicit CpuClock(pid_t pid) : ok_(pid > 0 && ::clock_getcpuclockid(pid, &clock_) == 0) {}
  // Seconds, or a negative number once it cannot be read (the decoder ended).
  double now() const {
    timespec t{};
    if (!ok_ || ::clock_gettime(clock_, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

 private:
  clockid_t clock_ = 0;
  bool ok_;
};

// `tiles`: JPEG 2000's, as the examined reply gives them; none before it.
DecodeBudget budget_of(Coding coding, const std::string& type_name, uint64_t file_bytes, uint64_t width,
                       uint64_t height, unsigned components, uint64_t tiles, bool png_alpha,
                       const DecoderLimits& limits) {
  DecodeBudget b = BudgetFor(coding, type_name, file_bytes, width, height, components, tiles, png_alpha);
  b.seconds *= limits.budget_share;
  return b;
}

// The examined reply's coding and type name, as far as they can be believed: a coding past the
// table is none it knows, and a name is its letters, digits and dashes ("JPEG-XR").
Coding coding_of(const Reply& r) {
  return r.coding < static_cast<uint32_t>(Coding::count_) ? static_cast<Coding>(r.coding) : Coding::unknown;
}
std::string type_name_of(const Reply& r) {
  std::string name;
  for (size_t i = 0; i < sizeof r.type_name && r.type_name[i] != '\0'; ++i)
    if (std::isalnum(static_cast<unsigned char>(r.type_name[i])) != 0 || r.type_name[i] == '-') name += r.type_name[i];
  return name;
}

Decoded run(int fd, const char* path, RequestKind kind, bool force32, const DecoderLimits& limits,
            const std::function<void()>& examined, const AbandonTest& abandon) {
  Request request{};
  request.magic = kMagic;
  request.version = kVersion;
  request.kind = kind;
  request.force32 = force32 ? 1 : 0;
  request.memory_bytes = limits.memory_bytes;
  request.seconds = limits.seconds;
  request.budget_share = limits.budget_share;
  const char* slash = std::strrchr(path, '/');
  std::snprintf(request.name, sizeof request.name, "%s", slash != nullptr ? slash + 1 : path);

  std::string error;
  Recycled recycled = kind == RequestKind::decode ? pool().take_recycled() : Recycled();
  const FileIdentity file = identity_of(fd);
  // The decoder that peeked this file, else a waiting one.
  Worker worker = kind == RequestKind::decode ? pool().take_peeked(file, limits.memory_bytes) : Worker();
  if (worker && !SendRecord(worker.socket(), &request, sizeof request, fd, recycled.memfd())) worker.stop();
  // A waiting decoder can have died (killed from outside): then the next one, or a new one. One
  // started for this file that ended before it took it is told as it ended.
  bool fresh = false;
  for (size_t attempt = 0; attempt < kMostWaiting + 1 && !worker; ++attempt) {
    worker = pool().take(limits.memory_bytes, &fresh, &error);
    if (!worker) return host_failure(error);
    if (!SendRecord(worker.socket(), &request, sizeof request, fd, recycled.memfd())) {
      // A decoder that ended before it took the file says nothing of the file.
      if (fresh) {
        const std::chrono::duration<double> limit(limits.seconds);
        return host_failure(
            ended_text(worker.wait_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(limit))));
      }
      worker.stop();
      error = "the decoder did not take the file";
    }
  }
  if (!worker) return host_failure(error);
  // The decoders to come start once this one has answered, or been waited for, and works on its
  // own processor: one started as the request goes competes with its wake-up. However this
  // request ends, its decoder is retired rather than waited for.
  struct Spares {
    Worker& worker;
    size_t wanted;
    bool started = false;
    void start() {
      if (!std::exchange(started, true)) pool().refill(wanted);
    }
    ~Spares() {
      if (worker) pool().retire(std::move(worker));
      start();
    }
  } spares{worker, kind == RequestKind::decode ? kSpares : kSparesAfterAPeek};
  CpuClock cpu(worker.pid());
  double cpu_start = cpu.now();

  const uint64_t file_bytes = file.size > 0 ? static_cast<uint64_t>(file.size) : 0;
  // Until the file is examined, what reading its headers may take.
  DecodeBudget budget = budget_of(Coding::unknown, {}, file_bytes, 0, 0, 0, 0, false, limits);
  // The wall clock ends only a decoder whose processor time stands still (stopped, blocked, or
  // given no processor at all): one that still advances, however slowly on a busy machine, is
  // ended by its budget alone.
  const auto still = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::clamp(limits.seconds, 0.0, 86400.0)));
  Clock::time_point advanced = Clock::now();
  double used = 0;  // processor time, as last read
  const auto read_cpu = [&] {
    const double now = cpu.now();
    if (now < 0 || cpu_start < 0) return;
    if (now - cpu_start > used) advanced = Clock::now();
    used = now - cpu_start;
  };
  bool decoding = false, out_of_memory = false, heard = false;
  uint64_t picture_bytes = 0;  // once known
  // Before a reply waiting on the socket is read, too: an abandoned decode ends whatever it got.
  const auto given_up = [&] {
    if (!abandon || !abandon(picture_bytes)) return false;
    worker.stop();
    return true;
  };
  // Past its budget, as last read: the decoder is ended.
  const auto judged = [&] {
    if (used <= budget.seconds) return false;
    worker.stop();
    return true;
  };
  // The refusal of a decode past its budget, with the time it used.
  const auto ended_over_budget = [&](double seconds, bool refused) {
    Decoded d = failure(OverBudgetText(budget), refused);
    d.cpu_seconds = seconds;
    d.budget_seconds = budget.seconds;
    return d;
  };
  for (;;) {
    if (given_up()) return abandoned(!decoding);
    const Clock::time_point deadline = advanced + still;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      read_cpu();
      // A decoder that was waiting and never took the request (it lies unread on the socket: the
      // decoder was stopped or frozen from outside) costs the file nothing: it and the other
      // waiting ones, which may be frozen alike, are ended, and the file goes once to a decoder
      // started for it.
      if (!fresh && !heard && unread(worker.socket())) {
        worker.stop();
        pool().drop_waiting();
        worker = pool().take(limits.memory_bytes, &fresh, &error);
        if (!worker) return host_failure(error);
        if (!SendRecord(worker.socket(), &request, sizeof request, fd, recycled.memfd()))
          return host_failure(ended_text(worker.wait_until(Clock::now() + still)));
        fresh = true;
        cpu = CpuClock(worker.pid());
        cpu_start = cpu.now();
        advanced = Clock::now();
        continue;
      }
      worker.stop();
      // A picture held so far stays until a decode starts.
      return failure(StandstillText(limits.seconds), !decoding);
    }
    const double cpu_wait = std::clamp(budget.seconds - used, 0.0, kCpuReadSeconds);
    long long wait_ms = std::min<long long>(left, static_cast<long long>(std::ceil(cpu_wait * 1000)) + 1);
    if (abandon) wait_ms = std::min<long long>(wait_ms, kAbandonPollMs);
    pollfd p{worker.socket(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait_ms));
    if (ready < 0 && errno != EINTR)
      return host_failure(std::string("the decoder cannot be heard (") + std::strerror(errno) + ")");
    // Read on every wake, whatever woke it (a host's interval timer interrupts every wait), and
    // judged unless an answer waits: a decode that ended past its budget between two reads has
    // ended.
    read_cpu();
    if (ready <= 0 && judged()) return ended_over_budget(used, !decoding);
    spares.start();
    if (ready <= 0) continue;
    Reply r{};
    int passed = -1;
    const ssize_t got = ReceiveRecord(worker.socket(), &r, sizeof r, &passed, 1);
    UniqueFd memfd(passed);
    // The reply came whole, but its picture could not be taken in: this process is at its
    // descriptor limit. The decode was sound; the same file may load once descriptors are free.
    if (got < 0 && errno == EMFILE) {
      worker.stop();
      return host_failure(NoDescriptorText());
    }
    // The end of the stream, or a reset when it ended with our request unread.
    if (got == 0 || (got < 0 && errno != EMSGSIZE)) {
      read_cpu();
      const platform::HelperEnding ending = worker.wait_until(Clock::now() + still);
      if (out_of_memory) return failure(OutOfMemoryText(limits.memory_bytes), false);
      // Its own processor-time limit, which backs ours, ended it before we read it past the budget.
      if (ending.how == platform::HelperEnding::How::signalled && ending.code == SIGXCPU)
        return ended_over_budget(std::max(used, OwnCpuLimitSeconds(budget.seconds)), false);
      return failure(ended_text(ending), !decoding);  // a picture held so far stays until a decode starts
    }
    if (got != static_cast<ssize_t>(sizeof r) || r.magic != kMagic || r.version != kVersion) {
      worker.stop();
      return failure("the decoder answered out of turn", false);
    }
    heard = true;
    // A reply that is not the last is no answer: the time is judged as after any other wake.
    if (r.kind == ReplyKind::out_of_memory) {
      out_of_memory = true;
      if (judged()) return ended_over_budget(used, !decoding);
      continue;
    }
    if (r.kind == ReplyKind::examined && kind == RequestKind::decode && !decoding) {
      decoding = true;
      // A size past the limits would have been refused.
      const bool measured = r.measured != 0 && r.width <= kMaxImageSide && r.height <= kMaxImageSide;
      budget = budget_of(coding_of(r), type_name_of(r), file_bytes, measured ? r.width : 0, measured ? r.height : 0,
                         r.components, r.tiles, r.png_alpha != 0, limits);
      if (measured) {
        picture_bytes = r.width * r.height * 4;
        // Given up before its pixels are decoded, the bitmap held so far stays.
        if (given_up()) return abandoned(true);
      }
      if (judged()) return ended_over_budget(used, false);
      if (examined) examined();
      continue;
    }
    if (r.kind != ReplyKind::done) {
      worker.stop();
      return failure("the decoder answered out of turn", false);
    }
    r.error[sizeof r.error - 1] = '\0';
    if (r.ok == 0) {
      Decoded d = failure(r.error[0] != '\0' ? r.error : "the decoder gave no reason", false);
      d.refused = r.stage == Stage::refused && !decoding;
      return d;
    }
    Decoded d;
    read_cpu();
    if (kind == RequestKind::decode && picture_bytes == 0 && r.width <= kMaxImageSide && r.height <= kMaxImageSide) {
      // Its size was not known before decoding: the caller may still refuse the pixels before
      // they are mapped.
      picture_bytes = r.width * r.height * 4;
      if (abandon && abandon(picture_bytes)) return abandoned(false);
    }
    if (kind == RequestKind::decode) {
      d = take_pixels(r, std::move(memfd), force32, recycled);
    } else {
      d.ok = true;
      d.measured = r.measured != 0 && r.width > 0 && r.height > 0;
      d.width = r.width;
      d.height = r.height;
      pool().keep_peeked(std::move(worker), file);
    }
    d.cpu_seconds = used;
    d.budget_seconds = budget.seconds;
    return d;
  }
}

}  // namespace

std::string NoDescriptorText() {
  return std::string("the process has no descriptor free for the picture (") + std::strerror(EMFILE) + ")";
}

std::string OpenImageFile(const char* path, int* fd, bool* host_state) {
  if (host_state != nullptr) *host_state = false;
  *fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hold the load
  if (*fd < 0) {
    const int error = errno;
    if (host_state != nullptr) *host_state = error == EMFILE || error == ENFILE || error == ENOMEM;
    return std::string("the file cannot be opened (") + std::strerror(error) + ")";
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return "it is not a regular file";
  }
  return {};
}

Decoded Decode(int fd, const char* path, bool force32, const DecoderLimits& limits,
               const std::function<void()>& examined, const AbandonTest& abandon) {
  return run(fd, path, RequestKind::decode, force32, limits, examined, abandon);
}

Decoded Peek(int fd, const char* path, const DecoderLimits& limits) {
  return run(fd, path, RequestKind::peek, true, limits, nullptr, nullptr);
}

void SetProgramForTests(const std::string& program) { pool().set_program_for_tests(program); }

size_t HeldDescriptors() { return pool().held_descriptors(); }

bool WaitForEndedDecoders(std::chrono::milliseconds most) { return pool().wait_for_ended(Clock::now() + most); }

}  // namespace vorn::decoder
