// An image allocated through the colour-space library and freed by it.
#pragma once

#include "colorspace/cuda/vorn_colorspace.h"

namespace vorn::codec {

class CsImage {
 public:
  CsImage() = default;
  ~CsImage() { Reset(); }
  CsImage(const CsImage&) = delete;
  CsImage& operator=(const CsImage&) = delete;

  // Frees what the image held, then allocates; false (and no planes) on failure.
  bool Allocate(int memory_kind, int pixel_format, int width, int height) {
    Reset();
    if (VornImage_Malloc(&img_, memory_kind, pixel_format, width, height) < 0 || !img_.data[0]) {
      Reset();
      return false;
    }
    return true;
  }
  // Keeps the planes when they already have this kind, format and size.
  bool Ensure(int memory_kind, int pixel_format, int width, int height) {
    if (img_.data[0] && img_.memory_kind == static_cast<uint32_t>(memory_kind) &&
        img_.pixel_format == static_cast<uint32_t>(pixel_format) && img_.width == static_cast<uint32_t>(width) &&
        img_.height == static_cast<uint32_t>(height))
      return true;
    return Allocate(memory_kind, pixel_format, width, height);
  }
  void Reset() {
    if (img_.data[0] || img_.memory_kind) VornImage_Free(&img_);
    img_ = vornImage{};
  }

  vornImage* get() { return &img_; }
  const vornImage* get() const { return &img_; }
  bool empty() const { return !img_.data[0]; }

 private:
  vornImage img_{};
};

}  // namespace vorn::codec
