/*
 * Tests the crash-dump writer: the dump name pattern, dumps written on request, failure reports,
 * and real crashes in forked children. read_dump splits a written file back into its parts by the
 * header's offsets, and expect_well_formed checks the layout rules every dump must keep.
 * reported_path takes the dump's path out of the captured debugger text or the child's stderr.
 * run_crashing_child forks, points the child's stderr into a pipe, installs the handlers there and
 * runs a crashing body, so the test process itself never takes the signal.
 */
#include "crash_dump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "debug_output.h"
#include "executable_path.h"
#include "temp_dir_for_tests.h"

namespace platform {
namespace {

using platform::testing::TempDir;

// A dump file split back into its three parts, plus the file's size and permission bits for the
// layout and mode checks.
struct Dump {
  CrashDumpHeader header;
  std::string maps;
  std::string stack;
  uint64_t file_size;
  unsigned mode;
};

std::optional<Dump> read_dump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(CrashDumpHeader)) return std::nullopt;
  Dump d{};
  std::memcpy(&d.header, bytes.data(), sizeof d.header);
  const CrashDumpHeader& h = d.header;
  // Refuses a header whose parts reach past the end of the file, so both substr calls below stay
  // inside bytes.
  if (h.maps_offset + h.maps_size > bytes.size() || h.stack_offset + h.stack_size > bytes.size()) return std::nullopt;
  d.maps = bytes.substr(h.maps_offset, h.maps_size);
  d.stack = bytes.substr(h.stack_offset, h.stack_size);
  d.file_size = bytes.size();
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps only the permission bits, so the value compares with 0600 without the file-type bits of
  // st_mode.
  d.mode = st.st_mode & 07777;
  return d;
}

void expect_well_formed(const Dump& d, pid_t pid) {
  const CrashDumpHeader& h = d.header;
  EXPECT_EQ(std::memcmp(h.magic, kCrashDumpMagic, sizeof h.magic), 0);
  EXPECT_EQ(h.version, kCrashDumpVersion);
  EXPECT_EQ(h.header_size, sizeof(CrashDumpHeader));
  EXPECT_EQ(h.pid, pid);
  // Header, maps and stack follow each other with no gap, and the file ends right after the stack.
  EXPECT_EQ(h.maps_offset, sizeof(CrashDumpHeader));
  EXPECT_EQ(h.stack_offset, h.maps_offset + h.maps_size);
  EXPECT_EQ(d.file_size, h.stack_offset + h.stack_size);
  // The maps text must name the stack mapping and the test executable itself.
  EXPECT_NE(d.maps.find("[stack]"), std::string::npos);
  EXPECT_NE(d.maps.find(ExecutableFile()), std::string::npos);
  // More than the 128-byte red zone alone, so some stack above the stack pointer was saved as
  // well.
  EXPECT_GT(h.stack_size, 128u);
  EXPECT_EQ(d.mode, 0600u);
  // Written within the last minute.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_LE(h.time_ms, static_cast<uint64_t>(now_ms));
  EXPECT_GT(h.time_ms + 60000, static_cast<uint64_t>(now_ms));
}

// The dump path named by a report line ("...: <path>\nwrite dump file end.\n").
std::string reported_path(const std::string& report, const std::string& lead) {
  // Empty when lead is absent; otherwise the text after lead up to the next newline, e.g. lead
  // "Dump: " in "Dump: /t/a.dmp\n..." gives "/t/a.dmp".
  size_t at = report.find(lead);
  if (at == std::string::npos) return {};
  at += lead.size();
  return report.substr(at, report.find('\n', at) - at);
}

// timegm reads t as UTC; its seconds times 1000 plus ms, e.g. 1970-01-01 00:00:00 with ms 250
// gives 250.
int64_t utc_ms(int year, int month, int day, int hour, int minute, int second, int ms) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(::timegm(&t)) * 1000 + ms;
}

TEST(CrashDumpName, FollowsThePattern) {
  char name[256];
  ASSERT_TRUE(FormatCrashDumpName(name, sizeof name, "/tools", "viewer", 4242, 77, utc_ms(2014, 7, 9, 13, 5, 7, 250)));
  // No field is zero-padded: July 9 reads 2014.7.9 and 13:05:07.250 reads 13.5.7.250.
  EXPECT_STREQ(name, "/tools/viewer.[pid.4242][tid.77]-[2014.7.9][13.5.7.250].dmp");
  ASSERT_TRUE(FormatCrashDumpName(name, sizeof name, "/tmp", "", 1, 2, utc_ms(2000, 2, 29, 23, 59, 59, 999)));
  // An empty base drops both the program name and its dot, so the file name starts at "[pid.".
  EXPECT_STREQ(name, "/tmp/[pid.1][tid.2]-[2000.2.29][23.59.59.999].dmp");
  ASSERT_TRUE(FormatCrashDumpName(name, sizeof name, "/d", "v", 1, 1, 0));
  EXPECT_STREQ(name, "/d/v.[pid.1][tid.1]-[1970.1.1][0.0.0.0].dmp");
  // A 20-byte buffer cannot hold this name, so the call reports false.
  EXPECT_FALSE(FormatCrashDumpName(name, 20, "/tools", "viewer", 4242, 77, 0));
}

