#include "image_decoder_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "image_decoder_socket.h"
#include "image_header_check.h"

extern char** environ;

namespace vorn::decoder {

namespace {
void recycle(int memfd, unsigned char* data, size_t size);
}  // namespace

PixelMapping::PixelMapping(PixelMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      memfd_(std::exchange(other.memfd_, -1)) {}

PixelMapping& PixelMapping::operator=(PixelMapping&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    memfd_ = std::exchange(other.memfd_, -1);
  }
  return *this;
}

void PixelMapping::reset() {
  if (memfd_ >= 0) {
    recycle(memfd_, data_, size_);  // the mapping goes with it, or is unmapped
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
  Worker(pid_t pid, UniqueFd socket, uint64_t ceiling) : pid_(pid), socket_(std::move(socket)), ceiling_(ceiling) {}
  ~Worker() { stop(); }
  Worker(Worker&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        socket_(std::move(other.socket_)),
        ceiling_(other.ceiling_),
        served_(other.served_) {}
  Worker& operator=(Worker&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(socket_, other.socket_);
    std::swap(ceiling_, other.ceiling_);
    std::swap(served_, other.served_);
    return *this;
  }
  explicit operator bool() const { return pid_ > 0; }
  int socket() const { return socket_.get(); }
  // The highest memory limit a request to it may ask for.
  uint64_t ceiling() const { return ceiling_; }
  // Files it served well so far.
  unsigned served() const { return served_; }
  void count_served() { ++served_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  // Killed, to be reaped when it goes.
  void signal_end() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // A decoder that is another process's child (this one was forked while it waited):
  // only our copy of the socket is ours to drop.
  void abandon() {
    pid_ = -1;
    socket_ = UniqueFd();
  }
  // The decoder's wait status once it has ended, waiting until the deadline and killing it then;
  // -1 when it cannot be told (someone else reaped it).
  int wait_until(Clock::time_point deadline) {
    while (pid_ > 0 && Clock::now() < deadline) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (r < 0 && errno != EINTR) break;
      if (r == 0) ::usleep(1000);
    }
    ::kill(pid_, SIGKILL);
    return reap();
  }

 private:
  int reap() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r < 0 ? -1 : status;
  }

  pid_t pid_ = -1;
  UniqueFd socket_;
  uint64_t ceiling_ = 0;
  unsigned served_ = 0;
};

// The decoder program beside the module this code is linked into: the viewer and the libraries
// live in one bin/ folder; programs in a sibling folder (tests, benchmarks) look in ../bin.
std::string find_program() {
  Dl_info info{};
  link_map* map = nullptr;
  std::string module;
  if (::dladdr1(reinterpret_cast<void*>(&find_program), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    module = map->l_name;
  } else {
    module = "/proc/self/exe";  // the code is in the main program
  }
  char resolved[PATH_MAX];
  if (::realpath(module.c_str(), resolved) == nullptr) return {};
  std::string folder = resolved;
  folder.erase(folder.rfind('/'));
  for (const std::string& candidate : {folder + "/" + kProgramName, folder + "/../bin/" + kProgramName})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

bool sanitizer_runtime(const std::string& library) {
  return library.find("libasan") != std::string::npos || library.find("libubsan") != std::string::npos ||
         library.find("libclang_rt.") != std::string::npos;
}

// The environment without a preloaded sanitizer runtime: its shadow memory would not fit under
// the decoder's address-space limit.
std::vector<std::string> decoder_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      std::string kept, item;
      const std::string value = entry.substr(11) + ":";
      for (char ch : value) {
        if (ch != ':' && ch != ' ') {
          item += ch;
          continue;
        }
        if (!item.empty() && !sanitizer_runtime(item)) kept += (kept.empty() ? "" : ":") + item;
        item.clear();
      }
      if (kept.empty()) continue;
      entry = "LD_PRELOAD=" + kept;
    }
    env.push_back(std::move(entry));
  }
  return env;
}

Worker spawn(const std::string& program, uint64_t ceiling, std::string* error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("the decoder cannot be started (") + std::strerror(errno) + ")";
    return {};
  }
  UniqueFd ours(ends[0]);
  // dup2 onto the same number would leave close-on-exec set.
  UniqueFd theirs(ends[1] == kSocketFd ? ::fcntl(ends[1], F_DUPFD_CLOEXEC, kSocketFd + 1) : ends[1]);
  if (ends[1] == kSocketFd) ::close(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kSocketFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, kSocketFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);  // a signal the caller ignores is not ignored there
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = decoder_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = program, argv1 = std::to_string(ceiling);
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "the decoder cannot be started (" + program + ": " + std::strerror(rc) + ")";
    return {};
  }
  return Worker(pid, std::move(ours), ceiling);
}

