#include "fi_bitmap.h"

#include <FreeImage.h>
#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace {

// A child forked while another thread held the lock would never get it: the forking thread
// holds it across the fork.
platform::CriticalSection& lock_held_across_forks() {
  static platform::CriticalSection lock;
  ::pthread_atfork([] { lock.Enter(); }, [] { lock.Leave(); }, [] { lock.ResetInForkedChild(); });
  return lock;
}

}  // namespace

platform::CriticalSection& FreeImageLock() {
  static platform::CriticalSection& lock = lock_held_across_forks();
  return lock;
}

namespace {

// The descriptor of the file being handed to a decoder.
class OpenFile {
 public:
  explicit OpenFile(const char* path) : error_(vorn::decoder::OpenImageFile(path, &fd_, &host_state_)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  const std::string& error() const { return error_; }
  bool host_state() const { return host_state_; }

 private:
  int fd_ = -1;
  bool host_state_ = false;
  std::string error_;
};

}  // namespace

// Touching the lock first makes it outlive every holder, static ones included.
FiBitmap::FiBitmap() { FreeImageLock(); }

FiBitmap::~FiBitmap() { unload(); }

FiBitmap::FiBitmap(FiBitmap&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      pixels_(std::move(other.pixels_)),
      error_(std::move(other.error_)),
      abandoned_(other.abandoned_),
      host_state_(other.host_state_),
      cpu_seconds_(other.cpu_seconds_),
      budget_seconds_(other.budget_seconds_),
      limits_(other.limits_) {}

FiBitmap& FiBitmap::operator=(FiBitmap&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
    pixels_ = std::move(other.pixels_);
    error_ = std::move(other.error_);
    abandoned_ = other.abandoned_;
    host_state_ = other.host_state_;
    cpu_seconds_ = other.cpu_seconds_;
    budget_seconds_ = other.budget_seconds_;
    limits_ = other.limits_;
  }
  return *this;
}

bool FiBitmap::peek_size(const char* path, uint32_t& width, uint32_t& height) {
  if (path == nullptr) return false;
  const OpenFile file(path);
  if (file.fd() < 0) return false;
  const vorn::decoder::Decoded d = vorn::decoder::Peek(file.fd(), path, DecoderLimits{});
  if (!d.ok || !d.measured) return false;
  width = static_cast<uint32_t>(d.width);
  height = static_cast<uint32_t>(d.height);
  return true;
}

int FiBitmap::load(const char* path, bool force32, const vorn::decoder::AbandonTest& abandon) {
  error_.clear();
  abandoned_ = host_state_ = false;
  cpu_seconds_ = budget_seconds_ = 0;
  if (path == nullptr) {
    error_ = "no file was named";
    return -1;
  }
  const OpenFile file(path);
  if (file.fd() < 0) {
    error_ = file.error();
    host_state_ = file.host_state();
    return -1;
  }
  // The bitmap held so far goes once the file has passed its checks, as the decode starts.
  vorn::decoder::Decoded d = vorn::decoder::Decode(file.fd(), path, force32, limits_, [this] { unload(); }, abandon);
  cpu_seconds_ = d.cpu_seconds;
  budget_seconds_ = d.budget_seconds;
  if (!d.ok) {
    if (!d.refused) unload();
    error_ = d.error;
    abandoned_ = d.abandoned;
    host_state_ = d.host_state;
    return -1;
  }
  unload();
  platform::CriticalSectionLock guard(FreeImageLock());
  // A header over the mapped pixels: FreeImage reads them in place and never frees them.
  handle_ = FreeImage_ConvertFromRawBitsEx(FALSE, d.pixels.data(), FIT_BITMAP, static_cast<int>(d.width),
                                           static_cast<int>(d.height), static_cast<int>(d.pitch), d.bpp,
                                           FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
  if (handle_ == nullptr) {  // its header could not be allocated
    error_ = "FreeImage cannot hold the decoded pixels";
    host_state_ = true;
    return -1;
  }
  pixels_ = std::move(d.pixels);
  return 0;
}

int FiBitmap::unload() {
  {
    platform::CriticalSectionLock guard(FreeImageLock());
    if (handle_ != nullptr) {
      FreeImage_Unload(handle_);
      handle_ = nullptr;
    }
  }
  // After the lock: the pixels go back to the decoders' pool, whose own lock is never taken
  // under this one, so a fork may take both in either order.
  pixels_.reset();
  return 0;
}

unsigned FiBitmap::width() const { return FreeImage_GetWidth(handle_); }
unsigned FiBitmap::height() const { return FreeImage_GetHeight(handle_); }
unsigned FiBitmap::bpp() const { return FreeImage_GetBPP(handle_); }
unsigned FiBitmap::line() const { return FreeImage_GetLine(handle_); }
unsigned FiBitmap::pitch() const { return FreeImage_GetPitch(handle_); }
unsigned char* FiBitmap::bits() const { return FreeImage_GetBits(handle_); }
