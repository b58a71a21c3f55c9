// A stand-in for vorn_effect_compiler that takes a request and then misbehaves as
// VORN_EFFECT_STANDIN says: crash, abort, killed, hang, exit, out-of-memory (a refusal noted, then a crash),
// or one of the answers below, mostly wrong ones. Its caller must give a reason for each, and believe none.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d11/effect_compiler_protocol.h"
#include "platform/process/record_socket.h"
#include "platform/process/unique_fd.h"

namespace {

using namespace d3d11_gl::effect_protocol;

// Writes the bytes into an anonymous memory file and returns it; sealing forbids later writes,
// shrinking, growing and further seals, and a short write ends the process with status 3.
int memfd_with(const std::string& bytes, bool sealed) {
  const int fd = ::memfd_create("standin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(3);
  if (sealed) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return fd;
}

// Sends one done reply; a nonzero claimed replaces the true payload size, magic_sent replaces the
// magic, and an empty payload sends no descriptor.
void answer(outcome result, stage_code stage, const std::string& payload, bool sealed = true, uint64_t claimed = 0,
            uint32_t magic_sent = magic) {
  reply r{};
  r.magic = magic_sent;
  r.version = version;
  r.kind = reply_kind::done;
  r.result = result;
  r.stage = stage;
  r.payload_bytes = claimed != 0 ? claimed : payload.size();
  const int fd = payload.empty() ? -1 : memfd_with(payload, sealed);
  platform::SendRecord(socket_fd, &r, sizeof r, fd);
}

// Builds a stage in parse's format, with any extra record lines placed before the GLSL, which is
// an empty main.
std::string stage_text(const char* stage, const std::string& extra = {}) {
  return std::string("vorn-glsl 1\nstage ") + stage + "\n" + extra + "glsl\nvoid main() {}\n";
}

}  // namespace

int main() {
  request q{};
  int fds[1];
  // Exactly one request record with its text's descriptor is expected; anything else exits with
  // status 2 before any reply.
  if (platform::ReceiveRecord(socket_fd, &q, sizeof q, fds, 1) != static_cast<ssize_t>(sizeof q)) return 2;
  const platform::UniqueFd text(fds[0]);
  const char* mode_text = std::getenv("VORN_EFFECT_STANDIN");
  const std::string mode = mode_text != nullptr ? mode_text : "";
  const char* own = q.stage == stage_code::vertex ? "vs" : "ps";
  const char* other = q.stage == stage_code::vertex ? "ps" : "vs";
  // These modes end the process, or hang it, before any reply is sent.
  if (mode == "crash") ::raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "killed") ::raise(SIGKILL);
  if (mode == "exit") return 0;
  if (mode == "hang") {
    for (;;) ::pause();
  }
  // The note carries no descriptor, and the abort that follows means no done reply ever comes.
  if (mode == "out-of-memory") {
    reply note{};
    note.magic = magic;
    note.version = version;
    note.kind = reply_kind::out_of_memory;
    platform::SendRecord(socket_fd, &note, sizeof note, -1);
    std::abort();
  }
  // Each answer below sends a single reply and then falls through to the wait; an unset or unknown
  // mode sends nothing. Flipping the lowest bit makes the magic wrong by one value.
  if (mode == "wrong-magic") answer(outcome::compiled, q.stage, stage_text(own), true, 0, magic ^ 1);
  if (mode == "unsealed") answer(outcome::compiled, q.stage, stage_text(own), false);
  if (mode == "size-lie") answer(outcome::compiled, q.stage, stage_text(own), true, uint64_t{1} << 40);
  if (mode == "other-stage") answer(outcome::compiled, q.stage, stage_text(other));
  // The reply's stage field and the payload agree with each other here, but both name the stage
  // not asked for.
  if (mode == "stage-mismatch") answer(outcome::compiled, q.stage == stage_code::vertex ? stage_code::pixel : stage_code::vertex, stage_text(other));
  // Register b99 lies past b13, and 4294967295 vec4s past 4096, so parse refuses both payloads.
  if (mode == "register-past-the-layer") answer(outcome::compiled, q.stage, stage_text(own, "cbuffer 99 4 VS_b99\n"));
  if (mode == "huge-cbuffer") answer(outcome::compiled, q.stage, stage_text(own, "cbuffer 0 4294967295 VS_b0\n"));
  if (mode == "not-a-stage") answer(outcome::compiled, q.stage, "whatever the compiler likes");
  if (mode == "no-payload") answer(outcome::not_compiled, q.stage, "");
  if (mode == "unknown-outcome") answer(static_cast<outcome>(77), q.stage, "");
  if (mode == "stage-too-large") answer(outcome::stage_too_large, q.stage, "");
  if (mode == "stage-too-large-with-payload") answer(outcome::stage_too_large, q.stage, stage_text(own));
  // Then it waits for the socket to close, as the compiler does.
  char byte;
  // Reads until the peer closes the socket or the read fails.
  while (::read(socket_fd, &byte, 1) > 0) {
  }
  return 0;
}
