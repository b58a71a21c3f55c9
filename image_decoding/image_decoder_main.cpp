// vorn_image_decoder: examines and decodes image files, one request after another, for a
// FreeImage holder in another process, under an address-space limit, and hands the pixels back
// in a sealed memfd. FreeImage runs here rather than in the viewer because a hostile file can
// make it loop, take gigabytes or corrupt its heap; here that costs only this process.
//
// Started with its socket on descriptor 3, its highest address-space limit as its argument, and
// stdin, stdout and stderr on /dev/null: what FreeImage and the libraries under it print (libtiff
// warns once per unknown tag) goes nowhere and can never block a decode.
// It first loads FreeImage, then serves requests until the socket closes (the caller went away
// or let it go). After a request that did not end well it ends: what a bad file did to its heap
// is not carried into the next file.
#include <FreeImage.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "decode_budget.h"
#include "image_decoder_allocations.h"
#include "image_decoder_output.h"
#include "image_decoder_protocol.h"
#include "image_examine.h"
#include "image_header_check.h"
#include "platform/process/helper_limits.h"
#include "platform/process/record_socket.h"
#include "platform/process/unique_fd.h"

namespace {

using namespace vorn::decoder;
using platform::kMaxPassedFds;
using platform::ReceiveRecord;
using platform::SendRecord;
using platform::UniqueFd;

Reply reply_of(ReplyKind kind) {
  Reply r{};
  r.magic = kMagic;
  r.version = kVersion;
  r.kind = kind;
  return r;
}

// What the allocator holds from the system: the caller lets a decoder go rather than keep one
// whose heap a big picture left large (it would count against the next file's limit).
uint64_t heap_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<uint64_t>(m.arena) + static_cast<uint64_t>(m.hblkhd);
}

bool send_done(bool ok, Stage stage, const std::string& error, int memfd = -1, Reply r = reply_of(ReplyKind::done)) {
  r.kind = ReplyKind::done;
  r.ok = ok ? 1 : 0;
  r.stage = stage;
  r.heap_bytes = heap_bytes();
  std::snprintf(r.error, sizeof r.error, "%s", error.c_str());
  return SendRecord(kSocketFd, &r, sizeof r, memfd);
}

std::string cannot_decode(FREE_IMAGE_FORMAT type) {
  return std::string("FreeImage cannot decode it as ") + FreeImage_GetFormatFromFIF(type);
}

// How a request ended, for this process: whether it may serve another.
enum class Served { well, badly, unheard };

Served failed(Stage stage, const std::string& error) {
  return send_done(false, stage, error) ? Served::badly : Served::unheard;
}

// Processor time backs the caller's watch of the budget, twice over: a decoder left looping by a
// caller that died ends by itself.
void limit_cpu(const Request& request, Coding coding, uint64_t file_bytes, uint64_t width, uint64_t height,
               unsigned components) {
  platform::LimitCpuFor(2 * request.budget_share * BudgetFor(coding, {}, file_bytes, width, height, components).seconds);
}

