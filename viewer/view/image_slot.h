// The parts of a drawable image that the view geometry reads and writes, so the
// geometry runs without a GL context. Built from any image type with the render
// image's members (image, positions, fit_mode, dirty, flips, rows_bottom_up).
#pragma once

#include <cstdint>

#include "common/vorn_image.h"
#include "viewer/gl/image_state.h"
#include "viewer/math/vec.h"

namespace vorn {

// In which order a source hands over the rows of its planes.
enum class RowOrder : bool {
  top_down,   // raw files, process memory
  bottom_up,  // decoded image files and folder frames
};

struct ImageSlot {
  void* owner = nullptr;  // the image object itself; null for "no image"
  vornImage* record = nullptr;
  vec4* positions = nullptr;  // four corners: bottom left, top left, top right, bottom right
  int* fit_mode = nullptr;
  uint32_t* dirty = nullptr;
  bool* flip_horizontal = nullptr;
  bool* flip_vertical = nullptr;
  bool* rows_bottom_up = nullptr;  // the planes hold the picture's bottom row first

  explicit operator bool() const { return owner != nullptr; }
  vec2 size() const {
    return vec2(static_cast<float>(record->width), static_cast<float>(record->height));
  }
  friend bool operator==(const ImageSlot& a, const ImageSlot& b) { return a.owner == b.owner; }
};

template <class Image>
ImageSlot image_slot(Image* img) {
  if (img == nullptr) return {};
  return ImageSlot{img, &img->image, img->positions, &img->fit_mode, &img->dirty, &img->flip_horizontal,
                   &img->flip_vertical, &img->rows_bottom_up};
}

template <class Image>
Image* slot_image(const ImageSlot& slot) {
  return static_cast<Image*>(slot.owner);
}

}  // namespace vorn
