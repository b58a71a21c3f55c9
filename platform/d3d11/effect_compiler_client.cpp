#include "platform/d3d11/effect_compiler_client.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/d3d11/effect_compiler_protocol.h"
#include "platform/d3d11/effect_compiler_records.h"
#include "platform/process/helper_limits.h"
#include "platform/process/helper_process.h"
#include "platform/process/record_socket.h"

namespace d3d11_gl {

namespace {

using namespace effect_protocol;
using Clock = std::chrono::steady_clock;

// The compiler's memory limit: ours, or the address-space limit this process is under (which it
// inherits and cannot raise), whichever is lower.
uint64_t memory_limit(const effect_limits& limits) {
  rlimit own{};
  uint64_t bytes = limits.memory_bytes;
  if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_max != RLIM_INFINITY) bytes = std::min<uint64_t>(bytes, own.rlim_max);
  return bytes;
}

// A quarter of the address space goes to the compile's stack: glslang recurses once per level of
// nested statements and expressions.
uint64_t stack_bytes(uint64_t memory_bytes) { return (memory_bytes / 4) & ~uint64_t{0xffff}; }

// The compiler waiting for the next stage of an effect file: one, kept only after a request
// that compiled, so that what a bad file did to a compiler never meets the next text.
class waiting_compiler {
 public:
  ~waiting_compiler() {
    if (owner_ != ::getpid()) process_.abandon();
  }

  platform::HelperProcess take(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    if (process_ && program == program_) return std::move(process_);
    return {};
  }
  void end() {
    platform::HelperProcess ended;
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    std::swap(process_, ended);
  }
  void give_back(platform::HelperProcess process, const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    adopt();
    std::swap(process_, process);
    program_ = program;
    // The one it replaces ends as `process` goes.
  }

 private:
  // After a fork the waiting compiler belongs to the parent.
  void adopt() {
    if (owner_ != ::getpid()) {
      process_.abandon();
      owner_ = ::getpid();
    }
  }

  std::mutex mutex_;
  pid_t owner_ = ::getpid();
  platform::HelperProcess process_;
  std::string program_;
};

waiting_compiler& waiting() {
  static waiting_compiler instance;
  return instance;
}

std::string program_of(const effect_limits& limits) {
  return limits.program.empty() ? platform::FindHelperProgram(program_name) : limits.program;
}

platform::HelperProcess start(const std::string& program, std::string* error) {
  return platform::HelperProcess::Start(program, {program}, platform::HelperEnvironment(), socket_fd, error);
}

compile_result failure(std::string_view file_name, const std::string& why) {
  compile_result r;
  r.errors = "ERROR: " + std::string(file_name) + ": " + why + "\n";
  return r;
}

// The compiler's done reply and its payload, every field checked against the request.
compile_result take_done(const reply& r, platform::UniqueFd payload, stage_code stage, std::string_view file_name,
                         const std::string& out_of_memory) {
  const auto broken = [&] { return failure(file_name, "the compiler's answer does not hold together"); };
  if (r.stage != stage) return broken();
  const bool with_payload = r.result == outcome::compiled || r.result == outcome::not_compiled;
  if (with_payload != (payload.get() >= 0) || (!with_payload && r.payload_bytes != 0)) return broken();
  switch (r.result) {
    case outcome::out_of_memory:
      return failure(file_name, out_of_memory);
    case outcome::unreadable:
      return failure(file_name, "the compiler could not read the effect file");
    case outcome::stage_too_large:
      return failure(file_name, "the effect file's compiled stage is larger than " +
                                    std::to_string(max_stage_bytes >> 20) + " MiB");
    case outcome::stack_exhausted:  // said only without a stage or payload (the caller's case)
      break;
    case outcome::not_compiled: {
      compile_result result;
      if (r.payload_bytes == 0 || r.payload_bytes > max_message_bytes ||
          !read_sealed(payload.get(), r.payload_bytes, result.errors))
        return broken();
      // The messages are shown as text: no NUL inside.
      std::replace(result.errors.begin(), result.errors.end(), '\0', ' ');
      return result;
    }
    case outcome::compiled: {
      std::string bytes;
      compile_result result;
      if (r.payload_bytes == 0 || r.payload_bytes > max_stage_bytes || !read_sealed(payload.get(), r.payload_bytes, bytes) ||
          !parse(bytes, result.code) || result.code.stage != (stage == stage_code::vertex ? shader_stage::vertex
                                                                                             : shader_stage::pixel))
        return broken();
      result.ok = true;
      return result;
    }
  }
  return broken();
}

// Why a compiler that gave no answer ended, once it has (or is killed at the deadline).
std::string end_reason(platform::HelperProcess& compiler, Clock::time_point deadline, const std::string& too_slow) {
  if (!compiler.wait_until(deadline)) {
    compiler.end();
    return too_slow;
  }
  const platform::HelperEnding ending = compiler.end();
  if (ending.how == platform::HelperEnding::How::signalled) {
    if (ending.code == SIGXCPU) return too_slow;
    if (ending.code == SIGKILL) return "the compiler was killed (signal 9)";
    return "the compiler crashed (signal " + std::to_string(ending.code) + ")";
  }
  return "the compiler ended without an answer (it " + ending.text() + ")";
}

}  // namespace

