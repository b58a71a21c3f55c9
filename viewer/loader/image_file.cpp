/*
 * Decodes an image file through FiBitmap when it is opened, describes it as one bgra32 plane, and
 * on each load copies its pixels out while ignoring the address; release deletes the object.
 */
#include "viewer/loader/image_file.h"

#include <algorithm>
#include <cstring>

#include "common/pixel_format.h"

namespace loader {

DataTransferPtr ImageFile::open(const std::string& path, tag_TexSrcInfo& info, std::string* why) {
  auto* source = new ImageFile();
  if (source->bitmap_.load(path.c_str(), true) != 0) {
    // The reason is copied out before release destroys the bitmap that holds it.
    if (why != nullptr) *why = source->bitmap_.error();
    source->release();
    return nullptr;
  }
  info.pixel_format = pixel_format_bgra32;
  info.width = source->bitmap_.width();
  info.height = source->bitmap_.height();
  info.line_size[0] = source->bitmap_.line();
  return hold_data_transfer(source);
}

bool ImageFile::peek_size(const std::string& path, uint32_t& width, uint32_t& height) {
  return FiBitmap::peek_size(path.c_str(), width, height);
}

int ImageFile::release() {
  delete this;  // the bitmap is unloaded under the FreeImage lock
  return 0;
}

int64_t ImageFile::load(uint64_t, void* destination, int64_t size) {
  if (size <= 0 || destination == nullptr) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  // 64-bit: a large image must not wrap into a small or negative count.
  const int64_t image_bytes =
      static_cast<int64_t>(bitmap_.width()) * bitmap_.height() * bitmap_.bpp() / 8;
  const int64_t count = std::min(image_bytes, size);
  if (count > 0) std::memcpy(out, bitmap_.bits(), static_cast<size_t>(count));
  // Past the copy the buffer is zeroed, so a request of 100 bytes for a 24-byte image leaves 76
  // zero bytes.
  std::memset(out + std::max<int64_t>(count, 0), 0, static_cast<size_t>(size - std::max<int64_t>(count, 0)));
  return std::max<int64_t>(count, 0);
}

}  // namespace loader