// Memfds of unloaded pictures kept for the next decodes: at most this many, of at most this size.
constexpr size_t kRecycledMemfds = 2;
constexpr uint64_t kRecycledBytes = uint64_t{64} << 20;
// Decoders kept waiting: at least one, so that a decode running beside another (the media
// source's loader and the viewer) does not wait for a program to start; at most two.
constexpr size_t kSpares = 1;
constexpr size_t kMostWaiting = 2;
// A decoder serves files one after another, as long as each ends well, up to this many: starting
// a program and FreeImage for every file cost a third of a 1080p decode.
constexpr unsigned kFilesPerDecoder = 256;
// A decoder whose heap a picture left above this is let go: the heap would count against the
// next file's memory limit.
constexpr uint64_t kKeptHeapBytes = uint64_t{64} << 20;

// The decoders waiting for a file. A decoder is taken for one request and given back only when
// that request ended well; anything else ends it, so what a bad file did to a decoder never
// meets the next file.
class Pool {
 public:
  ~Pool() {
    if (owner_ != ::getpid())
      for (Worker& w : waiting_) w.abandon();
    // Killed all at once, then reaped one by one as they go.
    for (Worker& w : waiting_) w.signal_end();
  }

  void recycle(int memfd, unsigned char* data, size_t size) {
    Recycled kept(memfd, data, size);
    struct stat st {};
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    if (recycled_.size() < kRecycledMemfds && ::fstat(memfd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= kRecycledBytes)
      recycled_.push_back(std::move(kept));
    // Otherwise it is unmapped and closed as kept goes, after the lock.
  }

  // A memfd for the next decode to write over, with our mapping of it; none when none is kept.
  Recycled take_recycled() {
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    if (recycled_.empty()) return Recycled();
    Recycled r = std::move(recycled_.back());
    recycled_.pop_back();
    return r;
  }

  // A decoder that may be given memory_bytes: the one given back last (its heap and caches are
  // warm), or a new one.
  Worker take(uint64_t memory_bytes, std::string* error) {
    std::string program;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      adopt();
      for (size_t i = waiting_.size(); i-- > 0;) {
        if (waiting_[i].ceiling() < memory_bytes) continue;
        Worker w = std::move(waiting_[i]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        return w;
      }
      program = program_;
    }
    if (program.empty()) {
      *error = std::string("the decoder program ") + kProgramName + " was not found beside this program";
      return {};
    }
    return spawn(program, std::max(memory_bytes, kDefaultMemoryBytes), error);
  }

  // A decoder whose request ended well waits for the next file, unless it served its share, its
  // heap grew large or enough wait already; then it ends.
  void give_back(Worker w, uint64_t heap_bytes) {
    w.count_served();
    if (w.served() >= kFilesPerDecoder || heap_bytes > kKeptHeapBytes) return;
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    if (waiting_.size() < kMostWaiting) waiting_.push_back(std::move(w));
    // Otherwise it ends as w goes, after the lock: a decoder waiting on its socket dies at once.
  }

  // Starts a decoder ahead when none waits, outside the lock.
  void refill() {
    std::string program;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      adopt();
      if (waiting_.size() >= kSpares || program_.empty()) return;
      program = program_;
    }
    std::string ignored;
    Worker w = spawn(program, kDefaultMemoryBytes, &ignored);
    if (!w) return;
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    if (waiting_.size() < kMostWaiting) waiting_.insert(waiting_.begin(), std::move(w));
  }

 private:
  void adopt() {
    if (!searched_) {
      program_ = find_program();
      searched_ = true;
    }
    if (owner_ != ::getpid()) {
      // After a fork the waiting decoders belong to the parent, and the kept memfds are shared
      // with it.
      for (Worker& w : waiting_) w.abandon();
      waiting_.clear();
      recycled_.clear();
      owner_ = ::getpid();
    }
  }

  std::mutex mutex_;
  bool searched_ = false;
  std::string program_;
  pid_t owner_ = 0;
  std::vector<Worker> waiting_;  // the last one given back at the end
  std::vector<Recycled> recycled_;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

void recycle(int memfd, unsigned char* data, size_t size) { pool().recycle(memfd, data, size); }

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.erase(s.size() - 2);
  return s;
}

Decoded failure(std::string error, bool refused) {
  Decoded d;
  d.error = std::move(error);
  d.refused = refused;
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
    if (data == MAP_FAILED) return failure(std::string("the pixels cannot be mapped (") + std::strerror(errno) + ")", false);
  }
  Decoded d;
  d.ok = true;
  d.measured = true;
  d.width = width;
  d.height = height;
  d.bpp = r.bpp;
  d.pitch = r.pitch;
  d.pixels = PixelMapping(static_cast<unsigned char*>(data), mapped, memfd.release());
  return d;
}

Decoded abandoned(bool refused) {
  Decoded d = failure("the decode was abandoned", refused);
  d.abandoned = true;
  return d;
}

