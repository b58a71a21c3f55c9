// The records that pass between a FreeImage holder and the decoder processes it hands files to.
// The caller sends a Request with the open file (and, for a decode, maybe a memfd of an earlier
// picture whose pages may be written over); the decoder answers with Replies on the same
// SOCK_SEQPACKET socket (one record a message), the last one done, and ends: a decoder serves
// one request, so that nothing a file did to its heap meets another file. A decoder whose peek
// the file passed also takes a decode of that same file (the same inode and size), and no other
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::decoder {

// The program, found beside the module that carries the holder (or in ../bin from there).
inline constexpr const char* kProgramName = "vorn_image_decoder";
// The socket's descriptor number in the decoder. Its one argument is its highest address-space
// limit in bytes: the hard limit, below which each request sets its own.
inline constexpr int kSocketFd = 3;

inline constexpr uint32_t kMagic = 0x56444543;  // "VDEC"
inline constexpr uint32_t kVersion = 6;

enum class RequestKind : uint32_t {
  decode = 1,  // examine, then decode into a memfd
  peek = 2,    // examine only: the size the file describes
};

struct Request {
  uint32_t magic;
  uint32_t version;
  RequestKind kind;
  uint32_t force32;        // 24-bit pictures become 32-bit as well
  uint64_t memory_bytes;   // the decoder's address-space limit for this request
  double seconds;          // how long the caller waits on a decoder whose processor time stands still
  char name[256];          // the file's last path component, for its type by extension
  double budget_share;     // of the processor-time budget the file's coding, bytes and pixels give
};
static_assert(sizeof(Request) == 296 && offsetof(Request, memory_bytes) == 16 && offsetof(Request, name) == 32 &&
                  offsetof(Request, budget_share) == 288,
              "the request's layout is shared by two programs");

enum class ReplyKind : uint32_t {
  examined = 1,       // the file passed its checks; decoding starts (size given when known)
  out_of_memory = 2,  // an allocation was refused: a later failure or crash is the memory limit's
  done = 3,           // the last reply: the result, with the pixels' memfd when status is ok
};

enum class Stage : uint32_t {
  none = 0,
  refused = 1,  // refused before decoding: a bitmap held so far stays
  failed = 2,   // the decode itself failed
};

struct Reply {
  uint32_t magic;
  uint32_t version;
  ReplyKind kind;
  uint32_t ok;         // done: 1 when the file decoded (or, for a peek, passed its checks)
  Stage stage;         // done and not ok: where it failed
  uint32_t measured;   // width and height are known
  uint64_t width;
  uint64_t height;
  uint32_t bpp;        // done, decode: 24 or 32
  uint32_t pitch;      // done, decode: bytes from one row to the next in the memfd
  char error[1024];    // done and not ok: why, for the user; NUL-terminated
  uint32_t coding;      // examined: the file's Coding, the row of its processor-time budget
  uint32_t components;  // examined: samples a pixel, when known (0 when not)
  char type_name[16];   // examined: FreeImage's name of its type; NUL-terminated
  uint64_t tiles;       // examined: JPEG 2000's tiles its codestream holds (0 for other types)
  uint32_t png_alpha;   // examined: 1 when a PNG alpha layer is decoded beside the picture (a JNG's)
};
static_assert(sizeof(Reply) == 1112 && offsetof(Reply, width) == 24 && offsetof(Reply, bpp) == 40 &&
                  offsetof(Reply, error) == 48 && offsetof(Reply, coding) == 1072 &&
                  offsetof(Reply, components) == 1076 && offsetof(Reply, type_name) == 1080 &&
                  offsetof(Reply, tiles) == 1096 && offsetof(Reply, png_alpha) == 1104,
              "the reply's layout is shared by two programs");

inline constexpr uint64_t kDefaultMemoryBytes = uint64_t{1536} << 20;

inline std::string OutOfMemoryText(uint64_t memory_bytes) {
  return "the decoder needed more than " + std::to_string(memory_bytes >> 20) + " MiB";
}

}  // namespace vorn::decoder
