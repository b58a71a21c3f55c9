/*
 * Builds pictures for the codec tests. The two makers fill a byte vector through a callback and
 * point plane 0 of a vornImage into it, with memory kind none. UploadToDevice allocates a device
 * CsImage of the same format and size and copies such a picture into it. DecodeJpeg turns JPEG
 * bytes into top-down B, G, R rows with FreeImage. A returned HostPicture points into its own
 * vector, but a copy of one would still point at the source's bytes.
 */
#include "codec_test_support.h"

#include <FreeImage.h>

#include <cstring>

#include "common/pixel_format.h"

namespace vorn::codec::test {

HostPicture MakeHostRgb24(uint32_t w, uint32_t h, const PixelFn& pixel, uint32_t pitch) {
  // A pitch of 0 means tightly packed rows: w = 5 gives 15 bytes. A larger pitch leaves the bytes
  // past 3 * w at zero.
  if (pitch == 0) pitch = 3 * w;
  HostPicture p;
  // The product is widened to size_t, so pitch * h cannot wrap in 32 bits.
  p.bytes.assign(size_t{pitch} * h, 0);
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t x = 0; x < w; ++x) pixel(x, row, &p.bytes[size_t{row} * pitch + 3 * x]);
  p.image.data[0] = p.bytes.data();
  p.image.line_size[0] = pitch;
  p.image.width = p.image.width_max = w;
  p.image.height = p.image.height_max = h;
  p.image.pixel_format = pixel_format_rgb24;
  p.image.memory_kind = memory_kind_none;
  return p;
}

// Unlike MakeHostRgb24, the callback fills every byte up to pitch, padding included. The row count
// is given separately from h, so plane 0 can hold more rows than the picture's height.
HostPicture MakeHostPlane(uint32_t format, uint32_t w, uint32_t h, uint32_t pitch, uint32_t rows,
                          const std::function<uint8_t(uint32_t x, uint32_t row)>& byte) {
  HostPicture p;
  p.bytes.assign(size_t{pitch} * rows, 0);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < pitch; ++x) p.bytes[size_t{r} * pitch + x] = byte(x, r);
  p.image.data[0] = p.bytes.data();
  p.image.line_size[0] = pitch;
  p.image.width = p.image.width_max = w;
  p.image.height = p.image.height_max = h;
  p.image.pixel_format = format;
  p.image.memory_kind = memory_kind_none;
  return p;
}

// The && skips the copy when allocation fails. VornImage_CopyImage counts as success only when it
// returns 0.
bool UploadToDevice(const vornImage& host, CsImage* device) {
  return device->Allocate(memory_kind_device, static_cast<int>(host.pixel_format), static_cast<int>(host.width),
                          static_cast<int>(host.height)) &&
         VornImage_CopyImage(device->get(), &host, nullptr) == 0;
}

bool DecodeJpeg(const std::vector<uint8_t>& file, DecodedJpeg* out) {
  // FreeImage_OpenMemory takes a non-const pointer, hence the const_cast.
  FIMEMORY* mem = FreeImage_OpenMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()));
  if (!mem) return false;
  FIBITMAP* bmp = FreeImage_LoadFromMemory(FIF_JPEG, mem, 0);
  FreeImage_CloseMemory(mem);
  if (!bmp) return false;
  // Only 24-bit bitmaps are accepted. Any other depth returns false, leaves out untouched and
  // still unloads the bitmap.
  bool ok = FreeImage_GetBPP(bmp) == 24;
  if (ok) {
    out->width = static_cast<int>(FreeImage_GetWidth(bmp));
    out->height = static_cast<int>(FreeImage_GetHeight(bmp));
    out->bgr.resize(static_cast<size_t>(out->width) * out->height * 3);
    for (int row = 0; row < out->height; ++row)  // FreeImage keeps rows bottom-up
      std::memcpy(&out->bgr[static_cast<size_t>(row) * out->width * 3], FreeImage_GetScanLine(bmp, out->height - 1 - row),
                  static_cast<size_t>(out->width) * 3);
  }
  FreeImage_Unload(bmp);
  return ok;
}

}  // namespace vorn::codec::test