// How often a decode that may be abandoned asks whether it is.
constexpr int kAbandonPollMs = 10;

Decoded run(int fd, const char* path, RequestKind kind, bool force32, const DecoderLimits& limits,
            const std::function<void()>& examined, const AbandonTest& abandon) {
  Request request{};
  request.magic = kMagic;
  request.version = kVersion;
  request.kind = kind;
  request.force32 = force32 ? 1 : 0;
  request.memory_bytes = limits.memory_bytes;
  request.seconds = limits.seconds;
  const char* slash = std::strrchr(path, '/');
  std::snprintf(request.name, sizeof request.name, "%s", slash != nullptr ? slash + 1 : path);

  Worker worker;
  std::string error;
  Recycled recycled = kind == RequestKind::decode ? pool().take_recycled() : Recycled();
  // A waiting decoder can have died (killed from outside): then the next one, or a new one.
  for (size_t attempt = 0; attempt < kMostWaiting + 1 && !worker; ++attempt) {
    worker = pool().take(limits.memory_bytes, &error);
    if (!worker) return failure(error, true);
    if (!SendRecord(worker.socket(), &request, sizeof request, fd, recycled.memfd())) {
      worker.stop();
      error = "the decoder did not take the file";
    }
  }
  if (!worker) return failure(error, true);
  const Clock::time_point start = Clock::now();
  pool().refill();  // starts while this one decodes

  double seconds = limits.seconds;
  bool decoding = false, out_of_memory = false;
  uint64_t picture_bytes = 0;  // once known
  // Before a reply waiting on the socket is read, too: an abandoned decode ends whatever it got.
  const auto given_up = [&] {
    if (!abandon || !abandon(picture_bytes)) return false;
    worker.stop();
    return true;
  };
  for (;;) {
    if (given_up()) return abandoned(!decoding);
    const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      worker.stop();
      return failure("the decoder stopped after " + seconds_text(seconds) + " s", false);
    }
    pollfd p{worker.socket(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, abandon ? kAbandonPollMs : 1 << 30)));
    if (ready < 0 && errno != EINTR) return failure(std::string("the decoder cannot be heard (") + std::strerror(errno) + ")", false);
    if (ready <= 0) continue;

    Reply r{};
    int passed = -1;
    const ssize_t got = ReceiveRecord(worker.socket(), &r, sizeof r, &passed, 1);
    UniqueFd memfd(passed);
    if (got == 0) {
      const int status = worker.wait_until(deadline);
      if (out_of_memory) return failure(OutOfMemoryText(limits.memory_bytes), false);
      if (status >= 0 && WIFSIGNALED(status))
        return failure("the decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")", false);
      return failure("the decoder ended without an answer" +
                         (status >= 0 && WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                                           : std::string()),
                     false);
    }
    if (got != static_cast<ssize_t>(sizeof r) || r.magic != kMagic || r.version != kVersion) {
      worker.stop();
      return failure("the decoder answered out of turn", false);
    }
    if (r.kind == ReplyKind::out_of_memory) {
      out_of_memory = true;
      continue;
    }
    if (r.kind == ReplyKind::examined && kind == RequestKind::decode && !decoding) {
      decoding = true;
      // A large picture gets longer; a size past the limits would have been refused.
      if (r.measured != 0 && r.width <= kMaxImageSide && r.height <= kMaxImageSide) {
        seconds = SecondsFor(limits.seconds, r.width, r.height);
        picture_bytes = r.width * r.height * 4;
        // Given up before its pixels are decoded, the bitmap held so far stays.
        if (given_up()) return abandoned(true);
      }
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
    if (kind == RequestKind::decode && picture_bytes == 0 && r.width <= kMaxImageSide && r.height <= kMaxImageSide) {
      // Its size was not known before decoding: the caller may still refuse the pixels before
      // they are mapped. The decoder served the file well and serves the next.
      picture_bytes = r.width * r.height * 4;
      if (abandon && abandon(picture_bytes)) {
        if (!out_of_memory) pool().give_back(std::move(worker), r.heap_bytes);
        return abandoned(false);
      }
    }
    if (kind == RequestKind::decode) {
      d = take_pixels(r, std::move(memfd), force32, recycled);
    } else {
      d.ok = true;
      d.measured = r.measured != 0 && r.width > 0 && r.height > 0;
      d.width = r.width;
      d.height = r.height;
    }
    // Only a decoder that served the file well serves another; the rest end here.
    if (d.ok && !out_of_memory) pool().give_back(std::move(worker), r.heap_bytes);
    return d;
  }
}

}  // namespace

std::string OpenImageFile(const char* path, int* fd) {
  *fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hold the load
  if (*fd < 0) return std::string("the file cannot be opened (") + std::strerror(errno) + ")";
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

}  // namespace vorn::decoder
