// vorn_effect_compiler: compiles the stages of HLSL effect files for the Direct3D layer, one
// request after another, under an address-space limit, a CPU-time limit and a stack of a known
// size. glslang runs here rather than in the viewer because an effect file can make it take
// gigabytes, recurse past any stack or run for minutes; here that costs only this process.
//
// Started with its socket on descriptor 3. It serves requests until the socket closes; after a
// request that did not compile it ends, so what a bad file left behind never meets the next one.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/d3d11/effect_compiler_protocol.h"
#include "platform/d3d11/effect_compiler_records.h"
#include "platform/d3d11/hlsl_translate.h"
#include "platform/process/helper_limits.h"
#include "platform/process/record_socket.h"
#include "platform/process/unique_fd.h"

namespace {

using namespace d3d11_gl;
using namespace d3d11_gl::effect_protocol;

reply reply_of(reply_kind kind) {
  reply r{};
  r.magic = magic;
  r.version = version;
  r.kind = kind;
  return r;
}

// Built before any allocation can fail, sent at the first refusal: the caller then knows that
// whatever follows (a failure, an abort) is the memory limit's doing.
reply refusal_note = reply_of(reply_kind::out_of_memory);
std::atomic<bool> refused{false};

void note_refusal() {
  if (!refused.exchange(true)) ::send(socket_fd, &refusal_note, sizeof refusal_note, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The compile thread's stack, mapped here so that a fault in its guard is known for what it is.
constexpr size_t guard_bytes = size_t{1} << 20;

struct stack_mapping {
  char* base = nullptr;
  size_t size = 0;
  ~stack_mapping() {
    if (base != nullptr) ::munmap(base, size);
  }
};

std::atomic<char*> guard_low{nullptr};
std::atomic<char*> guard_high{nullptr};
alignas(16) char fault_stack[64 << 10];

// A fault in the guard below the compile stack is the text's nesting: said so, and ended. Any
// other fault is a crash, left to the default action so that the caller sees the signal.
void on_fault(int signal, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  if (at >= guard_low.load() && at < guard_high.load()) {
    reply r = reply_of(reply_kind::done);
    r.result = outcome::stack_exhausted;
    ::send(socket_fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::_exit(0);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(signal, &standard, nullptr);
  ::raise(signal);
}

struct compile_job {
  std::string_view text, file_name, entry;
  shader_stage stage;
  compile_result result;
  bool out_of_memory = false;
};

void* run_compile(void* data) {
  auto* job = static_cast<compile_job*>(data);
  stack_t alternate{};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  ::sigaltstack(&alternate, nullptr);
  try {
    job->result = translate_hlsl(job->text, job->file_name, job->entry, job->stage);
  } catch (const std::bad_alloc&) {
    job->out_of_memory = true;
  }
  return nullptr;
}

bool send_done(outcome result, stage_code stage, const std::string& payload = {}) {
  reply r = reply_of(reply_kind::done);
  r.result = result;
  r.stage = stage;
  r.payload_bytes = payload.size();
  int memfd = -1;
  if (!payload.empty()) {
    memfd = sealed_memfd("vorn-effect-stage", payload);
    if (memfd < 0) return false;
  }
  const bool sent = platform::SendRecord(socket_fd, &r, sizeof r, memfd);
  if (memfd >= 0) ::close(memfd);
  return sent;
}

// The whole text of a descriptor, from its start.
bool read_text(int fd, std::string& text) {
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

// How a request ended, for this process: whether it may serve another.
enum class served { well, badly, unheard };

served answer(const request& q, int text_fd) {
  platform::SetSoftLimit(RLIMIT_AS, static_cast<rlim_t>(q.memory_bytes));
  platform::LimitCpuFor(q.seconds + 2);  // past the caller's clock, which speaks first
  const stage_code stage = q.stage;
  const auto done = [&](outcome result, const std::string& payload = {}) {
    if (!send_done(result, stage, payload)) return served::unheard;
    return result == outcome::compiled ? served::well : served::badly;
  };
  compile_job job{{}, q.file_name, q.entry, stage == stage_code::vertex ? shader_stage::vertex : shader_stage::pixel, {}};
  std::string text;
  try {
    if (!read_text(text_fd, text)) return done(outcome::unreadable);
  } catch (const std::bad_alloc&) {
    return done(outcome::out_of_memory);
  }
  job.text = text;

  stack_mapping stack;
  stack.size = static_cast<size_t>(q.stack_bytes) + guard_bytes;
  void* mapped = ::mmap(nullptr, stack.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                        -1, 0);
  if (mapped == MAP_FAILED) return done(outcome::out_of_memory);
  stack.base = static_cast<char*>(mapped);
  ::mprotect(stack.base, guard_bytes, PROT_NONE);
  guard_low.store(stack.base);
  guard_high.store(stack.base + guard_bytes);

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return done(outcome::out_of_memory);
  pthread_attr_setstack(&attributes, stack.base + guard_bytes, static_cast<size_t>(q.stack_bytes));
  pthread_t thread{};
  const int started = pthread_create(&thread, &attributes, run_compile, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return done(outcome::out_of_memory);
  pthread_join(thread, nullptr);
  guard_low.store(nullptr);
  guard_high.store(nullptr);

  if (job.out_of_memory || refused.load()) return done(outcome::out_of_memory);
  try {
    if (job.result.ok) {
      const std::string code = serialise(job.result.code);
      if (code.size() > max_stage_bytes) return done(outcome::stage_too_large);
      return done(outcome::compiled, code);
    }
    std::string& messages = job.result.errors;
    if (messages.empty()) messages = std::string(q.file_name) + ": the compiler gave no reason\n";
    if (messages.size() > max_message_bytes) messages.resize(max_message_bytes);
    return done(outcome::not_compiled, messages);
  } catch (const std::bad_alloc&) {
    return done(outcome::out_of_memory);
  }
}

bool well_formed(const request& q) {
  const auto terminated = [](const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; };
  return q.magic == magic && q.version == version && (q.stage == stage_code::vertex || q.stage == stage_code::pixel) &&
         q.stack_bytes > 0 && q.stack_bytes < q.memory_bytes && q.seconds > 0 && terminated(q.entry, sizeof q.entry) &&
         terminated(q.file_name, sizeof q.file_name);
}

}  // namespace

// Every allocation of the compiler (glslang's pools, SPIRV-Cross, the standard containers) comes
// through here: a refusal is noted to the caller before it is thrown.
void* operator new(size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  note_refusal();
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) note_refusal();
  return p;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main() {
  platform::EndWithHost();
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fault {};
  fault.sa_sigaction = on_fault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigaction(SIGSEGV, &fault, nullptr);
  ::sigaction(SIGBUS, &fault, nullptr);
  // Done while the caller makes its device, before it asks for the first stage.
  try {
    prepare_translation();
  } catch (const std::bad_alloc&) {
    // The first request meets the limit again, and says so.
  }

  for (;;) {
    request q{};
    int fds[1];
    const ssize_t got = platform::ReceiveRecord(socket_fd, &q, sizeof q, fds, 1);
    const platform::UniqueFd text(fds[0]);
    if (got == 0) ::_exit(0);  // the caller went away or let this compiler go
    if (got != static_cast<ssize_t>(sizeof q) || text.get() < 0 || !well_formed(q)) {
      send_done(outcome::unreadable, q.stage);
      ::_exit(2);
    }
    const served result = answer(q, text.get());
    // Nothing is left to tidy: the kernel frees this process faster than glslang would.
    if (result != served::well) ::_exit(result == served::badly ? 0 : 1);
  }
}