TEST(WriteMiniDump, WritesADumpWithoutACrashAndReportsIt) {
  TempDir dir;
  std::string path = dir.file("ddd.dmp");
  DebugCapture capture;
  // A null crash means no signal and no registers; the calling thread's id and stack are saved.
  EXPECT_EQ(WriteMiniDump(path.c_str(), nullptr), 0);
  EXPECT_EQ(capture.text(), "Dump: " + path + "\nwrite dump file end.\n");
  std::optional<Dump> d = read_dump(path);
  ASSERT_TRUE(d);
  expect_well_formed(*d, ::getpid());
  EXPECT_EQ(d->header.signal, 0);
  EXPECT_EQ(d->header.register_count, 0u);
  EXPECT_EQ(d->header.tid, ::gettid());
}

TEST(WriteMiniDump, ReplacesAnOldFileAndMakesItPrivate) {
  TempDir dir;
  // The old file is larger than any dump here and readable by others; the checks below show it is
  // cut to the new dump's size and set to 0600.
  std::string path = dir.write("old.dmp", std::string(100000, 'x'));
  ::chmod(path.c_str(), 0644);
  DebugCapture capture;
  ASSERT_EQ(WriteMiniDump(path.c_str(), nullptr), 0);
  std::optional<Dump> d = read_dump(path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, 0600u);
  EXPECT_EQ(d->file_size, d->header.stack_offset + d->header.stack_size);
}

TEST(WriteMiniDump, AFileThatCannotBeWrittenIsReportedAsAFailure) {
  TempDir dir;
  siginfo_t info{};
  info.si_signo = SIGSEGV;
  CrashContext crash{SIGSEGV, &info, nullptr};
  // Both cases name a file in a folder that does not exist; with a crash context the report also
  // carries the signal in hex, [b] being SIGSEGV (11).
  struct Case {
    std::string path;
    const CrashContext* crash;
    std::string report;
  } cases[] = {
      {dir.file("missing/x.dmp"), nullptr, "生成Dump文件失败: " + dir.file("missing/x.dmp")},
      {dir.file("missing/x.dmp"), &crash, "发生异常[b], 生成Dump文件失败: " + dir.file("missing/x.dmp")},
  };
  for (const Case& c : cases) {
    DebugCapture capture;
    EXPECT_EQ(WriteMiniDump(c.path.c_str(), c.crash), -1);
    EXPECT_EQ(capture.text(), c.report + "\nwrite dump file end.\n");
  }
  // A link planted where the dump goes is not followed.
  std::string target = dir.write("target", "keep");
  std::string link = dir.file("link.dmp");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  DebugCapture capture;
  // The call must fail on the link rather than write through it, so target still holds its four
  // bytes.
  EXPECT_EQ(WriteMiniDump(link.c_str(), nullptr), -1);
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
}

TEST(WriteMiniDump, ANullPathMakesANameInTheExecutablesFolder) {
  DebugCapture capture;
  ASSERT_EQ(WriteMiniDump(nullptr, nullptr), 0);
  std::string path = reported_path(capture.text(), "Dump: ");
  ASSERT_FALSE(path.empty()) << capture.text();
  // Expected prefix: the executable's folder, its file name without extension, then this process's
  // pid and this thread's tid.
  std::string base = std::filesystem::path(ExecutableFile()).stem().string();
  std::string lead = ExecutableDirectory() + "/" + base + ".[pid." + std::to_string(::getpid()) + "][tid." +
                     std::to_string(::gettid()) + "]-[";
  EXPECT_EQ(path.rfind(lead, 0), 0u) << path;
  // The date part varies, so only the prefix and the "].dmp" ending are compared.
  EXPECT_EQ(path.substr(path.size() - 5), "].dmp");
  EXPECT_TRUE(read_dump(path));
  // A null path writes beside the executable, outside any TempDir, so the test removes the file
  // itself.
  std::filesystem::remove(path);
}

// Runs body in a child that has the handlers installed, collects its standard error and
// how it ended. Every wait is bounded.
struct ChildEnd {
  pid_t pid = -1;
  int status = 0;
  bool finished = false;
  std::string err;
};

