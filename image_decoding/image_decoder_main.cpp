// vorn_image_decoder: examines and decodes one image file for a FreeImage holder in another
// process, under an address-space limit, and hands the pixels back in a sealed memfd. FreeImage
// runs here rather than in the viewer because a hostile file can make it loop, take gigabytes or
// corrupt its heap; here that costs only this process, which then ends. A file can corrupt the
// heap and still decode (FreeImage's PICT reader writes past its row buffer on ordinary files),
// so no process decodes a second file, however the first ended.
//
// Started with its socket on descriptor 3, its highest address-space limit as its argument, and
// stdin, stdout and stderr on /dev/null: what FreeImage and the libraries under it print (libtiff
// warns once per unknown tag) goes nowhere and can never block a decode.
// It first loads FreeImage while it waits, then serves one request and ends (at once when the
// socket closes first: the caller went away or let it go). After a peek the file passed, it may
// serve one more: the decode of that same file, which a load after its header peek asks for.
#include <FreeImage.h>
#include <malloc.h>
#include <poll.h>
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

bool send_done(bool ok, Stage stage, const std::string& error, int memfd = -1, Reply r = reply_of(ReplyKind::done)) {
  r.kind = ReplyKind::done;
  r.ok = ok ? 1 : 0;
  r.stage = stage;
  std::snprintf(r.error, sizeof r.error, "%s", error.c_str());
  return SendRecord(kSocketFd, &r, sizeof r, memfd);
}

std::string cannot_decode(FREE_IMAGE_FORMAT type) {
  return std::string("FreeImage cannot decode it as ") + FreeImage_GetFormatFromFIF(type);
}

// A new process pays once what a decoder serving files one after another paid for its first file
// alone: the heap's pages faulted in, and the one-time set-up of FreeImage's commonest readers and
// of its conversion. While it waits for its file, a decoder does both: it faults in a heap of
// kWarmBytes and keeps it (a 1080p picture and its 32-bit copy fit in it), and decodes a small
// picture of its own making as JPEG and as PNG, so that its file's decode pays for neither (a
// 1080p JPEG still decodes some 6% slower than in a process that decoded it before).
constexpr size_t kWarmBytes = size_t{16} << 20;
void warm_up() {
  WarmHeap(kWarmBytes);
  FIBITMAP* own = FreeImage_Allocate(16, 16, 24);
  if (own == nullptr) return;
  for (const FREE_IMAGE_FORMAT type : {FIF_JPEG, FIF_PNG}) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (memory == nullptr) continue;
    if (FreeImage_SaveToMemory(type, own, memory, 0) && FreeImage_SeekMemory(memory, 0, SEEK_SET)) {
      FIBITMAP* back = FreeImage_LoadFromMemory(type, memory, 0);
      FIBITMAP* converted = back != nullptr ? FreeImage_ConvertTo32Bits(back) : nullptr;
      FreeImage_Unload(converted);
      FreeImage_Unload(back);
    }
    FreeImage_CloseMemory(memory);
  }
  FreeImage_Unload(own);
}

// What this process holds that the decode cannot use: its address space less the heap's free
// bytes, which the decode's allocations take first.
uint64_t held_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  const uint64_t space = AddressSpaceBytes(), free_bytes = m.fordblks;
  return space > free_bytes ? space - free_bytes : 0;
}

// Whether the caller heard how the request ended (the exit status says so), and whether the
// file passed.
enum class Served { passed, heard, unheard };

Served failed(Stage stage, const std::string& error) {
  return send_done(false, stage, error) ? Served::heard : Served::unheard;
}

// Processor time backs the caller's watch of the budget, twice over: a decoder left looping by a
// caller that died ends by itself.
void limit_cpu(const Request& request, Coding coding, uint64_t file_bytes, uint64_t width, uint64_t height,
               unsigned components, uint64_t tiles, bool png_alpha) {
  platform::LimitCpuFor(OwnCpuLimitSeconds(
      request.budget_share * BudgetFor(coding, {}, file_bytes, width, height, components, tiles, png_alpha).seconds));
}

