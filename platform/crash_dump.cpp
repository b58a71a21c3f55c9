/*
 * Writes a crash dump file from inside a fatal-signal handler: a fixed header, the raw text of
 * /proc/self/maps, then a copy of the crashing thread's stack, with the header written again at
 * the end once the sizes are known. InstallCrashDumpHandlers calls prepare first, which computes
 * the candidate folders and the program's base name into g_prepared, so the handler does not need
 * to allocate or lock to find them. crash_handler lets only the first signal write, through
 * CrashDumpFilter and WriteMiniDump, and then re-raises it so the process ends by the signal's
 * default action. WriteMiniDump can also be called outside a crash, with or without an explicit
 * path.
 */
#include "crash_dump.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "debug_output.h"
#include "executable_path.h"

// Everything reachable from the handler below uses only async-signal-safe calls, fixed
// buffers and what InstallCrashDumpHandlers computed beforehand.
namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Room for the handler to run when the fault was a stack overflow and the normal stack is used up.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kFolderSize = PATH_MAX;

struct Prepared {
  char folders[2][kFolderSize];  // the executable's folder, then $TMPDIR or /tmp
  // How many entries of folders are filled, at most 2.
  int folder_count;
  char base[NAME_MAX + 1];  // program name without its extension
};

Prepared g_prepared;
// Set last by prepare, so a handler that sees it true reads a complete g_prepared.
std::atomic<bool> g_prepared_ready{false};
// True once a crash is being handled; it switches WriteMiniDump and emit_report to their
// in-handler paths.
std::atomic<bool> g_in_handler{false};

// A bounded text buffer; overflow is remembered, never written past.
class Text {
 public:
  Text(char* data, size_t size) : data_(data), size_(size) {
    if (size_ > 0) data_[0] = '\0';
  }
  Text& add(const char* s) {
    while (*s != '\0') put(*s++);
    return *this;
  }
  // Negating through uint64_t avoids overflow for the most negative value; -5 is written as '-'
  // followed by 5.
  Text& dec(int64_t v) {
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    if (v < 0) put('-');
    return digits(u, 10);
  }
  Text& hex(uint64_t v) { return digits(v, 16); }
  bool ok() const { return !overflow_ && size_ > 0; }
  size_t length() const { return length_; }

 private:
  void put(char c) {
    // One byte is kept for the terminator: with size 4 at most 3 characters fit, and with size 0
    // the first character already overflows.
    if (length_ + 1 >= size_) {
      overflow_ = true;
      return;
    }
    data_[length_++] = c;
    data_[length_] = '\0';
  }
  Text& digits(uint64_t v, unsigned radix) {
    // 24 places cover the 20 decimal digits of the largest uint64_t.
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v % radix];
      v /= radix;
    } while (v != 0);
    while (n > 0) put(tmp[--n]);
    return *this;
  }
  char* data_;
  size_t size_;
  size_t length_ = 0;
  bool overflow_ = false;
};

void copy_bounded(char* dst, size_t size, const char* src) {
  Text(dst, size).add(src);
}

// Raw write: the stack bytes are read straight from memory, which must not go through
// a sanitizer's interceptor (it would flag the stack's red zones) and must fail with
// EFAULT, not fault, where memory is unreadable.
ssize_t raw_write(int fd, const void* data, size_t size) {
  return ::syscall(SYS_write, fd, data, size);
}

// Writes everything; the count actually written lands in *written.
bool write_all(int fd, const void* data, size_t size, uint64_t* written = nullptr) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = raw_write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero or an error other than EINTR stops the loop; the partial count still reaches *written.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return done == size;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Shifts the day count to an epoch on a March first, so that leap days fall at the end of each
  // year; 146097 is the number of days in 400 Gregorian years.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Worked through for z = 0: era 4, doe 135080, yoe 369, doy 306 and mp 10, so d is 1, m is 1 and
  // y is 369 + 1600 + 1.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

int64_t now_utc_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void prepare() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  // The mutex and the flag make repeated calls, from InstallCrashDumpHandlers or WriteMiniDump, do
  // the work only once.
  if (g_prepared_ready.load()) return;
  Prepared& p = g_prepared;
  p.folder_count = 0;
  std::string exe = ExecutableFile();
  std::string dir = ExecutableDirectory();
  if (!dir.empty() && dir.size() < kFolderSize) copy_bounded(p.folders[p.folder_count++], kFolderSize, dir.c_str());
  const char* tmp = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp; trailing slashes are trimmed so that they do
  // not defeat the comparison with the executable's folder.
  std::string tmpdir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (tmpdir.size() > 1 && tmpdir.back() == '/') tmpdir.pop_back();
  if (tmpdir.size() < kFolderSize && (p.folder_count == 0 || tmpdir != p.folders[0]))
    copy_bounded(p.folders[p.folder_count++], kFolderSize, tmpdir.c_str());
  // When there is no slash, rfind gives npos and npos plus one is 0, so the name is kept whole;
  // "/opt/x/viewer.bin" gives "viewer", while a leading dot as in ".viewer" is kept.
  std::string base = exe.substr(exe.rfind('/') + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  copy_bounded(p.base, sizeof p.base, base.c_str());
  g_prepared_ready.store(true);
}

