// A stand-in for the render image with the members the view code reaches.
#pragma once

#include "common/vorn_image.h"
#include "viewer/math/vec.h"
#include "viewer/view/fit.h"
#include "viewer/view/image_slot.h"

namespace vorn::testing {

struct FakeImage {
  vornImage image{};
  vec4 positions[4];
  bool flip_horizontal = false;
  bool flip_vertical = false;
  bool rows_bottom_up = false;
  int fit_mode = FIT_AUTO;
  uint32_t dirty = 7;

  FakeImage() = default;
  FakeImage(uint32_t w, uint32_t h) {
    image.width = w;
    image.height = h;
  }
  ImageSlot slot() { return image_slot(this); }
};

// Axis-aligned bounds of four corners.
struct Bounds {
  float x0, y0, x1, y1;
};
inline Bounds bounds_of(const vec4 p[4]) { return {p[0].x, p[0].y, p[2].x, p[2].y}; }

}  // namespace vorn::testing