Served serve(const Request& request, int file, UniqueFd recycled) {
  struct stat st {};
  const uint64_t file_bytes = ::fstat(file, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  limit_cpu(request, Coding::unknown, file_bytes, 0, 0, 0, 0, false);
  WatchAllocations(kSocketFd);
  const std::string out_of_memory = OutOfMemoryText(request.memory_bytes);

  vorn::ImageInput input(file);
  if (!input.ok()) return failed(Stage::refused, "the file cannot be read");
  // What this process holds already counts against the limit beside what the decode will hold.
  const vorn::Examined e = vorn::examine(input, request.name, request.memory_bytes, held_bytes());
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
  examined.tiles = e.tiles;
  examined.png_alpha = e.png_alpha ? 1 : 0;
  std::snprintf(examined.type_name, sizeof examined.type_name, "%s", FreeImage_GetFormatFromFIF(e.type));
  if (request.kind == RequestKind::peek)
    return send_done(true, Stage::none, "", -1, examined) ? Served::passed : Served::unheard;
  if (!SendRecord(kSocketFd, &examined, sizeof examined, -1)) return Served::unheard;
  limit_cpu(request, e.coding, file_bytes, e.width, e.height, e.components, e.tiles, e.png_alpha);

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
  return send_done(true, Stage::none, "", pixels.get(), done) ? Served::passed : Served::unheard;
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

[[noreturn]] void refuse_request() {
  send_done(false, Stage::refused, "the decoder was sent a request it does not know");
  ::_exit(2);
}

// The next request and its descriptors; false when the caller went away or let this decoder go.
// One this decoder cannot serve is refused, and the decoder ends.
bool receive(uint64_t ceiling, Request* request, UniqueFd* file, UniqueFd* recycled) {
  int fds[kMaxPassedFds];
  const ssize_t got = ReceiveRecord(kSocketFd, request, sizeof *request, fds, kMaxPassedFds);
  *file = UniqueFd(fds[0]);
  *recycled = UniqueFd(fds[1]);
  if (got == 0) return false;
  if (got != static_cast<ssize_t>(sizeof *request) || file->get() < 0 || request->magic != kMagic ||
      request->version != kVersion || (request->kind != RequestKind::decode && request->kind != RequestKind::peek) ||
      request->memory_bytes > ceiling)
    refuse_request();
  request->name[sizeof request->name - 1] = '\0';
  if (request->kind != RequestKind::decode) *recycled = UniqueFd(-1);
  return true;
}

// Whether fd is the file `was` describes, of the same size and unchanged since: its change time,
// which no one can put back, moves with any write.
bool same_file(const struct stat& was, int fd) {
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
         now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  // A decoder at work would otherwise run on after its host, up to its own processor-time limit.
  platform::EndWithHost();
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The hard limit is never raised again: no request gets more than the caller started it with.
  const uint64_t ceiling = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultMemoryBytes;
  if (ceiling > 0) {
    const rlimit as{static_cast<rlim_t>(ceiling), static_cast<rlim_t>(ceiling)};
    ::setrlimit(RLIMIT_AS, &as);
  }
  FreeImage_GetFIFCount();  // FreeImage's readers are registered before the first request comes
  // Warmed up only while nothing waits: a decoder started for a file already sent goes at it.
  pollfd request_waiting{kSocketFd, POLLIN, 0};
  if (::poll(&request_waiting, 1, 0) == 0) warm_up();

  Request request{};
  UniqueFd file, recycled;
  if (!receive(ceiling, &request, &file, &recycled)) ::_exit(0);
  // The file as it was before it was examined: one written to after that is another file.
  struct stat peeked {};
  const bool known = ::fstat(file.get(), &peeked) == 0;
  Served served = answer(request, file.get(), std::move(recycled));
  // A file that passed its peek may be decoded next by this decoder, which has examined only it:
  // a second request, of a decode of that same file, and nothing else.
  // The file is closed meanwhile: a decoder kept waiting holds no file of the user's open.
  if (request.kind == RequestKind::peek && served == Served::passed) {
    if (!known) ::_exit(0);
    file = UniqueFd(-1);
    Request next{};
    UniqueFd again;
    if (!receive(ceiling, &next, &again, &recycled)) ::_exit(0);
    if (next.kind != RequestKind::decode || !same_file(peeked, again.get())) refuse_request();
    served = answer(next, again.get(), std::move(recycled));
  }
  // Nothing is left to tidy: the kernel frees this process faster than FreeImage's own shutdown
  // would.
  ::_exit(served == Served::unheard ? 1 : 0);
}