// Tracks the mapping that holds an address while /proc/self/maps streams by.
class MappingFinder {
 public:
  explicit MappingFinder(uint64_t address) : address_(address) {}
  void feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      char c = data[i];
      if (c == '\n') {
        finish_line();
        continue;
      }
      // Longer lines are cut to 63 characters; only the address range at the start of each line is
      // parsed.
      if (line_length_ < sizeof line_ - 1) line_[line_length_++] = c;
    }
  }
  bool found() const { return found_; }
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

 private:
  static bool parse_hex(const char*& p, uint64_t* out) {
    uint64_t v = 0;
    int n = 0;
    for (;; ++p, ++n) {
      char c = *p;
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else
        break;
      v = v * 16 + digit;
    }
    *out = v;
    return n > 0;
  }
  void finish_line() {
    line_[line_length_] = '\0';
    line_length_ = 0;
    const char* p = line_;
    uint64_t lo = 0, hi = 0;
    if (!parse_hex(p, &lo) || *p != '-') return;
    ++p;
    if (!parse_hex(p, &hi)) return;
    // Only the first mapping whose half-open range holds the address is kept.
    if (!found_ && lo <= address_ && address_ < hi) {
      found_ = true;
      start_ = lo;
      end_ = hi;
    }
  }
  uint64_t address_;
  char line_[64] = {};
  size_t line_length_ = 0;
  bool found_ = false;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

uint64_t stack_pointer_of(const CrashContext* crash) {
#if defined(__x86_64__)
  if (crash != nullptr && crash->ucontext != nullptr)
    return static_cast<uint64_t>(static_cast<const ucontext_t*>(crash->ucontext)->uc_mcontext.gregs[REG_RSP]);
#endif
  // Without a saved context, the stack pointer is approximated by this function's own frame in the
  // thread running it.
  return reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

// Writes header, maps and stack to an open file. False on any failed write.
bool write_dump_body(int fd, const CrashContext* crash) {
  CrashDumpHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, kCrashDumpMagic, sizeof h.magic);
  h.version = kCrashDumpVersion;
  h.header_size = sizeof h;
  h.pid = static_cast<int32_t>(::getpid());
  h.tid = static_cast<int32_t>(::gettid());
  h.time_ms = static_cast<uint64_t>(now_utc_ms());
  if (crash != nullptr) {
    h.signal = crash->signal;
    if (crash->info != nullptr) {
      h.code = crash->info->si_code;
      h.fault_address = reinterpret_cast<uint64_t>(crash->info->si_addr);
    }
#if defined(__x86_64__)
    if (crash->ucontext != nullptr) {
      const auto* uc = static_cast<const ucontext_t*>(crash->ucontext);
      static_assert(NGREG <= kCrashDumpMaxRegisters);
      h.register_count = NGREG;
      for (int i = 0; i < NGREG; ++i) h.registers[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
    }
#endif
  }
  const uint64_t sp = stack_pointer_of(crash);

  // The header goes out first with zero sizes to reserve its place; it is written again at offset
  // 0 after the maps and the stack.
  if (!write_all(fd, &h, sizeof h)) return false;

  // The memory map, scanned on the way for the stack's mapping.
  h.maps_offset = sizeof h;
  MappingFinder finder(sp);
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(maps, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      finder.feed(chunk, static_cast<size_t>(n));
      if (!write_all(fd, chunk, static_cast<size_t>(n))) {
        ::close(maps);
        return false;
      }
      h.maps_size += static_cast<uint64_t>(n);
    }
    ::close(maps);
  }

  h.stack_offset = h.maps_offset + h.maps_size;
  h.stack_address = sp;
  if (finder.found()) {
    // Starts 128 bytes below the stack pointer when the mapping allows, which takes in the x86-64
    // red zone; the copy stops at the end of the mapping or after kCrashDumpMaxStackBytes.
    uint64_t from = sp >= finder.start() + 128 ? sp - 128 : finder.start();
    uint64_t to = finder.end();
    if (to - from > kCrashDumpMaxStackBytes) to = from + kCrashDumpMaxStackBytes;
    h.stack_address = from;
    // Unreadable stack memory ends the copy early; what was saved is recorded.
    write_all(fd, reinterpret_cast<const void*>(from), static_cast<size_t>(to - from), &h.stack_size);
  }

  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  return write_all(fd, &h, sizeof h);
}

