// One image decoded by FreeImage, and the lock every FreeImage load and unload of a module runs under.
#pragma once

#include <cstdint>
#include <string>

#include "image_decoder_client.h"
#include "platform/critical_section.h"

struct FIBITMAP;

// The holder is linked into several modules (the viewer, the media-source library). Its code is
// built with hidden visibility and the lock is declared hidden, so each module keeps its own lock
// instead of binding to another module's.
__attribute__((visibility("hidden"))) platform::CriticalSection& FreeImageLock();

class FiBitmap {
 public:
  FiBitmap();
  ~FiBitmap();
  FiBitmap(const FiBitmap&) = delete;
  FiBitmap& operator=(const FiBitmap&) = delete;
  FiBitmap(FiBitmap&& other) noexcept;
  FiBitmap& operator=(FiBitmap&& other) noexcept;

  // The file is examined and decoded by a decoder process of our own, within this holder's
  // decoder limits; the pixels it sends back are held here as a FreeImage bitmap.
  // Type by content; by file name only when the content passes that type's own check. The
  // size is read before the pixels: a side above 32768, a picture above 1 GiB at 32 bits per
  // pixel, or one whose decode holds more than the decoder's memory limit at its peak (a
  // progressive JPEG's coefficients beside its picture, say) is refused. Depths other than 24
  // and 32 are always turned into 32 bits per pixel, 24 too when force32 is set. Only
  // 8-bit-per-channel pixels are held: float and other sample types that cannot be converted
  // are refused.
  // 0 when a bitmap is held afterwards, -1 otherwise, with error() saying why. A file refused
  // before decoding (unreadable, unknown type, bad header, too large) leaves the bitmap held
  // so far in place; a failed decode or conversion leaves the holder empty, as does a decoder
  // that crashed ("the decoder crashed (signal 11)"), was killed ("the decoder was killed
  // (signal 9)"), ran out of time ("the decoder used more than the 0.8 s of processor time a JPEG
  // of 21 MB and 4000 x 4000 pixels is allowed", "the decoder used no processor time for 10 s")
  // or of memory ("the decoder needed more than 1536 MiB").
  // With abandon, the load is given up whenever it says so (see vorn::decoder::AbandonTest):
  // -1 with abandoned() set; before the pixels are decoded the bitmap held so far stays.
  int load(const char* path, bool force32, const vorn::decoder::AbandonTest& abandon = {});
  // Why the last load failed, for the user ("its TGA header is not valid: ..."); empty after
  // a load that succeeded.
  const std::string& error() const { return error_; }
  // The last load was given up by its caller: not a fault of the file.
  bool abandoned() const { return abandoned_; }
  // The last load failed for this process's state, not for the file ("the process has no
  // descriptor free for the picture (Too many open files)", "the decoder cannot be run (...)"):
  // the same file may load later.
  bool failed_for_host_state() const { return host_state_; }
  // The processor time the last load's decode used and its budget, in seconds (0: not known).
  double cpu_seconds() const { return cpu_seconds_; }
  double budget_seconds() const { return budget_seconds_; }
  int unload();  // always 0
  // The size of the picture at path from its header, by the same checks as load and without
  // decoding it; false when load would refuse the file or its size is not known before decoding.
  static bool peek_size(const char* path, uint32_t& width, uint32_t& height);
  // What the decoder of this holder's loads may take (by default 1536 MiB, and the processor time
  // its file's budget gives).
  void set_decoder_limits(const DecoderLimits& limits) { limits_ = limits; }
  const DecoderLimits& decoder_limits() const { return limits_; }

  // Not locked: read only while no other thread can unload this holder. 0 or null when empty.
  unsigned width() const;
  unsigned height() const;
  unsigned bpp() const;
  unsigned line() const;   // bytes of one row without alignment padding
  unsigned pitch() const;  // bytes from one row to the next
  unsigned char* bits() const;  // bottom row first
  bool empty() const { return handle_ == nullptr; }

 private:
  FIBITMAP* handle_ = nullptr;  // a header over pixels_
  vorn::decoder::PixelMapping pixels_;
  std::string error_;
  bool abandoned_ = false;
  bool host_state_ = false;
  double cpu_seconds_ = 0, budget_seconds_ = 0;
  DecoderLimits limits_;
};
