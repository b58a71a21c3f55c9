// The records that pass between the effect compiler's caller and vorn_effect_compiler, one
// record a message over a SOCK_SEQPACKET socket. The caller sends a request with the effect
// text's descriptor (the open file, or a memfd) beside it; the compiler answers with replies,
// the last one done, its payload in a sealed memfd beside it, and waits for the next request.
// It ends when the socket closes, and after a request that did not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace d3d11_gl::effect_protocol {

// The program, found beside the module that calls it (or in ../bin from there).
inline constexpr const char* program_name = "vorn_effect_compiler";
// The socket's descriptor number in the compiler.
inline constexpr int socket_fd = 3;

inline constexpr uint32_t magic = 0x56465843;  // "VFXC"
inline constexpr uint32_t version = 2;

enum class stage_code : uint32_t { vertex = 1, pixel = 2 };

struct request {
  uint32_t magic;
  uint32_t version;
  stage_code stage;
  uint32_t reserved;
  uint64_t memory_bytes;  // the compiler's address-space limit
  uint64_t stack_bytes;   // the compile thread's stack, inside that limit
  double seconds;         // the caller's clock; CPU time is held to it as well
  char entry[64];         // NUL-terminated
  char file_name[256];    // names the text in messages; NUL-terminated
};
static_assert(sizeof(request) == 360 && offsetof(request, memory_bytes) == 16 && offsetof(request, seconds) == 32 &&
                  offsetof(request, entry) == 40 && offsetof(request, file_name) == 104,
              "the request's layout is shared by two programs");

enum class reply_kind : uint32_t {
  out_of_memory = 1,  // an allocation was refused: what follows is the memory limit's doing
  done = 2,           // the last reply, with its payload
};

enum class outcome : uint32_t {
  compiled = 1,         // payload: the stage, as serialise() writes it
  not_compiled = 2,     // payload: the compiler's messages
  out_of_memory = 3,    // no payload
  stack_exhausted = 4,  // no payload: the text nests deeper than the stack holds
  unreadable = 5,       // no payload: the text's descriptor could not be read
  stage_too_large = 6,  // no payload: the compiled stage is larger than a payload may be
};

struct reply {
  uint32_t magic;
  uint32_t version;
  reply_kind kind;
  outcome result;        // done
  stage_code stage;      // done: the request's
  uint32_t reserved;
  uint64_t payload_bytes;  // done: the memfd's size
};
static_assert(sizeof(reply) == 32 && offsetof(reply, result) == 12 && offsetof(reply, payload_bytes) == 24,
              "the reply's layout is shared by two programs");

// The most a payload may hold: the compiled stage, or the messages (cut to this by the compiler).
inline constexpr uint64_t max_stage_bytes = uint64_t{16} << 20;
inline constexpr uint64_t max_message_bytes = uint64_t{64} << 10;

}  // namespace d3d11_gl::effect_protocol
