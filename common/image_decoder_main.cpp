// vorn_image_decoder: examines and decodes one image file for a FreeImage holder in another
// process, under an address-space limit, and hands the pixels back in a sealed memfd. FreeImage
// runs here rather than in the viewer because a hostile file can make it loop, take gigabytes or
// corrupt its heap; here that costs only this process.
//
// Started with its socket on descriptor 3. It first loads FreeImage, then waits for one request;
// the end of the stream before one (the caller went away) ends it quietly.
#include <FreeImage.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "image_decoder_allocations.h"
#include "image_decoder_output.h"
#include "image_decoder_protocol.h"
#include "image_decoder_socket.h"
#include "image_examine.h"
#include "image_header_check.h"

namespace {

using namespace vorn::decoder;

Reply reply_of(ReplyKind kind) {
  Reply r{};
  r.magic = kMagic;
  r.version = kVersion;
  r.kind = kind;
  return r;
}

bool send_done(bool ok, Stage stage, const std::string& error, int memfd = -1, Reply r = reply_of(ReplyKind::done)) {
  r.kind = ReplyKind::done;
  r.ok = ok ? 1 : 0;
  r.stage = stage;
  std::snprintf(r.error, sizeof r.error, "%s", error.c_str());
  return SendRecord(kSocketFd, &r, sizeof r, memfd);
}

void set_limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// The CPU-time limit backs the caller's clock: a decoder left looping by a caller that died
// ends by itself. The decoder runs on one thread, so it meets the caller's limit first.
void limit_cpu(double seconds) { set_limit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(seconds)) + 2); }

std::string cannot_decode(FREE_IMAGE_FORMAT type) {
  return std::string("FreeImage cannot decode it as ") + FreeImage_GetFormatFromFIF(type);
}

int serve(const Request& request, int file, int recycled) {
  limit_cpu(request.seconds);
  WatchAllocations(kSocketFd);
  const std::string out_of_memory = OutOfMemoryText(request.memory_bytes);

  vorn::ImageInput input(file);
  if (!input.ok()) return send_done(false, Stage::refused, "the file cannot be read") ? 0 : 1;
  const vorn::Examined e = vorn::examine(input, request.name);
  if (!e.error.empty()) {
    if (e.undecodable && AllocationRefused()) return send_done(false, Stage::failed, out_of_memory) ? 0 : 1;
    return send_done(false, e.undecodable ? Stage::failed : Stage::refused, e.error) ? 0 : 1;
  }
  Reply examined = reply_of(ReplyKind::examined);
  examined.measured = e.measured ? 1 : 0;
  examined.width = e.width;
  examined.height = e.height;
  if (request.kind == RequestKind::peek) return send_done(true, Stage::none, "", -1, examined) ? 0 : 1;
  if (!SendRecord(kSocketFd, &examined, sizeof examined, -1)) return 1;
  if (e.measured) limit_cpu(SecondsFor(request.seconds, e.width, e.height));

  FIBITMAP* dib = FreeImage_LoadFromHandle(e.type, input.io(), input.rewound(), 0);
  if (dib == nullptr || !FreeImage_HasPixels(dib) || FreeImage_GetBits(dib) == nullptr) {
    if (dib != nullptr) FreeImage_Unload(dib);
    return send_done(false, Stage::failed, AllocationRefused() ? out_of_memory : cannot_decode(e.type)) ? 0 : 1;
  }
  // Types whose size cannot be read before decoding are measured now, before any conversion.
  const uint64_t width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
  const std::string too_large = vorn::image_size_problem(width, height, FreeImage_GetBPP(dib));
  if (!too_large.empty()) {
    FreeImage_Unload(dib);
    return send_done(false, Stage::failed, "the image is " + vorn::size_text(width, height) + ": " + too_large) ? 0 : 1;
  }
  Output output;
  const std::string why = WritePixels(dib, request.force32 != 0, recycled, request.memory_bytes, &output);
  if (!why.empty()) return send_done(false, Stage::failed, AllocationRefused() ? out_of_memory : why) ? 0 : 1;
  Reply done = reply_of(ReplyKind::done);
  done.measured = 1;
  done.width = width;
  done.height = height;
  done.bpp = output.bpp;
  done.pitch = output.pitch;
  const bool sent = send_done(true, Stage::none, "", output.memfd, done);
  ::close(output.memfd);
  return sent ? 0 : 1;
}

}  // namespace

int main() {
  set_limit(RLIMIT_CORE, 0);
  FreeImage_GetFIFCount();  // FreeImage's readers are registered before the request comes

  Request request{};
  int fds[kMaxPassedFds];
  const ssize_t got = ReceiveRecord(kSocketFd, &request, sizeof request, fds, kMaxPassedFds);
  const int file = fds[0], recycled = fds[1];
  if (got == 0) return 0;  // the caller went away while this decoder was its spare
  if (got != static_cast<ssize_t>(sizeof request) || file < 0 || request.magic != kMagic ||
      request.version != kVersion ||
      (request.kind != RequestKind::decode && request.kind != RequestKind::peek)) {
    send_done(false, Stage::refused, "the decoder was sent a request it does not know");
    return 2;
  }
  request.name[sizeof request.name - 1] = '\0';
  set_limit(RLIMIT_AS, static_cast<rlim_t>(request.memory_bytes));
  int status;
  try {
    status = serve(request, file, request.kind == RequestKind::decode ? recycled : -1);
  } catch (const std::bad_alloc&) {
    status = send_done(false, Stage::failed, OutOfMemoryText(request.memory_bytes)) ? 0 : 1;
  } catch (...) {
    status = send_done(false, Stage::failed,
                       AllocationRefused() ? OutOfMemoryText(request.memory_bytes) : "the decoder failed on an exception")
                 ? 0
                 : 1;
  }
  // Nothing is left to tidy: the caller waits for this process to end, and the kernel frees it
  // faster than FreeImage's own shutdown would.
  ::_exit(status);
}
