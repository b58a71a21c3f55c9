// The holder's side of the decoder process: hands an open image file to a decoder of its own,
// within limits of memory and time, and maps the pixels it sends back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "decode_budget.h"
#include "image_decoder_protocol.h"

// What one decode may take. Its processor time is held to the budget its file's coding, bytes and
// pixels give (decode_budget.h); the wall clock ends only a decoder whose processor time has not
// advanced for `seconds`.
struct DecoderLimits {
  uint64_t memory_bytes = vorn::decoder::kDefaultMemoryBytes;  // the decoder's address space
  double seconds = vorn::decoder::kStandstillSeconds;          // without processor time, at most
  double budget_share = 1.0;                                   // of the processor-time budget
};

namespace vorn::decoder {

// Pixels in a mapping of the decoder's memfd. When the holder goes, the memfd and the mapping are
// kept for a later decode to write over, when it is small: allocating pages for every picture,
// and mapping them, costs more than the decode's copy into them. Otherwise both go.
class PixelMapping {
 public:
  PixelMapping() = default;
  // generation: the decoders' pool's at the decode; a picture decoded before a fork is never
  // written over by a later decode on either side.
  PixelMapping(unsigned char* data, size_t size, int memfd, unsigned generation);
  ~PixelMapping() { reset(); }
  PixelMapping(PixelMapping&& other) noexcept;
  PixelMapping& operator=(PixelMapping&& other) noexcept;
  PixelMapping(const PixelMapping&) = delete;
  PixelMapping& operator=(const PixelMapping&) = delete;

  unsigned char* data() const { return data_; }
  void reset();

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  int memfd_ = -1;
  unsigned generation_ = 0;
};

struct Decoded {
  bool ok = false;
  bool refused = false;    // refused before decoding: a bitmap held so far may stay
  bool abandoned = false;  // the caller gave the decode up: nothing to tell the user
  // Failed for this process's state, not for the file (no descriptor free, no decoder could be
  // started): the same file may load once that passes, so the failure is no answer to keep.
  bool host_state = false;
  std::string error;     // why not, for the user
  bool measured = false;
  uint64_t width = 0, height = 0;
  unsigned bpp = 0, pitch = 0;
  PixelMapping pixels;  // a decode's rows, bottom first, pitch apart
  // Processor time the decoder used for the file and its budget, in seconds (0 when not read).
  double cpu_seconds = 0, budget_seconds = 0;
};

// The file at path, opened for the decoder: a regular file, or else why not; *host_state, when
// given, says whether the cause was this process's state (no descriptor free) rather than the file.
std::string OpenImageFile(const char* path, int* fd, bool* host_state = nullptr);

// The refusal of a picture this process has no descriptor free for, in the system's own words.
std::string NoDescriptorText();

// Asked while a decode runs, every few milliseconds, with the bytes its pixels will take once
// they are known (0 before): true gives the decode up at once, its decoder ended. Asked with the
// size before the pixels are decoded when the file's header gives it, else before they are mapped.
using AbandonTest = std::function<bool(uint64_t picture_bytes)>;

// Decodes the open file (type by content, then by name) into 8-bit BGRA at 32 bits per pixel,
// or BGR at 24 when !force32. examined runs once the file has passed its checks and its pixels
// are being decoded. With abandon, the decode is given up whenever it says so.
Decoded Decode(int fd, const char* path, bool force32, const DecoderLimits& limits,
               const std::function<void()>& examined, const AbandonTest& abandon = {});

// The file's checks and size, without decoding: ok and measured when its header gave the size.
Decoded Peek(int fd, const char* path, const DecoderLimits& limits);

// For tests: later decoders run program instead of the decoder found beside this module (empty:
// that one again); the decoders waiting now end.
void SetProgramForTests(const std::string& program);

// For tests that count this process's descriptors: those the decoders' pool holds now (its
// waiting decoders' sockets and pidfds, the memfds it keeps for reuse, and those of the pictures
// held).
size_t HeldDescriptors();

// For tests that look at this process's children or descriptors: whether every decoder that has
// served its request is reaped (the pool's own thread reaps them, soon after), waiting at most
// `most` for it.
bool WaitForEndedDecoders(std::chrono::milliseconds most);

}  // namespace vorn::decoder
