#include "fi_bitmap.h"

#include <FreeImage.h>

#include <utility>

platform::CriticalSection& FreeImageLock() {
  static platform::CriticalSection lock;
  return lock;
}

namespace {

// Pixels the viewer can show as bgra32 without further conversion.
bool keeps_depth(FIBITMAP* dib, bool force32) {
  if (FreeImage_GetImageType(dib) != FIT_BITMAP) return false;
  const unsigned d = FreeImage_GetBPP(dib);
  return d == 32 || (d == 24 && !force32);
}

}  // namespace

// Touching the lock first makes it outlive every holder, static ones included.
FiBitmap::FiBitmap() { FreeImageLock(); }

FiBitmap::~FiBitmap() { unload(); }

FiBitmap::FiBitmap(FiBitmap&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FiBitmap& FiBitmap::operator=(FiBitmap&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

int FiBitmap::load(const char* path, bool force32) {
  if (path == nullptr) return -1;
  platform::CriticalSectionLock guard(FreeImageLock());
  FREE_IMAGE_FORMAT type = FreeImage_GetFileType(path, 0);
  if (type == FIF_UNKNOWN) type = FreeImage_GetFIFFromFilename(path);
  if (type == FIF_UNKNOWN) return -1;

  unload();
  FIBITMAP* dib = FreeImage_Load(type, path, 0);
  if (dib == nullptr) return -1;
  if (!keeps_depth(dib, force32)) {
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
    FreeImage_Unload(dib);
    dib = converted;
    // ConvertTo32Bits hands some sample types back unchanged in kind; only 8-bit BGRA is usable.
    if (dib != nullptr && (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32)) {
      FreeImage_Unload(dib);
      dib = nullptr;
    }
  }
  handle_ = dib;
  return handle_ != nullptr ? 0 : -1;
}

int FiBitmap::unload() {
  platform::CriticalSectionLock guard(FreeImageLock());
  if (handle_ != nullptr) {
    FreeImage_Unload(handle_);
    handle_ = nullptr;
  }
  return 0;
}

unsigned FiBitmap::width() const { return FreeImage_GetWidth(handle_); }
unsigned FiBitmap::height() const { return FreeImage_GetHeight(handle_); }
unsigned FiBitmap::bpp() const { return FreeImage_GetBPP(handle_); }
unsigned FiBitmap::line() const { return FreeImage_GetLine(handle_); }
unsigned FiBitmap::pitch() const { return FreeImage_GetPitch(handle_); }
unsigned char* FiBitmap::bits() const { return FreeImage_GetBits(handle_); }
