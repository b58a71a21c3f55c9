// Crash dumps: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT a handler on an alternate
// stack writes a dump file with async-signal-safe calls only, reports it on the debugger
// output, and lets the default action end the process (it still dies by the signal).
//
// Dump file layout (native byte order, x86-64):
//   CrashDumpHeader                     at offset 0
//   the text of /proc/self/maps         maps_size bytes at maps_offset
//   the faulting thread's stack bytes   stack_size bytes at stack_offset, copied from
//                                       stack_address upwards (the 128-byte red zone below
//                                       the stack pointer first, then up to the end of the
//                                       stack's mapping, at most kCrashDumpMaxStackBytes)
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr char kCrashDumpMagic[8] = {'V', 'O', 'R', 'N', 'D', 'M', 'P', '\0'};
inline constexpr uint32_t kCrashDumpVersion = 1;
inline constexpr uint32_t kCrashDumpMaxRegisters = 32;
inline constexpr uint64_t kCrashDumpMaxStackBytes = 4u << 20;

struct CrashDumpHeader {
  char magic[8];            // kCrashDumpMagic
  uint32_t version;         // kCrashDumpVersion
  uint32_t header_size;     // sizeof(CrashDumpHeader)
  int32_t pid;
  int32_t tid;              // the thread that crashed (or called WriteMiniDump)
  int32_t signal;           // 0 when written without a crash
  int32_t code;             // si_code
  uint64_t fault_address;   // si_addr
  uint64_t time_ms;         // UTC, milliseconds since 1970
  uint32_t register_count;  // x86-64: the 23 gregs of <sys/ucontext.h>, in REG_* order
  uint32_t reserved;
  uint64_t registers[kCrashDumpMaxRegisters];
  uint64_t maps_offset;
  uint64_t maps_size;
  uint64_t stack_address;
  uint64_t stack_offset;
  uint64_t stack_size;
};
static_assert(sizeof(CrashDumpHeader) == 352);
static_assert(offsetof(CrashDumpHeader, fault_address) == 32);
static_assert(offsetof(CrashDumpHeader, registers) == 56);
static_assert(offsetof(CrashDumpHeader, maps_offset) == 312);

// What a handler knows about a crash; the pointers may be null.
struct CrashContext {
  int signal;
  const siginfo_t* info;
  const void* ucontext;  // ucontext_t*
};

inline constexpr long kCrashContinueSearch = 0;

// Computes now what the handler may not (folders, program name, alternate stack) and
// installs the handlers. Call once at start-up on the main thread: the alternate stack
// serves the calling thread. False when a handler could not be installed.
bool InstallCrashDumpHandlers();

// Writes a dump to path, or, for a null path, to
// "<folder>/<program>.[pid.%d][tid.%d]-[%d.%d.%d][%d.%d.%d.%d].dmp" (UTC date and time with
// milliseconds), folder being the executable's and, when that cannot be written, $TMPDIR
// (else /tmp). The file gets mode 0600. crash may be null (no signal, no registers; the
// caller's stack is saved). The report goes to the debugger output (inside the handler to
// stderr, since a captured sink cannot be called there). Returns 0 when the dump was
// written, -1 when it was not. Async-signal-safe when the handler calls it.
int WriteMiniDump(const char* path, const CrashContext* crash);

// What the handlers call: writes the dump with a generated name, returns
// kCrashContinueSearch so that the default action follows.
long CrashDumpFilter(const CrashContext* crash);

// The generated name of a dump; false when it does not fit in size bytes. base may be empty
// (the program's name is unknown): the name then starts with "[pid.". Async-signal-safe.
bool FormatCrashDumpName(char* out, size_t size, const char* folder, const char* base, long pid, long tid,
                         int64_t utc_ms);

}  // namespace platform