bool write_dump_file(const char* path, const CrashContext* crash) {
  // O_NOFOLLOW refuses to open a symbolic link at the dump path.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fchmod also narrows a file that already existed, whose mode O_CREAT leaves as it was.
  bool ok = ::fchmod(fd, 0600) == 0 && write_dump_body(fd, crash);
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path);  // a half-written dump is no dump
  return ok;
}

void emit_report(const char* text, size_t length) {
  // In the handler the report goes straight to stderr with write; outside it, the report goes
  // through OutputDebugString.
  if (g_in_handler.load()) {
    write_all(STDERR_FILENO, text, length);
  } else {
    OutputDebugString(std::string_view(text, length));
  }
}

void crash_handler(int signal, siginfo_t* info, void* ucontext) {
  const int saved_errno = errno;
  static std::atomic<int> entered{0};
  // Only the first signal to arrive, from any thread, writes a dump; later ones go straight to
  // re-raising.
  if (entered.fetch_add(1) == 0) {
    g_in_handler.store(true);
    CrashContext crash{signal, info, ucontext};
    CrashDumpFilter(&crash);
  }
  // SA_RESETHAND restored the default action; sending the signal again ends the process
  // by it also when it came from kill or abort rather than from a fault that repeats.
  ::raise(signal);
  // Without SA_NODEFER, the raised signal stays blocked until this handler returns, so errno is
  // put back first and the default action follows the return.
  errno = saved_errno;
}

}  // namespace

bool FormatCrashDumpName(char* out, size_t size, const char* folder, const char* base, long pid, long tid,
                         int64_t utc_ms) {
  // Floor division for negative times: utc_ms -1 gives seconds -1 and ms 999, then days -1 and
  // day_seconds 86399, printed as hour 23, minute 59, second 59.
  int64_t seconds = utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000;
  int64_t ms = utc_ms - seconds * 1000;
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t day_seconds = seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);

  Text t(out, size);
  t.add(folder).add("/");
  if (base != nullptr && base[0] != '\0') t.add(base).add(".");
  t.add("[pid.").dec(pid).add("][tid.").dec(tid).add("]-[");
  t.dec(year).add(".").dec(month).add(".").dec(day).add("][");
  t.dec(day_seconds / 3600).add(".").dec(day_seconds / 60 % 60).add(".").dec(day_seconds % 60).add(".").dec(ms);
  t.add("].dmp");
  return t.ok();
}

int WriteMiniDump(const char* path, const CrashContext* crash) {
  // prepare locks a mutex and allocates, so it runs only outside the handler; inside the handler,
  // the prepared state is used as it stands.
  if (!g_in_handler.load()) prepare();

  char name[PATH_MAX];
  name[0] = '\0';
  bool written = false;
  // An explicit path is written as given; otherwise each prepared folder is tried in order until
  // one write succeeds.
  if (path != nullptr) {
    copy_bounded(name, sizeof name, path);
    written = write_dump_file(path, crash);
  } else if (g_prepared_ready.load()) {
    const Prepared& p = g_prepared;
    const int64_t now = now_utc_ms();
    for (int i = 0; i < p.folder_count && !written; ++i) {
      if (!FormatCrashDumpName(name, sizeof name, p.folders[i], p.base, ::getpid(), ::gettid(), now)) continue;
      written = write_dump_file(name, crash);
    }
  }

  char report[PATH_MAX + 128];
  Text r(report, sizeof report);
  if (crash != nullptr) r.add("发生异常[").hex(static_cast<uint32_t>(crash->signal)).add("], ");
  if (written)
    r.add(crash != nullptr ? "Dump文件: " : "Dump: ");
  else
    r.add("生成Dump文件失败: ");
  r.add(name).add("\nwrite dump file end.\n");
  emit_report(report, r.length());
  // Returns 0 when a dump was written and -1 otherwise; the report is emitted either way.
  return written ? 0 : -1;
}

long CrashDumpFilter(const CrashContext* crash) {
  WriteMiniDump(nullptr, crash);
  // Always returns kCrashContinueSearch, whatever WriteMiniDump reported.
  return kCrashContinueSearch;
}

bool InstallCrashDumpHandlers() {
  prepare();

  // One mapping serves all calls; sigaltstack applies only to the calling thread, so this gives no
  // alternate stack to other threads.
  static void* alt_stack = nullptr;
  if (alt_stack == nullptr) {
    void* mem = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) alt_stack = mem;
  }
  if (alt_stack != nullptr) {
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = kAltStackSize;
    ::sigaltstack(&ss, nullptr);
  }

  bool ok = true;
  for (int signal : kCrashSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = crash_handler;
    // SA_ONSTACK runs the handler on the alternate stack, and SA_RESETHAND restores the default
    // action on entry, so the re-raise in crash_handler ends the process.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(signal, &sa, nullptr) != 0) ok = false;
  }
  // False if any sigaction failed; a failed alternate-stack mapping does not affect the result.
  return ok;
}

}  // namespace platform