ChildEnd run_crashing_child(void (*body)()) {
  ChildEnd end;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return end;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    // Exit codes 3 and 4 mark a child whose handlers did not install or whose body returned
    // without crashing; either one fails the WIFSIGNALED check.
    if (!InstallCrashDumpHandlers()) ::_exit(3);
    body();
    ::_exit(4);
  }
  ::close(fds[1]);
  end.pid = pid;
  // The parent reads whatever arrives within each 100 ms poll, else checks whether the child
  // ended; after 60 seconds it kills and reaps the child and leaves finished false.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        end.err.append(buffer, static_cast<size_t>(n));
        continue;
      }
    }
    if (::waitpid(pid, &end.status, WNOHANG) == pid) {
      end.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &end.status, 0);
      break;
    }
  }
  // Drains what is left in the pipe once the child is gone; read returns 0 when no writer remains.
  while (true) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    end.err.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  return end;
}

// Mapped by the crash test before forking, so each child inherits it; PROT_NONE makes any write
// fault with SEGV_ACCERR.
void* g_guard_page = nullptr;

void write_to_guard_page() { *static_cast<volatile int*>(g_guard_page) = 1; }
void execute_trap() { __builtin_trap(); }
void call_abort() { std::abort(); }
// Divides edx:eax by a zeroed ecx, an integer divide by zero that the kernel reports as SIGFPE.
void divide_by_zero() { asm volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "ecx", "edx", "cc"); }
void read_past_end_of_file() {
  // A zero-length memfd mapped for one page: reading that page lies past the file's end, which
  // raises SIGBUS.
  int fd = ::memfd_create("empty", 0);
  auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)page[0];
}

TEST(CrashDump, ACrashingChildWritesAReadableDumpAndDiesByItsSignal) {
  g_guard_page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(g_guard_page, MAP_FAILED);
  struct Case {
    const char* name;
    void (*body)();
    int signal;
    int code;              // 0: not checked
    bool address_is_rip;   // the fault address is the faulting instruction
    uint64_t address;      // checked when not 0
  } cases[] = {
      {"segv", write_to_guard_page, SIGSEGV, SEGV_ACCERR, false, reinterpret_cast<uint64_t>(g_guard_page)},
      {"ill", execute_trap, SIGILL, ILL_ILLOPN, true, 0},
      {"abrt", call_abort, SIGABRT, SI_TKILL, false, 0},
      {"fpe", divide_by_zero, SIGFPE, FPE_INTDIV, true, 0},
      {"bus", read_past_end_of_file, SIGBUS, BUS_ADRERR, false, 0},
  };
  // Each case runs in a new child, so one crash cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildEnd end = run_crashing_child(c.body);
    ASSERT_TRUE(end.finished) << end.err;
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status << "\n" << end.err;
    EXPECT_EQ(WTERMSIG(end.status), c.signal);

    char lead[64];
    // The crash report names the signal in hex, e.g. "[b]" for SIGSEGV (11).
    std::snprintf(lead, sizeof lead, "发生异常[%x], Dump文件: ", c.signal);
    std::string path = reported_path(end.err, lead);
    ASSERT_FALSE(path.empty()) << end.err;
    EXPECT_NE(end.err.find(path + "\nwrite dump file end.\n"), std::string::npos);
    // The body runs on the forked child's only thread, whose tid equals its pid, so both fields of
    // the name carry end.pid.
    EXPECT_NE(path.find("[pid." + std::to_string(end.pid) + "][tid." + std::to_string(end.pid) + "]"),
              std::string::npos)
        << path;

    std::optional<Dump> d = read_dump(path);
    // Removed before the asserts, so a failing case leaves no dump behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(d) << path;
    expect_well_formed(*d, end.pid);
    const CrashDumpHeader& h = d->header;
    EXPECT_EQ(h.tid, end.pid);
    EXPECT_EQ(h.signal, c.signal);
    if (c.code != 0) {
      EXPECT_EQ(h.code, c.code);
    }
    // A real crash supplies a ucontext, so all NGREG general registers are saved, indexed by
    // REG_*.
    ASSERT_EQ(h.register_count, static_cast<uint32_t>(NGREG));
    const uint64_t rip = h.registers[REG_RIP];
    const uint64_t rsp = h.registers[REG_RSP];
    EXPECT_NE(rip, 0u);
    if (c.address_is_rip) {
      EXPECT_EQ(h.fault_address, rip);
    }
    if (c.address != 0) {
      EXPECT_EQ(h.fault_address, c.address);
    }
    // The saved stack starts at the red zone below the stack pointer.
    EXPECT_EQ(h.stack_address, rsp - 128);
    EXPECT_GE(h.stack_size, 128u + 8u);
  }
  ::munmap(g_guard_page, 4096);
}

}  // namespace
}  // namespace platform