Served serve(const Request& request, int file, UniqueFd recycled) {
  struct stat st {};
  const uint64_t file_bytes = ::fstat(file, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  limit_cpu(request, Coding::unknown, file_bytes, 0, 0, 0);
  WatchAllocations(kSocketFd);
  const std::string out_of_memory = OutOfMemoryText(request.memory_bytes);

  vorn::ImageInput input(file);
  if (!input.ok()) return failed(Stage::refused, "the file cannot be read");
  const vorn::Examined e = vorn::examine(input, request.name, request.memory_bytes);
  if (!e.error.empty()) {
    if (e.undecodable && AllocationRefused()) return failed(Stage::failed, out_of_memory);
    return failed(e.undecodable ? Stage::failed : Stage::refused, e.error);
  }
  Reply examined = reply_of(ReplyKind::examined);
  examined.measured = e.measured ? 1 : 0;
  examined.width = e.width;
  examined.height = e.height;
  examined.coding = static_cast<uint32_t>(e.coding);
  examined.components = e.components;
  std::snprintf(examined.type_name, sizeof examined.type_name, "%s", FreeImage_GetFormatFromFIF(e.type));
  if (request.kind == RequestKind::peek)
    return send_done(true, Stage::none, "", -1, examined) ? Served::well : Served::unheard;
  if (!SendRecord(kSocketFd, &examined, sizeof examined, -1)) return Served::unheard;
  limit_cpu(request, e.coding, file_bytes, e.width, e.height, e.components);

  FIBITMAP* dib = FreeImage_LoadFromHandle(e.type, input.io(), input.rewound(), 0);
  if (dib == nullptr || !FreeImage_HasPixels(dib) || FreeImage_GetBits(dib) == nullptr) {
    if (dib != nullptr) FreeImage_Unload(dib);
    return failed(Stage::failed, AllocationRefused() ? out_of_memory : cannot_decode(e.type));
  }
  // Types whose size cannot be read before decoding are measured now, before any conversion.
  const uint64_t width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
  const std::string too_large = vorn::image_size_problem(width, height);
  if (!too_large.empty()) {
    FreeImage_Unload(dib);
    return failed(Stage::failed, "the image is " + vorn::size_text(width, height) + ": " + too_large);
  }
  Output output;
  const std::string why = WritePixels(dib, request.force32 != 0, recycled.release(), request.memory_bytes, &output);
  if (!why.empty()) return failed(Stage::failed, AllocationRefused() ? out_of_memory : why);
  const UniqueFd pixels(output.memfd);
  Reply done = reply_of(ReplyKind::done);
  done.measured = 1;
  done.width = width;
  done.height = height;
  done.bpp = output.bpp;
  done.pitch = output.pitch;
  // A refused allocation that the decode got past still ends this process: the caller heard of it.
  if (!send_done(true, Stage::none, "", pixels.get(), done)) return Served::unheard;
  return AllocationRefused() ? Served::badly : Served::well;
}

// One request, answered; whether this process may serve another.
Served answer(const Request& request, int file, UniqueFd recycled) {
  platform::SetSoftLimit(RLIMIT_AS, static_cast<rlim_t>(request.memory_bytes));
  try {
    return serve(request, file, std::move(recycled));
  } catch (const std::bad_alloc&) {
    return failed(Stage::failed, OutOfMemoryText(request.memory_bytes));
  } catch (...) {
    return failed(Stage::failed,
                  AllocationRefused() ? OutOfMemoryText(request.memory_bytes) : "the decoder failed on an exception");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The hard limit is never raised again: no request gets more than the caller started it with.
  const uint64_t ceiling = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultMemoryBytes;
  if (ceiling > 0) {
    const rlimit as{static_cast<rlim_t>(ceiling), static_cast<rlim_t>(ceiling)};
    ::setrlimit(RLIMIT_AS, &as);
  }
  FreeImage_GetFIFCount();  // FreeImage's readers are registered before the first request comes

  for (;;) {
    Request request{};
    int fds[kMaxPassedFds];
    const ssize_t got = ReceiveRecord(kSocketFd, &request, sizeof request, fds, kMaxPassedFds);
    UniqueFd file(fds[0]), recycled(fds[1]);
    if (got == 0) ::_exit(0);  // the caller went away or let this decoder go
    if (got != static_cast<ssize_t>(sizeof request) || file.get() < 0 || request.magic != kMagic ||
        request.version != kVersion ||
        (request.kind != RequestKind::decode && request.kind != RequestKind::peek) ||
        request.memory_bytes > ceiling) {
      send_done(false, Stage::refused, "the decoder was sent a request it does not know");
      ::_exit(2);
    }
    request.name[sizeof request.name - 1] = '\0';
    if (request.kind != RequestKind::decode) recycled = UniqueFd(-1);
    const Served served = answer(request, file.get(), std::move(recycled));
    // Nothing is left to tidy: the kernel frees this process faster than FreeImage's own
    // shutdown would.
    if (served != Served::well) ::_exit(served == Served::badly ? 0 : 1);
  }
}