compile_result compile_hlsl(std::string_view source, std::string_view file_name, std::string_view entry,
                            shader_stage stage, const effect_limits& limits) {
  const platform::UniqueFd text(sealed_memfd("vorn-effect-text", source));
  if (text.get() < 0) return failure(file_name, std::string("the text cannot be handed over (") + std::strerror(errno) + ")");
  return compile_effect(text.get(), file_name, entry, stage, limits);
}

void start_effect_compiler() {
  const std::string program = program_of(effect_limits{});
  if (program.empty()) return;
  platform::HelperProcess kept = waiting().take(program);
  std::string ignored;
  if (!kept) kept = start(program, &ignored);
  if (kept) waiting().give_back(std::move(kept), program);
}

void end_effect_compiler() { waiting().end(); }

compile_result compile_effect(int text_fd, std::string_view file_name, std::string_view entry, shader_stage stage,
                              const effect_limits& limits) {
  request q{};
  q.magic = magic;
  q.version = version;
  q.stage = stage == shader_stage::vertex ? stage_code::vertex : stage_code::pixel;
  q.memory_bytes = memory_limit(limits);
  q.stack_bytes = stack_bytes(q.memory_bytes);
  q.seconds = limits.seconds;
  if (entry.size() >= sizeof q.entry) return failure(file_name, "the entry point's name is too long");
  entry.copy(q.entry, entry.size());
  // Only a name in messages: a long path keeps its end.
  const std::string_view shown = file_name.size() < sizeof q.file_name ? file_name
                                                                       : file_name.substr(file_name.size() - (sizeof q.file_name - 1));
  shown.copy(q.file_name, shown.size());
  const std::string out_of_memory =
      "the effect file needed more than " + std::to_string(q.memory_bytes >> 20) + " MiB to compile";

  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.seconds));
  const std::string too_slow = "the effect file did not compile within " + platform::SecondsText(limits.seconds) + " s";
  const std::string program = program_of(limits);
  if (program.empty()) return failure(file_name, std::string("the compiler program ") + program_name + " was not found beside this program");
  platform::HelperProcess compiler = waiting().take(program);
  std::string error;
  // A waiting compiler can have died meanwhile (killed from outside): then a new one.
  if (!compiler || !platform::SendRecord(compiler.socket(), &q, sizeof q, text_fd)) {
    compiler = start(program, &error);
    if (!compiler) return failure(file_name, "the compiler cannot be started (" + error + ")");
    if (!platform::SendRecord(compiler.socket(), &q, sizeof q, text_fd))
      return failure(file_name, end_reason(compiler, deadline, too_slow));
  }

  bool refused = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      compiler.end();
      return failure(file_name, too_slow);
    }
    pollfd p{compiler.socket(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) {
      compiler.end();
      return failure(file_name, std::string("the compiler cannot be heard (") + std::strerror(errno) + ")");
    }
    if (ready <= 0) continue;

    reply r{};
    int passed = -1;
    const ssize_t got = platform::ReceiveRecord(compiler.socket(), &r, sizeof r, &passed, 1);
    platform::UniqueFd payload(passed);
    if (got < 0 && errno == EMFILE) {  // its answer came whole; we cannot take its payload in
      compiler.end();
      return failure(file_name, std::string("the process has no descriptor free for the compiled stage (") +
                                    std::strerror(EMFILE) + ")");
    }
    if (got == 0 || (got < 0 && errno != EMSGSIZE)) {
      // It ended (or went away) without a done reply: how it ended says why.
      return failure(file_name, refused ? out_of_memory : end_reason(compiler, deadline, too_slow));
    }
    if (got != static_cast<ssize_t>(sizeof r) || r.magic != magic || r.version != version) {
      compiler.end();
      return failure(file_name, "the compiler's answer does not hold together");
    }
    if (r.kind == reply_kind::out_of_memory) {
      refused = true;
      continue;
    }
    if (r.kind != reply_kind::done) {
      compiler.end();
      return failure(file_name, "the compiler's answer does not hold together");
    }
    if (r.result == outcome::stack_exhausted && payload.get() < 0 && r.payload_bytes == 0) {
      compiler.end();
      return failure(file_name, "the effect file nests too deeply to compile (deeper than a stack of " +
                                    std::to_string(q.stack_bytes >> 20) + " MiB holds)");
    }
    compile_result result = take_done(r, std::move(payload), q.stage, file_name, out_of_memory);
    // Only a compiler that compiled serves the next stage; the rest end here.
    if (result.ok && !refused) {
      waiting().give_back(std::move(compiler), program);
    } else {
      compiler.end();
      if (refused && !result.ok) return failure(file_name, out_of_memory);
    }
    return result;
  }
}

}  // namespace d3d11_gl
